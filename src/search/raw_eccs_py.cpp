// Python class RawECCs: the search's map, its drivers and queries.
#include "search/raw_eccs.h"

#include "py/classes.h"
#include "py/convert.h"
#include "py/console.h"
#include "py/entry.h"
#include "search/checked_equivalence.h"
#include "search/drivers.h"
#include "search/simplify.h"

namespace borvane::py {

namespace {

// Constructor slot: parses the one argument, evaluator, builds a map with RawECCs::create from it
// and wraps that map as an instance of `type`, the type object Python handed to __new__.
Ref raw_new(PyTypeObject* type, const Args& a) {
    static constexpr Signature<1> sig{"RawECCs.__new__", {"evaluator"}};
    auto [pe] = sig.parse(a);
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    return wrap_as(type, RawECCs::create(*ev));
}

// Turns a search result into the Python pair (map, counters); the map is moved into its wrapper,
// and the counters are copied into a std::vector<uint64_t> so that to_py is given a vector
// whatever container the result keeps.
Ref result_to_py(SearchResult r) {
    Ref map = wrap(std::move(r.map));
    Ref counters = to_py(std::vector<uint64_t>(r.counters.begin(), r.counters.end()));
    return Ref::check(PyTuple_Pack(2, map.get(), counters.get()));
}

using InstrSearch = SearchResult (*)(const Evaluator&, std::span<const Instr32>, size_t, Console&);
using GateSearch = SearchResult (*)(const Evaluator&, std::vector<Gate16>, size_t, Console&);

// Shared body of the two instruction searches, with the search function as a template argument.
// The signature is not a static constexpr as elsewhere because its qualname arrives at run time,
// and the PythonConsole lives only for the search.
template <InstrSearch F>
Ref instr_search(const Args& a, const char* qualname) {
    Signature<3> sig{qualname, {"evaluator", "instrs", "max_size"}};
    auto [pe, pi, pm] = sig.parse(a);
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    auto instrs = arg<std::vector<Instr32>>(pi, "instrs");
    auto max_size = arg<size_t>(pm, "max_size");
    PythonConsole console;
    return result_to_py(F(*ev, instrs, max_size, console));
}

// Same shape as instr_search for the gate-set searches, except that GateSearch takes its gates by
// value, so the parsed vector is moved in rather than viewed through a span.
template <GateSearch F>
Ref gate_search(const Args& a, const char* qualname) {
    Signature<3> sig{qualname, {"evaluator", "gates", "max_size"}};
    auto [pe, pg, pm] = sig.parse(a);
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    auto gates = arg<std::vector<Gate16>>(pg, "gates");
    auto max_size = arg<size_t>(pm, "max_size");
    PythonConsole console;
    return result_to_py(F(*ev, std::move(gates), max_size, console));
}

// These four ignore their first argument because the method table registers them as kStatic; each
// passes its own qualname for the signature.
Ref raw_search(PyObject*, const Args& a) { return instr_search<search>(a, "RawECCs.search"); }
Ref raw_search_naive(PyObject*, const Args& a) { return instr_search<search_naive>(a, "RawECCs.search_naive"); }
Ref raw_generate(PyObject*, const Args& a) { return gate_search<generate>(a, "RawECCs.generate"); }
Ref raw_generate_naive(PyObject*, const Args& a) { return gate_search<generate_naive>(a, "RawECCs.generate_naive"); }

Ref raw_find_equivalents(PyObject* self, const Args& a) {
    static constexpr Signature<2> sig{"RawECCs.find_equivalents", {"evaluator", "instrs"}};
    auto [pe, pi] = sig.parse(a);
    Shared<RawECCs> map(self);
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    auto instrs = arg<std::vector<Instr32>>(pi, "instrs");
    return to_py(find_equivalents(*map, *ev, instrs));
}

// Parses current_key as a uint64_t and instr as one Instr32; the docstring says the result is None
// when the next state is not in this map.
Ref raw_compute_next_key(PyObject* self, const Args& a) {
    static constexpr Signature<3> sig{"RawECCs.compute_next_key", {"evaluator", "current_key", "instr"}};
    auto [pe, pk, pi] = sig.parse(a);
    Shared<RawECCs> map(self);
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    auto key = arg<uint64_t>(pk, "current_key");
    auto instr = arg<Instr32>(pi, "instr");
    return to_py(compute_next_key(*map, *ev, key, instr));
}

// Takes no arguments but still runs an empty signature through parse, so calls are checked like
// the other methods.
Ref raw_simplify(PyObject* self, const Args& a) {
    Signature<0>{"RawECCs.simplify", {}}.parse(a);
    PythonConsole console;
    return to_py(simplify(*Shared<RawECCs>(self), console));
}

// Returns a new RawECCs rather than changing self; switch_evaluator re-keys every bucket under
// new_evaluator and shares the source map's instruction arena.
Ref raw_switch_evaluator(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"RawECCs.switch_evaluator", {"new_evaluator"}};
    auto [pe] = sig.parse(a);
    Shared<RawECCs> map(self);
    auto ev = arg_ref<Evaluator>(pe, "new_evaluator");
    PythonConsole console;
    return wrap(switch_evaluator(*map, *ev, console));
}

// check_identity_subset returns nothing, so once it has run the method answers with a borrowed
// reference to None.
Ref raw_check_identity_subset(PyObject* self, const Args& a) {
    static constexpr Signature<2> sig{"RawECCs.check_identity_subset", {"ecc1", "evaluator"}};
    auto [pm, pe] = sig.parse(a);
    Shared<RawECCs> map(self);
    auto other = arg_ref<RawECCs>(pm, "ecc1");
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    PythonConsole console;
    check_identity_subset(*map, *other, *ev, console);
    return Ref::borrow(Py_None);
}

// CPython method table ended by the all-null entry; each docstring opens with a signature line and
// \n--\n\n, which CPython reads as the text signature.
PyMethodDef raw_methods[] = {
    {"search", method_ptr<raw_search>(), kStatic,
     "search(evaluator, instrs, max_size)\n--\n\nOptimized search using permutation-equivalent placements per circuit."},
    {"search_naive", method_ptr<raw_search_naive>(), kStatic,
     "search_naive(evaluator, instrs, max_size)\n--\n\nExhaustive baseline search without permutation-based "
     "multiplicity reduction."},
    {"generate", method_ptr<raw_generate>(), kStatic,
     "generate(evaluator, gates, max_size)\n--\n\nGenerates ECCs from a gate set using the optimized search.\n\n"
     "Adjoint gates are added automatically if missing."},
    {"generate_naive", method_ptr<raw_generate_naive>(), kStatic,
     "generate_naive(evaluator, gates, max_size)\n--\n\nGenerates ECCs from a gate set using the naive search."},
    {"find_equivalents", method_ptr<raw_find_equivalents>(), kMethod,
     "find_equivalents($self, evaluator, instrs)\n--\n\nPython wrapper returning equivalent circuits for a candidate "
     "program."},
    {"compute_next_key", method_ptr<raw_compute_next_key>(), kMethod,
     "compute_next_key($self, evaluator, current_key, instr)\n--\n\nComputes the next reachable ECC hash after "
     "appending one instruction.\n\nReturns `None` when the resulting state was not discovered in this map."},
    {"simplify", method_ptr<raw_simplify>(), kMethod,
     "simplify($self)\n--\n\nConverts raw buckets into sorted, normalized ECCs."},
    {"switch_evaluator", method_ptr<raw_switch_evaluator>(), kMethod,
     "switch_evaluator($self, new_evaluator)\n--\n\nRe-evaluates all stored circuits under a new evaluator.\n\n"
     "Useful for cross-checking evaluator-independence of discovered classes."},
    {"check_identity_subset", method_ptr<raw_check_identity_subset>(), kMethod,
     "check_identity_subset($self, ecc1, evaluator)\n--\n\nChecks that every identity in `self` is representable in "
     "`ecc1`."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Builds the type on the first call and keeps it in a function-local static, so later calls return
// the same object; __new__ goes to raw_new through ctor_entry.
PyTypeObject* PyClass<RawECCs>::type() {
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<RawECCs>("builtins.RawECCs",
                                     "RawECCs(evaluator)\n--\n\nMutable ECC map keyed by evaluator hash.",
                                     {
                                         slot(Py_tp_new, ctor_entry<raw_new>),
                                         {Py_tp_methods, raw_methods},
                                     });
    return t;
}

}  // namespace borvane::py
