#include "search/quartz_optimiser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "circ/gate.h"
#include "circ/param/evaluate.h"
#include "io/atomic_file.h"
#include "search/quartz.h"
#include "utils/errors.h"

namespace borvane {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr size_t kMaxParameters = 64;
constexpr std::string_view kDagger = "\u2020";

// A gate as the optimiser names it.  `angle` is 0 for a gate without a fixed
// angle, +d for pi/d and -d for -pi/d; `free` is the angle of a gate with
// free variables.
struct OptGate {
    const char* name;
    int64_t angle = 0;
    std::optional<AngleExpr> free = std::nullopt;
};

using Mapping = std::variant<OptGate, std::string>;  // the gate, or why it has none

std::string quoted(Gate16 g) { return "gate '" + g.display() + "'"; }

// The angle theta as +-pi/d, taken modulo 2 pi (the gates below change by a
// global phase at most under theta -> theta + 2 pi).
std::optional<int64_t> pi_fraction(double theta) {
    if (!std::isfinite(theta)) return std::nullopt;
    const double a = std::remainder(theta, 2 * kPi);  // in [-pi, pi]
    if (std::fabs(a) < 1e-9) return std::nullopt;
    const double d = std::round(kPi / std::fabs(a));
    if (d < 1 || d > 1e9) return std::nullopt;
    // Far below the 2^-24 at which two gates are told apart, far above the
    // rounding of an angle computed from a pi-expression.
    if (std::fabs(kPi / d - std::fabs(a)) > 1e-12) return std::nullopt;
    const auto di = int64_t(d);
    return (a < 0 && di != 1) ? -di : di;  // pi and -pi are the same phase
}

// The matrix a user gate of one of the parametrised families must have.
ComplexMatrix family_matrix(std::string_view family, double t) {
    using namespace std::complex_literals;
    if (family == "rx")
        return ComplexMatrix::from_rows(2, {std::cos(t / 2), -1i * std::sin(t / 2), -1i * std::sin(t / 2),
                                            std::cos(t / 2)});
    if (family == "ry")
        return ComplexMatrix::from_rows(2, {std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)});
    return ComplexMatrix::from_rows(2, {1.0, 0.0, 0.0, std::polar(1.0, t)});
}

// Equal up to a global phase, entry by entry within `tol`.
bool equal_up_to_phase(const ComplexMatrix& a, const ComplexMatrix& b, double tol) {
    if (a.rows != b.rows || a.cols != b.cols) return false;
    size_t k = 0;
    while (k < b.data.size() && std::abs(b.data[k]) < 0.5 / double(b.rows)) ++k;
    if (k == b.data.size() || std::abs(a.data[k]) < tol) return false;
    const Complex phase = a.data[k] / b.data[k];
    if (std::fabs(std::abs(phase) - 1) > tol) return false;
    for (size_t i = 0; i < a.data.size(); ++i)
        if (std::abs(a.data[i] - phase * b.data[i]) > tol) return false;
    return true;
}

// Our rz(e), rx(e), ry(e) as the optimiser's rz, rx, ry of the same
// expression.  Those take half the angle ours do (its rz(P) is
// diag(e^{-iP}, e^{iP}), ours diag(1, e^{i theta})), so the written circuit is
// ours at t_k = 2 P_k for every variable at once, up to a global phase; an
// identity for every value of the t_k holds for every value of the P_k.
// Writing the phase family as p (not halved) instead would mix halved and
// unhalved uses of one variable in a class such as h rz(t0) h = rx(t0).
OptGate map_free_gate(Gate16 g) {
    switch (g.family()) {
        case AngleFamily::RX: return OptGate{"rx", 0, g.angle()};
        case AngleFamily::RY: return OptGate{"ry", 0, g.angle()};
        case AngleFamily::Phase: break;
    }
    return OptGate{"rz", 0, g.angle()};
}

Mapping map_user_gate(Gate16 g) {
    if (g.is_symbolic()) return map_free_gate(g);
    std::string name = g.name();
    const std::vector<std::string> params = g.params();
    bool dagger = false;
    if (name.size() > kDagger.size() && name.ends_with(kDagger)) {
        dagger = true;
        name.resize(name.size() - kDagger.size());
    }
    const char* family = nullptr;
    if (name == "rz" || name == "p" || name == "u1") family = "rz";
    if (name == "rx") family = "rx";
    if (name == "ry") family = "ry";
    if (!family || params.size() != 1) return quoted(g) + " has no name in the optimiser's gate set";
    param::Numeric v = param::evaluate_with_pi(params[0]);
    if (auto* err = std::get_if<param::NumericError>(&v))
        return quoted(g) + ": its angle does not evaluate (" + err->text() + ")";
    const double theta = dagger ? -std::get<double>(v) : std::get<double>(v);
    if (!equal_up_to_phase(g.matrix_copy(), family_matrix(family, theta), 1e-9))
        return quoted(g) + " is not the " + family + " gate of its angle";
    auto angle = pi_fraction(theta);
    if (!angle) return quoted(g) + ": its angle is not pi/d or -pi/d for a whole number d";
    return OptGate{family, *angle};
}

