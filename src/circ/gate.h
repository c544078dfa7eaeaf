// The process-wide gate table and Gate16, the 16-bit handle into it.  Gates
// are identified by their matrix: adding a matrix that is already present
// returns the existing handle.  The 23 built-in gates have fixed handles 0-22.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circ/angle.h"
#include "circ/matrix.h"

namespace borvane {

// One table entry.  Everything but `adjoint` is immutable once the entry is
// published; `adjoint` goes at most once from absent (-1) to a handle.
struct GateData {
    std::string name;
    std::vector<std::string> params;
    ComplexMatrix matrix;  // empty for a gate with free angles

    // Fingerprint of the matrix: dimensions and every entry quantised to
    // multiples of 2^-24, column by column.  Name and params do not take part.
    uint64_t hash_value() const;
};

// The absolute tolerance of the unitarity check, numpy.allclose's default:
// far below what separates two gates (their fingerprints quantise entries to
// multiples of 2^-24) and far above the rounding of any matrix computed in
// double precision.
inline constexpr double kUnitaryTolerance = 1e-8;

class Gate16 {
public:
    constexpr Gate16() = default;
    constexpr explicit Gate16(uint16_t raw) : raw_(raw) {}

    // Checks the matrix, then returns the entry with the same fingerprint or
    // appends a new one.  A matrix must be square with a power-of-two size
    // (InternalError otherwise), and unitary: ValueError for an entry that
    // is NaN or infinite, or when an entry of U^dagger U is further than
    // kUnitaryTolerance from the identity's.  A near-unitary matrix within
    // the tolerance is accepted and stored as given.  A new matrix whose
    // display name another gate already has is refused with ValueError.
    static Gate16 create(std::string name, std::vector<std::string> params, ComplexMatrix matrix);
    // First entry, in index order, whose display name equals `display_name`.
    static std::optional<Gate16> from_name(std::string_view display_name);
    // Like from_name, but a missing name is the failure of reading a stored
    // gate, and a text of an angle family with a fixed angle ("rx(-pi/2)",
    // "rz\u2020(pi/7)") creates its gate: such a text defines it fully.
    static Gate16 from_stored_name(std::string_view display_name);
    // The gate of an angle family whose angle is an expression of free
    // variables ("rz", t0+t1), created on first use.  Gates are the same when
    // their families have the same matrices and their expressions are equal.
    static Gate16 symbolic(std::string name, AngleFamily family, AngleExpr expr);
    // The gate a text such as "rz(t1+t0)" names, created on first use; nullopt
    // for a text that names no free variable.  ValueError for a text that
    // names one but does not define a gate of an angle family.
    static std::optional<Gate16> from_symbolic_text(std::string_view text);

    constexpr uint16_t raw() const { return raw_; }

    std::string name() const;
    std::vector<std::string> params() const;
    // Lends the stored matrix to `f` while holding the table's shared lock.
    // ValueError for a gate with free angles, which has no fixed matrix.
    template <class F>
    decltype(auto) matrix(F&& f) const;
    ComplexMatrix matrix_copy() const;
    // Whether the gate's angle is an expression of free variables.
    bool is_symbolic() const;
    // The variables the gate uses (bit k for t_k); 0 for a fixed gate.
    uint8_t var_mask() const;
    // The family and expression of a symbolic gate.
    AngleFamily family() const;
    const AngleExpr& angle() const;
    // The matrix at the given values of the variables; a fixed gate's own.
    ComplexMatrix matrix_at(const VarValues& values) const;
    unsigned nqargs() const;
    // The handle whose matrix is this gate's conjugate transpose.
    Gate16 adjoint() const;
    // "h", "rz(pi/3)"
    const std::string& display() const;
    // "Gate(17 -> rz(pi/3))"
    std::string debug() const;

    friend constexpr bool operator==(Gate16 a, Gate16 b) { return a.raw_ == b.raw_; }
    friend constexpr auto operator<=>(Gate16 a, Gate16 b) { return a.raw_ <=> b.raw_; }

private:
    uint16_t raw_ = 0;
};

// Named handles of built-in gates.  The built-in entries are placed at fixed
// indices when the table is created, so these are the handles from_name finds.
namespace gates {
inline constexpr Gate16 I{0}, H{1}, X{2}, Z{3}, Y{4}, S{5}, SDG{6}, T{7}, TDG{8}, CX{9}, CZ{10},
    CY{11}, CS{12}, CSDG{13}, SWAP{14};
inline constexpr uint16_t kBuiltinCount = 23;
}  // namespace gates

namespace detail {

struct GateEntry {
    GateData data;
    uint64_t fingerprint = 0;
    unsigned nqargs = 0;
    std::string display;
    bool symbolic = false;
    uint8_t var_mask = 0;
    AngleFamily family = AngleFamily::Phase;
    AngleExpr angle;
    mutable std::atomic<int32_t> adjoint{-1};
};

[[noreturn]] void no_fixed_matrix(const GateEntry& e);

// Entry storage with stable addresses: an entry never moves once published,
// so readers on worker threads may hold a reference while the table grows.
const GateEntry& gate_entry(Gate16 g);
void lock_gate_table_shared();
void unlock_gate_table_shared() noexcept;

}  // namespace detail

template <class F>
decltype(auto) Gate16::matrix(F&& f) const {
    const detail::GateEntry& e = detail::gate_entry(*this);
    if (e.symbolic) [[unlikely]]
        detail::no_fixed_matrix(e);
    detail::lock_gate_table_shared();
    struct Unlock {
        ~Unlock() { detail::unlock_gate_table_shared(); }
    } unlock;
    return f(static_cast<const ComplexMatrix&>(e.data.matrix));
}

// Number of entries in the table (creates it on first use).
size_t gate_table_size();

}  // namespace borvane
