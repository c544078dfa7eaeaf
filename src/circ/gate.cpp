#include "circ/gate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "circ/param/evaluate.h"
#include "utils/errors.h"
#include "utils/fmt_join.h"
#include "utils/numeric.h"
#include "utils/rw_spinlock.h"
#include "utils/siphash.h"
#include "utils/text.h"

namespace borvane {

using detail::GateEntry;

namespace {

// A 16-bit handle addresses at most this many gates.
constexpr size_t kMaxGates = 65536;

std::string display_name(const std::string& name, const std::vector<std::string>& params) {
    if (params.empty()) return name;
    return name + fmt_join(params, ", ", [](std::string& o, const std::string& p) { o += p; }, "(", ")");
}

// A matrix the kernels can apply: finite entries, and U^dagger U within
// kUnitaryTolerance of the identity in every entry.  Anything else would
// only fail later, and misleadingly, when states stop being normalised.
void check_unitary(const ComplexMatrix& m) {
    for (uint32_t c = 0; c < m.cols; ++c)
        for (uint32_t r = 0; r < m.rows; ++r)
            if (!std::isfinite(m.at(r, c).real()) || !std::isfinite(m.at(r, c).imag()))
                throw ValueError("Gate matrix entry (" + std::to_string(r) + ", " + std::to_string(c) +
                                 ") is not a finite number");
    // Entry (i, j) of U^dagger U is the inner product of columns i and j;
    // columns are contiguous in the column-major layout.
    const uint32_t n = m.rows;
    double worst = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const Complex* ci = &m.data[size_t(i) * n];
        for (uint32_t j = i; j < n; ++j) {
            const Complex* cj = &m.data[size_t(j) * n];
            Complex dot = 0.0;
            for (uint32_t k = 0; k < n; ++k) dot += std::conj(ci[k]) * cj[k];
            if (i == j) dot -= 1.0;
            worst = std::max(worst, std::abs(dot));
        }
    }
    if (worst > kUnitaryTolerance) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Gate matrix is not unitary: an entry of U^dagger U is %.3g away from the identity's "
                      "(the tolerance is %g)",
                      worst, kUnitaryTolerance);
        throw ValueError(text);
    }
}

std::unique_ptr<GateEntry> make_entry(std::string name, std::vector<std::string> params,
                                      ComplexMatrix matrix) {
    if (matrix.rows == 0 || !std::has_single_bit(matrix.rows))
        throw InternalError("Matrix must have a number of rows that is a power of two");
    if (matrix.cols != matrix.rows) throw InternalError("Matrix must be squared");
    // States apply gates of at most three qubits; a larger matrix could never
    // be applied, and checking its unitarity would take cubic time first.
    if (matrix.rows > 8)
        throw ValueError("A gate acts on at most three qubits: its matrix may be at most 8x8, got " +
                         std::to_string(matrix.rows) + "x" + std::to_string(matrix.cols));
    auto e = std::make_unique<GateEntry>();
    e->data.name = std::move(name);
    e->data.params = std::move(params);
    e->data.matrix = std::move(matrix);
    e->fingerprint = e->data.hash_value();
    e->nqargs = unsigned(std::countr_zero(e->data.matrix.rows));
    e->display = display_name(e->data.name, e->data.params);
    return e;
}

// Gates with free angles are identified by family and expression: the
// fingerprint hashes those, never a matrix, and the display text is the
// canonical text of the expression.
std::unique_ptr<GateEntry> make_symbolic_entry(std::string name, AngleFamily family, AngleExpr expr) {
    auto e = std::make_unique<GateEntry>();
    e->data.name = std::move(name);
    e->data.params = {expr.text()};
    SipHasher13 h;
    h.write_u32(0x53594d42u);  // distinguishes these from matrix fingerprints' (rows, cols) prefix
    h.write_u32(uint32_t(family));
    for (int8_t c : expr.coeff) h.write_i64(c);
    e->fingerprint = h.finish();
    e->nqargs = 1;
    e->display = display_name(e->data.name, e->data.params);
    e->symbolic = true;
    e->var_mask = expr.mask();
    e->family = family;
    e->angle = expr;
    return e;
}

class GateTable {
public:
    GateTable() : entries_(new std::atomic<const GateEntry*>[kMaxGates]) {
        for (size_t i = 0; i < kMaxGates; ++i) entries_[i].store(nullptr, std::memory_order_relaxed);
        add_builtins();
    }

    RwSpinLock& lock() { return lock_; }

    uint32_t size() const { return len_.load(std::memory_order_acquire); }

