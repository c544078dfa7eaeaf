// Checked equivalence: a normal form of a circuit with respect to a raw map
// (the least member of its class, in the circuit's own frame), computed while
// verifying that every prefix of the circuit that lands in a known class is
// explained by that class's stored circuits.  Run over every class of one map
// against another, it confirms that every identity one search found is
// representable in the other map (a search of a larger size, or the same map
// re-keyed under a second evaluator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "search/ecc.h"
#include "search/evaluator.h"
#include "search/raw_eccs.h"
#include "utils/console.h"

namespace borvane {

// Removal masks: bit i stands for the instruction at index i of a circuit
// (bit 0 = first instruction); a set bit means the instruction is present.
// One word per mask, so a masked circuit has at most 63 instructions.
inline constexpr size_t kMaxMaskedLen = 63;
// All `len` instructions present; fails for circuits that cannot be masked.
uint64_t full_mask(size_t len);

// Surface gates of the instructions whose bit is set in `filtering_mask`, each
// with its index, in circuit order; a cleared instruction marks no qubit.
// Surface gates sit on disjoint qubits, so they hardly ever repeat (a gate on
// no qubit keeps its first index): a small vector searched linearly serves
// as the insertion-ordered map.
using SurfaceMap = std::vector<std::pair<Instr32, uint32_t>>;
void circuit_get_surface_gates_hashmap(std::span<const Instr32> circuit, uint64_t filtering_mask, SurfaceMap& out);

// Cancels the surface gates that `a` and `b` share, pass after pass (a
// cancelled gate can expose the gates behind it), and returns the two masks
// of what is left.
std::pair<uint64_t, uint64_t> reduce_equivalence_front(std::span<const Instr32> a, std::span<const Instr32> b);

// Keeps the instruction at index i when bit i of `mask1f` and bit
// (len - 1 - i) of `mask1b` are set; returns the number removed.
size_t retain_by_masks(std::vector<Instr32>& list, uint64_t mask1f, uint64_t mask1b);

// Cancels the gates that (c1, p1) and (c2, p2) share at their inputs and at
// their outputs (after the trailing permutations).  Both masks are computed
// on the unreduced circuits and applied together; the two circuits must lose
// the same number of instructions.  Returns that number; the permutations
// are unchanged.
size_t reduce_equivalence(std::vector<Instr32>& c1, Permut32 p1, std::vector<Instr32>& c2, Permut32 p2);

// A prefix and a stored member of its class, both in the class's frame, with
// the gates they share cancelled.  Both lists are empty when the prefix is a
// stored member.
struct ExportedEquivalence {
    std::vector<Instr32> query;
    Permut32 query_perm;
    std::vector<Instr32> stored;
    Permut32 stored_perm;
};
// `prefix` has the key of bucket `b`, framed by the pair (front, back): the
// first member in stored order that equals it or shares a surface gate with
// it, or nothing.
std::optional<ExportedEquivalence> export_equivalence(const RawECCs& map, RawECCs::BucketId b,
                                                     std::span<const Instr32> prefix, Permut32 front, Permut32 back);
// The same over the prefix's pairs in the evaluator's order, the first pair
// that finds a member winning; fails when none does.
ExportedEquivalence export_equivalence(const RawECCs& map, RawECCs::BucketId b, std::span<const Instr32> prefix,
                                       std::span<const PermPair> pairs);

// The normal form of (instrs, perm) with respect to `map`, checking on the way
// that every prefix with a class in `map` is explained by its stored members.
EccEntry checked_equivalent(const RawECCs& map, std::span<const Instr32> instrs, Permut32 perm, const Evaluator& ev);

// Buckets checked per round on the worker pool; the caller is polled for an
// interrupt between rounds.
inline constexpr size_t kCheckGroupBuckets = 4096;

// Checks that every class of `self` is representable in `ecc1`: each entry's
// key has a class there, and its checked normal form can be computed.  The
// first failure (in the map order of `self`) is thrown.
void check_identity_subset(const RawECCs& self, const RawECCs& ecc1, const Evaluator& ev, Console& console,
                           size_t group_buckets = kCheckGroupBuckets);

}  // namespace borvane
