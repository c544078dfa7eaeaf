// Exact arithmetic for circuits whose gates have free angles.
//
// With w_k = e^(i·t_k/2) taken as formal variables, every gate matrix has
// Laurent polynomials in w_0 .. w_7 as entries, with coefficients in the
// rings of cyclotomic.h and a power-of-two denominator:
//   phase of Σ c_k·t_k:  diag(1, W²)                         with W = Π w_k^c_k,
//   rx:                  [[W + 1/W, 1/W − W], [1/W − W, W + 1/W]] / 2,
//   ry:                  [[W + 1/W, i(W − 1/W)], [i(1/W − W), W + 1/W]] / 2,
// and a gate with a fixed exact form has constant entries.  A circuit's
// operator is then a matrix of such polynomials over one denominator 2^shift,
// and two circuits agree for every value of the angles exactly when their
// polynomial matrices agree (the torus |w_k| = 1 is Zariski dense, so a
// Laurent polynomial vanishing on it is zero).
//
// Monomials are packed one byte per variable, so products are additions of
// 64-bit words.  Callers bound the exponents before they multiply (the sum of
// the gates' degrees, variable by variable, must stay within ±127); nothing
// here checks a product's exponents, but coefficients are checked as in
// cyclotomic.h and throw Overflow when they leave 64 bits.
//
// Like cyclotomic.cpp, the implementation is compiled float-free under GCC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "groups/permutation.h"
#include "verify/cyclotomic.h"

namespace borvane::exact {

// Π w_k^e_k: byte k holds e_k + 128.  Adding the biases back keeps every
// byte in range, so a product is one addition and multiplying a sorted list
// of monomials by one monomial keeps it sorted.
using Mono = uint64_t;
inline constexpr Mono kMonoOne = 0x8080808080808080ull;
// The largest |exponent| a monomial can hold.
inline constexpr int kMaxExponent = 127;

// a·b; every exponent of the product must lie within ±kMaxExponent.
inline Mono mono_mul(Mono a, Mono b) { return a + b - kMonoOne; }
inline int mono_exponent(Mono m, unsigned k) { return int((m >> (8 * k)) & 0xFF) - 128; }
// The monomial with these exponents; Overflow when one is out of range.
Mono mono_of(const std::array<int, 8>& exponents);

// One term c·ζ^power·m of a gate entry, ζ = e^(2πi/order) of the gate's order.
struct MonoTerm {
    int64_t coeff;
    uint32_t power;
    Mono mono;
};

// A gate's exact matrix with polynomial entries: entry (r, c) is (Σ of its
// terms) / 2^shift.
struct LaurentGate {
    uint32_t order = 1;
    uint32_t dim = 0;
    uint32_t shift = 0;
    std::vector<std::vector<MonoTerm>> entries;  // column by column, dim * dim
    // The largest |exponent| of each variable over the entries: a product of
    // gates has exponents bounded by the sum of its gates' degrees.
    std::array<uint8_t, 8> degree{};
};

// A constant gate as a polynomial one.
LaurentGate laurent_of(const ExactGate& g);

// A Laurent polynomial over a ring of degree d: its terms in increasing
// order of monomials, with the d coefficients of term j at [j·d, (j+1)·d),
// none of them all zero.
struct Poly {
    std::vector<Mono> mono;
    std::vector<int64_t> coef;

    size_t size() const { return mono.size(); }
    bool empty() const { return mono.empty(); }
    void clear() {
        mono.clear();
        coef.clear();
    }
    friend bool operator==(const Poly&, const Poly&) = default;
};

// A gate lifted into one ring (whose order is a multiple of the gate's).
struct PolyGate {
    uint32_t dim = 0;
    uint32_t shift = 0;
    std::vector<Poly> entries;  // column by column
    // Per entry and term: +1 or −1 when the coefficient is that integer (the
    // multiplication is then a copy), else 0.
    std::vector<std::vector<int8_t>> unit;
};

PolyGate lift(const CycloRing& ring, const LaurentGate& g);

// The operator of a circuit on n ≤ 8 qubits as a matrix of polynomials over
// one denominator 2^shift; bit q of a row or column index is qubit q.
// Reusable: reset() returns to the identity and keeps the memory.
class PolyOperator {
public:
    PolyOperator(const CycloRing& ring, unsigned nqubits);

    void reset();
    // Multiplies on the left by gate g on the listed qubits (the first listed
    // qubit is the most significant bit of the gate's matrix index).
    void apply(const PolyGate& g, const uint8_t* qubits, unsigned nqargs);
    // Then moves the content of qubit j to qubit p[j].
    void permute(Permut32 p);

    // Equal up to a global phase that may depend on the angles, for every
    // value of the angles (the argument is at the definition).  Both
    // operators must be unitary at every value of the angles.
    bool equal_up_to_phase(const PolyOperator& o) const;
    // A multiple of the identity (for a unitary: the identity up to phase).
    bool is_scalar() const;

private:
    void normalize();

    const CycloRing* ring_;
    unsigned nqubits_;
    size_t dim_, d_;
    uint32_t shift_ = 0;
    std::vector<Poly> entries_, spare_;  // entry (r, c) at index c * dim + r
};

// Whether this file was compiled so that the compiler refuses any
// floating-point operation in it (as exact_arithmetic_is_float_free).
bool laurent_arithmetic_is_float_free();

}  // namespace borvane::exact
