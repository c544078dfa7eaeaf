#include "verify/exact_gates.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/errors.h"

namespace borvane::exact {

namespace {

// A matrix whose every non-zero entry is one root of unity ζ^power of the
// given order: one (row, column, power) triple per non-zero entry.
struct Nonzero {
    uint32_t row, col, power;
};

ExactGate monomial(uint32_t order, uint32_t dim, std::initializer_list<Nonzero> nonzeros) {
    ExactGate g;
    g.order = order;
    g.dim = dim;
    g.entries.assign(size_t(dim) * dim, {});
    for (const Nonzero& z : nonzeros) g.entries[size_t(z.col) * dim + z.row] = {Term{1, z.power}};
    return g;
}

ExactGate diagonal(uint32_t order, uint32_t dim, uint32_t last_power) {
    ExactGate g = monomial(order, dim, {});
    for (uint32_t i = 0; i < dim; ++i) g.entries[size_t(i) * dim + i] = {Term{1, i + 1 == dim ? last_power : 0}};
    return g;
}

// Recognition of one real number as p + q·√2/2 (p, q multiples of 2^-kBits).
constexpr int kBits = 12;
constexpr int64_t kScale = int64_t(1) << kBits;
constexpr int64_t kBound = 4 * kScale;  // |p|, |q| ≤ 4
constexpr long double kTolerance = 0x1p-52L;

struct Reading {
    int64_t p, q;  // the number is (p + q·√2/2) / 2^kBits
};

std::optional<Reading> read_part(double x) {
    const long double half_sqrt2 = std::sqrt(2.0L) / 2;
    const long double v = x;
    for (int64_t q = -kBound; q <= kBound; ++q) {
        const long double qs = (long double)q * half_sqrt2;
        const long double p = std::nearbyint(v * kScale - qs);
        if (std::fabs(p) > (long double)kBound) continue;
        if (std::fabs(v - (p + qs) / kScale) <= kTolerance) return Reading{(int64_t)p, q};
    }
    return std::nullopt;
}

}  // namespace

ExactGate builtin_form(Gate16 g) {
    switch (g.raw()) {
        case 0: return diagonal(1, 2, 0);                                             // i
        case 1: {                                                                     // h
            ExactGate h;
            h.order = 8;
            h.dim = 2;
            h.shift = 1;
            const std::vector<Term> plus{{1, 1}, {-1, 3}}, minus{{-1, 1}, {1, 3}};  // ±(ω − ω³)
            h.entries = {plus, plus, plus, minus};
            return h;
        }
        case 2: return monomial(1, 2, {{0, 1, 0}, {1, 0, 0}});                         // x
        case 3: return diagonal(2, 2, 1);                                             // z
        case 4: return monomial(4, 2, {{0, 1, 3}, {1, 0, 1}});                         // y: −i, i
        case 5: return diagonal(4, 2, 1);                                             // s
        case 6: return diagonal(4, 2, 3);                                             // sdg
        case 7: return diagonal(8, 2, 1);                                             // t
        case 8: return diagonal(8, 2, 7);                                             // tdg
        case 9: return monomial(1, 4, {{0, 0, 0}, {1, 1, 0}, {2, 3, 0}, {3, 2, 0}});   // cx
        case 10: return diagonal(2, 4, 1);                                            // cz
        case 11: return monomial(4, 4, {{0, 0, 0}, {1, 1, 0}, {2, 3, 3}, {3, 2, 1}});  // cy
        case 12: return diagonal(4, 4, 1);                                            // cs
        case 13: return diagonal(4, 4, 3);                                            // csdg
        case 14: return monomial(1, 4, {{0, 0, 0}, {1, 2, 0}, {2, 1, 0}, {3, 3, 0}});  // swap
        case 15: return diagonal(16, 2, 1);                                           // t1/2
        case 16: return diagonal(16, 2, 15);                                          // tdg1/2
        case 17: return diagonal(6, 2, 1);                                            // rz(pi/3)
        case 18: return diagonal(6, 2, 5);                                            // rz(-pi/3)
        case 19: return diagonal(10, 2, 1);                                           // rz(pi/5)
        case 20: return diagonal(10, 2, 9);                                           // rz(-pi/5)
        case 21: return diagonal(32, 2, 1);                                           // rz(pi/16)
        case 22: return diagonal(32, 2, 31);                                          // rz(-pi/16)
        default: throw InternalError("builtin_form: " + g.debug() + " is not a built-in gate");
    }
}

std::optional<ExactGate> recognise(const ComplexMatrix& m) {
    if (m.rows != m.cols || m.rows == 0 || m.rows > 4) return std::nullopt;
    ExactGate g;
    g.order = 8;
    g.dim = m.rows;
    g.shift = kBits + 1;
    g.entries.reserve(m.data.size());
    // re = (p + q·√2/2)/2^k and im = (p' + q'·√2/2)/2^k, with √2/2 = (ω − ω³)/2
    // and i = ω², give the entry
    //   (2p + (q + q')ω + 2p'ω² + (q' − q)ω³) / 2^(k+1).
    for (const Complex& v : m.data) {
        auto re = read_part(v.real()), im = read_part(v.imag());
        if (!re || !im) return std::nullopt;
        std::vector<Term> terms;
        const int64_t c[4] = {2 * re->p, re->q + im->q, 2 * im->p, im->q - re->q};
        for (uint32_t j = 0; j < 4; ++j)
            if (c[j] != 0) terms.push_back(Term{c[j], j});
        g.entries.push_back(std::move(terms));
    }
    // The least denominator: halve while every coefficient is even.
    for (;;) {
        bool even = g.shift > 0;
        for (const auto& e : g.entries)
            for (const Term& t : e) even = even && t.coeff % 2 == 0;
        if (!even) break;
        for (auto& e : g.entries)
            for (Term& t : e) t.coeff /= 2;
        --g.shift;
    }
    if (!is_unitary(g)) return std::nullopt;
    return g;
}

static_assert(kMaxVars == 8, "a monomial packs one byte per angle variable");

LaurentGate angle_form(AngleFamily f, const AngleExpr& angle) {
    // W = Π w_k^c_k; the phase family needs W², the rotations W and 1/W.
    std::array<int, 8> w{}, w_inv{}, w2{};
    LaurentGate g;
    for (unsigned k = 0; k < kMaxVars; ++k) {
        const int c = angle.coeff[k];
        w[k] = c;
        w_inv[k] = -c;
        w2[k] = 2 * c;
        g.degree[k] = uint8_t(std::abs(f == AngleFamily::Phase ? 2 * c : c));
    }
    g.dim = 2;
    const Mono W = mono_of(w), Winv = mono_of(w_inv);
    // cos(θ/2) = (W + 1/W)/2 and sin(θ/2) = (W − 1/W)/2i; entries column by column.
    const std::vector<MonoTerm> cos2{{1, 0, W}, {1, 0, Winv}};
    switch (f) {
        case AngleFamily::Phase:
            g.entries = {{{1, 0, kMonoOne}}, {}, {}, {{1, 0, mono_of(w2)}}};
            break;
        case AngleFamily::RX: {
            g.shift = 1;
            const std::vector<MonoTerm> minus_i_sin2{{1, 0, Winv}, {-1, 0, W}};  // −i·sin = (1/W − W)/2
            g.entries = {cos2, minus_i_sin2, minus_i_sin2, cos2};
            break;
        }
        case AngleFamily::RY: {
            g.order = 4;  // i = ζ_4
            g.shift = 1;
            const std::vector<MonoTerm> sin2{{1, 1, Winv}, {-1, 1, W}};        // sin = i(1/W − W)/2
            const std::vector<MonoTerm> minus_sin2{{1, 1, W}, {-1, 1, Winv}};  // −sin = i(W − 1/W)/2
            g.entries = {cos2, sin2, minus_sin2, cos2};
            break;
        }
    }
    return g;
}

namespace {

struct Slot {
    std::optional<ExactGate> form;
    std::optional<LaurentGate> laurent;
    bool laurent_done = false;
};

// Never destroyed, like the gate table whose handles index it.
std::mutex& slots_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The gate's slot with its exact form filled in; the caller holds the mutex.
Slot& slot_of(Gate16 g) {
    static auto* slots = new std::vector<std::unique_ptr<Slot>>;
    const size_t i = g.raw();
    if (i >= slots->size()) slots->resize(i + 1);
    auto& slot = (*slots)[i];
    if (!slot) {
        slot = std::make_unique<Slot>();
        if (i < gates::kBuiltinCount)
            slot->form = builtin_form(g);
        else if (!g.is_symbolic())
            slot->form = recognise(g.matrix_copy());
    }
    return *slot;
}

}  // namespace

const ExactGate* exact_form(Gate16 g) {
    std::lock_guard<std::mutex> lock(slots_mutex());
    Slot& slot = slot_of(g);
    return slot.form ? &*slot.form : nullptr;
}

const LaurentGate* laurent_form(Gate16 g) {
    std::lock_guard<std::mutex> lock(slots_mutex());
    Slot& slot = slot_of(g);
    if (!slot.laurent_done) {
        if (g.is_symbolic())
            slot.laurent = angle_form(g.family(), g.angle());
        else if (slot.form)
            slot.laurent = laurent_of(*slot.form);
        slot.laurent_done = true;
    }
    return slot.laurent ? &*slot.laurent : nullptr;
}

}  // namespace borvane::exact