Mapping map_gate(Gate16 g) {
    // The built-in table, by fixed handle.
    switch (g.raw()) {
        case 1: return OptGate{"h"};
        case 2: return OptGate{"x"};
        case 3: return OptGate{"z"};
        case 4: return OptGate{"y"};
        case 5: return OptGate{"s"};
        case 6: return OptGate{"sdg"};
        case 7: return OptGate{"t"};
        case 8: return OptGate{"tdg"};
        case 9: return OptGate{"cx"};
        case 10: return OptGate{"cz"};
        case 14: return OptGate{"swap"};
        case 15: return OptGate{"rz", 8};    // t1/2
        case 16: return OptGate{"rz", -8};   // tdg1/2
        case 17: return OptGate{"rz", 3};
        case 18: return OptGate{"rz", -3};
        case 19: return OptGate{"rz", 5};
        case 20: return OptGate{"rz", -5};
        case 21: return OptGate{"rz", 16};
        case 22: return OptGate{"rz", -16};
        default: break;
    }
    if (g.raw() < gates::kBuiltinCount) return quoted(g) + " has no name in the optimiser's gate set";
    return map_user_gate(g);
}

std::string p_name(size_t k) { return "P" + std::to_string(k); }
std::string q_name(unsigned q) { return "Q" + std::to_string(q); }

// A derived entry over free parameters: op of one or two expressions.
struct Derived {
    const char* op;  // "add" or "neg"
    AngleExpr a, b;  // b only for "add"
};

bool is_single_variable(const AngleExpr& e) {
    int terms = 0;
    bool unit = true;
    for (int8_t c : e.coeff) {
        if (!c) continue;
        ++terms;
        unit = unit && c == 1;
    }
    return terms == 1 && unit;
}

// The one form in which each expression is written, so that equal
// expressions share an entry and the same expression is never written two
// ways: a negative leading coefficient negates the rest (-t0-t1 is
// neg(t0+t1), the adjoint's angle beside the gate's own), c*t_k with c > 1 is
// (c-1)*t_k + t_k, and a sum is its last term added to the rest.
Derived decompose(const AngleExpr& e) {
    unsigned first = kMaxVars, last = 0, terms = 0;
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (e.coeff[k]) {
            first = std::min(first, k);
            last = k;
            ++terms;
        }
    if (e.coeff[first] < 0) return Derived{"neg", e.negated(), {}};
    AngleExpr rest = e, term;
    if (terms == 1) {
        term.coeff[last] = 1;
        rest.coeff[last] = int8_t(e.coeff[last] - 1);
    } else {
        term.coeff[last] = e.coeff[last];
        rest.coeff[last] = 0;
    }
    return Derived{"add", rest, term};
}

// Every derived entry `e` needs, operands first, into `out` (once each).
void derived_entries(const AngleExpr& e, std::set<AngleExpr>& seen, std::vector<AngleExpr>* out) {
    if (is_single_variable(e) || seen.count(e)) return;
    const Derived d = decompose(e);
    derived_entries(d.a, seen, out);
    if (std::string_view(d.op) == "add") derived_entries(d.b, seen, out);
    seen.insert(e);
    if (out) out->push_back(e);
}

unsigned free_count(uint8_t mask) {
    unsigned m = 0;
    while (mask >> m) ++m;
    return m;
}