    const GateEntry& entry(uint16_t idx) const {
        if (idx >= size()) [[unlikely]]
            throw InternalError("Gate16 handle " + std::to_string(idx) + " is not in the gate table");
        return *entries_[idx].load(std::memory_order_acquire);
    }

    // Lookup and append under one exclusive hold, so two threads adding
    // the same matrix obtain the same handle.  Files and dictionary forms
    // store gates by display text, so a new matrix may not take a text that
    // is already in use: it would read back as the other gate.  Both
    // lookups are hashed, so filling the table costs linear time.
    Gate16 insert(std::unique_ptr<GateEntry> e) {
        ExclusiveHold hold(lock_);
        uint32_t n = len_.load(std::memory_order_relaxed);
        if (auto it = by_fingerprint_.find(e->fingerprint); it != by_fingerprint_.end()) return Gate16(it->second);
        if (by_display_.count(e->display))
            throw ValueError("A gate named '" + escaped_text(e->display) +
                             "' already exists with a different matrix");
        if (n == kMaxGates)
            throw ValueError("The gate table is full: at most 65536 gates can be defined in one process");
        by_fingerprint_.emplace(e->fingerprint, uint16_t(n));
        by_display_.emplace(e->display, uint16_t(n));
        entries_[n].store(e.release(), std::memory_order_release);
        len_.store(n + 1, std::memory_order_release);
        return Gate16(uint16_t(n));
    }

    // The entry with this display text (texts are unique in the table).
    std::optional<Gate16> find_display(std::string_view display) {
        SharedHold hold(lock_);
        auto it = by_display_.find(display);
        if (it == by_display_.end()) return std::nullopt;
        return Gate16(it->second);
    }

private:
    void add_builtins();

    // A transparent hash, so that texts are looked up without a copy.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    RwSpinLock lock_;
    std::atomic<uint32_t> len_{0};
    std::unordered_map<uint64_t, uint16_t> by_fingerprint_;
    std::unordered_map<std::string, uint16_t, TextHash, std::equal_to<>> by_display_;
    // Entries are allocated one by one and never freed or moved.
    std::unique_ptr<std::atomic<const GateEntry*>[]> entries_;
};

void GateTable::add_builtins() {
    using C = Complex;
    const double r = 0.7071067811865476;
    const C i(0.0, 1.0), mi(0.0, -1.0), one(1.0, 0.0), z(0.0, 0.0), m1(-1.0, 0.0);
    auto diag2 = [&](C w) { return ComplexMatrix::from_rows(2, {one, z, z, w}); };
    auto diag4 = [&](C w) {
        return ComplexMatrix::from_rows(4, {one, z, z, z, z, one, z, z, z, z, one, z, z, z, z, w});
    };
    struct Builtin {
        const char* name;
        const char* param;
        ComplexMatrix m;
    };
    const Builtin table[] = {
        {"i", nullptr, ComplexMatrix::from_rows(2, {one, z, z, one})},
        {"h", nullptr, ComplexMatrix::from_rows(2, {C(r, 0), C(r, 0), C(r, 0), C(-r, 0)})},
        {"x", nullptr, ComplexMatrix::from_rows(2, {z, one, one, z})},
        {"z", nullptr, diag2(m1)},
        {"y", nullptr, ComplexMatrix::from_rows(2, {z, mi, i, z})},
        {"s", nullptr, diag2(i)},
        {"sdg", nullptr, diag2(mi)},
        {"t", nullptr, diag2(C(0.7071067811865476, 0.7071067811865475))},
        {"tdg", nullptr, diag2(C(0.7071067811865476, -0.7071067811865475))},
        {"cx", nullptr, ComplexMatrix::from_rows(4, {one, z, z, z, z, one, z, z, z, z, z, one, z, z, one, z})},
        {"cz", nullptr, diag4(m1)},
        {"cy", nullptr, ComplexMatrix::from_rows(4, {one, z, z, z, z, one, z, z, z, z, z, mi, z, z, i, z})},
        {"cs", nullptr, diag4(i)},
        {"csdg", nullptr, diag4(mi)},
        {"swap", nullptr, ComplexMatrix::from_rows(4, {one, z, z, z, z, z, one, z, z, one, z, z, z, z, z, one})},
        {"t1/2", nullptr, diag2(C(0.9238795325112867, 0.3826834323650898))},
        {"tdg1/2", nullptr, diag2(C(0.9238795325112867, -0.3826834323650898))},
        {"rz", "pi/3", diag2(C(0.5000000000000001, 0.8660254037844386))},
        {"rz", "-pi/3", diag2(C(0.5000000000000001, -0.8660254037844386))},
        {"rz", "pi/5", diag2(C(0.8090169943749475, 0.5877852522924731))},
        {"rz", "-pi/5", diag2(C(0.8090169943749475, -0.5877852522924731))},
        {"rz", "pi/16", diag2(C(0.9807852804032304, 0.19509032201612825))},
        {"rz", "-pi/16", diag2(C(0.9807852804032304, -0.19509032201612825))},
    };
    static_assert(sizeof(table) / sizeof(table[0]) == gates::kBuiltinCount);
    for (const Builtin& b : table) {
        std::vector<std::string> params;
        if (b.param) params.emplace_back(b.param);
        Gate16 g = insert(make_entry(b.name, std::move(params), b.m));
        check(g.raw() + 1u == size(), "built-in gates must have distinct matrices");
    }
}

