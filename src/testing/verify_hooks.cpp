// Test hooks for certification: the exact forms of gates, whether the exact
// arithmetic was compiled float-free, and the proof checker's cyclic reading
// of identities (equivalence, connected selections, cutting a selection out)
// together with a cross-check against the prover's own splitting.
//
// Circuits travel as (list of (gate display name, q0, q1), permutation
// entries), as in the sub-circuit hooks; they are not checked to be
// identities.
#include <string>
#include <tuple>
#include <vector>

#include "circ/gate.h"
#include "groups/permutation_py.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "identity/subcircuit.h"
#include "py/convert.h"
#include "py/entry.h"
#include "testing/hooks.h"
#include "utils/errors.h"
#include "verify/cyclic.h"
#include "verify/cyclotomic.h"
#include "verify/exact_gates.h"
#include "verify/laurent.h"
#include "verify/proof_check.h"

namespace borvane::py {

namespace {

using FormInstr = std::tuple<std::string, uint8_t, uint8_t>;
using Form = std::tuple<std::vector<FormInstr>, Permut32>;

Circ circ_of(const Form& f) {
    std::vector<Instr32> out;
    for (auto& [name, q0, q1] : std::get<0>(f)) out.push_back(Instr32::unchecked(Gate16::from_stored_name(name), q0, q1));
    return Circ::create(std::move(out), std::get<1>(f));
}

Form form_of(const Circ& c) {
    std::vector<FormInstr> out;
    for (Instr32 i : c.instrs) out.emplace_back(i.gate().display(), i.qargs().q0, i.qargs().q1);
    return Form{std::move(out), c.perm};
}

uint64_t mask_of(const std::vector<uint32_t>& indices) {
    uint64_t m = 0;
    for (uint32_t i : indices) {
        check(i < 64, "selection index out of range");
        m |= uint64_t(1) << i;
    }
    return m;
}

std::vector<uint32_t> indices_of(uint64_t m) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < 64; ++i)
        if (m >> i & 1) out.push_back(i);
    return out;
}

// (built by GCC, exact arithmetic compiled float-free).
Ref exact_float_free(PyObject*, const Args& a) {
    Signature<0>{"exact_float_free", {}}.parse(a);
#if defined(__GNUC__) && !defined(__clang__)
    const bool gcc = true;
#else
    const bool gcc = false;
#endif
    return to_py(std::make_tuple(gcc, exact::exact_arithmetic_is_float_free() &&
                                          exact::laurent_arithmetic_is_float_free()));
}

// (order, shift, entries column by column as lists of (coeff, power)), or
// None when the gate has no exact form.
Ref exact_gate_form(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"exact_gate_form", {"name"}};
    auto [pn] = sig.parse(a);
    const exact::ExactGate* g = exact::exact_form(Gate16::from_stored_name(arg<std::string>(pn, "name")));
    if (!g) return Ref::borrow(Py_None);
    std::vector<std::vector<std::tuple<int64_t, uint32_t>>> entries;
    for (const auto& e : g->entries) {
        entries.emplace_back();
        for (const exact::Term& t : e) entries.back().emplace_back(t.coeff, t.power);
    }
    return to_py(std::make_tuple(g->order, g->shift, entries));
}

// (order, shift, entries column by column as lists of (coeff, power,
// exponents of w_0 .. w_7)) of a gate's polynomial form, or None.
Ref laurent_gate_form(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"laurent_gate_form", {"name"}};
    auto [pn] = sig.parse(a);
    const exact::LaurentGate* g = exact::laurent_form(Gate16::from_stored_name(arg<std::string>(pn, "name")));
    if (!g) return Ref::borrow(Py_None);
    std::vector<std::vector<std::tuple<int64_t, uint32_t, std::vector<int>>>> entries;
    for (const auto& e : g->entries) {
        entries.emplace_back();
        for (const exact::MonoTerm& t : e) {
            std::vector<int> exponents;
            for (unsigned k = 0; k < 8; ++k) exponents.push_back(exact::mono_exponent(t.mono, k));
            entries.back().emplace_back(t.coeff, t.power, std::move(exponents));
        }
    }
    return to_py(std::make_tuple(g->order, g->shift, entries));
}

Ref cyclic_equivalent(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"cyclic_equivalent", {"a", "b"}};
    auto [pa, pb] = sig.parse(a);
    return to_py(cyclic::equivalent(cyclic::Wires(circ_of(arg<Form>(pa, "a"))),
                                    cyclic::Wires(circ_of(arg<Form>(pb, "b")))));
}

Ref connected_selections(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"connected_selections", {"circuit", "size"}};
    auto [pc, ps] = sig.parse(a);
    std::vector<std::vector<uint32_t>> out;
    for (uint64_t m : cyclic::connected_selections(cyclic::Wires(circ_of(arg<Form>(pc, "circuit"))),
                                                   arg<size_t>(ps, "size")))
        out.push_back(indices_of(m));
    return to_py(out);
}

