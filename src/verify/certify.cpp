#include "verify/certify.h"

#include <algorithm>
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

namespace borvane {

namespace {

using exact::CycloRing;
using exact::ExactOperator;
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

    std::vector<std::unique_ptr<CycloRing>> rings_;
    std::vector<std::tuple<Gate16, uint32_t, std::unique_ptr<RingGate>>> lifted_;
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

// --- numeric ----------------------------------------------------------------------------

struct DenseOperator {
    size_t dim;
    std::vector<Complex> a;  // entry (r, c) at c * dim + r
};

class GateMatrices {
public:
    GateMatrices() = default;
    // Gates with free angles at the given values of the variables.
    explicit GateMatrices(const VarValues& values) : values_(&values) {}

    const ComplexMatrix& of(Gate16 g) {
        for (const auto& [h, m] : cache_)
            if (h == g) return m;
        cache_.emplace_back(g, values_ ? g.matrix_at(*values_) : g.matrix_copy());
        return cache_.back().second;
    }

private:
    const VarValues* values_ = nullptr;
    std::vector<std::pair<Gate16, ComplexMatrix>> cache_;
};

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
    if (eccs.nqubits > Permut32::kMaxLen)
        throw InternalError("ECCs.verify: " + std::to_string(eccs.nqubits) + " qubits, at most 8 can be certified");
    for (size_t ci = 0; ci < eccs.eccs.size(); ++ci) {
        console.poll();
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
        const std::optional<ExactPlan> plan = planner.plan(gates);
        CertifyMethod method = plan ? CertifyMethod::Exact : CertifyMethod::Numeric;
        std::vector<size_t> failing;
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
    if (std::any_of(gates.begin(), gates.end(), [](Gate16 g) { return g.is_symbolic(); })) {
        // Free angles: numerically at a few values of the variables, drawn
        // from a fixed seed so that a verdict does not change between runs.
        // An identity holds at every value, a non-identity fails at all but
        // a thin set of them.
        if (method) *method = CertifyMethod::Numeric;
        Rng rng(0x66726565616E676Cull);
        for (int draw = 0; draw < 3; ++draw) {
            VarValues values{};
            for (double& v : values) v = 2 * 3.141592653589793 * uniform01(rng);
            GateMatrices matrices(values);
            if (!numeric_equal_up_to_phase(dense_operator(matrices, {}, Permut32::identity(0), n),
                                           dense_operator(matrices, c.instrs, c.perm, n)))
                return false;
        }
        return true;
    }
    ExactPlanner planner;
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
