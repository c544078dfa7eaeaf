#include "search/quartz_optimiser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <numeric>
#include <numbers>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

#include "circ/gate.h"
#include "circ/param/evaluate.h"
#include "io/atomic_file.h"
#include "search/quartz.h"
#include "search/quartz_orderings.h"
#include "utils/errors.h"

namespace borvane {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr size_t kMaxParameters = 64;
constexpr std::string_view kDagger = "\u2020";

// A fixed angle k*pi/d in lowest terms, d > 0, with k*pi/d in (-pi, pi];
// k == 0 for a gate without a fixed angle.
struct Frac {
    int64_t k = 0, d = 1;
    friend auto operator<=>(const Frac&, const Frac&) = default;
};

// A gate as the optimiser names it.  `angle` is the parameter it is written
// with (already halved for rx and ry); `free` is the angle of a gate with
// free variables.
struct OptGate {
    const char* name;
    Frac angle{};
    std::optional<AngleExpr> free = std::nullopt;
};

using Mapping = std::variant<OptGate, std::string>;  // the gate, or why it has none

std::string quoted(Gate16 g) { return "gate '" + g.display() + "'"; }

// k*pi/d in lowest terms, taken into (-pi, pi].
Frac reduced(int64_t k, int64_t d) {
    k %= 2 * d;
    if (k > d) k -= 2 * d;
    if (k <= -d) k += 2 * d;
    const int64_t g = std::gcd(std::llabs(k), d);
    return g ? Frac{k / g, d / g} : Frac{};
}

// The largest denominator tried for k*pi/d with k > 1.  Two fractions with
// denominators up to this lie at least 2^-24 apart, far above the tolerance
// below, so an angle matches at most one of them.
constexpr int64_t kMaxDenominator = 4096;

// The angle theta as k*pi/d, taken modulo 2 pi (the gates below change by a
// global phase at most under theta -> theta + 2 pi).  Nothing for 0 or for an
// angle that is no rational multiple of pi within reach.
std::optional<Frac> pi_fraction(double theta) {
    if (!std::isfinite(theta)) return std::nullopt;
    const double a = std::remainder(theta, 2 * kPi);  // in [-pi, pi]
    if (std::fabs(a) < 1e-9) return std::nullopt;
    // Far below the 2^-24 at which two gates are told apart, far above the
    // rounding of an angle computed from a pi-expression.
    constexpr double kTol = 1e-12;
    // pi/d, for d as large as before k*pi/d was written.
    const double d1 = std::round(kPi / std::fabs(a));
    if (d1 >= 1 && d1 <= 1e9 && std::fabs(kPi / d1 - std::fabs(a)) <= kTol)
        return reduced(a < 0 ? -1 : 1, int64_t(d1));
    for (int64_t d = 2; d <= kMaxDenominator; ++d) {
        const double k = std::round(a / kPi * double(d));
        if (std::fabs(k * kPi / double(d) - a) <= kTol) return reduced(int64_t(k), d);
    }
    return std::nullopt;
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

// Which of the optimiser's gates our gates become, and with which angle.
//
// Its rz, rx and ry take half the angle ours do: its rz(P) is
// diag(e^{-iP}, e^{iP}), which is our rz(2P) up to a global phase, and its
// OpenQASM reader halves rz, rx and ry angles.  Its p and u1 are not halved:
// p(theta) is diag(1, e^{i theta}), our rz(theta) exactly.  Hence:
//
// - fixed phase gates (t1/2, tdg1/2, rz(pi/3) and the other built-in rz
//   angles, user rz/p/u1 gates) are written as p with the same angle.  As rz
//   with the same angle they would be off by a factor of two, and a class
//   such as t1/2 t1/2 = t would become p(pi/4) = t in its reading: unsound.
//   p is read the same way under either description of its rz, so the
//   mapping does not hang on which one is right;
// - fixed user rx/ry gates are written as rx/ry with half their angle;
// - gates with free angles (rz(e), rx(e), ry(e)) are written as rz, rx, ry of
//   the same expression: the written circuit is ours at t_k = 2 P_k for
//   every variable at once, up to a global phase, and an identity for every
//   value of the t_k holds for every value of the P_k.  Writing the free
//   phase family as p instead would mix halved and unhalved uses of one
//   variable in a class such as h rz(t0) h = rx(t0).  Fixed angles are
//   constants, not free parameters, so p beside a halved rz(P) is sound.
OptGate map_free_gate(Gate16 g) {
    switch (g.family()) {
        case AngleFamily::RX: return OptGate{"rx", {}, g.angle()};
        case AngleFamily::RY: return OptGate{"ry", {}, g.angle()};
        case AngleFamily::Phase: break;
    }
    return OptGate{"rz", {}, g.angle()};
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
    if (!angle) return quoted(g) + ": its angle is not a rational multiple of pi";
    if (std::string_view(family) == "rz") return OptGate{"p", *angle};
    return OptGate{family, reduced(angle->k, 2 * angle->d)};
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
        case 15: return OptGate{"p", {1, 8}};    // t1/2
        case 16: return OptGate{"p", {-1, 8}};   // tdg1/2
        case 17: return OptGate{"p", {1, 3}};
        case 18: return OptGate{"p", {-1, 3}};
        case 19: return OptGate{"p", {1, 5}};
        case 20: return OptGate{"p", {-1, 5}};
        case 21: return OptGate{"p", {1, 16}};
        case 22: return OptGate{"p", {-1, 16}};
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

// The positive angles k*pi/d that the entry of +-f needs, itself included:
// pi/d is ["pi", d]; k*pi/d for k > 1 is ["add", (k-1)*pi/d, pi/d], with
// (k-1)*pi/d in lowest terms, so that each value has one entry and one form.
void positive_closure(Frac f, std::set<Frac>& pos) {
    f.k = std::llabs(f.k);
    if (!pos.insert(f).second || f.k == 1) return;
    positive_closure(Frac{1, f.d}, pos);
    positive_closure(reduced(f.k - 1, f.d), pos);
}

// The order of fixed-angle entries: by denominator, then numerator, so that
// every operand comes before its use.
bool entry_before(const Frac& a, const Frac& b) { return std::tie(a.d, a.k) < std::tie(b.d, b.k); }

// The table in element 0.  Free parameters first, as the optimiser expects:
// P0 .. P(m-1) are "" entries for t0 .. t(m-1) (m is one more than the
// highest variable used), then one add or neg entry per distinct expression
// of them, operands before their uses.  Then the fixed angles: whole numbers
// d (ascending), and for each positive angle k*pi/d (by d, then k) its pi or
// add entry and, when needed, its negation.  The second array holds a value
// for each free parameter; a file without free angles keeps [0] there.
class ParameterTable {
public:
    // Entries the table would hold with `more` angles and `more_free`
    // expressions added.
    size_t size_with(const std::set<Frac>& more, const std::set<AngleExpr>& more_free) const {
        std::set<Frac> pos = positive_, neg = negated_;
        for (const Frac& a : more) {
            positive_closure(a, pos);
            if (a.k < 0) neg.insert(Frac{-a.k, a.d});
        }
        std::set<int64_t> d;
        for (const Frac& f : pos) d.insert(f.d);
        uint8_t mask = mask_;
        std::set<AngleExpr> seen = derived_;
        for (const AngleExpr& e : more_free) {
            mask |= e.mask();
            derived_entries(e, seen, nullptr);
        }
        return d.size() + pos.size() + neg.size() + free_count(mask) + seen.size();
    }
    void add(const std::set<Frac>& angles, const std::set<AngleExpr>& free) {
        for (const Frac& a : angles) {
            positive_closure(a, positive_);
            if (a.k < 0) negated_.insert(Frac{-a.k, a.d});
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
        for (const Frac& f : positive_) integer_.emplace(f.d, 0);
        for (auto& [d, index] : integer_) index = k++;
        angle_order_.assign(positive_.begin(), positive_.end());
        std::sort(angle_order_.begin(), angle_order_.end(), entry_before);
        for (const Frac& f : angle_order_) {
            index_[f] = k++;
            if (negated_.count(f)) index_[Frac{-f.k, f.d}] = k++;
        }
    }
    size_t index(const Frac& angle) const { return index_.at(angle); }
    size_t index(const AngleExpr& free) const { return free_index_.at(free); }

    void write(JsonWriter& w) const {
        const unsigned m = free_count(mask_);
        w.begin_array();
        w.begin_array();
        w.value(uint64_t(free_index_.size() + index_.size() + integer_.size()));
        for (unsigned v = 0; v < m; ++v) w.value(std::string_view());
        for (const AngleExpr& e : derived_order_) {
            const Derived d = decompose(e);
            std::vector<size_t> args{free_index_.at(d.a)};
            if (std::string_view(d.op) == "add") args.push_back(free_index_.at(d.b));
            expression(w, d.op, free_index_.at(e), args);
        }
        for (const auto& [d, index] : integer_) w.value(uint64_t(d));
        for (const Frac& f : angle_order_) {
            if (f.k == 1)
                expression(w, "pi", index_.at(f), {integer_.at(f.d)});
            else
                expression(w, "add", index_.at(f), {index_.at(reduced(f.k - 1, f.d)), index_.at(Frac{1, f.d})});
            if (negated_.count(f)) expression(w, "neg", index_.at(Frac{-f.k, f.d}), {index_.at(f)});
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
    static void expression(JsonWriter& w, std::string_view op, size_t k, const std::vector<size_t>& args) {
        w.begin_array();
        w.value(op);
        w.begin_array();
        w.value(p_name(k));
        w.end_array();
        w.begin_array();
        for (size_t j : args) w.value(p_name(j));
        w.end_array();
        w.end_array();
    }

    std::set<Frac> positive_, negated_;
    std::vector<Frac> angle_order_;
    std::map<int64_t, size_t> integer_;
    std::map<Frac, size_t> index_;
    uint8_t mask_ = 0;
    std::set<AngleExpr> expressions_, derived_;
    std::vector<AngleExpr> derived_order_;
    std::map<AngleExpr, size_t> free_index_;
};

struct WrittenClass {
    size_t index;
    // (number in the key, circuits) per key of the class.
    std::vector<std::pair<size_t, EccVariant>> variants;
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
        else if (gate.angle.k != 0)
            w.value(p_name(table.index(gate.angle)));
        w.end_array();
        w.end_array();
    }
    w.end_array();
    w.end_array();
}

// "circuits 1, 3 (`x q0 cy q0 q1`; `cy q1 q0`): why" for each reason, in the
// order the reasons first occur.
std::string left_out_text(const ECC& ecc, const std::vector<std::pair<std::string, std::vector<size_t>>>& why) {
    std::string out;
    for (const auto& [reason, entries] : why) {
        if (!out.empty()) out += "; ";
        out += entries.size() == 1 ? "circuit " : "circuits ";
        std::string shown;
        for (size_t j : entries) {
            if (j != entries.front()) {
                out += ", ";
                shown += "; ";
            }
            out += std::to_string(j);
            shown += "`" + display_instrs(ecc.entries[j].first, " ") + "`";
        }
        out += " (" + shown + "): " + reason;
    }
    return out;
}

}  // namespace

OptimiserQuartz as_quartz_for_optimiser(const ECCs& eccs, const OptimiserOptions& options, Console& console) {
    OptimiserQuartz out;
    CommutedOrderings orderings(eccs.nqubits);
    std::unordered_map<uint16_t, Mapping> names;
    auto mapped = [&](Gate16 g) -> const Mapping& {
        auto it = names.find(g.raw());
        if (it == names.end()) it = names.emplace(g.raw(), map_gate(g)).first;
        return it->second;
    };
    ParameterTable table;
    std::vector<WrittenClass> written;

    for (size_t i = 0; i < eccs.eccs.size(); ++i) {
        console.poll();
        if (eccs.eccs.entry_count(i) < 2) continue;
        const ECC ecc = eccs.eccs[i];

        // Circuits with a gate or an angle the optimiser cannot read are left
        // out one by one; the class keeps the others.
        ECC kept;
        std::vector<std::pair<std::string, std::vector<size_t>>> why;
        for (size_t j = 0; j < ecc.entries.size(); ++j) {
            const std::string* reason = nullptr;
            for (Instr32 instr : ecc.entries[j].first)
                if ((reason = std::get_if<std::string>(&mapped(instr.gate())))) break;
            if (!reason) {
                kept.entries.push_back(ecc.entries[j]);
                continue;
            }
            auto it = std::find_if(why.begin(), why.end(), [&](const auto& w) { return w.first == *reason; });
            if (it == why.end()) it = why.insert(why.end(), {*reason, {}});
            it->second.push_back(j);
        }
        if (kept.entries.size() < 2) {
            out.skipped.emplace_back(i, "left out, fewer than two circuits remain: " + left_out_text(ecc, why));
            continue;
        }

        const size_t remaining = kept.entries.size();
        if (options.orderings) {
            std::vector<EccEntry> more = orderings.added(kept, console);
            kept.entries.insert(kept.entries.end(), std::make_move_iterator(more.begin()),
                                std::make_move_iterator(more.end()));
        }

        WrittenClass cls{i, {}, 1};
        if (options.swaps) {
            EccSwapVariants variants = generate_ecc_with_swap(kept);
            while (std::optional<EccVariant> v = variants.next()) cls.variants.emplace_back(cls.variants.size(), std::move(*v));
        } else {
            // The entries that share a permutation are equal as they stand:
            // one key per permutation that two or more entries carry,
            // numbered as the variant of that permutation would be.
            std::vector<bool> done(kept.entries.size(), false);
            size_t number = 0;
            for (size_t j = 0; j < kept.entries.size(); ++j) {
                if (done[j]) continue;
                EccVariant group;
                for (size_t k = j; k < kept.entries.size(); ++k)
                    if (!done[k] && kept.entries[k].second == kept.entries[j].second) {
                        done[k] = true;
                        group.push_back(kept.entries[k].first);
                    }
                if (group.size() >= 2) cls.variants.emplace_back(number, std::move(group));
                ++number;
            }
        }

        std::set<Frac> angles;
        std::set<AngleExpr> free;
        for (const auto& [number, variant] : cls.variants)
            for (const std::vector<Instr32>& circuit : variant)
                for (Instr32 instr : circuit) {
                    cls.nqubits = std::max(cls.nqubits, unsigned(instr.largest_qubit()) + 1);
                    const OptGate& og = std::get<OptGate>(mapped(instr.gate()));
                    if (og.free)
                        free.insert(*og.free);
                    else if (og.angle.k)
                        angles.insert(og.angle);
                }
        if (table.size_with(angles, free) > kMaxParameters) {
            out.skipped.emplace_back(
                i, "left out: its angles would take the parameter table past " + std::to_string(kMaxParameters) + " entries");
            continue;
        }
        if (!why.empty())
            out.skipped.emplace_back(i, left_out_text(ecc, why) + "; the class keeps its other " +
                                            std::to_string(remaining) + " circuits");
        if (cls.variants.empty()) continue;
        table.add(angles, free);
        written.push_back(std::move(cls));
    }
    table.layout();

    std::vector<std::pair<std::string, std::string>> members;
    for (const WrittenClass& cls : written) {
        const std::string prefix = hex_index(cls.index) + "_";
        for (const auto& [number, variant] : cls.variants) {
            console.poll();
            JsonWriter w;
            w.begin_array();
            for (const std::vector<Instr32>& circuit : variant) write_circuit(w, circuit, cls.nqubits, names, table);
            w.end_array();
            members.emplace_back(prefix + std::to_string(number), w.take());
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
                                                                      const OptimiserOptions& options, Console& console) {
    // Created first, so that a target that cannot be written fails before the work.
    AtomicFile file(path, "Failed to write JSON: ", console);
    OptimiserQuartz doc = as_quartz_for_optimiser(eccs, options, console);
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
