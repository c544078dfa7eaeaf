#include "search/simplify.h"

#include <algorithm>
#include <bit>

#include "utils/errors.h"
#include "utils/parallel.h"

namespace borvane {

ECC simplify_bucket(const RawECCs& map, RawECCs::BucketId b) {
    ECC ecc;
    ecc.entries.reserve(map.member_count(b));
    map.for_each_triple(b, [&](const CircTriple& t) { ecc.entries.push_back(map.simplify(t)); });
    // Stable insertion sort: classes hold a handful of entries.
    auto& e = ecc.entries;
    for (size_t k = 1; k < e.size(); ++k)
        for (size_t j = k; j > 0 && entry_order(e[j], e[j - 1]) < 0; --j) std::swap(e[j], e[j - 1]);
    // The qubits the first circuit uses, ascending, come first.
    const auto& [i0, p0] = ecc.entries.front();
    uint32_t used = 0;
    for (Instr32 i : i0) used |= i.qubit_mask32();
    std::vector<uint8_t> qubits;
    for (unsigned q = 0; q < 32; ++q)
        if (used & (1u << q)) qubits.push_back(uint8_t(q));
    const Permut32 m = Permut32::from_iter_with_ext(p0.len(), qubits);
    if (m.is_identity()) return ecc;
    const Permut32 uniform = m.inv(), uniform_inv = m;
    for (auto& [instrs, perm] : ecc.entries) {
        for (Instr32& i : instrs) i = i.apply_permutation(uniform);
        perm = uniform * perm * uniform_inv;
    }
    return ecc;
}

namespace {

// The class order, made cheap: each class gets a 64-bit key holding the
// ranks of the first few instructions of its first entry (0 past its end), so
// that comparing keys compares those instructions as the class order does, a
// proper prefix first.  Only classes with equal keys are compared in full,
// and equal classes keep their collection order.
class ClassKeys {
public:
    // The ranks of every instruction a class of `map` can hold: each stored
    // instruction's gate on every placement of the map's qubits.
    explicit ClassKeys(const RawECCs& map) {
        const InstrArena& arena = map.arena();
        const unsigned n = unsigned(map.nqubits());
        // The stored gates with their arity: runs of one gate are common, so
        // a repeat of the previous cell costs nothing.
        std::vector<std::pair<Gate16, unsigned>> gates;
        Instr32 previous;
        for (size_t c = 1; c <= arena.size(); ++c) {
            const Instr32 i = arena.cell(AliasList{uint32_t(c)}).head;
            if (c > 1 && i.gate() == previous.gate()) continue;
            previous = i;
            std::pair<Gate16, unsigned> g{i.gate(), i.nqubits()};
            if (std::find(gates.begin(), gates.end(), g) == gates.end()) gates.push_back(g);
        }
        for (auto [g, k] : gates)
            for (unsigned a = 0; a < n; ++a) {
                if (k == 1) ranks_.push_back(Instr32::unchecked(g, uint8_t(a)).order_key());
                if (k == 2)
                    for (unsigned b = 0; b < n; ++b)
                        if (b != a) ranks_.push_back(Instr32::unchecked(g, uint8_t(a), uint8_t(b)).order_key());
            }
        std::sort(ranks_.begin(), ranks_.end());
        ranks_.erase(std::unique(ranks_.begin(), ranks_.end()), ranks_.end());
        bits_ = unsigned(std::bit_width(ranks_.size()));  // ranks from 1, and 0 for the end
        per_key_ = bits_ == 0 ? 0 : 64 / bits_;
    }