GateTable& table() {
    // Never destroyed: worker threads may still read gates while the process exits.
    static GateTable* t = new GateTable();
    return *t;
}

}  // namespace

namespace detail {
const GateEntry& gate_entry(Gate16 g) { return table().entry(g.raw()); }
void no_fixed_matrix(const GateEntry& e) {
    throw ValueError("Gate '" + escaped_text(e.display) +
                     "' has free angles, so it has no fixed matrix: evaluate it at values of its variables");
}
void lock_gate_table_shared() { table().lock().lock_shared(); }
void unlock_gate_table_shared() noexcept { table().lock().unlock_shared(); }
}  // namespace detail

uint64_t GateData::hash_value() const {
    SipHasher13 h;
    h.write_u32(matrix.rows);
    h.write_u32(matrix.cols);
    for (const Complex& v : matrix.data) {
        h.write_i64(quantize24(v.real()));
        h.write_i64(quantize24(v.imag()));
    }
    return h.finish();
}

Gate16 Gate16::create(std::string name, std::vector<std::string> params, ComplexMatrix matrix) {
    // All checks and the fingerprint happen before the lock is taken, so a
    // failed call leaves the table unchanged.
    auto e = make_entry(std::move(name), std::move(params), std::move(matrix));
    check_unitary(e->data.matrix);
    return table().insert(std::move(e));
}

std::optional<Gate16> Gate16::from_name(std::string_view display_name) {
    if (auto g = table().find_display(display_name)) return g;
    // A text with free angles defines its gate fully.
    return from_symbolic_text(display_name);
}

namespace {

// The gate a stored text of an angle family with a fixed angle names:
// "rx(-pi/2)", "p(0.3)", or with the adjoint's marker "rz\u2020(pi/7)" (the
// conjugate transpose).  The whole angle text must be one expression of pi
// with a finite value, so that the matrix is the one the text says.  Such a
// text defines its gate fully, so reading it never depends on which gates
// the process made before.
std::optional<Gate16> fixed_family_gate(std::string_view text) {
    const size_t open = text.find('(');
    if (open == std::string_view::npos || text.back() != ')') return std::nullopt;
    std::string_view name = text.substr(0, open);
    const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
    constexpr std::string_view kDagger = "\u2020";
    const bool dagger = name.ends_with(kDagger);
    std::optional<AngleFamily> family = angle_family(dagger ? name.substr(0, name.size() - kDagger.size()) : name);
    if (!family) return std::nullopt;
    std::optional<double> value = param::evaluate_whole_with_pi(inner);
    if (!value) return std::nullopt;
    return Gate16::create(std::string(name), {std::string(inner)}, family_matrix(*family, dagger ? -*value : *value));
}

// The adjoint of a fixed gate of an angle family, named in the family's own
// form: rx(-pi/2) for rx(pi/2), rz(pi/7) for rz(-pi/7).  Only for a gate
// whose matrix is the one its text says (its stored text reads back as
// itself), under the shortest negated text that evaluates whole to exactly
// the negated angle, unless another matrix has that name: a stored text
// then reads back as the same gate whichever gates the process made before.
// nullopt otherwise, and the adjoint takes the dagger form.
std::optional<Gate16> family_adjoint(const GateEntry& e) {
    if (e.data.params.size() != 1) return std::nullopt;
    const std::optional<AngleFamily> family = angle_family(e.data.name);
    if (!family) return std::nullopt;
    std::string_view text = e.data.params[0];
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const std::optional<double> value = param::evaluate_whole_with_pi(text);
    if (!value || make_entry(e.data.name, e.data.params, family_matrix(*family, *value))->fingerprint != e.fingerprint)
        return std::nullopt;
    std::vector<std::string> candidates;
    if (text.starts_with('-')) candidates.emplace_back(text.substr(1));
    candidates.push_back("-" + std::string(text));
    candidates.push_back("-(" + std::string(text) + ")");
    for (std::string& candidate : candidates) {
        const std::optional<double> negated = param::evaluate_whole_with_pi(candidate);
        if (!negated || *negated != -*value) continue;
        auto adj = make_entry(e.data.name, {std::move(candidate)}, family_matrix(*family, -*value));
        if (adj->fingerprint != make_entry(e.data.name, e.data.params, e.data.matrix.conjugate_transpose())->fingerprint)
            return std::nullopt;
        try {
            // The gate of that name when the table has it (the same matrix).
            return table().insert(std::move(adj));
        } catch (const ValueError&) {
            return std::nullopt;  // the name is taken by another matrix
        }
    }
    return std::nullopt;
}

}  // namespace

