// Certification of equivalence classes and identities: decisions that do not
// depend on random states.
//
// A class, or an identity, whose gates all have exact forms (exact_gates.h)
// is decided exactly: its operators are built over a ring of cyclotomic
// integers and compared up to global phase by cross-multiplication against a
// pivot entry.  That path reads no floating-point value: built-in gates come
// from integer tables, and a user gate's form was read once, by the rule in
// exact_gates.h, from its stored matrix.  Should a coefficient outgrow 64
// bits (far beyond the circuits of classes and identities) the decision
// falls back to the numeric one and says so.
//
// A class or identity with free angles is decided exactly over Laurent
// polynomials in w_k = e^(i·t_k/2) (laurent.h) when every other gate of it
// has an exact form: equal for every value of the angles, up to a global
// phase that may depend on them.  Otherwise, or when exponents or
// coefficients leave their range, it is decided numerically as below at a
// few fixed values of the angles (certify.cpp says why that suffices in
// practice and what it is not).
//
// Any other class or identity is decided numerically on dense
// double-precision unitaries: after aligning the global phase on the largest
// entry, every entry must agree within kNumericTolerance = 2^-40, 2^16 times
// finer than the 2^-24 quantisation step of the fingerprints, so an operator
// that the fingerprints only just tell apart still fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "search/ecc.h"
#include "utils/console.h"

namespace borvane {

enum class CertifyMethod : uint8_t { Exact, Numeric };

inline constexpr double kNumericTolerance = 0x1p-40;

// "exact" or "numeric".
const char* method_name(CertifyMethod m);

struct EccsVerdict {
    // (class index, entry index) of every entry whose operator (instructions
    // followed by the permutation) differs from its class's first entry's up
    // to global phase, in order.
    std::vector<std::pair<size_t, size_t>> failing;
    // The method that decided each class.
    std::vector<CertifyMethod> methods;
};

// Polls the console once per class.  A malformed entry (a permutation that
// is not one, an instruction whose qubits do not fit its gate, more than 8
// qubits) fails with InternalError naming it.
EccsVerdict verify_eccs(const ECCs& eccs, Console& console);

// Whether the circuit's operator (instructions followed by the permutation)
// is the identity up to global phase.  `method`, when given, receives the
// method used.
bool verify_identity(const Circ& c, CertifyMethod* method = nullptr);

}  // namespace borvane