    uint64_t key(const ECC& c) const {
        const std::vector<Instr32>& first = c.entries.front().first;
        uint64_t key = 0;
        for (size_t k = 0; k < per_key_; ++k) {
            uint64_t r = 0;
            if (k < first.size()) {
                const uint32_t o = first[k].order_key();
                auto at = std::lower_bound(ranks_.begin(), ranks_.end(), o);
                if (at == ranks_.end() || *at != o) throw InternalError("simplify: an instruction the map does not hold");
                r = uint64_t(at - ranks_.begin()) + 1;
            }
            key = key << bits_ | r;
        }
        return key;
    }

private:
    std::vector<uint32_t> ranks_;
    unsigned bits_ = 0;
    size_t per_key_ = 0;
};

struct SortSlot {
    uint64_t key;
    uint32_t index;
};

// Sorts `order` by key, then by the class order of the classes it names,
// then by index: sorted runs on every thread, merged pairwise.
void sort_slots(std::vector<SortSlot>& order, const std::vector<ECC>& classes, Console& console) {
    const size_t n = order.size();
    auto less = [&](const SortSlot& a, const SortSlot& b) {
        if (a.key != b.key) return a.key < b.key;
        auto c = class_order(classes[a.index], classes[b.index]);
        return c != 0 ? c < 0 : a.index < b.index;
    };
    const size_t runs = std::max<size_t>(1, std::min(parallel_num_threads(), n / 4096));
    std::vector<size_t> bounds(runs + 1);
    for (size_t r = 0; r <= runs; ++r) bounds[r] = r * n / runs;
    par_for_each(
        runs, [&](size_t r) { std::sort(order.begin() + bounds[r], order.begin() + bounds[r + 1], less); }, console);
    if (runs == 1) return;
    std::vector<SortSlot> merged(n);
    for (size_t width = 1; width < runs; width *= 2) {
        const size_t pairs = (runs + 2 * width - 1) / (2 * width);
        par_for_each(
            pairs,
            [&](size_t p) {
                const size_t lo = bounds[2 * p * width], mid = bounds[std::min(runs, (2 * p + 1) * width)],
                             hi = bounds[std::min(runs, (2 * p + 2) * width)];
                std::merge(order.begin() + lo, order.begin() + mid, order.begin() + mid, order.begin() + hi,
                           merged.begin() + lo, less);
            },
            console);
        order.swap(merged);
    }
}

}  // namespace

ECCs simplify(const RawECCs& map, Console& console) {
    std::vector<RawECCs::BucketId> ids;
    ids.reserve(map.bucket_count());
    map.for_each_bucket([&](RawECCs::BucketId b) { ids.push_back(b); });
    // Each class is keyed while it is still in cache.
    const ClassKeys keys(map);
    std::vector<SortSlot> order(ids.size());
    std::vector<ECC> classes = par_map<ECC>(
        ids.size(),
        [&](size_t i) {
            ECC c = simplify_bucket(map, ids[i]);
            order[i] = SortSlot{keys.key(c), uint32_t(i)};
            return c;
        },
        console);
    ids = {};
    sort_slots(order, classes, console);
    ECCs out;
    out.nqubits = map.nqubits();
    out.eccs.reserve(classes.size());
    for (size_t k = 0; k < order.size(); ++k) {
        if (k + 8 < order.size()) __builtin_prefetch(&classes[order[k + 8].index]);
        out.eccs.push_back(std::move(classes[order[k].index]));
    }
    return out;
}

RawECCs switch_evaluator(const RawECCs& map, const Evaluator& ev, Console& console) {
    // The new map reads the source's lists: it shares the arena, so the
    // cells stay alive as long as either map does and are freed once.
    RawECCs shared = RawECCs::create(ev, map.arena_ptr());
    shared.drop_gate_sets();
    std::vector<CircTriple> triples;
    map.for_each_bucket([&](RawECCs::BucketId b) {
        console.poll();
        PermPair pair;
        std::vector<Instr32> rep = map.circuit(map.representative(b).circ);
        const uint64_t key = ev.key(rep, pair);
        triples.clear();
        map.for_each_triple(b, [&](const CircTriple& t) {
            if (ev.key(map.circuit(t.circ), pair) != key)
                throw InternalError("Inconsistent ECC detected during evaluator switch");
            triples.push_back(CircTriple{pair.front_perm, t.circ, pair.back_perm});
        });
        auto replaced = shared.put_bucket(key, map.size_of(b), triples);
        if (replaced && replaced->size != 0)
            throw InternalError("Hash collision detected during evaluator switch: " + shared.debug(replaced->record) +
                                " vs " + map.debug(map.bucket(b)));
    });
    return shared;
}

}  // namespace borvane
