// Orderings of class members that differ only by exchanging adjacent gates
// that commute, for the optimiser export.  The optimiser matches a rule on the
// circuit's graph, where gates on disjoint qubits are unordered but gates
// that share a qubit keep their order, and it never exchanges commuting gates
// itself: a rule whose source is one ordering does not fire on another, so the
// class gets every ordering as a circuit of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "search/ecc.h"
#include "utils/console.h"

namespace borvane {

class CommutedOrderings {
public:
    explicit CommutedOrderings(size_t nqubits) : nqubits_(nqubits) {}

    // The orderings of the entries of `ecc` that exchanges of adjacent
    // commuting gates reach, one per circuit graph that no entry of the class
    // (with the same permutation) already has, each with its entry's
    // permutation, in a fixed order.  Whether two gates commute is certified
    // (exactly when their gates have exact forms), and so is the class with
    // the orderings added; an ordering that fails is dropped.  Polls
    // `console`.
    std::vector<EccEntry> added(const ECC& ecc, Console& console);

private:
    bool commute(Instr32 a, Instr32 b, Console& console);

    size_t nqubits_;
    std::map<std::pair<uint32_t, uint32_t>, bool> commute_;
};

}  // namespace borvane
