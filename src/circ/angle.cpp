/*
 * Parses, holds and evaluates affine angle expressions, where an AngleExpr keeps one small signed
 * integer coefficient per variable t0, t1, and so on. Its methods mask, negate, evaluate, print
 * and rename those coefficients. parse_angle_expr first asks names_variable whether the text names
 * a variable at all, returning nullopt if not. Only then does it run Reader, a left-to-right
 * scanner that sums the terms and throws ValueError on bad syntax, an oversized coefficient or a
 * zero result. angle_family maps gate names to rotation families, whose 2x2 matrices family_matrix
 * builds, and draw_angle_values draws random values for the variables.
 */
#include "circ/angle.h"

#include <cctype>
#include <cmath>
#include <complex>

#include "utils/errors.h"
#include "utils/random.h"
#include "utils/text.h"

namespace borvane {

// Bit k is set when t_k has a nonzero coefficient, so 2*t0-t3 gives 0b1001, which is 9.
uint8_t AngleExpr::mask() const {
    uint8_t m = 0;
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (coeff[k]) m |= uint8_t(1u << k);
    return m;
}

AngleExpr AngleExpr::negated() const {
    AngleExpr r;
    for (unsigned k = 0; k < kMaxVars; ++k) r.coeff[k] = int8_t(-coeff[k]);
    return r;
}

double AngleExpr::value(const VarValues& v) const {
    double s = 0.0;
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (coeff[k]) s += double(coeff[k]) * v[k];
    return s;
}

// Coefficients t0=2 and t3=-1 print as "2*t0-t3": a leading positive term gets no '+', and a
// coefficient of magnitude 1 is written without "1*".
std::string AngleExpr::text() const {
    std::string out;
    for (unsigned k = 0; k < kMaxVars; ++k) {
        const int c = coeff[k];
        if (!c) continue;
        if (c < 0)
            out += '-';
        else if (!out.empty())
            out += '+';
        if (std::abs(c) != 1) out += std::to_string(std::abs(c)) + "*";
        out += "t" + std::to_string(k);
    }
    return out;
}

// Moves the coefficient of t_k to t_{to[k]}. Zero coefficients write nothing, so if two nonzero
// ones share a target, the larger k wins.
AngleExpr AngleExpr::renamed(const std::array<uint8_t, kMaxVars>& to) const {
    AngleExpr r;
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (coeff[k]) r.coeff[to[k]] = coeff[k];
    return r;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A text names a variable when it has a 't' followed by a digit that is not
// part of a longer name ("sqrt(2)" names none).
bool names_variable(std::string_view s) {
    // "2*t1" names one, while "at1", "_t1" and "sqrt(2)" name none, because a letter, digit or
    // underscore before the 't' makes it part of a longer name.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != 't' || !is_digit(s[i + 1])) continue;
        const bool letter_before = i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
        if (!letter_before) return true;
    }
    return false;
}

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Only the first term may lack a sign, and only it may not begin with '+'. A leading '-' is
    // accepted. After the first term, the text must either end or continue with '+' or '-'.
    AngleExpr run() {
        AngleExpr e;
        int acc[kMaxVars] = {};
        skip();
        bool first = true;
        while (true) {
            int sign = 1;
            if (peek() == '-' || peek() == '+') {
                if (peek() == '+' && first) fail("a term");
                sign = peek() == '-' ? -1 : 1;
                ++pos_;
                skip();
            } else if (!first) {
                if (pos_ == s_.size()) break;
                fail("'+' or '-'");
            }
            first = false;
            auto [var, c] = term();
            // Sums are kept in int and checked after each term, so repeats such as "t0+t0+..." are
            // refused before they could overflow the int8_t coefficients.
            acc[var] += sign * c;
            if (std::abs(acc[var]) > kMaxCoeff)
                throw ValueError("Angle " + quoted() + ": a coefficient is larger than " +
                                 std::to_string(kMaxCoeff));
            skip();
        }
        bool any = false;
        for (unsigned k = 0; k < kMaxVars; ++k) {
            e.coeff[k] = int8_t(acc[k]);
            any |= acc[k] != 0;
        }
        // Text such as "t1-t1" names variables but sums to zero everywhere, so it is refused.
        if (!any) throw ValueError("Angle " + quoted() + " is zero: its variables cancel");
        return e;
    }

private:
    // The '\0' returned at the end matches none of the characters the reader expects, so running
    // out of text turns into an ordinary fail().
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    void skip() {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    }
    std::string quoted() const { return "'" + escaped_text(s_) + "'"; }
    [[noreturn]] void fail(const char* what) const {
        // The position in the message is 1-based.
        throw ValueError("Angle " + quoted() + " is not an affine expression of t0 .. t" +
                         std::to_string(kMaxVars - 1) + ": expected " + what + " at position " +
                         std::to_string(pos_ + 1));
    }
    int number() {
        if (!is_digit(peek())) fail("a number");
        int v = 0;
        while (is_digit(peek())) {
            v = v * 10 + (s_[pos_++] - '0');
            // The limit is checked after each digit, so a long run of digits stops before int
            // could overflow.
            if (v > kMaxCoeff)
                throw ValueError("Angle " + quoted() + ": a coefficient is larger than " + std::to_string(kMaxCoeff));
        }
        return v;
    }
    unsigned variable() {
        if (peek() != 't') fail("a variable t0 .. t7");
        ++pos_;
        if (!is_digit(peek())) fail("the digit of a variable");
        const size_t start = pos_;
        while (is_digit(peek())) ++pos_;
        const std::string_view d = s_.substr(start, pos_ - start);
        // Only one digit is allowed: "t12" is refused instead of being read as t1 followed by 2.
        if (d.size() != 1 || d[0] - '0' >= int(kMaxVars))
            throw ValueError("Angle " + quoted() + ": only the variables t0 .. t" + std::to_string(kMaxVars - 1) +
                             " exist");
        return unsigned(d[0] - '0');
    }
    // "t3", "2*t3" or "t3*2".
    std::pair<unsigned, int> term() {
        // A coefficient may appear on both sides and then multiplies, so "2*t3*3" gives 6. Both
        // factors are at most kMaxCoeff, so the product fits in int before the check.
        int c = 1;
        if (is_digit(peek())) {
            c = number();
            skip();
            if (peek() != '*') fail("'*'");
            ++pos_;
            skip();
        }
        const unsigned v = variable();
        skip();
        if (peek() == '*') {
            ++pos_;
            skip();
            c *= number();
            if (c > kMaxCoeff)
                throw ValueError("Angle " + quoted() + ": a coefficient is larger than " + std::to_string(kMaxCoeff));
        }
        return {v, c};
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<AngleExpr> parse_angle_expr(std::string_view text) {
    // Text that names no variable gives nullopt, but text that names one and is malformed throws.
    if (!names_variable(text)) return std::nullopt;
    return Reader(text).run();
}

std::optional<AngleFamily> angle_family(std::string_view name) {
    // rz and p share one family, whose matrix is diag(1, e^{it}), with the phase on the second
    // entry only.
    if (name == "rz" || name == "p") return AngleFamily::Phase;
    if (name == "rx") return AngleFamily::RX;
    if (name == "ry") return AngleFamily::RY;
    return std::nullopt;
}

VarValues draw_angle_values(Rng& rng) {
    constexpr double kTwoPi = 6.283185307179586;
    VarValues v;
    for (double& x : v) x = uniform01(rng) * kTwoPi;
    return v;
}

ComplexMatrix family_matrix(AngleFamily f, double t) {
    using namespace std::complex_literals;
    switch (f) {
        case AngleFamily::RX:
            return ComplexMatrix::from_rows(2, {std::cos(t / 2), -1i * std::sin(t / 2), -1i * std::sin(t / 2),
                                                std::cos(t / 2)});
        case AngleFamily::RY:
            return ComplexMatrix::from_rows(2, {std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)});
        case AngleFamily::Phase: break;
    }
    // Phase breaks out of the switch to this return.
    return ComplexMatrix::from_rows(2, {1.0, 0.0, 0.0, std::polar(1.0, t)});
}

}  // namespace borvane
