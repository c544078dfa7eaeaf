// Python class Proof.
#include "prover/proof.h"

#include "py/classes.h"
#include "py/console.h"
#include "py/convert.h"
#include "py/entry.h"
#include "verify/proof_check.h"

namespace borvane::py {

namespace {

using EntryForm = std::tuple<IdentityCirc, std::optional<std::tuple<size_t, size_t>>>;

Ref proof_new(PyTypeObject* type, const Args& a) {
    static constexpr Signature<1> sig{"Proof.__new__", {"data"}};
    // The single argument "data" is a list of (IdentityCirc, None or (i, j)) tuples.
    auto [pd] = sig.parse(a);
    // Stored as given: positions are not checked against the entry count.
    Proof proof;
    for (auto& [id, from] : arg<std::vector<EntryForm>>(pd, "data")) {
        std::optional<std::pair<size_t, size_t>> pair;
        // The tuple form is converted to the pair that Proof::Entry stores, while None stays an
        // empty optional, that is, an assumption.
        if (from) pair = std::make_pair(std::get<0>(*from), std::get<1>(*from));
        proof.entries.emplace_back(std::move(id), pair);
    }
    return wrap_as(type, std::move(proof));
}

// Gives the same (identity, None or (i, j)) form the constructor takes, so Proof(p.raw) rebuilds
// an equal proof.
Ref proof_get_raw(PyObject* self) {
    Shared<Proof> p(self);
    Ref list = Ref::check(PyList_New(Py_ssize_t(p->entries.size())));
    for (size_t i = 0; i < p->entries.size(); ++i) {
        const auto& [id, from] = p->entries[i];
        Ref first = to_py(id);
        Ref second = from ? to_py(std::make_tuple(from->first, from->second)) : Ref::borrow(Py_None);
        // PyList_SET_ITEM steals the reference, hence release(); the borrowed None is packed by
        // PyTuple_Pack, which takes its own references.
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), Ref::check(PyTuple_Pack(2, first.get(), second.get())).release());
    }
    return list;
}

Ref proof_str(PyObject* self) { return to_py(Shared<Proof>(self)->display()); }
// repr shows only the number of entries.
Ref proof_repr(PyObject* self) { return to_py(std::to_string(Shared<Proof>(self)->entries.size())); }
int proof_cmp(PyObject* a, PyObject* b) {
    // The strong ordering is folded to -1, 0 or 1 for ordered_richcompare.
    auto c = *Shared<Proof>(a) <=> *Shared<Proof>(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Ref proof_verify(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"Proof.verify", {"assumptions"}, 0};
    auto [pa] = sig.parse(a);
    std::optional<std::vector<IdentityCirc>> assumed;
    // With the argument left out or None, assumption entries are not checked against any list.
    if (pa && pa != Py_None) assumed = arg<std::vector<IdentityCirc>>(pa, "assumptions");
    PythonConsole console;
    return to_py(check_proof(*Shared<Proof>(self), assumed ? &*assumed : nullptr, console));
}

Ref proof_verify_all(PyObject*, const Args& a) {
    // "proofs" is required and "assumptions" is optional, as in verify.
    static constexpr Signature<2> sig{"Proof.verify_all", {"proofs", "assumptions"}, 1};
    auto [pp, pa] = sig.parse(a);
    const auto proofs = arg<std::vector<Proof>>(pp, "proofs");
    std::optional<std::vector<IdentityCirc>> assumed;
    if (pa && pa != Py_None) assumed = arg<std::vector<IdentityCirc>>(pa, "assumptions");
    PythonConsole console;
    return to_py(check_proofs(proofs, assumed ? &*assumed : nullptr, console));
}

// The table ends with the null sentinel that CPython requires; verify_all is a static method.
PyMethodDef proof_methods[] = {
    {"verify", method_ptr<proof_verify>(), kMethod,
     "verify($self, assumptions=None)\n--\n\nChecks the proof independently of the prover; returns (position, reason) "
     "for every entry that fails, empty when the proof holds.\n\n"
     "Positions must be in range and free of cycles, every entry must be an identity (decided as by "
     "IdentityCirc.verify), and every derived entry must follow from its two entries by one rewrite. When "
     "`assumptions` (a list of IdentityCirc) is given, every assumption entry must be one of them."},
    {"verify_all", method_ptr<proof_verify_all>(), kStatic,
     "verify_all(proofs, assumptions=None)\n--\n\nProof.verify of every proof in `proofs`, on every core: a list "
     "with the result of each, in order."},
    {nullptr, nullptr, 0, nullptr},
};

// "raw" has no setter, so it is read-only from Python.
PyGetSetDef proof_getset[] = {
    {"raw", getter_entry<proof_get_raw>, nullptr, "Returns raw proof entries.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* PyClass<Proof>::type() {
    static PyTypeObject* t = nullptr;
    // The type is built on the first call and reused afterwards through the static pointer.
    if (!t)
        t = build_class_for<Proof>("builtins.Proof",
                                   "Proof(data)\n--\n\nExported proof DAG.\n\n"
                                   "Each entry stores:\n"
                                   "- an identity circuit,\n"
                                   "- either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived.",
                                   {
                                       slot(Py_tp_new, ctor_entry<proof_new>),
                                       slot(Py_tp_str, unary_entry<proof_str>),
                                       slot(Py_tp_repr, unary_entry<proof_repr>),
                                       slot(Py_tp_richcompare, ordered_richcompare<PyClass<Proof>::type, proof_cmp>),
                                       {Py_tp_methods, proof_methods},
                                       {Py_tp_getset, proof_getset},
                                   });
    return t;
}

}  // namespace borvane::py
