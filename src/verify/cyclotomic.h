// Exact arithmetic for certifying circuits: the rings Z[ζ] of cyclotomic
// integers, gate matrices over them with a power-of-two denominator, and
// circuit operators built from those matrices.
//
// Every built-in gate and every Clifford+T-like user gate has entries of the
// form (Σ c_j ζ^j) / 2^k with ζ a root of unity, so a circuit's operator is a
// matrix over Z[ζ_N] (N the least common multiple of its gates' root orders)
// divided by one power of two.  Elements are kept as integer coefficient
// vectors in the power basis 1, ζ, ..., ζ^(d-1), d = φ(N); that basis is an
// integral basis, so each element has exactly one vector and equality is
// equality of coefficients.
//
// Nothing here uses floating point.  Under GCC the implementation is compiled
// with -mgeneral-regs-only, which makes any floating-point operation in it a
// compile error; exact_arithmetic_is_float_free() reports whether that was so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "groups/permutation.h"

namespace borvane::exact {

// A coefficient left the 64-bit range.  Callers fall back to a numeric
// comparison and say so; with realistic circuits it does not happen.
struct Overflow {};

// One term c·ζ^p of a gate entry, ζ = e^(2πi/order) of the gate's own order.
struct Term {
    int64_t coeff;
    uint32_t power;
};

// A gate's exact matrix: entry (r, c) is (Σ of its terms) / 2^shift.
struct ExactGate {
    uint32_t order = 1;
    uint32_t dim = 0;
    uint32_t shift = 0;
    std::vector<std::vector<Term>> entries;  // column by column, dim * dim

    const std::vector<Term>& at(uint32_t r, uint32_t c) const { return entries[size_t(c) * dim + r]; }
};

// Z[ζ_N] in the power basis.
class CycloRing {
public:
    static constexpr uint32_t kMaxOrder = 1024;

    explicit CycloRing(uint32_t order);

    uint32_t order() const { return order_; }
    size_t degree() const { return d_; }
    // The coefficients of ζ^k.
    const int64_t* power(uint64_t k) const { return powers_.data() + size_t(k % order_) * d_; }
    // out = a * b; out must not overlap a or b.
    void mul(const int64_t* a, const int64_t* b, int64_t* out) const;

private:
    uint32_t order_;
    size_t d_;
    std::vector<int64_t> low_;     // Φ_N without its leading 1: ζ^d = -Σ low_[j] ζ^j
    std::vector<int64_t> powers_;  // order_ rows of d_ coefficients
};

// A gate lifted into one ring (whose order is a multiple of the gate's).
struct RingGate {
    uint32_t dim = 0;
    uint32_t shift = 0;
    std::vector<int64_t> coeffs;   // entry e (column-major) at [e * d, (e + 1) * d)
    std::vector<uint8_t> nonzero;  // per entry
};

RingGate lift(const CycloRing& ring, const ExactGate& g);

// G·G† = I exactly.  False on overflow.
bool is_unitary(const ExactGate& g);

// Where `p` sends each basis state of `nqubits` qubits: state b goes to the
// state with bit p[q] set for each set bit q of b; qubits beyond the
// permutation's length stay where they are.
std::vector<size_t> basis_images(Permut32 p, unsigned nqubits);

// The operator of a circuit on n ≤ 8 qubits: a 2^n × 2^n matrix over the
// ring, all entries over one denominator 2^shift.  Bit q of a row or column
// index is qubit q.
class ExactOperator {
public:
    // The identity.
    ExactOperator(const CycloRing& ring, unsigned nqubits);

    // Multiplies on the left by gate g on the listed qubits (the first listed
    // qubit is the most significant bit of the gate's matrix index).
    void apply(const RingGate& g, const uint8_t* qubits, unsigned nqargs);
    // Then moves the content of qubit j to qubit p[j] (p is extended with
    // fixed points to the operator's qubit count).
    void permute(Permut32 p);

    // Equal up to a global phase: cross-multiplication against a pivot entry.
    // Both operators must be exactly unitary (products of unitary gates are).
    bool equal_up_to_phase(const ExactOperator& o) const;
    // A multiple of the identity (for a unitary: the identity up to phase).
    bool is_scalar() const;

private:
    const int64_t* entry(size_t e) const { return data_.data() + e * d_; }
    int64_t* entry(size_t e) { return data_.data() + e * d_; }
    bool is_zero(size_t e) const;
    // Cancels common factors of two between the numerators and 2^shift.
    void normalize();

    const CycloRing* ring_;
    unsigned nqubits_;
    size_t dim_, d_;
    uint32_t shift_ = 0;
    std::vector<int64_t> data_;  // entry (r, c) at index c * dim + r
};

// Whether this arithmetic was compiled so that the compiler refuses any
// floating-point operation in it.
bool exact_arithmetic_is_float_free();

}  // namespace borvane::exact
