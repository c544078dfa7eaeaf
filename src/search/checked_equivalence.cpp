#include "search/checked_equivalence.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "search/simplify.h"
#include "utils/errors.h"
#include "utils/fmt_join.h"
#include "utils/parallel.h"

namespace borvane {

namespace {

// Binary digits without prefix ("0" for zero).
std::string binary(uint64_t v) {
    std::string out;
    do {
        out.push_back(char('0' + (v & 1)));
        v >>= 1;
    } while (v);
    std::reverse(out.begin(), out.end());
    return out;
}

void relabel(std::vector<Instr32>& instrs, Permut32 p) {
    for (Instr32& i : instrs) i = i.apply_permutation(p);
}

std::string circuit_text(const std::vector<Instr32>& instrs, Permut32 perm) {
    return display_instrs(instrs, " ") + " " + perm.display();
}

}  // namespace

uint64_t full_mask(size_t len) {
    if (len > kMaxMaskedLen)
        throw InternalError("A circuit of " + std::to_string(len) + " instructions cannot be masked (at most " +
                            std::to_string(kMaxMaskedLen) + ")");
    return (uint64_t(1) << len) - 1;
}

void circuit_get_surface_gates_hashmap(std::span<const Instr32> circuit, uint64_t filtering_mask, SurfaceMap& out) {
    out.clear();
    full_mask(circuit.size());
    uint32_t touched = 0;
    for (size_t i = 0; i < circuit.size(); ++i) {
        if (!(filtering_mask >> i & 1)) continue;  // removed: marks no qubit
        const Instr32 g = circuit[i];
        const uint32_t m = g.qubit_mask32();
        // A gate on no qubit is on every surface, and then equal to itself:
        // the map keeps its first index.
        if ((m & touched) == 0 &&
            std::none_of(out.begin(), out.end(), [&](const auto& e) { return e.first == g; }))
            out.emplace_back(g, uint32_t(i));
        touched |= m;
    }
}

std::pair<uint64_t, uint64_t> reduce_equivalence_front(std::span<const Instr32> a, std::span<const Instr32> b) {
    uint64_t mask_a = full_mask(a.size()), mask_b = full_mask(b.size());
    SurfaceMap sa, sb;
    for (;;) {
        circuit_get_surface_gates_hashmap(a, mask_a, sa);
        circuit_get_surface_gates_hashmap(b, mask_b, sb);
        size_t count = 0;
        for (const auto& [gate, ia] : sa) {
            const auto g = gate;  // a copy: clang 14 cannot capture a structured binding
            auto found = std::find_if(sb.begin(), sb.end(), [&](const auto& e) { return e.first == g; });
            if (found == sb.end()) continue;
            mask_a &= ~(uint64_t(1) << ia);
            mask_b &= ~(uint64_t(1) << found->second);
            ++count;
        }
        if (count == 0) return {mask_a, mask_b};
    }
}

size_t retain_by_masks(std::vector<Instr32>& list, uint64_t mask1f, uint64_t mask1b) {
    const size_t n = list.size();
    full_mask(n);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if ((mask1f >> i & 1) && (mask1b >> (n - 1 - i) & 1)) list[kept++] = list[i];
    list.resize(kept);
    return n - kept;
}

size_t reduce_equivalence(std::vector<Instr32>& c1, Permut32 p1, std::vector<Instr32>& c2, Permut32 p2) {
    auto [m1f, m2f] = reduce_equivalence_front(c1, c2);
    // The outputs: each circuit read from its end, its gates carried through
    // its own trailing permutation.
    auto outputs = [](const std::vector<Instr32>& c, Permut32 p) {
        std::vector<Instr32> r(c.rbegin(), c.rend());
        relabel(r, p);
        return r;
    };
    auto [m1b, m2b] = reduce_equivalence_front(outputs(c1, p1), outputs(c2, p2));
    const size_t removed1 = retain_by_masks(c1, m1f, m1b);
    const size_t removed2 = retain_by_masks(c2, m2f, m2b);
    if (removed1 != removed2)
        throw InternalError("mask1f: " + binary(m1f) + ", mask1b: " + binary(m1b) + ", mask2f: " + binary(m2f) +
                            ", mask2b: " + binary(m2b));
    return removed1;
}

std::optional<ExportedEquivalence> export_equivalence(const RawECCs& map, RawECCs::BucketId b,
                                                     std::span<const Instr32> prefix, Permut32 front, Permut32 back) {
    // The prefix's canonical view in the bucket's frame.
    std::vector<Instr32> q(prefix.begin(), prefix.end());
    relabel(q, front.inv());
    const Permut32 qp = back * front;
    std::optional<ExportedEquivalence> found;
    map.for_each_triple(b, [&](const CircTriple& t) {
        if (found) return;
        auto [c, cp] = map.simplify(t);
        if (c == q && cp == qp) {
            found = ExportedEquivalence{{}, qp, {}, cp};
            return;
        }
        std::vector<Instr32> reduced = q;
        if (reduce_equivalence(reduced, qp, c, cp) > 0)
            found = ExportedEquivalence{std::move(reduced), qp, std::move(c), cp};
    });
    return found;
}

ExportedEquivalence export_equivalence(const RawECCs& map, RawECCs::BucketId b, std::span<const Instr32> prefix,
                                       std::span<const PermPair> pairs) {
    check(!pairs.empty(), "export_equivalence: the prefix has no permutation pair");
    // Every pair is a frame in which the prefix is the bucket's operation; a
    // member explains the prefix in any of them.  A search offers each
    // circuit under all its pairs, so there the first pair always finds one;
    // a re-keyed map keeps each member under its first pair only, which need
    // not be the frame in which the prefix meets it.
    for (const PermPair& p : pairs)
        if (auto e = export_equivalence(map, b, prefix, p.front_perm, p.back_perm)) return std::move(*e);
    std::vector<Instr32> q(prefix.begin(), prefix.end());
    relabel(q, pairs.front().front_perm.inv());
    std::string members;
    fmt_join(members, map.bucket(b).circuits, ", ", [&](std::string& o, const CircTriple& t) { o += map.display(t); });
    throw InternalError("No equivalence found during export_equivalence: " + members + " = " + display_instrs(q, ", ") +
                        " " + (pairs.front().back_perm * pairs.front().front_perm).display());
}

EccEntry checked_equivalent(const RawECCs& map, std::span<const Instr32> instrs, Permut32 perm, const Evaluator& ev) {
    // The prefix read so far, instrs[0..j), is kept as a class representative
    // in some frame: P with the running permutation R such that
    //     R . P = instrs[0..j) . perm    (perm acting first).
    // Each step therefore looks up a representative plus one instruction,
    // a circuit the search that built the map has met.  Relabelling a
    // circuit by p conjugates it by p, so the representative is taken into
    // the prefix's frame by the inverse of fperm below.
    Permut32 running = perm;
    std::vector<Instr32> prefix;
    prefix.reserve(instrs.size());
    std::vector<PermPair> pairs;
    for (Instr32 instr : instrs) {
        prefix.push_back(instr.apply_permutation(running.inv()));
        const auto b = map.find(ev.key(prefix, pairs));
        if (!b) continue;
        ExportedEquivalence e = export_equivalence(map, *b, prefix, pairs);
        if (!e.query.empty() || !e.stored.empty()) {
            EccEntry r1 = checked_equivalent(map, e.stored, e.stored_perm, ev);
            EccEntry r2 = checked_equivalent(map, e.query, e.query_perm, ev);
            if (r1 != r2)
                throw InternalError("Non-deterministic equivalence detected during checked equivalence: \n " +
                                    map.display(map.bucket(*b)) + " vs " + display_instrs(prefix, " ") + " \n " +
                                    circuit_text(e.stored, e.stored_perm) + " vs " +
                                    circuit_text(e.query, e.query_perm) + " \n " + circuit_text(r1.first, r1.second) +
                                    " vs " + circuit_text(r2.first, r2.second));
        }
        const PermPair fb = pairs.front();
        const CircTriple& rep = map.representative(*b);
        const Permut32 fperm = rep.front_perm * fb.front_perm.inv();
        map.arena().to_circuit_order(rep.circ, prefix);
        relabel(prefix, fperm.inv());
        running = running * fb.back_perm.inv() * rep.back_perm * fperm;
    }

    // The least member of the circuit's class, in the circuit's own frame,
    // over every pair the evaluator gives it: member t equals the circuit as
    // t relabelled by p1^-1 followed by perm . b^-1 . t.back . p1.
    const auto b = map.find(ev.key(instrs, pairs));
    if (!b)
        throw InternalError("checked_equivalent: the map has no class for the circuit " +
                            circuit_text(std::vector<Instr32>(instrs.begin(), instrs.end()), perm));
    std::optional<EccEntry> least;
    std::vector<Instr32> circ;
    for (const PermPair& pair : pairs) {
        const Permut32 f_inv = pair.front_perm.inv(), b_inv = pair.back_perm.inv();
        map.for_each_triple(*b, [&](const CircTriple& t) {
            const Permut32 p1 = t.front_perm * f_inv;
            map.arena().to_circuit_order(t.circ, circ);
            relabel(circ, p1.inv());
            const Permut32 p = perm * b_inv * t.back_perm * p1;
            if (!least || std::tie(circ, p) < std::tie(least->first, least->second)) least = EccEntry{circ, p};
        });
    }
    return std::move(*least);
}

void check_identity_subset(const RawECCs& self, const RawECCs& ecc1, const Evaluator& ev, Console& console,
                           size_t group_buckets) {
    check(group_buckets > 0, "check_identity_subset: a group holds at least one bucket");
    auto check_bucket = [&](RawECCs::BucketId b) {
        PermPair fb;
        for (const auto& [instrs, perm] : simplify_bucket(self, b).entries) {
            if (!ecc1.find(ev.key(instrs, fb)))
                throw InternalError("check_identity_subset: the other map has no class for the circuit " +
                                    circuit_text(instrs, perm));
            checked_equivalent(ecc1, instrs, perm, ev);
        }
    };
    // One group at a time: its bucket handles are all that is collected.
    std::vector<RawECCs::BucketId> group;
    group.reserve(std::min(group_buckets, self.bucket_count()));
    auto run_group = [&] {
        par_for_each(group.size(), [&](size_t k) { check_bucket(group[k]); });
        group.clear();
    };
    self.for_each_bucket([&](RawECCs::BucketId b) {
        if (group.size() == group_buckets) {
            run_group();
            console.poll();
        }
        group.push_back(b);
    });
    run_group();
}

}  // namespace borvane