// The value of free parameter k for the loader's hashing: a rational in
// [0, 1) in units of pi over a power of two, in the form the optimiser's own
// generator writes.  Any generic values serve; these come from splitmix64 at
// fixed seeds, so that no value is a special angle and the file is the same
// from run to run.
std::string free_value(unsigned k) {
    uint64_t z = 0x9e3779b97f4a7c15ull * (k + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // In lowest terms, as a generator writes a rational.
    uint64_t num = z >> 2, den = uint64_t(1) << 62;
    while (num % 2 == 0 && den > 1) {
        num /= 2;
        den /= 2;
    }
    return std::to_string(num) + "/" + std::to_string(den);
}

// The table in element 0.  Free parameters first, as the optimiser expects:
// P0 .. P(m-1) are "" entries for t0 .. t(m-1) (m is one more than the
// highest variable used), then one add or neg entry per distinct expression
// of them, operands before their uses.  Then the fixed angles: whole numbers
// d (ascending), and for each d the entry pi/d and, when needed, its
// negation.  The second array holds a value for each free parameter; a file
// without free angles keeps [0] there.
class ParameterTable {
public:
    // Entries the table would hold with `more` angles and `more_free`
    // expressions added.
    size_t size_with(const std::set<int64_t>& more, const std::set<AngleExpr>& more_free) const {
        std::set<int64_t> d = denominators_, neg = negated_;
        for (int64_t a : more) {
            d.insert(std::llabs(a));
            if (a < 0) neg.insert(-a);
        }
        uint8_t mask = mask_;
        std::set<AngleExpr> seen = derived_;
        for (const AngleExpr& e : more_free) {
            mask |= e.mask();
            derived_entries(e, seen, nullptr);
        }
        return 2 * d.size() + neg.size() + free_count(mask) + seen.size();
    }
    void add(const std::set<int64_t>& angles, const std::set<AngleExpr>& free) {
        for (int64_t a : angles) {
            denominators_.insert(std::llabs(a));
            if (a < 0) negated_.insert(-a);
        }
        for (const AngleExpr& e : free) {
            mask_ |= e.mask();
            expressions_.insert(e);
            derived_entries(e, derived_, nullptr);
        }
    }
    // Numbers the entries; call once every angle is in.
    void layout() {
        size_t k = free_count(mask_);
        for (unsigned v = 0; v < free_count(mask_); ++v) {
            AngleExpr e;
            e.coeff[v] = 1;
            free_index_[e] = v;
        }
        std::set<AngleExpr> seen;
        for (const AngleExpr& e : expressions_) derived_entries(e, seen, &derived_order_);
        for (const AngleExpr& e : derived_order_) free_index_[e] = k++;
        for (int64_t d : denominators_) integer_[d] = k++;
        for (int64_t d : denominators_) {
            index_[d] = k++;
            if (negated_.count(d)) index_[-d] = k++;
        }
    }
    size_t index(int64_t angle) const { return index_.at(angle); }
    size_t index(const AngleExpr& free) const { return free_index_.at(free); }

    void write(JsonWriter& w) const {
        const unsigned m = free_count(mask_);
        w.begin_array();
        w.begin_array();
        w.value(uint64_t(free_index_.size() + index_.size() + integer_.size()));
        for (unsigned v = 0; v < m; ++v) w.value(std::string_view());
        for (const AngleExpr& e : derived_order_) {
            const Derived d = decompose(e);
            w.begin_array();
            w.value(std::string_view(d.op));
            w.begin_array();
            w.value(p_name(free_index_.at(e)));
            w.end_array();
            w.begin_array();
            w.value(p_name(free_index_.at(d.a)));
            if (std::string_view(d.op) == "add") w.value(p_name(free_index_.at(d.b)));
            w.end_array();
            w.end_array();
        }
        for (int64_t d : denominators_) w.value(uint64_t(d));
        for (int64_t d : denominators_) {
            expression(w, "pi", index_.at(d), integer_.at(d));
            if (negated_.count(d)) expression(w, "neg", index_.at(-d), index_.at(d));
        }
        w.end_array();
        if (m == 0) {
            w.raw("[0]");
        } else {
            w.begin_array();
            w.value(uint64_t(m));
            for (unsigned v = 0; v < m; ++v) w.value(free_value(v));
            w.end_array();
        }
        w.end_array();
    }

private:
    static void expression(JsonWriter& w, std::string_view op, size_t k, size_t j) {
        w.begin_array();
        w.value(op);
        w.begin_array();
        w.value(p_name(k));
        w.end_array();
        w.begin_array();
        w.value(p_name(j));
        w.end_array();
        w.end_array();
    }

    std::set<int64_t> denominators_, negated_;
    std::map<int64_t, size_t> integer_, index_;
    uint8_t mask_ = 0;
    std::set<AngleExpr> expressions_, derived_;
    std::vector<AngleExpr> derived_order_;
    std::map<AngleExpr, size_t> free_index_;
};

struct WrittenClass {
    size_t index;
    std::vector<EccVariant> variants;
    unsigned nqubits;
};

std::string hex_index(size_t i) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, uint64_t(i), 16);
    return std::string(buf, res.ptr);
}

