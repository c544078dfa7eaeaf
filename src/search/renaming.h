// Classes up to renaming of the free angle variables.  With the gates
// rz(t0), rz(t1) a search finds the class of rz(t0) h rz(t1) and the class of
// rz(t1) h rz(t0): the second is the first with t0 and t1 exchanged and says
// nothing new.  This step keeps one class of each such family (an orbit under
// the permutations of the variables).
#pragma once

#include <cstdint>
#include <vector>

#include "search/ecc.h"
#include "utils/console.h"

namespace borvane {

// A form of a class that all its renamings and all its storings share: the
// members as a set (their order in the class does not count), each member's
// instructions up to the order of instructions on disjoint qubits, the whole
// class up to the qubit frame it is stored in (an input relabelling of every
// member's instructions and an output relabelling of every member's
// permutation), and its variables up to their names.  The search stores a
// class and its renamed image in frames of their own, so only such a form can
// tell that one is the other renamed.  Two classes have equal forms exactly
// when one is the other with its variables renamed one-to-one (or the same
// class stored twice).
std::vector<uint32_t> renaming_form(const ECC& c, size_t nqubits);

// One class of each orbit under renaming: the one that comes first in the
// collection (for a collection made by simplify, the least in class order);
// kept classes stay in collection order.  A collection that uses fewer than
// two variables comes back unchanged.  Only reads `eccs` and polls `console`;
// the result does not depend on the number of threads.
ECCs without_renamings(const ECCs& eccs, Console& console = null_console());

}  // namespace borvane
