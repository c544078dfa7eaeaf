// Test hooks for checked equivalence: the surface map, the removal masks and
// the reductions on instruction lists given directly, normal forms with
// respect to a map built here, and the whole cross-check between two maps
// built here from one seeded evaluator (so that runs in separate processes
// check the very same maps).
//
// Instructions travel as (gate display name, q0, q1) with 255 for an unused
// qubit slot, as in circ_op; circuits as (instructions, permutation entries).
#include <string>
#include <tuple>
#include <vector>

#include "circ/gate.h"
#include "groups/permutation_py.h"
#include "py/convert.h"
#include "py/entry.h"
#include "search/checked_equivalence.h"
#include "search/drivers.h"
#include "testing/hooks.h"
#include "utils/console.h"
#include "utils/errors.h"
#include "utils/random.h"

namespace borvane::py {

namespace {

using FormInstr = std::tuple<std::string, uint8_t, uint8_t>;
using Form = std::tuple<std::vector<FormInstr>, Permut32>;

std::vector<Instr32> instrs_arg(PyObject* o, const char* name) {
    std::vector<Instr32> out;
    for (auto& [g, q0, q1] : arg<std::vector<FormInstr>>(o, name))
        out.push_back(Instr32::unchecked(Gate16::from_stored_name(g), q0, q1));
    return out;
}

std::vector<FormInstr> instr_forms(const std::vector<Instr32>& instrs) {
    std::vector<FormInstr> out;
    for (Instr32 i : instrs) out.emplace_back(i.gate().display(), i.qargs().q0, i.qargs().q1);
    return out;
}

std::vector<Gate16> gates_arg(PyObject* o) {
    std::vector<Gate16> out;
    for (const std::string& g : arg<std::vector<std::string>>(o, "gates")) out.push_back(Gate16::from_stored_name(g));
    return out;
}

Evaluator seeded_evaluator(PyObject* pn, PyObject* ps) {
    Rng rng(arg<uint64_t>(ps, "seed"));
    return Evaluator::create(arg<uint32_t>(pn, "nqubits"), rng);
}

Ref surface_map(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"surface_map", {"instrs", "mask"}};
    auto [pi, pm] = sig.parse(a);
    SurfaceMap out;
    circuit_get_surface_gates_hashmap(instrs_arg(pi, "instrs"), arg<uint64_t>(pm, "mask"), out);
    std::vector<std::tuple<FormInstr, uint32_t>> forms;
    for (auto& [g, idx] : out) forms.emplace_back(instr_forms({g})[0], idx);
    return to_py(forms);
}

Ref reduce_front(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"reduce_front", {"a", "b"}};
    auto [pa, pb] = sig.parse(a);
    auto [ma, mb] = reduce_equivalence_front(instrs_arg(pa, "a"), instrs_arg(pb, "b"));
    return to_py(std::make_tuple(ma, mb));
}

// (the kept instructions, the number removed)
Ref retain(PyObject*, const Args& a) {
    static constexpr Signature<3> sig{"retain_by_masks", {"instrs", "mask1f", "mask1b"}};
    auto [pi, pf, pb] = sig.parse(a);
    std::vector<Instr32> instrs = instrs_arg(pi, "instrs");
    size_t removed = retain_by_masks(instrs, arg<uint64_t>(pf, "mask1f"), arg<uint64_t>(pb, "mask1b"));
    return to_py(std::make_tuple(instr_forms(instrs), uint64_t(removed)));
}

// (reduced c1, reduced c2, the number removed from each)
Ref reduce(PyObject*, const Args& a) {
    static constexpr Signature<4> sig{"reduce_equivalence", {"c1", "p1", "c2", "p2"}};
    auto [pc1, pp1, pc2, pp2] = sig.parse(a);
    std::vector<Instr32> c1 = instrs_arg(pc1, "c1"), c2 = instrs_arg(pc2, "c2");
    size_t removed = reduce_equivalence(c1, arg<Permut32>(pp1, "p1"), c2, arg<Permut32>(pp2, "p2"));
    return to_py(std::make_tuple(instr_forms(c1), instr_forms(c2), uint64_t(removed)));
}

