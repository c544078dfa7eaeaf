// Python class Evaluator.
#include "search/evaluator.h"

#include <optional>

#include "groups/permutation_py.h"
#include "py/classes.h"
#include "py/convert.h"
#include "py/entry.h"

namespace borvane::py {

namespace {

// Reads nqubits and an optional seed. With a seed the evaluator's draws come from a generator
// seeded with it, so equal seeds give equal evaluators; without one they come from
// operating-system entropy.
Ref ev_new(PyTypeObject* type, const Args& a) {
    static constexpr Signature<2> sig{"Evaluator.__new__", {"nqubits", "seed"}, 1};
    auto [pn, ps] = sig.parse(a);
    auto n = arg<uint32_t>(pn, "nqubits");
    auto seed = arg_or<std::optional<uint64_t>>(ps, "seed", std::nullopt);
    return wrap_as(type, seed ? Evaluator::create(n, *seed) : Evaluator::create(n));
}

Ref ev_nqubits(PyObject* self, const Args& a) {
    static constexpr Signature<0> sig{"Evaluator.nqubits", {}};
    sig.parse(a);
    return to_py(Shared<Evaluator>(self)->nqubits());
}

// Converts `instrs` to instructions and evaluates the circuit once. It returns the tuple (back
// state, front permutation, back permutation, forward state), moving the two states out of the
// result.
Ref ev_evaluate(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"Evaluator.evaluate", {"instrs"}};
    auto [pi] = sig.parse(a);
    Shared<Evaluator> ev(self);
    auto instrs = arg<std::vector<Instr32>>(pi, "instrs");
    SingleEval r = ev->evaluate(instrs);
    return to_py(std::make_tuple(std::move(r.back), r.front_perm, r.back_perm, std::move(r.forward)));
}

// The key of the empty circuit. LevelShard uses it to choose which shard seeds its map with the
// empty circuit.
Ref ev_initial_key(PyObject* self, const Args& a) {
    static constexpr Signature<0> sig{"Evaluator.initial_key", {}};
    sig.parse(a);
    return to_py(Shared<Evaluator>(self)->initial_key());
}

// Compares the initial and backtrack states and the free-angle values, so two evaluators created
// with the same nqubits and seed compare equal.
bool ev_eq(PyObject* a, PyObject* b) { return *Shared<Evaluator>(a) == *Shared<Evaluator>(b); }

PyMethodDef ev_methods[] = {
    {"nqubits", method_ptr<ev_nqubits>(), kMethod, "nqubits($self)\n--\n\nReturns evaluator qubit count."},
    {"evaluate", method_ptr<ev_evaluate>(), kMethod, "evaluate($self, instrs)\n--\n\nPython wrapper for circuit evaluation."},
    {"initial_key", method_ptr<ev_initial_key>(), kMethod,
     "initial_key($self)\n--\n\nHash key for the empty circuit under this evaluator."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Builds the Python type on the first call and keeps it in a static, so every later call returns
// that same type object.
PyTypeObject* PyClass<Evaluator>::type() {
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<Evaluator>(
            "builtins.Evaluator",
            "Evaluator(nqubits, seed=None)\n--\n\nRandomized evaluator used to hash circuits and recover permutation metadata.\n\n"
            "Creates a random evaluator for `nqubits`.  Its two random states come from fresh\n"
            "operating-system entropy, or, when `seed` (an integer in 0 .. 2**64-1) is given, from\n"
            "that seed: equal seeds give equal evaluators, and a search repeated with the same\n"
            "seed, gates and size gives the same classes and the same files.  A fingerprint key\n"
            "is only meaningful within the evaluator that computed it, seeded or not.  After the\n"
            "states it draws a value in [0, 2 pi) for each free angle t0 .. t7 from a generator of\n"
            "its own; gates with free angles are evaluated at those values.",
            {
                slot(Py_tp_new, ctor_entry<ev_new>),
                slot(Py_tp_richcompare, eq_richcompare<PyClass<Evaluator>::type, ev_eq>),
                {Py_tp_methods, ev_methods},
            });
    return t;
}

}  // namespace borvane::py
