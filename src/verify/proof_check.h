// An independent checker for exported proofs.  It shares no code with the
// prover's search, rewriting or proof tracking: it reads a Proof as data and
// confirms that
//   - every position an entry refers to is an entry;
//   - no entry's references lead back to it;
//   - every entry is an identity (verify_identity: exact where it can be);
//   - every derived entry X follows from its two entries by one rewrite: for
//     some connected, convex selection S of X (cut out as a block, X = S
//     followed by R) and some circuit C, one entry is C followed by R and
//     the other is C followed by the inverse of S -- the rule that C and S
//     are equivalent -- each up to rotation, exchange of neighbouring
//     disjoint instructions and relabelling of qubits (verify/cyclic.h).
//     A rule is an equation, read either way: the other entry may also be
//     the inverse of C followed by S.  A rewrite is symmetric too: the
//     selection may instead be one of the other entry, with X the entry
//     that holds its replacement, which need not be connected in X;
//   - an entry with no instructions and the identity permutation is true
//     as it stands, with or without a list of assumptions;
//   - when a list of assumptions is given, every entry marked as an
//     assumption is one of them.
// Nothing is recursive over the entries, so deep proofs are safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "identity/idcircuit.h"
#include "prover/proof.h"
#include "utils/console.h"

namespace borvane {

// (position, reason) for every entry that fails, in position order; empty
// when the proof holds.  Polls the console once per entry.
std::vector<std::pair<size_t, std::string>> check_proof(const Proof& proof,
                                                        const std::vector<IdentityCirc>* assumptions,
                                                        Console& console);

// check_proof of each proof, on the worker pool: the same verdicts, in the
// order of `proofs`.
std::vector<std::vector<std::pair<size_t, std::string>>> check_proofs(std::span<const Proof> proofs,
                                                                      const std::vector<IdentityCirc>* assumptions,
                                                                      Console& console);

// Whether `x` follows from `rewritten` and `rule` by one rewrite (in that
// role order).  With `port_convex`, the selection replaced in x must enter
// and leave each qubit label at most once, as the prover's sub-circuits do.
bool follows_by_rewrite(const Circ& x, const Circ& rewritten, const Circ& rule, bool port_convex = true);

}  // namespace borvane
