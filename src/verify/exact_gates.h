// The exact matrices of gates, for certification.
//
// Built-in gates have exact forms by definition: their table entries are the
// double-precision values of these.  "h" is (ω − ω³)/2 · [[1, 1], [1, −1]]
// with ω = e^(iπ/4); every other built-in is a permutation matrix with roots
// of unity as entries (t1/2 = diag(1, e^(iπ/8)), rz(pi/3) = diag(1, e^(iπ/3)),
// rz(pi/5) = diag(1, e^(iπ/5)), rz(pi/16) = diag(1, e^(iπ/16)), and so on).
//
// A user gate has an exact form when its stored matrix is the rounding of an
// exactly unitary matrix over Z[ω, 1/2]: every real and imaginary part x of
// every entry must lie within 2^-52 of a number p + q·√2/2, where p and q are
// multiples of 2^-12 with |p|, |q| ≤ 4.  Two such numbers are at least 2^-30
// apart, so at most one candidate can match and the reading is unambiguous;
// 2^-52 admits the correctly rounded value and the last-place errors of a
// product of a few gates computed in double precision.  The candidate matrix
// must then be unitary in exact arithmetic, or the gate has no exact form.
// Dyadic entries such as those of sx, (1 ± i)/2, are read exactly (q = 0).
//
// A gate with free angles has no exact form of that kind; its matrix is one
// of Laurent polynomials in w_k = e^(i·t_k/2) (laurent.h), derived from its
// family and angle alone.
#pragma once

#include <optional>

#include "circ/gate.h"
#include "circ/matrix.h"
#include "verify/cyclotomic.h"
#include "verify/laurent.h"

namespace borvane::exact {

// The exact form of a gate, or null when it has none (always for a gate with
// free angles).  Computed once per gate and kept for the life of the process.
const ExactGate* exact_form(Gate16 g);

// The polynomial form of a gate: from its family and angle for a gate with
// free angles, its exact form with constant entries otherwise; null when a
// gate without free angles has no exact form.  Kept like exact_form.
const LaurentGate* laurent_form(Gate16 g);

// The polynomial matrix of a family at an angle Σ c_k·t_k.
LaurentGate angle_form(AngleFamily f, const AngleExpr& angle);

// The exact form of the built-in gate with this handle (0 .. 22).
ExactGate builtin_form(Gate16 g);

// Reads a matrix as the rounding of a unitary over Z[ω, 1/2] (rule above).
std::optional<ExactGate> recognise(const ComplexMatrix& m);

}  // namespace borvane::exact
