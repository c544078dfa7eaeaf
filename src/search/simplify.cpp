#include "search/simplify.h"

#include <algorithm>
#include <bit>
#include <span>

#include "utils/errors.h"
#include "utils/parallel.h"

namespace borvane {

namespace {

// One bucket simplified in buffers that are reused from bucket to bucket:
// the entries' instructions end to end, and each entry's place in them.
struct ClassScratch {
    struct Entry {
        uint32_t start, len;
        Permut32 perm;
    };
    std::vector<Instr32> instrs;
    std::vector<Entry> entries;

    std::span<const Instr32> instrs_of(const Entry& e) const { return {instrs.data() + e.start, e.len}; }
    // The entry order: instruction count, then instructions, then permutation.
    std::strong_ordering order(const Entry& a, const Entry& b) const {
        if (a.len != b.len) return a.len <=> b.len;
        auto c = compare_instrs(instrs.data() + a.start, a.len, instrs.data() + b.start, b.len);
        if (c != 0) return c;
        return a.perm <=> b.perm;
    }
};

// The class of bucket `b` into `s`: canonical views sorted by the entry
// order, then every entry relabelled so that the first acts on qubits
// 0 .. k-1.
void simplify_into(const RawECCs& map, RawECCs::BucketId b, ClassScratch& s) {
    s.instrs.clear();
    s.entries.clear();
    map.for_each_triple(b, [&](const CircTriple& t) {
        // The canonical view: the list walked from its last instruction,
        // relabelled into the bucket's input frame, then reversed.
        const size_t start = s.instrs.size();
        const Permut32 inv = t.front_perm.inv();
        map.arena().walk(t.circ, [&](Instr32 i) { s.instrs.push_back(i.apply_permutation(inv)); });
        std::reverse(s.instrs.begin() + std::ptrdiff_t(start), s.instrs.end());
        s.entries.push_back({uint32_t(start), uint32_t(s.instrs.size() - start), t.back_perm * t.front_perm});
    });
    // Stable insertion sort: classes hold a handful of entries.
    auto& e = s.entries;
    for (size_t k = 1; k < e.size(); ++k)
        for (size_t j = k; j > 0 && s.order(e[j], e[j - 1]) < 0; --j) std::swap(e[j], e[j - 1]);
    // The qubits the first circuit uses, ascending, come first.
    const ClassScratch::Entry& first = e.front();
    uint32_t used = 0;
    for (Instr32 i : s.instrs_of(first)) used |= i.qubit_mask32();
    std::vector<uint8_t> qubits;
    for (unsigned q = 0; q < 32; ++q)
        if (used & (1u << q)) qubits.push_back(uint8_t(q));
    const Permut32 m = Permut32::from_iter_with_ext(first.perm.len(), qubits);
    if (m.is_identity()) return;
    const Permut32 uniform = m.inv(), uniform_inv = m;
    // Every instruction belongs to exactly one entry.
    for (Instr32& i : s.instrs) i = i.apply_permutation(uniform);
    for (auto& x : e) x.perm = uniform * x.perm * uniform_inv;
}

void append_class(const ClassScratch& s, EccList& out) {
    out.begin_class();
    for (const auto& e : s.entries) out.add_entry(s.instrs_of(e), e.perm);
}

}  // namespace

ECC simplify_bucket(const RawECCs& map, RawECCs::BucketId b) {
    ClassScratch s;
    simplify_into(map, b, s);
    ECC ecc;
    ecc.entries.reserve(s.entries.size());
    for (const auto& e : s.entries) {
        const std::span<const Instr32> is = s.instrs_of(e);
        ecc.entries.emplace_back(std::vector<Instr32>(is.begin(), is.end()), e.perm);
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

    // The key of a class whose first entry is `first`.
    uint64_t key(std::span<const Instr32> first) const {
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

// A class to be written: its sort key and its bucket.  Bucket handles grow
// with the map order, so they break ties as the map order does.
struct SortSlot {
    uint64_t key;
    RawECCs::BucketId bucket;
};

// Sorts `order` by key, then by the class order of the classes it names,
// then by bucket: sorted runs on every thread, merged pairwise.  Classes are
// not kept while sorting; the rare pairs with equal keys are simplified again
// to be compared in full.
void sort_slots(std::vector<SortSlot>& order, const RawECCs& map, Console& console) {
    const size_t n = order.size();
    auto less = [&](const SortSlot& a, const SortSlot& b) {
        if (a.key != b.key) return a.key < b.key;
        auto c = class_order(simplify_bucket(map, a.bucket), simplify_bucket(map, b.bucket));
        return c != 0 ? c < 0 : a.bucket < b.bucket;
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

// Buckets handled by one task: small enough that the calling thread polls
// its console often, large enough that a task costs nothing to hand out.
constexpr size_t kTaskBuckets = 4096;

}  // namespace

// Two passes, so that the classes are never held twice: the first simplifies
// each bucket only to key it and to count what the list will hold; after the
// sort, the second simplifies the buckets again in class order, a wave of
// tasks at a time, each into a small buffer that is copied to the end of the
// list.  The list is sized exactly up front, and only the sorted bucket
// handles stay beside it.
ECCs simplify(const RawECCs& map, Console& console, std::vector<RawECCs::BucketId>* buckets) {
    std::vector<RawECCs::BucketId> ids;
    ids.reserve(map.bucket_count());
    map.for_each_bucket([&](RawECCs::BucketId b) { ids.push_back(b); });
    const ClassKeys keys(map);
    std::vector<SortSlot> order(ids.size());
    const size_t tasks = (ids.size() + kTaskBuckets - 1) / kTaskBuckets;
    struct Counts {
        size_t entries = 0, instrs = 0;
    };
    std::vector<Counts> counts(tasks);
    par_for_each(
        tasks,
        [&](size_t t) {
            ClassScratch s;
            Counts& c = counts[t];
            for (size_t i = t * kTaskBuckets, end = std::min(ids.size(), i + kTaskBuckets); i < end; ++i) {
                simplify_into(map, ids[i], s);
                order[i] = SortSlot{keys.key(s.instrs_of(s.entries.front())), ids[i]};
                c.entries += s.entries.size();
                c.instrs += s.instrs.size();
            }
        },
        console);
    // `v = {}` would only clear: swapping with an empty vector frees.
    std::vector<RawECCs::BucketId>().swap(ids);
    Counts total;
    for (const Counts& c : counts) {
        total.entries += c.entries;
        total.instrs += c.instrs;
    }
    sort_slots(order, map, console);
    // Only the buckets are needed from here on: a quarter of the slots.
    std::vector<RawECCs::BucketId> sorted(order.size());
    for (size_t k = 0; k < order.size(); ++k) sorted[k] = order[k].bucket;
    std::vector<SortSlot>().swap(order);
    if (buckets) *buckets = sorted;

    ECCs out;
    out.nqubits = map.nqubits();
    out.eccs.reserve(sorted.size(), total.entries, total.instrs);
    const size_t wave = 4 * parallel_num_threads();
    std::vector<EccList> parts(std::min(wave, tasks));
    for (size_t first = 0; first < tasks; first += wave) {
        const size_t count = std::min(wave, tasks - first);
        par_for_each(
            count,
            [&](size_t w) {
                ClassScratch s;
                parts[w] = EccList();
                const size_t begin = (first + w) * kTaskBuckets, end = std::min(sorted.size(), begin + kTaskBuckets);
                for (size_t k = begin; k < end; ++k) {
                    simplify_into(map, sorted[k], s);
                    append_class(s, parts[w]);
                }
            },
            console);
        for (size_t w = 0; w < count; ++w) out.eccs.append(parts[w]);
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