void write_circuit(JsonWriter& w, const std::vector<Instr32>& circuit, unsigned nqubits,
                   const std::unordered_map<uint16_t, Mapping>& names, const ParameterTable& table) {
    w.begin_array();
    w.begin_array();
    w.value(uint64_t(nqubits));
    w.value(uint64_t(circuit.size()));
    w.end_array();
    w.begin_array();
    for (Instr32 instr : circuit) {
        const auto& gate = std::get<OptGate>(names.at(instr.gate().raw()));
        const QArgs16 q = instr.qargs();
        w.begin_array();
        w.value(std::string_view(gate.name));
        w.begin_array();
        for (unsigned k = 0; k < q.count(); ++k) w.value(q_name(q[k]));
        w.end_array();
        w.begin_array();
        for (unsigned k = 0; k < q.count(); ++k) w.value(q_name(q[k]));
        if (gate.free)
            w.value(p_name(table.index(*gate.free)));
        else if (gate.angle != 0)
            w.value(p_name(table.index(gate.angle)));
        w.end_array();
        w.end_array();
    }
    w.end_array();
    w.end_array();
}

}  // namespace

OptimiserQuartz as_quartz_for_optimiser(const ECCs& eccs, Console& console) {
    OptimiserQuartz out;
    std::unordered_map<uint16_t, Mapping> names;
    ParameterTable table;
    std::vector<WrittenClass> written;

    for (size_t i = 0; i < eccs.eccs.size(); ++i) {
        console.poll();
        const ECC& ecc = eccs.eccs[i];
        if (ecc.entries.size() < 2) continue;
        WrittenClass cls{i, {}, 1};
        EccSwapVariants variants = generate_ecc_with_swap(ecc);
        while (std::optional<EccVariant> v = variants.next()) cls.variants.push_back(std::move(*v));

        std::optional<std::string> why;
        std::set<int64_t> angles;
        std::set<AngleExpr> free;
        for (const EccVariant& variant : cls.variants)
            for (const std::vector<Instr32>& circuit : variant)
                for (Instr32 instr : circuit) {
                    cls.nqubits = std::max(cls.nqubits, unsigned(instr.largest_qubit()) + 1);
                    const Gate16 g = instr.gate();
                    auto it = names.find(g.raw());
                    if (it == names.end()) it = names.emplace(g.raw(), map_gate(g)).first;
                    if (auto* reason = std::get_if<std::string>(&it->second)) {
                        if (!why) why = *reason;
                    } else if (const OptGate& og = std::get<OptGate>(it->second); og.free) {
                        free.insert(*og.free);
                    } else if (og.angle) {
                        angles.insert(og.angle);
                    }
                }
        if (!why && table.size_with(angles, free) > kMaxParameters)
            why = "its angles would take the parameter table past " + std::to_string(kMaxParameters) + " entries";
        if (why) {
            out.skipped.emplace_back(i, std::move(*why));
            continue;
        }
        table.add(angles, free);
        written.push_back(std::move(cls));
    }
    table.layout();

    std::vector<std::pair<std::string, std::string>> members;
    for (const WrittenClass& cls : written) {
        const std::string prefix = hex_index(cls.index) + "_";
        for (size_t j = 0; j < cls.variants.size(); ++j) {
            console.poll();
            JsonWriter w;
            w.begin_array();
            for (const std::vector<Instr32>& circuit : cls.variants[j])
                write_circuit(w, circuit, cls.nqubits, names, table);
            w.end_array();
            members.emplace_back(prefix + std::to_string(j), w.take());
        }
    }
    // Byte order of the keys, as the plain export writes them.
    std::sort(members.begin(), members.end(),
              polling_less([](const auto& a, const auto& b) { return a.first < b.first; }, console));

    JsonWriter w;
    w.begin_array();
    table.write(w);
    w.begin_object();
    for (const auto& [k, v] : members) {
        w.key(k);
        w.raw(v);
    }
    w.end_object();
    w.end_array();
    out.document = w.take();
    return out;
}

std::vector<std::pair<size_t, std::string>> dump_quartz_for_optimiser(const ECCs& eccs, const std::string& path,
                                                                      Console& console) {
    // Created first, so that a target that cannot be written fails before the work.
    AtomicFile file(path, "Failed to write JSON: ", console);
    OptimiserQuartz doc = as_quartz_for_optimiser(eccs, console);
    // In slices, so that a long write to a slow target can be interrupted.
    constexpr size_t kSlice = size_t(1) << 20;
    const auto* bytes = reinterpret_cast<const uint8_t*>(doc.document.data());
    for (size_t at = 0; at < doc.document.size(); at += kSlice) {
        console.poll();
        file.write(bytes + at, std::min(kSlice, doc.document.size() - at));
    }
    file.commit();
    return std::move(doc.skipped);
}

}  // namespace borvane
