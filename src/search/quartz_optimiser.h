// The Quartz JSON that today's Quartz optimiser can load and derive sound
// rewrite rules from.  The plain export (quartz.h) keeps its own layout byte
// for byte; this one differs where the optimiser's loader needs it:
//
// - every circuit of one class carries the same qubit count, the largest in
//   the class (the loader derives wrong rules or crashes otherwise);
// - a gate with an angle is written by its bare name with a parameter input
//   "P<k>" that refers to the parameter table in element 0, never as
//   "rz(pi/3)" (an unknown name is silently read as another gate);
// - angles k*pi/d are written as pi-expressions: integer entries d, an entry
//   ["pi", ["Pk"], ["Pj"]] holding pi/Pj, ["add", ["Pk"], ["Pi", "Pj"]] for
//   k*pi/d = (k-1)*pi/d + pi/d, and ["neg", ["Pk"], ["Pj"]] for a negation.
//   The optimiser treats every parameter of a rule as a free variable unless
//   it is such an expression, so plain angle values would give unsound
//   rules.  (No multiplying entry is among those whose reading has been
//   measured, so a multiple is written as a sum.)
// - angles of free variables t0 .. t7 (gates such as rz(t0+t1)) are free
//   parameters: "" entries P0 .. P(m-1) for t0 .. t(m-1) at the lowest
//   indices, then ["add", ["Pk"], ["Pi", "Pj"]] and ["neg", ["Pk"], ["Pi"]]
//   entries for their expressions, each written once in one form, and the
//   second array holds one value per free parameter for the loader's hashing.
// - by default, only entries that share a permutation are written together,
//   one key per such group: the optimiser never meets our trailing
//   permutations on its input, so the swap variants (a class written once per
//   permutation, the others' entries followed by swap gates) cost time and
//   force swap into its gate set without firing.  `swaps` writes them as
//   dump_quartz does;
// - with `orderings`, each class also gets the orderings of its entries that
//   differ only by exchanging adjacent commuting gates (quartz_orderings.h).
//
// Gate names: h x y z s sdg t tdg cx cz swap as they are; fixed phase gates
// diag(1, e^{i theta}) (t1/2, tdg1/2, rz(pi/3) and the other built-in
// angles, user rz/p/u1 gates) as "p" with theta; user rx/ry gates as "rx"/"ry"
// with half their angle; gates of free angles as "rz"/"rx"/"ry" of the
// expression (see map_free_gate for why).  A circuit that uses any other gate
// (i, cy, cs, csdg, other user gates) or an angle that is no rational multiple
// of pi is left out and reported by its number and text; its class keeps the
// other circuits when two or more remain.  A class whose angles would take the
// parameter table past 64 entries is left out and reported.  The optimiser's
// gate set must contain every name the file uses, and pi, add and neg when
// the file has angles.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "search/ecc.h"
#include "utils/console.h"

namespace borvane {

struct OptimiserOptions {
    // Write each class once per permutation of its entries, with swap gates.
    bool swaps = false;
    // Add to each class the orderings of its entries that differ only by
    // exchanging adjacent commuting gates (quartz_orderings.h).
    bool orderings = false;
};

struct OptimiserQuartz {
    std::string document;
    // Classes with two or more entries that lost circuits: (class index,
    // which circuits and why; a class left out whole says so first).
    std::vector<std::pair<size_t, std::string>> skipped;
};

// Polls `console` once per class and per written member.
OptimiserQuartz as_quartz_for_optimiser(const ECCs& eccs, const OptimiserOptions& options = {},
                                        Console& console = null_console());

// Writes the document as every output is written (see AtomicFile): a failed
// or interrupted write leaves `path` as it was.  IoError "Failed to create
// file: <reason>" when the file cannot be created; ValueError "Failed to
// write JSON: <reason>" when writing fails.  Returns the classes left out.
std::vector<std::pair<size_t, std::string>> dump_quartz_for_optimiser(const ECCs& eccs, const std::string& path,
                                                                      const OptimiserOptions& options = {},
                                                                      Console& console = null_console());

}  // namespace borvane
