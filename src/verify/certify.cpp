#include "verify/certify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <memory>
#include <string>
#include <tuple>

#include "utils/errors.h"
#include "utils/random.h"
#include "verify/cyclotomic.h"
#include "verify/exact_gates.h"
#include "verify/laurent.h"

namespace borvane {

namespace {

using exact::CycloRing;
using exact::ExactOperator;
using exact::LaurentGate;
using exact::PolyGate;
using exact::PolyOperator;
using exact::RingGate;

// --- the circuits to decide -------------------------------------------------------------

// Checks that a circuit is well formed and returns the qubits it needs.
// `where` names the circuit in a failure message (built only on failure).
template <class Where>
unsigned qubits_needed(const std::vector<Instr32>& instrs, Permut32 perm, Where&& where) {
    if (!perm.is_valid())
        throw InternalError(where() + ": the trailing permutation " + perm.display() + " is not a permutation");
    unsigned n = unsigned(perm.len());
    for (Instr32 i : instrs) {
        const QArgs16 q = i.qargs();
        const unsigned k = i.nqubits();
        if (k != i.gate().nqargs() || (k == 2 && q.q0 == q.q1) || (k < 2 && q.q1 != QArgs16::kEmpty))
            throw InternalError(where() + ": the instruction " + i.display() + " does not fit its gate");
        if (k > 0) n = std::max(n, unsigned(i.largest_qubit()) + 1);
    }
    if (n > Permut32::kMaxLen)
        throw InternalError(where() + ": " + std::to_string(n) + " qubits, at most 8 can be certified");
    return n;
}

void add_gates(const std::vector<Instr32>& instrs, std::vector<Gate16>& gates) {
    for (Instr32 i : instrs)
        if (std::find(gates.begin(), gates.end(), i.gate()) == gates.end()) gates.push_back(i.gate());
}

bool any_symbolic(const std::vector<Gate16>& gates) {
    return std::any_of(gates.begin(), gates.end(), [](Gate16 g) { return g.is_symbolic(); });
}

// --- exact ------------------------------------------------------------------------------

// The ring and lifted gates of one decision.
struct ExactPlan {
    const CycloRing* ring = nullptr;
    std::vector<std::pair<Gate16, const RingGate*>> lifted;

    const RingGate& gate(Gate16 g) const {
        for (const auto& [h, r] : lifted)
            if (h == g) return *r;
        throw InternalError("ExactPlan: gate " + g.debug() + " was not planned");
    }
};

// The ring and polynomial gates of one decision on gates with free angles.
struct LaurentPlan {
    struct Lifted {
        Gate16 gate;
        const PolyGate* poly;
        std::array<uint8_t, 8> degree;
    };
    const CycloRing* ring = nullptr;
    std::vector<Lifted> lifted;

    const Lifted& of(Gate16 g) const {
        for (const Lifted& l : lifted)
            if (l.gate == g) return l;
        throw InternalError("LaurentPlan: gate " + g.debug() + " was not planned");
    }
    // Bounds on the exponents of a circuit's operator, variable by variable:
    // the sums of its gates' degrees.
    std::array<int, 8> degree(const std::vector<Instr32>& instrs) const {
        std::array<int, 8> out{};
        for (Instr32 i : instrs) {
            const Lifted& l = of(i.gate());
            for (unsigned k = 0; k < 8; ++k) out[k] += l.degree[k];
        }
        return out;
    }
};

// Rings and lifted gates, built once per call and shared by its decisions
// (a collection has hundreds of thousands of classes over a few gates).
class ExactPlanner {
public:
    // The plan for these gates, or none when one of them has no exact form.
    std::optional<ExactPlan> plan(const std::vector<Gate16>& gates) {
        uint64_t order = 1;
        for (Gate16 g : gates) {
            const exact::ExactGate* f = exact::exact_form(g);
            if (!f) return std::nullopt;
            order = std::lcm(order, uint64_t(f->order));
            if (order > CycloRing::kMaxOrder) return std::nullopt;
        }
        ExactPlan plan;
        plan.ring = &ring(uint32_t(order));
        for (Gate16 g : gates) {
            const RingGate* r = lifted(g, *plan.ring);
            if (!r) return std::nullopt;
            plan.lifted.emplace_back(g, r);
        }
        return plan;
    }

