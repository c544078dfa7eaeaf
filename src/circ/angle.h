// Free angles: the variables t0 .. t7 and the affine gate parameters built
// from them ("t0", "-t0", "t0+t1", "2*t0-t3").  A gate whose parameter is
// such an expression has no fixed matrix; its matrix is evaluated at values
// of the variables (an evaluator draws one value per variable).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "circ/matrix.h"

namespace borvane {

// Number of angle variables, t0 .. t7.
inline constexpr unsigned kMaxVars = 8;
// Bound on the integer coefficient of one variable.
inline constexpr int kMaxCoeff = 16;

// A value for each variable.
using VarValues = std::array<double, kMaxVars>;

class Rng;
// One value in [0, 2 pi) for each variable, drawn in variable order.
VarValues draw_angle_values(Rng& rng);

// sum_k coeff[k] * t_k, with integer coefficients in [-kMaxCoeff, kMaxCoeff],
// not all zero.
struct AngleExpr {
    std::array<int8_t, kMaxVars> coeff{};

    // Bit k set when t_k occurs.
    uint8_t mask() const;
    AngleExpr negated() const;
    double value(const VarValues& v) const;
    // The canonical text: terms in variable order, a coefficient only when it
    // is not 1 ("t0+t1", "-t0", "2*t0-t3").
    std::string text() const;
    // The expression with every variable t_k renamed t_{to[k]}.
    AngleExpr renamed(const std::array<uint8_t, kMaxVars>& to) const;

    friend bool operator==(const AngleExpr&, const AngleExpr&) = default;
    friend auto operator<=>(const AngleExpr&, const AngleExpr&) = default;
};

// Reads an affine expression over t0 .. t7: terms "t3", "2*t3", "t3*2",
// joined by "+" and "-", with an optional leading "-" and spaces anywhere.
// nullopt for a text that names no variable (a fixed angle, read elsewhere).
// A text that names a variable but is not such an expression throws
// ValueError saying what is wrong.
std::optional<AngleExpr> parse_angle_expr(std::string_view text);

// The families of gates that take one angle.
enum class AngleFamily : uint8_t {
    Phase = 0,  // rz and p: diag(1, e^{i theta})
    RX = 1,     // [[cos, -i sin], [-i sin, cos]] of theta/2
    RY = 2,     // [[cos, -sin], [sin, cos]] of theta/2
};

// The family a gate name belongs to ("rz", "p", "rx", "ry"), if any.
std::optional<AngleFamily> angle_family(std::string_view name);
ComplexMatrix family_matrix(AngleFamily f, double theta);

}  // namespace borvane