// A map of `gates` up to `max_size` from a seeded evaluator; for each circuit
// (instructions, permutation): its normal form and the evaluator's
// permutation pairs for its instructions.
Ref checked_normal_forms(PyObject*, const Args& a) {
    static constexpr Signature<5> sig{"checked_normal_forms", {"nqubits", "gates", "max_size", "seed", "circuits"}};
    auto [pn, pg, pm, ps, pc] = sig.parse(a);
    Evaluator ev = seeded_evaluator(pn, ps);
    NullConsole quiet;
    SearchResult r = generate(ev, gates_arg(pg), arg<size_t>(pm, "max_size"), quiet);
    using Pairs = std::vector<std::tuple<Permut32, Permut32>>;
    std::vector<std::tuple<Form, Pairs>> out;
    for (auto& [fi, perm] : arg<std::vector<Form>>(pc, "circuits")) {
        std::vector<Instr32> instrs;
        for (auto& [g, q0, q1] : fi) instrs.push_back(Instr32::unchecked(Gate16::from_stored_name(g), q0, q1));
        EccEntry nf = checked_equivalent(r.map, instrs, perm, ev);
        Pairs pairs;
        for (const PermPair& p : ev.evaluate_multiple(instrs).pairs) pairs.emplace_back(p.front_perm, p.back_perm);
        out.emplace_back(Form{instr_forms(nf.first), nf.second}, std::move(pairs));
    }
    return to_py(out);
}

// Counts its polls and cancels on poll number `cancel_at` (never when 0).
class CountingConsole final : public Console {
public:
    explicit CountingConsole(uint64_t cancel_at) : cancel_at_(cancel_at) {}
    void out_line(std::string_view) override {}
    void err_line(std::string_view) override {}
    void poll() override {
        if (++polls == cancel_at_) throw Cancelled{};
    }
    uint64_t polls = 0;

private:
    uint64_t cancel_at_;
};

// Maps of `gates` up to `self_size` and `other_size` from one seeded
// evaluator; checks the first against the second in groups of
// `group_buckets`, with a console that cancels on poll `cancel_at`.
// Returns (buckets of the first map, polls made, cancelled).
Ref check_subset(PyObject*, const Args& a) {
    static constexpr Signature<7> sig{
        "check_subset", {"nqubits", "gates", "self_size", "other_size", "seed", "group_buckets", "cancel_at"}, 5};
    auto [pn, pg, pss, pos, ps, pgb, pc] = sig.parse(a);
    Evaluator ev = seeded_evaluator(pn, ps);
    NullConsole quiet;
    std::vector<Gate16> gates = gates_arg(pg);
    SearchResult self = generate(ev, gates, arg<size_t>(pss, "self_size"), quiet);
    SearchResult other = generate(ev, gates, arg<size_t>(pos, "other_size"), quiet);
    CountingConsole console(arg_or<uint64_t>(pc, "cancel_at", 0));
    bool cancelled = false;
    try {
        check_identity_subset(self.map, other.map, ev, console,
                              arg_or<size_t>(pgb, "group_buckets", kCheckGroupBuckets));
    } catch (const Cancelled&) {
        cancelled = true;
    }
    return to_py(std::make_tuple(uint64_t(self.map.bucket_count()), console.polls, cancelled));
}

PyMethodDef methods[] = {
    {"surface_map", method_ptr<surface_map>(), kMethod, "surface_map(instrs, mask)\n--\n\n"},
    {"reduce_front", method_ptr<reduce_front>(), kMethod, "reduce_front(a, b)\n--\n\n"},
    {"retain_by_masks", method_ptr<retain>(), kMethod, "retain_by_masks(instrs, mask1f, mask1b)\n--\n\n"},
    {"reduce_equivalence", method_ptr<reduce>(), kMethod, "reduce_equivalence(c1, p1, c2, p2)\n--\n\n"},
    {"checked_normal_forms", method_ptr<checked_normal_forms>(), kMethod,
     "checked_normal_forms(nqubits, gates, max_size, seed, circuits)\n--\n\n"},
    {"check_subset", method_ptr<check_subset>(), kMethod,
     "check_subset(nqubits, gates, self_size, other_size, seed, group_buckets=4096, cancel_at=0)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

const borvane::testing::RegisterHooks registered(methods);

}  // namespace

}  // namespace borvane::py