    // The plan for gates among which some have free angles, or none when a
    // gate without free angles has no exact form.
    std::optional<LaurentPlan> laurent_plan(const std::vector<Gate16>& gates) {
        uint64_t order = 1;
        for (Gate16 g : gates) {
            const LaurentGate* f = exact::laurent_form(g);
            if (!f) return std::nullopt;
            order = std::lcm(order, uint64_t(f->order));
            if (order > CycloRing::kMaxOrder) return std::nullopt;
        }
        LaurentPlan plan;
        plan.ring = &ring(uint32_t(order));
        for (Gate16 g : gates) {
            const PolyGate* r = poly_lifted(g, *plan.ring);
            if (!r) return std::nullopt;
            plan.lifted.push_back({g, r, exact::laurent_form(g)->degree});
        }
        return plan;
    }

    // A reusable operator for the ring and qubit count (slot 0 or 1): a
    // collection has hundreds of thousands of entries of one shape.
    PolyOperator& work(const CycloRing& ring, unsigned n, unsigned slot) {
        for (auto& [r, m, k, op] : work_)
            if (r == &ring && m == n && k == slot) {
                op->reset();
                return *op;
            }
        work_.emplace_back(&ring, n, slot, std::make_unique<PolyOperator>(ring, n));
        return *std::get<3>(work_.back());
    }

private:
    const CycloRing& ring(uint32_t order) {
        for (const auto& r : rings_)
            if (r->order() == order) return *r;
        rings_.push_back(std::make_unique<CycloRing>(order));
        return *rings_.back();
    }

    // Null when a coefficient overflows while lifting.
    const RingGate* lifted(Gate16 g, const CycloRing& ring) {
        for (const auto& [h, order, r] : lifted_)
            if (h == g && order == ring.order()) return r.get();
        std::unique_ptr<RingGate> r;
        try {
            r = std::make_unique<RingGate>(exact::lift(ring, *exact::exact_form(g)));
        } catch (const exact::Overflow&) {
        }
        lifted_.emplace_back(g, ring.order(), std::move(r));
        return std::get<2>(lifted_.back()).get();
    }

    // Null when a coefficient overflows while lifting.
    const PolyGate* poly_lifted(Gate16 g, const CycloRing& ring) {
        for (const auto& [h, order, r] : poly_lifted_)
            if (h == g && order == ring.order()) return r.get();
        std::unique_ptr<PolyGate> r;
        try {
            r = std::make_unique<PolyGate>(exact::lift(ring, *exact::laurent_form(g)));
        } catch (const exact::Overflow&) {
        }
        poly_lifted_.emplace_back(g, ring.order(), std::move(r));
        return std::get<2>(poly_lifted_.back()).get();
    }

    std::vector<std::unique_ptr<CycloRing>> rings_;
    std::vector<std::tuple<Gate16, uint32_t, std::unique_ptr<RingGate>>> lifted_;
    std::vector<std::tuple<Gate16, uint32_t, std::unique_ptr<PolyGate>>> poly_lifted_;
    std::vector<std::tuple<const CycloRing*, unsigned, unsigned, std::unique_ptr<PolyOperator>>> work_;
};

ExactOperator exact_operator(const ExactPlan& plan, const std::vector<Instr32>& instrs, Permut32 perm,
                             unsigned n) {
    ExactOperator u(*plan.ring, n);
    for (Instr32 i : instrs) {
        const uint8_t q[2] = {i.qargs().q0, i.qargs().q1};
        u.apply(plan.gate(i.gate()), q, i.nqubits());
    }
    u.permute(perm);
    return u;
}

// Fills `u` (reset to the identity) with the operator of a circuit.
void poly_operator(const LaurentPlan& plan, const std::vector<Instr32>& instrs, Permut32 perm, PolyOperator& u) {
    for (Instr32 i : instrs) {
        const uint8_t q[2] = {i.qargs().q0, i.qargs().q1};
        u.apply(*plan.of(i.gate()).poly, q, i.nqubits());
    }
    u.permute(perm);
}

// Monomials hold exponents up to kMaxExponent: `degree` bounds the exponents
// of every product a decision forms (an operator's entries for an identity,
// cross products of two operators' entries for a class).  Overflow (to the
// numeric decision) when it does not fit.
void require_exponent_room(int degree) {
    if (degree > exact::kMaxExponent) throw exact::Overflow{};
}

// --- numeric ----------------------------------------------------------------------------

struct DenseOperator {
    size_t dim;
    std::vector<Complex> a;  // entry (r, c) at c * dim + r
};

// Gate matrices, gates with free angles taken at `values` (when given).
class GateMatrices {
public:
    GateMatrices() = default;
    explicit GateMatrices(const VarValues& values) : values_(values) {}

