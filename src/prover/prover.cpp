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

uint64_t gate_value(Gate16 g) {
    if (g == gates::SWAP) return 0;
    // splitmix64 of the handle: sums of a few of these do not collide by accident.
    uint64_t z = uint64_t(g.raw()) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t gate_signature(const std::vector<Instr32>& instrs) {
    uint64_t s = 0;
    for (Instr32 i : instrs) s += gate_value(i.gate());
    return s;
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

uint64_t InstanceId::next() noexcept {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

void IdentityProver::reindex() {
    map_id = InstanceId{};
    assumed_index.clear();
    for (const IdentityCirc& a : assume) assumed_index.insert(a);
    max_key_len = 0;
    key_signatures.clear();
    key_signature_bits.assign(1 << 10, 0);
    for (const auto& entry : circ_map) {
        max_key_len = std::max(max_key_len, entry.first.len());
        const uint64_t sig = gate_signature(entry.first.instrs);
        key_signatures.insert(sig);
        key_signature_bits[sig >> 54] |= uint64_t(1) << ((sig >> 48) & 63);
    }
}

// --- rewriting ------------------------------------------------------------------------

namespace {

// Portable popcount (std::popcount compiles to a library call without
// -mpopcnt, which the build does not assume).
size_t bit_count(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return size_t((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

}  // namespace

Rewrites::Rewrites(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size)
    : prover_(prover), id_(id), additional_size_(additional_size), subsets_(combinations(id.len())) {
    if (prover.circ_map.empty()) return;
    graph_.emplace(id);
    gate_values_.reserve(id.len());
    bool has_swap = false;
    for (size_t i = 0; i < id.len(); ++i) {
        gate_values_.push_back(gate_value(id.at(i).gate()));
        has_swap |= id.at(i).gate() == gates::SWAP;
    }
    // Selections keep their instruction count and only SWAPs vanish from a
    // canonical form, so without SWAPs a selection longer than every key
    // cannot match; the table lists larger selections after smaller ones.
    count_ = subsets_.size();
    if (!has_swap)
        while (count_ > 0 && bit_count(subsets_[count_ - 1]) > prover.max_key_len) --count_;
}

std::optional<Rewrites::Split> Rewrites::match(size_t k) const {
    const uint32_t mask = subsets_[k];
    // The sub-circuit holds exactly the selected gates.
    uint64_t sig = 0;
    for (uint32_t m = mask; m; m &= m - 1) sig += gate_values_[size_t(std::countr_zero(m))];
    if (!(prover_.key_signature_bits[sig >> 54] >> ((sig >> 48) & 63) & 1) || !prover_.key_signatures.count(sig))
        return std::nullopt;
    IdentitySubcircuit s{mask, &*graph_};
    if (!s.is_connected() || !s.is_convex()) return std::nullopt;
    auto split = s.split();
    if (!split) return std::nullopt;
    auto& [sub, rest] = *split;
    // The same small sub-circuits come up again and again across the
    // identities of one search: their canonical form and circ_map entry are
    // kept per thread, for the prover that filled the cache.
    struct Found {
        const Circ* key = nullptr;  // null: no entry
        const Candidates* candidates = nullptr;
        Permut32 perm;
    };
    struct Cache {
        uint64_t owner = 0;
        std::unordered_map<Circ, Found, CircHash> found;
    };
    thread_local Cache cache;
    constexpr size_t kMaxCached = 1 << 18;
    if (cache.owner != prover_.map_id.value || cache.found.size() >= kMaxCached) {
        cache.found.clear();
        cache.owner = prover_.map_id.value;
    }
    auto cached = cache.found.find(sub);
    if (cached == cache.found.end()) {
        Found f;
        auto [c1_rep, perm] = Circ(sub).representative_with_perm();
        auto it = prover_.circ_map.find(c1_rep);
        if (it != prover_.circ_map.end()) f = Found{&it->first, &it->second, perm};
        cached = cache.found.emplace(std::move(sub), f).first;
    }
    const Found& f = cached->second;
    if (!f.key) return std::nullopt;
    return Split{f.key, f.candidates, rest.permut(f.perm)};
}

std::vector<std::pair<IdentityCirc, IdentityCirc>> IdentityProver::par_transition_pairs(const IdentityCirc& id,
                                                                                        size_t additional_size) const {
    using Pair = std::pair<IdentityCirc, IdentityCirc>;
    const Rewrites rewrites(*this, id, additional_size);
    return rewrites.collect<Pair>(0, rewrites.subset_count(),
                                  [](std::vector<Pair>& out, const Circ& c, const IdentityCirc& rule, const Circ& c2) {
                                      out.emplace_back(IdentityCirc::rotate_representative(c + c2), rule);
                                  });
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc& id, size_t additional_size) const {
    const Rewrites rewrites(*this, id, additional_size);
    return rewrites.collect<IdentityCirc>(
        0, rewrites.subset_count(),
        [this](std::vector<IdentityCirc>& out, const Circ& c, const IdentityCirc& rule, const Circ& c2) {
            if (proved.count(rule)) out.push_back(IdentityCirc::rotate_representative(c + c2));
        });
}

}  // namespace borvane