Ref block_extractions(PyObject*, const Args& a) {
    static constexpr Signature<3> sig{"block_extractions", {"circuit", "indices", "port_convex"}};
    auto [pc, pi, pp] = sig.parse(a);
    const int port_convex = PyObject_IsTrue(pp);
    ensure(port_convex >= 0);
    std::vector<std::tuple<Form, Form>> out;
    for (const auto& e : cyclic::extractions(cyclic::Wires(circ_of(arg<Form>(pc, "circuit"))),
                                             mask_of(arg<std::vector<uint32_t>>(pi, "indices")), port_convex))
        out.emplace_back(form_of(e.block), form_of(e.rest));
    return to_py(out);
}

Ref follows_by_rewrite_hook(PyObject*, const Args& a) {
    static constexpr Signature<3> sig{"follows_by_rewrite", {"x", "rewritten", "rule"}};
    auto [px, pa, pb] = sig.parse(a);
    return to_py(follows_by_rewrite(circ_of(arg<Form>(px, "x")), circ_of(arg<Form>(pa, "rewritten")),
                                    circ_of(arg<Form>(pb, "rule"))));
}

// For every selection that the prover's splitting cuts out of the identity,
// whether the checker finds the same block (up to a relabelling by a power
// of the permutation, which only moves the block by whole periods).  Returns
// (number of selections split, index lists of those the checker misses), and
// fails when an extraction of the checker is not a form of the identity.
Ref split_agreement(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"split_agreement", {"circuit"}};
    auto [pc] = sig.parse(a);
    const Circ c = circ_of(arg<Form>(pc, "circuit"));
    const IdentityCirc id = IdentityCirc::unchecked(c);
    const cyclic::Wires w(c);
    check(w.valid(), "split_agreement: the circuit cannot be read cyclically");
    check(c.len() < kCombinationEntries, "split_agreement: too long");
    const WireGraph graph(id);
    size_t split = 0;
    std::vector<std::vector<uint32_t>> missed;
    for (uint32_t m : combinations(c.len())) {
        const IdentitySubcircuit s{m, &graph};
        if (!s.is_connected() || !s.is_convex()) continue;
        const auto ref = s.split();
        if (!ref) continue;
        ++split;
        bool found = false;
        for (const auto& e : cyclic::extractions(w, m, true)) {
            check(cyclic::equivalent(cyclic::Wires(e.block + e.rest), w),
                  "split_agreement: an extraction is not a form of the identity");
            Permut32 p = Permut32::identity(c.nqubits());
            do {
                std::vector<Instr32> moved;
                for (Instr32 i : e.block.instrs) moved.push_back(i.apply_permutation(p));
                found = found || cyclic::trace_equal(moved, ref->first.instrs);
                p = c.perm * p;
            } while (!found && p != Permut32::identity(c.nqubits()));
        }
        if (!found) missed.push_back(indices_of(m));
    }
    return to_py(std::make_tuple(split, missed));
}

PyMethodDef methods[] = {
    {"exact_float_free", method_ptr<exact_float_free>(), kMethod,
     "exact_float_free()\n--\n\n(built by GCC, exact arithmetic compiled so that floating point is refused)."},
    {"laurent_gate_form", method_ptr<laurent_gate_form>(), kMethod,
     "laurent_gate_form(name)\n--\n\n(order, shift, entries) of a gate's polynomial form, or None."},
    {"exact_gate_form", method_ptr<exact_gate_form>(), kMethod,
     "exact_gate_form(name)\n--\n\n(order, shift, entries) of a gate's exact form, or None."},
    {"cyclic_equivalent", method_ptr<cyclic_equivalent>(), kMethod,
     "cyclic_equivalent(a, b)\n--\n\nSame identity up to rotation, disjoint exchanges and relabelling."},
    {"connected_selections", method_ptr<connected_selections>(), kMethod,
     "connected_selections(circuit, size)\n--\n\nEvery connected selection of that size, as index lists."},
    {"block_extractions", method_ptr<block_extractions>(), kMethod,
     "block_extractions(circuit, indices, port_convex)\n--\n\nEvery (block, rest) cut of the selection."},
    {"follows_by_rewrite", method_ptr<follows_by_rewrite_hook>(), kMethod,
     "follows_by_rewrite(x, rewritten, rule)\n--\n\nOne rewrite step of the proof checker."},
    {"split_agreement", method_ptr<split_agreement>(), kMethod,
     "split_agreement(circuit)\n--\n\n(selections split by the prover, those the checker misses)."},
    {nullptr, nullptr, 0, nullptr},
};

const borvane::testing::RegisterHooks registered(methods);

}  // namespace

}  // namespace borvane::py
