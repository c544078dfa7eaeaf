#include "prover/prover.h"

#include <algorithm>
#include <bit>

#include "identity/subcircuit.h"
#include "utils/errors.h"
#include "utils/parallel.h"
#include "utils/random.h"

namespace borvane {

// --- hashing ------------------------------------------------------------------------

namespace {

uint64_t process_hash_key() {
    static const uint64_t key = [] {
        uint64_t k = 0;
        os_entropy(&k, sizeof k);
        return k | 1;
    }();
    return key;
}

inline uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

}  // namespace

size_t CircHash::operator()(const Circ& c) const noexcept {
    uint64_t h = process_hash_key();
    const size_t n = c.instrs.size();
    size_t i = 0;
    // Two instructions per step.
    for (; i + 1 < n; i += 2) h = mix(h, uint64_t(c.instrs[i].raw()) | uint64_t(c.instrs[i + 1].raw()) << 32);
    if (i < n) h = mix(h, c.instrs[i].raw());
    h = mix(h, uint64_t(c.perm.raw()) | uint64_t(n) << 32);
    return size_t(h ^ (h >> 32));
}

// --- candidates -----------------------------------------------------------------------

Candidates::Candidates(std::vector<Circ> circs)
    : circs_(std::move(circs)), slots_(circs_.empty() ? nullptr : new Slot[circs_.size()]) {}

Candidates::Candidates(const Candidates& o)
    : circs_(o.circs_), slots_(circs_.empty() ? nullptr : new Slot[circs_.size()]) {
    for (size_t k = 0; k < circs_.size(); ++k)
        if (o.slots_[k].state.load(std::memory_order_acquire) == 2) {
            slots_[k].value = o.slots_[k].value;
            slots_[k].state.store(2, std::memory_order_relaxed);
        }
}

Candidates& Candidates::operator=(const Candidates& o) {
    if (this != &o) *this = Candidates(o);
    return *this;
}

const IdentityCirc& Candidates::rule(size_t k, const Circ& key_inverse) const {
    Slot& s = slots_[k];
    if (s.state.load(std::memory_order_acquire) == 2) return s.value;
    uint8_t expected = 0;
    if (s.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        try {
            s.value = IdentityCirc::rotate_representative(circs_[k] + key_inverse);
        } catch (...) {
            // Not cached: a later use recomputes it and fails the same way.
            s.state.store(0, std::memory_order_release);
            throw;
        }
        s.state.store(2, std::memory_order_release);
        return s.value;
    }
    // Another worker is filling the slot.  The value is a pure function of
    // the map, so computing it here as well gives the same result; thread-
    // local storage keeps the reference valid until this thread's next call.
    thread_local IdentityCirc local;
    local = IdentityCirc::rotate_representative(circs_[k] + key_inverse);
    return local;
}

// --- construction ---------------------------------------------------------------------

std::pair<IdentityProver, std::vector<IdentityCirc>> IdentityProver::rules_and_identities(std::vector<ECC> eccs,
                                                                                          Console& console) {
    IdentityProver prover;
    std::vector<IdentityCirc> identities;
    console.err_line("Building identity prover from " + std::to_string(eccs.size()) + " ECCs");
    {
        ProgressBar bar(console, eccs.size());
        for (size_t idx = 0; idx < eccs.size(); ++idx) {
            bar.set(idx + 1);
            console.poll();
            const ECC ecc = std::move(eccs[idx]).simplify_permute();
            const auto& members = ecc.entries;
            for (const auto& [c, p] : members) {
                auto [c_rep, perm] = Circ::new_no_perm(c).representative_with_perm();
                const Permut32 p_inv = p.inv();
                std::vector<Circ> candidates;
                for (const auto& [c2, p2] : members) {
                    if (c2 == c) continue;
                    candidates.push_back(Circ::create(c2, p_inv * p2).permut(perm));
                }
                prover.circ_map.insert_or_assign(std::move(c_rep), Candidates(std::move(candidates)));
            }
            const Circ initial = Circ::create(members.at(0).first, members.at(0).second).inverse();
            for (size_t k = 1; k < members.size(); ++k)
                identities.push_back(
                    IdentityCirc::rotate_representative(Circ::create(members[k].first, members[k].second) + initial));
        }
    }
    prover.reindex();
    std::stable_sort(identities.begin(), identities.end());
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
    return {std::move(prover), std::move(identities)};
}

IdentityProver IdentityProver::build(std::vector<ECC> eccs, Console& console) {
    auto [prover, identities] = rules_and_identities(std::move(eccs), console);
    console.err_line("Proving Identities");
    ProgressBar bar(console, identities.size());
    for (size_t i = 0; i < identities.size(); ++i) {
        bar.set(i + 1);
        prover.add_identity_inner(identities[i], 3, 50000000, console, nullptr);
    }
    return std::move(prover);
}

void IdentityProver::reindex() {
    assumed_index.clear();
    for (const IdentityCirc& a : assume) assumed_index.insert(a);
    max_key_len = 0;
    for (const auto& entry : circ_map) max_key_len = std::max(max_key_len, entry.first.len());
}

// --- rewriting ------------------------------------------------------------------------

namespace {

// Splits of fewer subsets than this run on the calling thread: waking the
// pool costs more than the work.  The results are the same either way.
constexpr size_t kInlineSubsets = 48;

size_t non_swap_len(const Circ& c) {
    size_t n = 0;
    for (Instr32 i : c.instrs) n += i.gate() != gates::SWAP;
    return n;
}

// For every split of `id` whose sub-circuit has an entry in circ_map, and for
// every candidate of that entry within the length bound, in split order and
// candidate order: emit(out, candidate, rule, c2_permuted).  `T` is what the
// caller collects.
template <class T, class Emit>
std::vector<T> for_each_rewrite(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size,
                                Emit&& emit) {
    const std::vector<uint32_t>& subsets = combinations(id.len());
    const CircMap& circ_map = prover.circ_map;
    if (circ_map.empty()) return {};
    // No key is longer than this: longer sub-circuits cannot match.
    const size_t max_key = prover.max_key_len;
    const WireGraph graph(id);
    auto per_subset = [&](size_t k) {
        std::vector<T> out;
        const uint32_t mask = subsets[k];
        if (size_t(std::popcount(mask)) > max_key) {
            // Sub-circuits keep their instruction count; only SWAPs vanish
            // from a representative, so count those before skipping.
            bool has_swap = false;
            for (uint32_t m = mask; m; m &= m - 1) has_swap |= id.at(size_t(std::countr_zero(m))).gate() == gates::SWAP;
            if (!has_swap) return out;
        }
        IdentitySubcircuit s{mask, &graph};
        if (!s.is_connected() || !s.is_convex()) return out;
        auto split = s.split();
        if (!split) return out;
        auto& [sub, rest] = *split;
        if (non_swap_len(sub) > max_key) return out;
        auto [c1_rep, perm] = std::move(sub).representative_with_perm();
        auto it = circ_map.find(c1_rep);
        if (it == circ_map.end()) return out;
        const Candidates& cands = it->second;
        const size_t bound = c1_rep.len() + additional_size;
        const Circ c2_permuted = rest.permut(perm);
        std::optional<Circ> c1_reversed;
        for (size_t j = 0; j < cands.circs().size(); ++j) {
            const Circ& c = cands.circs()[j];
            if (c.len() > bound) continue;
            if (!c1_reversed) c1_reversed = c1_rep.inverse();
            emit(out, c, cands.rule(j, *c1_reversed), c2_permuted);
        }
        return out;
    };
    if (subsets.size() < kInlineSubsets || parallel_num_threads() == 1) {
        std::vector<T> out;
        for (size_t k = 0; k < subsets.size(); ++k) {
            std::vector<T> part = per_subset(k);
            std::move(part.begin(), part.end(), std::back_inserter(out));
        }
        return out;
    }
    return par_flat_map<T>(subsets.size(), per_subset);
}

}  // namespace

std::vector<std::pair<IdentityCirc, IdentityCirc>> IdentityProver::par_transition_pairs(const IdentityCirc& id,
                                                                                        size_t additional_size) const {
    using Pair = std::pair<IdentityCirc, IdentityCirc>;
    return for_each_rewrite<Pair>(*this, id, additional_size,
                                  [](std::vector<Pair>& out, const Circ& c, const IdentityCirc& rule, const Circ& c2) {
                                      out.emplace_back(IdentityCirc::rotate_representative(c + c2), rule);
                                  });
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc& id, size_t additional_size) const {
    return for_each_rewrite<IdentityCirc>(
        *this, id, additional_size,
        [this](std::vector<IdentityCirc>& out, const Circ& c, const IdentityCirc& rule, const Circ& c2) {
            if (proved.count(rule)) out.push_back(IdentityCirc::rotate_representative(c + c2));
        });
}

}  // namespace borvane