    const ComplexMatrix& of(Gate16 g) {
        for (const auto& [h, m] : cache_)
            if (h == g) return m;
        cache_.emplace_back(g, values_ ? g.matrix_at(*values_) : g.matrix_copy());
        return cache_.back().second;
    }

private:
    std::optional<VarValues> values_;
    std::vector<std::pair<Gate16, ComplexMatrix>> cache_;
};

// Free angles that the exact path cannot take (a gate without an exact form
// beside them, or exponents or coefficients out of range) are decided
// numerically at a few values of the angles: two circuits pass when they
// agree up to phase at each of them.  That is evidence, not a proof -- two
// different polynomial operators agree only on a nowhere dense set, which
// these points miss unless by design -- and the method says "numeric".  The
// points are fixed, so a decision is the same on every run.
inline constexpr size_t kAngleSamples = 4;

std::vector<GateMatrices> sampled_matrices() {
    Rng rng(0x5eed0f4a6e5a11ull);
    std::vector<GateMatrices> out;
    for (size_t s = 0; s < kAngleSamples; ++s) out.emplace_back(draw_angle_values(rng));
    return out;
}

DenseOperator dense_operator(GateMatrices& matrices, const std::vector<Instr32>& instrs, Permut32 perm,
                             unsigned n) {
    const size_t dim = size_t(1) << n;
    DenseOperator u{dim, std::vector<Complex>(dim * dim)};
    for (size_t i = 0; i < dim; ++i) u.a[i * dim + i] = 1.0;
    std::vector<Complex> in(4);
    for (Instr32 ins : instrs) {
        const ComplexMatrix& g = matrices.of(ins.gate());
        const unsigned k = ins.nqubits();
        const uint8_t qs[2] = {ins.qargs().q0, ins.qargs().q1};
        size_t mask = 0, offset[4];
        for (unsigned j = 0; j < k; ++j) mask |= size_t(1) << qs[j];
        for (size_t m = 0; m < g.rows; ++m) {
            offset[m] = 0;
            for (unsigned j = 0; j < k; ++j)
                if (m >> (k - 1 - j) & 1) offset[m] |= size_t(1) << qs[j];
        }
        for (size_t col = 0; col < dim; ++col)
            for (size_t base = 0; base < dim; ++base) {
                if (base & mask) continue;
                for (size_t m = 0; m < g.rows; ++m) in[m] = u.a[col * dim + (base | offset[m])];
                for (size_t r = 0; r < g.rows; ++r) {
                    Complex s = 0.0;
                    for (size_t m = 0; m < g.rows; ++m) s += g.at(uint32_t(r), uint32_t(m)) * in[m];
                    u.a[col * dim + (base | offset[r])] = s;
                }
            }
    }
    std::vector<Complex> out(dim * dim);
    for (size_t row = 0; row < dim; ++row) {
        size_t to = 0;
        for (unsigned q = 0; q < n; ++q)
            if (row >> q & 1) to |= size_t(1) << (q < perm.len() ? perm.get(q) : q);
        for (size_t col = 0; col < dim; ++col) out[col * dim + to] = u.a[col * dim + row];
    }
    u.a.swap(out);
    return u;
}

// b = λ·a with |λ| = 1, within the tolerance, the phase taken from a's
// largest entry.
bool numeric_equal_up_to_phase(const DenseOperator& a, const DenseOperator& b) {
    size_t pivot = 0;
    for (size_t e = 1; e < a.a.size(); ++e)
        if (std::abs(a.a[e]) > std::abs(a.a[pivot])) pivot = e;
    if (std::abs(a.a[pivot]) == 0.0) return false;
    const Complex lambda = b.a[pivot] / a.a[pivot];
    if (!(std::abs(std::abs(lambda) - 1.0) <= kNumericTolerance)) return false;
    for (size_t e = 0; e < a.a.size(); ++e)
        if (!(std::abs(b.a[e] - lambda * a.a[e]) <= kNumericTolerance)) return false;
    return true;
}

// --- one class ----------------------------------------------------------------------------

// The entries of `c` (after the first) that differ from the first.
// Both poll the console once per entry: a class of long circuits on many
// qubits can take a while.
std::vector<size_t> failing_entries_exact(const ExactPlan& plan, const ECC& c, unsigned n, Console& console) {
    std::vector<size_t> failing;
    const ExactOperator first = exact_operator(plan, c.entries[0].first, c.entries[0].second, n);
    for (size_t k = 1; k < c.entries.size(); ++k) {
        console.poll();
        if (!first.equal_up_to_phase(exact_operator(plan, c.entries[k].first, c.entries[k].second, n)))
            failing.push_back(k);
    }
    return failing;
}

std::vector<size_t> failing_entries_laurent(const LaurentPlan& plan, ExactPlanner& planner, const ECC& c, unsigned n,
                                            Console& console) {
    std::array<int, 8> bound{};
    for (const auto& [instrs, perm] : c.entries) {
        const std::array<int, 8> d = plan.degree(instrs);
        for (unsigned k = 0; k < 8; ++k) bound[k] = std::max(bound[k], d[k]);
    }
    for (int b : bound) require_exponent_room(2 * b);
    std::vector<size_t> failing;
    PolyOperator& first = planner.work(*plan.ring, n, 0);
    poly_operator(plan, c.entries[0].first, c.entries[0].second, first);
    for (size_t k = 1; k < c.entries.size(); ++k) {
        console.poll();
        PolyOperator& other = planner.work(*plan.ring, n, 1);
        poly_operator(plan, c.entries[k].first, c.entries[k].second, other);
        if (!first.equal_up_to_phase(other)) failing.push_back(k);
    }
    return failing;
}

// The entries that differ from the first at one of the sample points.
std::vector<size_t> failing_entries_sampled(std::vector<GateMatrices>& samples, const ECC& c, unsigned n,
                                            Console& console) {
    std::vector<size_t> failing;
    std::vector<DenseOperator> first;
    for (GateMatrices& m : samples) first.push_back(dense_operator(m, c.entries[0].first, c.entries[0].second, n));
    for (size_t k = 1; k < c.entries.size(); ++k) {
        console.poll();
        for (size_t s = 0; s < samples.size(); ++s)
            if (!numeric_equal_up_to_phase(first[s], dense_operator(samples[s], c.entries[k].first,
                                                                    c.entries[k].second, n))) {
                failing.push_back(k);
                break;
            }
    }
    return failing;
}

std::vector<size_t> failing_entries_numeric(GateMatrices& matrices, const ECC& c, unsigned n, Console& console) {
    std::vector<size_t> failing;
    const DenseOperator first = dense_operator(matrices, c.entries[0].first, c.entries[0].second, n);
    for (size_t k = 1; k < c.entries.size(); ++k) {
        console.poll();
        if (!numeric_equal_up_to_phase(first, dense_operator(matrices, c.entries[k].first, c.entries[k].second, n)))
            failing.push_back(k);
    }
    return failing;
}

}  // namespace

const char* method_name(CertifyMethod m) { return m == CertifyMethod::Exact ? "exact" : "numeric"; }

EccsVerdict verify_eccs(const ECCs& eccs, Console& console) {
    EccsVerdict out;
    out.methods.reserve(eccs.eccs.size());
    ExactPlanner planner;
    GateMatrices matrices;
    std::vector<GateMatrices> samples;  // made on first use
    if (eccs.nqubits > Permut32::kMaxLen)
        throw InternalError("ECCs.verify: " + std::to_string(eccs.nqubits) + " qubits, at most 8 can be certified");
    ProgressBar bar(console, eccs.eccs.size());
    for (size_t ci = 0; ci < eccs.eccs.size(); ++ci) {
        console.poll();
        bar.set(ci + 1);
        const ECC& c = eccs.eccs[ci];
        unsigned n = unsigned(eccs.nqubits);
        std::vector<Gate16> gates;
        for (size_t k = 0; k < c.entries.size(); ++k) {
            const auto& [instrs, perm] = c.entries[k];
            n = std::max(n, qubits_needed(instrs, perm, [&] {
                             return "ECCs.verify: class " + std::to_string(ci) + ", entry " + std::to_string(k);
                         }));
            add_gates(instrs, gates);
        }
        std::vector<size_t> failing;
        if (any_symbolic(gates)) {
            const std::optional<LaurentPlan> plan = planner.laurent_plan(gates);
            CertifyMethod method = plan ? CertifyMethod::Exact : CertifyMethod::Numeric;
            if (c.entries.size() > 1) {
                if (plan) {
                    try {
                        failing = failing_entries_laurent(*plan, planner, c, n, console);
                    } catch (const exact::Overflow&) {
                        method = CertifyMethod::Numeric;
                    }
                }
                if (method == CertifyMethod::Numeric) {
                    if (samples.empty()) samples = sampled_matrices();
                    failing = failing_entries_sampled(samples, c, n, console);
                }
            }
            out.methods.push_back(method);
            for (size_t k : failing) out.failing.emplace_back(ci, k);
            continue;
        }
        const std::optional<ExactPlan> plan = planner.plan(gates);
        CertifyMethod method = plan ? CertifyMethod::Exact : CertifyMethod::Numeric;
        if (c.entries.size() > 1) {
            if (plan) {
                try {
                    failing = failing_entries_exact(*plan, c, n, console);
                } catch (const exact::Overflow&) {
                    method = CertifyMethod::Numeric;
                }
            }
            if (method == CertifyMethod::Numeric) failing = failing_entries_numeric(matrices, c, n, console);
        }
        out.methods.push_back(method);
        for (size_t k : failing) out.failing.emplace_back(ci, k);
    }
    return out;
}

bool verify_identity(const Circ& c, CertifyMethod* method) {
    const unsigned n = qubits_needed(c.instrs, c.perm, [&] { return "verify: " + c.display(); });
    std::vector<Gate16> gates;
    add_gates(c.instrs, gates);
    ExactPlanner planner;
    if (any_symbolic(gates)) {
        if (const std::optional<LaurentPlan> plan = planner.laurent_plan(gates)) {
            try {
                for (int b : plan->degree(c.instrs)) require_exponent_room(b);
                PolyOperator& u = planner.work(*plan->ring, n, 0);
                poly_operator(*plan, c.instrs, c.perm, u);
                const bool ok = u.is_scalar();
                if (method) *method = CertifyMethod::Exact;
                return ok;
            } catch (const exact::Overflow&) {
            }
        }
        if (method) *method = CertifyMethod::Numeric;
        for (GateMatrices& m : sampled_matrices())
            if (!numeric_equal_up_to_phase(dense_operator(m, {}, Permut32::identity(0), n),
                                           dense_operator(m, c.instrs, c.perm, n)))
                return false;
        return true;
    }
    if (const std::optional<ExactPlan> plan = planner.plan(gates)) {
        try {
            const bool ok = exact_operator(*plan, c.instrs, c.perm, n).is_scalar();
            if (method) *method = CertifyMethod::Exact;
            return ok;
        } catch (const exact::Overflow&) {
        }
    }
    if (method) *method = CertifyMethod::Numeric;
    GateMatrices matrices;
    return numeric_equal_up_to_phase(dense_operator(matrices, {}, Permut32::identity(0), n),
                                     dense_operator(matrices, c.instrs, c.perm, n));
}

}  // namespace borvane