Gate16 Gate16::from_stored_name(std::string_view display_name) {
    std::optional<Gate16> g;
    try {
        g = from_name(display_name);
        if (!g) g = fixed_family_gate(display_name);
    } catch (const ValueError& e) {
        throw InternalError("Failed to deserialize Gate16 from " + escaped_text(display_name) + ": " + e.what());
    }
    if (g) return *g;
    throw InternalError("Failed to deserialize Gate16 from " + escaped_text(display_name));
}

Gate16 Gate16::symbolic(std::string name, AngleFamily family, AngleExpr expr) {
    return table().insert(make_symbolic_entry(std::move(name), family, expr));
}

std::optional<Gate16> Gate16::from_symbolic_text(std::string_view text) {
    const size_t open = text.find('(');
    if (open == std::string_view::npos || text.empty() || text.back() != ')') return std::nullopt;
    const std::string_view name = text.substr(0, open), inner = text.substr(open + 1, text.size() - open - 2);
    std::optional<AngleFamily> family = angle_family(name);
    if (!family) return std::nullopt;
    std::optional<AngleExpr> expr = parse_angle_expr(inner);
    if (!expr) return std::nullopt;
    return symbolic(std::string(name), *family, *expr);
}

bool Gate16::is_symbolic() const { return detail::gate_entry(*this).symbolic; }
uint8_t Gate16::var_mask() const { return detail::gate_entry(*this).var_mask; }
AngleFamily Gate16::family() const { return detail::gate_entry(*this).family; }
const AngleExpr& Gate16::angle() const { return detail::gate_entry(*this).angle; }

ComplexMatrix Gate16::matrix_at(const VarValues& values) const {
    const GateEntry& e = detail::gate_entry(*this);
    if (!e.symbolic) return matrix_copy();
    return family_matrix(e.family, e.angle.value(values));
}

std::string Gate16::name() const { return detail::gate_entry(*this).data.name; }
std::vector<std::string> Gate16::params() const { return detail::gate_entry(*this).data.params; }
ComplexMatrix Gate16::matrix_copy() const {
    return matrix([](const ComplexMatrix& m) { return m; });
}
unsigned Gate16::nqargs() const { return detail::gate_entry(*this).nqargs; }
const std::string& Gate16::display() const { return detail::gate_entry(*this).display; }
std::string Gate16::debug() const { return "Gate(" + std::to_string(raw_) + " -> " + display() + ")"; }

Gate16 Gate16::adjoint() const {
    const GateEntry& e = detail::gate_entry(*this);
    int32_t link = e.adjoint.load(std::memory_order_acquire);
    if (link >= 0) return Gate16(uint16_t(link));
    if (e.symbolic) {
        // The families' adjoints negate the angle: rz(-e), in the family's own name.
        Gate16 adj = symbolic(e.data.name, e.family, e.angle.negated());
        ExclusiveHold hold(table().lock());
        e.adjoint.store(adj.raw(), std::memory_order_release);
        return adj;
    }
    // Build the adjoint outside any hold; `insert` takes the lock itself.
    // The conjugate transpose of a table matrix needs no unitarity check of
    // its own (U U^dagger is as close to the identity as U^dagger U is).
    std::optional<Gate16> family_adj = family_adjoint(e);
    Gate16 adj = family_adj ? *family_adj : table().insert(make_entry(e.data.name + "\u2020", e.data.params, e.data.matrix.conjugate_transpose()));
    {
        ExclusiveHold hold(table().lock());
        e.adjoint.store(adj.raw(), std::memory_order_release);
    }
    return adj;
}

size_t gate_table_size() { return table().size(); }

}  // namespace borvane
