// Identity circuits as cyclic structures, for the proof checker.
//
// An identity (instructions, then a permutation σ) keeps its meaning when it
// is rotated, when neighbouring instructions on disjoint qubits are exchanged
// and when its qubits are relabelled.  Unrolled -- its instructions repeated
// period after period, period t relabelled by σ^-t as a rotation relabels the
// instructions it wraps around -- an identity becomes an infinite, periodic
// order of instruction copies, two copies being ordered when they share a
// wire.  Every equivalent form of the identity is one period of that order:
// the copies just above a downward-closed set (a cut), written in an order
// that respects the dependencies.
//
// Wire links summarise the structure: for each qubit argument of each
// instruction, the next instruction on the same wire, which of its
// arguments, and how many periods later.  Two identities are equivalent
// exactly when their links correspond one to one, gates and argument
// positions matching, up to moving single instructions by whole periods.
//
// This is written apart from the prover's splitting and rewriting, so that a
// fault there cannot hide itself in the checker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "identity/circuit.h"

namespace borvane::cyclic {

// The next (or previous) instruction on a wire: `periods` is how many
// periods later (earlier: negative) its copy comes.
struct WireLink {
    uint32_t instr;
    uint8_t arg;
    int32_t periods;
};

class Wires {
public:
    explicit Wires(Circ c);

    // False when the circuit cannot be read cyclically: its permutation is
    // not one, or it moves a qubit that no instruction touches (never the
    // case for an identity).
    bool valid() const { return valid_; }
    const Circ& circuit() const { return c_; }
    size_t len() const { return c_.instrs.size(); }
    size_t nqubits() const { return c_.nqubits(); }

    const WireLink& next(size_t i, unsigned arg) const { return next_[i][arg]; }
    const WireLink& prev(size_t i, unsigned arg) const { return prev_[i][arg]; }
    // Instruction i as it reads in period t (relabelled by σ^-t).
    Instr32 copy(size_t i, int64_t t) const;
    // Instructions sharing a wire with instruction i, as a bit mask.
    uint64_t neighbours(size_t i) const { return neighbours_[i]; }

private:
    // σ^k for k taken modulo σ's order.
    Permut32 power(int64_t k) const;

    Circ c_;
    bool valid_ = false;
    std::vector<Permut32> powers_;  // σ^0, σ^1, ... up to σ's order
    std::vector<std::array<WireLink, 2>> next_, prev_;
    std::vector<uint64_t> neighbours_;
};

// The longest identity the checker takes apart (selections are 64-bit masks).
inline constexpr size_t kMaxLen = 64;

// Whether two identities are the same up to rotation, exchange of
// neighbouring disjoint instructions and relabelling of qubits.  Untouched
// qubits that the permutation fixes do not count.
bool equivalent(const Wires& a, const Wires& b);

// One way to cut a selection out of an identity: `block` (the selected
// instructions, identity permutation) followed by `rest` (the others, with
// the identity's permutation) is one period of the identity.
struct Extraction {
    Circ block;
    Circ rest;
    friend bool operator==(const Extraction&, const Extraction&) = default;
};

// Every distinct way to cut out the selection `mask` as a block, or none
// when it is not connected or cannot be cut out.  With `port_convex`, the
// selection must also enter and leave each qubit label at most once.
std::vector<Extraction> extractions(const Wires& w, uint64_t mask, bool port_convex);

// Every connected selection of `size` instructions, each exactly once.
std::vector<uint64_t> connected_selections(const Wires& w, size_t size);

// Whether two instruction lists are the same up to exchanging neighbouring
// instructions on disjoint qubits.
bool trace_equal(const std::vector<Instr32>& a, const std::vector<Instr32>& b);

}  // namespace borvane::cyclic
