// The Quartz JSON that today's Quartz optimiser can load and derive sound
// rewrite rules from.  The plain export (quartz.h) keeps its own layout byte
// for byte; this one differs where the optimiser's loader needs it:
//
// - every circuit of one class carries the same qubit count, the largest in
//   the class (the loader derives wrong rules or crashes otherwise);
// - a gate with an angle is written by its bare name with a parameter input
//   "P<k>" that refers to the parameter table in element 0, never as
//   "rz(pi/3)" (an unknown name is silently read as another gate);
// - angles are written as pi-expressions: an integer entry d, an entry
//   ["pi", ["Pk"], ["Pj"]] holding pi/Pj, and ["neg", ["Pk"], ["Pj"]] for its
//   negation.  The optimiser treats every parameter of a rule as a free
//   variable unless it is such an expression, so plain angle values would
//   give unsound rules.
//
// - angles of free variables t0 .. t7 (gates such as rz(t0+t1)) are free
//   parameters: "" entries P0 .. P(m-1) for t0 .. t(m-1) at the lowest
//   indices, then ["add", ["Pk"], ["Pi", "Pj"]] and ["neg", ["Pk"], ["Pi"]]
//   entries for their expressions, each written once in one form, and the
//   second array holds one value per free parameter for the loader's hashing.
//   Our rz, rx, ry of an expression are written as the optimiser's rz, rx, ry
//   of it; those take half our angle, so the file states each identity at
//   t_k = 2 P_k, which holds for every P_k when it holds for every t_k.  The
//   optimiser's gate set must then contain add and neg.
//
// Gate names: h x y z s sdg t tdg cx cz swap as they are; every phase gate
// diag(1, e^{i theta}) (our rz family, t1/2, tdg1/2, user rz/p gates) as "rz"
// with theta, which differs from the optimiser's rz by a global phase only;
// user rx/ry gates as "rx"/"ry".  A class that uses any other gate (i, cy, cs,
// csdg, other user gates), an angle that is not +-pi/d for a whole number d,
// or that would take the parameter table past 64 entries is left out and
// reported.  The optimiser's gate set must contain every name the file uses,
// swap included (for entries whose permutations differ), and pi and neg when
// the file has angles.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "search/ecc.h"
#include "utils/console.h"

namespace borvane {

struct OptimiserQuartz {
    std::string document;
    // Classes with two or more entries that were left out: (class index, why).
    std::vector<std::pair<size_t, std::string>> skipped;
};

// Polls `console` once per class and per written member.
OptimiserQuartz as_quartz_for_optimiser(const ECCs& eccs, Console& console = null_console());

// Writes the document as every output is written (see AtomicFile): a failed
// or interrupted write leaves `path` as it was.  IoError "Failed to create
// file: <reason>" when the file cannot be created; ValueError "Failed to
// write JSON: <reason>" when writing fails.  Returns the classes left out.
std::vector<std::pair<size_t, std::string>> dump_quartz_for_optimiser(const ECCs& eccs, const std::string& path,
                                                                      Console& console = null_console());

}  // namespace borvane
