// Python classes ECC and ECCs.
#include "search/ecc.h"

#include "io/postcard.h"
#include "io/postcard_bytes.h"
#include "py/classes.h"
#include "py/console.h"
#include "py/entry.h"
#include "py/file_path.h"
#include "search/quartz.h"
#include "search/quartz_optimiser.h"
#include "search/renaming.h"
#include "verify/certify.h"

namespace borvane::py {

namespace {

// --- ECC ----------------------------------------------------------------------

Ref ecc_circuits(PyObject* self, const Args& a) {
    // The empty signature means the method takes no arguments; parsing runs only to check the
    // call, and its result is discarded.
    Signature<0>{"ECC.circuits", {}}.parse(a);
    return to_py(Shared<ECC>(self)->circuits());
}

// Unlike circuits, each entry keeps its instruction list and its trailing permutation apart, and
// both go to Circ::create, so no swap is written out and the list follows the class's entry order.
Ref ecc_entries(PyObject* self, const Args& a) {
    Signature<0>{"ECC.entries", {}}.parse(a);
    Shared<ECC> ecc(self);
    std::vector<Circ> out;
    // One Circ per entry, so reserving the entry count avoids regrowth in the loop.
    out.reserve(ecc->entries.size());
    for (const auto& [instrs, perm] : ecc->entries) out.push_back(Circ::create(instrs, perm));
    return to_py(out);
}

Ref ecc_str(PyObject* self) { return to_py(Shared<ECC>(self)->display()); }
// Reached only through eq_richcompare in the ECC type below, which turns this value equality of
// the two classes into Python's equality comparison.
bool ecc_eq(PyObject* a, PyObject* b) { return *Shared<ECC>(a) == *Shared<ECC>(b); }

// The table ends with an all-null row, the sentinel CPython uses to find its end; new methods go
// before it.
PyMethodDef ecc_methods[] = {
    {"circuits", method_ptr<ecc_circuits>(), kMethod,
     "circuits($self)\n--\n\nReturns all circuits in this class with swap instructions materialized."},
    {"entries", method_ptr<ecc_entries>(), kMethod,
     "entries($self)\n--\n\nThe entries as circuits with their own trailing permutations, in class order.\n\n"
     "Every entry implements the same operator up to a global phase, permutation included."},
    {nullptr, nullptr, 0, nullptr},
};

// --- ECCs ---------------------------------------------------------------------

Ref eccs_get_nqubits(PyObject* self) { return to_py(Shared<ECCs>(self)->nqubits); }

// A length slot must not throw into CPython: any C++ exception becomes a Python error and the
// result is -1, which CPython reads as a failed length call.
Py_ssize_t eccs_length(PyObject* self) noexcept {
    try {
        return Py_ssize_t(Shared<ECCs>(self)->eccs.size());
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

Ref eccs_check(PyObject* self, const Args& a) {
    Signature<0>{"ECCs.check", {}}.parse(a);
    PythonConsole console;
    return to_py(Shared<ECCs>(self)->check(console));
}

Ref eccs_verify(PyObject* self, const Args& a) {
    // The trailing 0 is the number of required leading parameters, so return_methods may be left
    // out; in dump_quartz_for_optimiser the 1 makes only filepath required.
    static constexpr Signature<1> sig{"ECCs.verify", {"return_methods"}, 0};
    auto [pm] = sig.parse(a);
    // A missing argument counts as False; PyObject_IsTrue gives -1 when the object's truth test
    // raises, and ensure rejects that before any verification runs.
    int with_methods = pm ? PyObject_IsTrue(pm) : 0;
    ensure(with_methods >= 0);
    PythonConsole console;
    EccsVerdict v = verify_eccs(*Shared<ECCs>(self), console);
    // By default only the failing (class, entry) pairs come back; otherwise the result is a
    // two-tuple whose second item holds one name per element of v.methods, made by method_name.
    if (!with_methods) return to_py(v.failing);
    std::vector<std::string> methods;
    methods.reserve(v.methods.size());
    for (CertifyMethod m : v.methods) methods.emplace_back(method_name(m));
    return to_py(std::make_tuple(std::move(v.failing), std::move(methods)));
}

Ref eccs_to_list(PyObject* self, const Args& a) {
    Signature<0>{"ECCs.to_list", {}}.parse(a);
    Shared<ECCs> e(self);
    // PyList_New gives a list of n empty slots that must each be filled once; PyList_SET_ITEM
    // steals the reference, so each wrapped class is released into its slot, and position c holds
    // class c.
    Ref list = Ref::check(PyList_New(Py_ssize_t(e->eccs.size())));
    for (size_t c = 0; c < e->eccs.size(); ++c) PyList_SET_ITEM(list.get(), Py_ssize_t(c), wrap(e->eccs[c]).release());
    return list;
}

Ref eccs_filter_single(PyObject* self, const Args& a) {
    Signature<0>{"ECCs.filter_single", {}}.parse(a);
    return to_py(Shared<ECCs>(self)->filter_single());
}

Ref eccs_without_renamings(PyObject* self, const Args& a) {
    Signature<0>{"ECCs.without_renamings", {}}.parse(a);
    PythonConsole console;
    return to_py(without_renamings(*Shared<ECCs>(self), console));
}

Ref eccs_to_identity_circuits(PyObject* self, const Args& a) {
    Signature<0>{"ECCs.to_identity_circuits", {}}.parse(a);
    PythonConsole console;
    return to_py(Shared<ECCs>(self)->to_identity_circuits(console));
}

Ref eccs_dump_quartz(PyObject* self, const Args& a) {
    // filepath has no default, so the call needs it; arg<FilePath> converts the object to a path
    // before any export starts.
    static constexpr Signature<1> sig{"ECCs.dump_quartz", {"filepath"}};
    auto [pf] = sig.parse(a);
    Shared<ECCs> e(self);
    PythonConsole console;
    dump_quartz(*e, arg<FilePath>(pf, "filepath").path, console);
    return Ref::borrow(Py_None);
}

Ref eccs_dump_postcard(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"ECCs.dump_postcard", {"filepath"}};
    auto [pf] = sig.parse(a);
    Shared<ECCs> e(self);
    PythonConsole console;
    dump_postcard(*e, arg<FilePath>(pf, "filepath").path, console);
    return Ref::borrow(Py_None);
}

// Registered as a static method, so the first parameter is unused and the loaded collection is the
// result.
Ref eccs_load_postcard(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"ECCs.from_postcard", {"filepath"}};
    auto [pf] = sig.parse(a);
    PythonConsole console;
    return to_py(eccs_from_postcard(arg<FilePath>(pf, "filepath").path, console));
}

// --- sequence protocol, bytes, optimiser export ---------------------------------

// eccs[i] (negative from the end) is a copy of one class; eccs[a:b:c] a new
// collection of the chosen classes with the same qubit count.
Ref eccs_subscript(PyObject* self, PyObject* key) {
    Shared<ECCs> e(self);
    const Py_ssize_t n = Py_ssize_t(e->eccs.size());
    // For a slice, PySlice_AdjustIndices clamps start and stop to the length and returns how many
    // classes are picked: with 5 classes, [-2:] gives start 3, stop 5, step 1, count 2 (classes 3
    // and 4); with 3 classes, [::-1] gives start 2, step -1, count 3 (classes 2, 1, 0).
    if (PySlice_Check(key)) {
        Py_ssize_t start, stop, step;
        // PySlice_Unpack fails with ValueError for a zero step, and ensure stops the call before
        // any class is copied.
        ensure(PySlice_Unpack(key, &start, &stop, &step) == 0);
        const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        ECCs out;
        // The new collection takes the source's qubit count and copies each chosen class in slice
        // order; an empty slice gives an empty collection with that count.
        out.nqubits = e->nqubits;
        for (Py_ssize_t k = 0, i = start; k < count; ++k, i += step) out.eccs.append_class(e->eccs, size_t(i));
        return to_py(std::move(out));
    }
    // Non-integers raise TypeError here; integers too large for Py_ssize_t raise IndexError, the
    // exception passed in. Since -1 is also a valid index, only a pending error marks failure.
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            // The generic TypeError is cleared and replaced by one naming the key's type; any
            // other error, such as the IndexError for a huge integer, stays set and propagates
            // unchanged.
            PyErr_Clear();
            raise(PyExc_TypeError, "ECCs indices must be integers or slices, not " + type_name(key));
        }
        throw PyErrorSet{};
    }
    // Negative indices count from the end: with 4 classes, -1 becomes 3, while -5 becomes -1 and
    // is out of range.
    if (i < 0) i += n;
    if (i < 0 || i >= n) raise(PyExc_IndexError, "ECCs index out of range");
    return wrap(e->eccs[size_t(i)]);
}

// Iteration goes through the sequence protocol.
Ref eccs_item(PyObject* self, Py_ssize_t i) {
    // Reached through the sequence protocol with indices counting up from 0; the IndexError at i
    // equal to the length is what ends iteration, so it must stay an IndexError.
    Shared<ECCs> e(self);
    if (i < 0 || size_t(i) >= e->eccs.size()) raise(PyExc_IndexError, "ECCs index out of range");
    return wrap(e->eccs[size_t(i)]);
}

// CPython calls this slot directly, so it must not throw: on success the new reference is released
// to the caller; on failure the C++ exception becomes a Python error and the result is NULL.
PyObject* eccs_subscript_entry(PyObject* self, PyObject* key) noexcept {
    try {
        return eccs_subscript(self, key).release();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

// The same conversion as eccs_subscript_entry, for the sq_item slot.
PyObject* eccs_item_entry(PyObject* self, Py_ssize_t i) noexcept {
    try {
        return eccs_item(self, i).release();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

// The returned iterator asks eccs_item_entry for 0, 1, 2, ... and stops at the first IndexError.
PyObject* eccs_iter(PyObject* self) noexcept { return PySeqIter_New(self); }

Ref eccs_to_bytes(PyObject* self, const Args& a) {
    Signature<0>{"ECCs.to_bytes", {}}.parse(a);
    // PyBytes_FromStringAndSize copies the serialised data, so the local string may be destroyed
    // when the function returns.
    const std::string data = postcard_bytes(*Shared<ECCs>(self));
    return Ref::check(PyBytes_FromStringAndSize(data.data(), Py_ssize_t(data.size())));
}

Ref eccs_from_bytes(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"ECCs.from_bytes", {"data"}};
    auto [pd] = sig.parse(a);
    Py_buffer view;
    // PyBUF_SIMPLE accepts any object exposing a contiguous byte buffer, such as bytes, bytearray
    // or memoryview; on failure Python's error is replaced by a TypeError naming the argument's
    // type.
    if (PyObject_GetBuffer(pd, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        raise(PyExc_TypeError, "argument 'data': expected a bytes-like object, got '" + type_name(pd) + "'");
    }
    // Releases the buffer when the scope ends, also when parsing throws; the string_view below
    // points into the buffer and is valid only while the buffer is held.
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    return to_py(from_postcard_bytes<ECCs>(std::string_view(static_cast<const char*>(view.buf), size_t(view.len))));
}

Ref eccs_dump_quartz_for_optimiser(PyObject* self, const Args& a) {
    // Only filepath is required; swaps and orderings count as False when absent.
    static constexpr Signature<3> sig{"ECCs.dump_quartz_for_optimiser", {"filepath", "swaps", "orderings"}, 1};
    auto [pf, ps, po] = sig.parse(a);
    OptimiserOptions options;
    const int swaps = ps ? PyObject_IsTrue(ps) : 0;
    const int orderings = po ? PyObject_IsTrue(po) : 0;
    // PyObject_IsTrue returns -1 when a truth test raises; the call stops here before the options
    // are set or the file is touched.
    ensure(swaps >= 0 && orderings >= 0);
    options.swaps = swaps != 0;
    options.orderings = orderings != 0;
    Shared<ECCs> e(self);
    const std::string path = arg<FilePath>(pf, "filepath").path;
    PythonConsole console;
    // The result holds one (class index, reason) pair for each class that lost circuits.
    return to_py(dump_quartz_for_optimiser(*e, path, options, console));
}

Ref eccs_str(PyObject* self) { return to_py(Shared<ECCs>(self)->display()); }
bool eccs_eq(PyObject* a, PyObject* b) { return *Shared<ECCs>(a) == *Shared<ECCs>(b); }

// from_postcard and from_bytes are kStatic, so they are called on the class and build a new
// collection; the other methods work on an existing one.
PyMethodDef eccs_methods[] = {
    {"check", method_ptr<eccs_check>(), kMethod,
     "check($self)\n--\n\nReturns classes that fail randomized equivalence checks (on a random state, "
     "with the free angles at random values)."},
    {"verify", method_ptr<eccs_verify>(), kMethod,
     "verify($self, return_methods=False)\n--\n\nReturns (class index, entry index) of every entry whose operator differs "
     "from its class's first entry up to global phase; empty when every class holds.\n\n"
     "Classes whose gates all have exact forms (the built-in gates, user gates whose matrices round "
     "exactly unitary matrices over Z[e^(i*pi/4), 1/2], and gates with free angles, whose entries are "
     "polynomials in e^(i*t_k/2)) are decided in exact arithmetic, for every value of the angles; others on "
     "dense unitaries with tolerance 2**-40, at a few fixed values of the angles. With `return_methods=True`, returns (pairs, methods) where methods[i] is "
     "\"exact\" or \"numeric\" for class i."},
    {"to_list", method_ptr<eccs_to_list>(), kMethod, "to_list($self)\n--\n\nReturns all classes as a Python list."},
    {"filter_single", method_ptr<eccs_filter_single>(), kMethod,
     "filter_single($self)\n--\n\nRemoves classes with only one circuit."},
    {"without_renamings", method_ptr<eccs_without_renamings>(), kMethod,
     "without_renamings($self)\n--\n\nKeeps one class of each family of classes that differ only by a renaming of "
     "the angle variables.\n\n"
     "A class is another one renamed when renaming the variables t0..t7 by a permutation (in every gate of every "
     "circuit) gives the other's circuits, as a set, up to the order of instructions on disjoint qubits and the "
     "qubit frame the class is stored in.  Of each such family the class that comes first is kept (the least in "
     "class order, for classes made by `simplify`); the kept classes stay in their order.  A collection with fewer than two variables comes back unchanged."},
    {"to_identity_circuits", method_ptr<eccs_to_identity_circuits>(), kMethod,
     "to_identity_circuits($self)\n--\n\nConverts classes into canonical identities plus witness circuit pairs."},
    {"dump_quartz", method_ptr<eccs_dump_quartz>(), kMethod,
     "dump_quartz($self, filepath)\n--\n\nExports ECCs to Quartz JSON format."},
    {"dump_postcard", method_ptr<eccs_dump_postcard>(), kMethod,
     "dump_postcard($self, filepath)\n--\n\nSaves ECCs as postcard."},
    {"from_postcard", method_ptr<eccs_load_postcard>(), kStatic,
     "from_postcard(filepath)\n--\n\nLoads ECCs from a postcard file."},
    {"to_bytes", method_ptr<eccs_to_bytes>(), kMethod,
     "to_bytes($self)\n--\n\nThe binary dump as bytes: exactly what `dump_postcard` writes."},
    {"from_bytes", method_ptr<eccs_from_bytes>(), kStatic,
     "from_bytes(data)\n--\n\nReads a collection from the bytes of a binary dump (as `from_postcard` reads a file).\n\n"
     "Gates are stored by display name: user gates must exist in this process first."},
    {"dump_quartz_for_optimiser", method_ptr<eccs_dump_quartz_for_optimiser>(), kMethod,
     "dump_quartz_for_optimiser($self, filepath, swaps=False, orderings=False)\n--\n\n"
     "Exports ECCs as Quartz JSON that today's Quartz optimiser loads and derives sound rules from.\n\n"
     "Unlike `dump_quartz` (whose layout stays as it is), every circuit of a class declares the\n"
     "class's largest qubit count, and angles go through the parameter table of element 0 as\n"
     "pi-expressions: [d, ..., [\"pi\", [\"Pk\"], [\"Pj\"]], [\"add\", [\"Pk\"], [\"Pi\", \"Pj\"]],\n"
     "[\"neg\", [\"Pk\"], [\"Pj\"]]] (k*pi/d as a sum of (k-1)*pi/d and pi/d), a gate naming its angle\n"
     "as an input \"Pk\" after its qubits.  Phase gates diag(1, e^{i theta}) of fixed angles (t1/2,\n"
     "tdg1/2, rz(pi/3), user rz/p gates) are written as p with theta; user rx/ry gates as rx/ry with\n"
     "half their angle, since the optimiser's rx, ry and rz take half the angle ours do.\n"
     "Gates with free angles (rz(t0+t1), rx(-t2), ...) use free parameters: \"\" entries P0 .. P(m-1)\n"
     "for t0 .. t(m-1) first, then [\"add\", [\"Pk\"], [\"Pi\", \"Pj\"]] and [\"neg\", [\"Pk\"], [\"Pi\"]] for their\n"
     "expressions, and one value per free parameter in the second array; they are written as the\n"
     "optimiser's rz, rx, ry, which take half our angle, so each identity holds as written.\n\n"
     "By default only the entries of a class that share a permutation are written together (one\n"
     "key per such group), so no swap gate is added; with `swaps=True` each class is written once\n"
     "per permutation, the other entries followed by swap gates, as `dump_quartz` does.  With\n"
     "`orderings=True`, each class also gets the orderings of its circuits that differ only by\n"
     "exchanging adjacent commuting gates (the optimiser never exchanges them itself), each\n"
     "certified like the class.\n\n"
     "A circuit that uses i, cy, cs, csdg or another user gate, or an angle that is no rational\n"
     "multiple of pi, is left out; its class keeps its other circuits when two or more remain.  A\n"
     "class whose angles would take the table past 64 entries is left out.  The call returns\n"
     "(class index, reason) for each class that lost circuits, naming them; a class left out whole\n"
     "has a reason starting with \"left out\".  The optimiser's gate set must contain every gate name\n"
     "of the file (swap with `swaps=True`), and pi, add and neg when there are angles.  A rule with\n"
     "such an angle stays sound but does not fire on an input circuit written with plain angle values.\n\n"
     "The file is written under a temporary name and renamed over `filepath` when complete."},
    {nullptr, nullptr, 0, nullptr},
};

// A getter with no setter, so nqubits is read-only from Python.
PyGetSetDef eccs_getset[] = {
    {"nqubits", getter_entry<eccs_get_nqubits>, nullptr, "Number of qubits of every circuit in the collection.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The type object is built on the first call and kept in a function-local static; each later call
// returns the same pointer.
PyTypeObject* PyClass<ECC>::type() {
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<ECC>("builtins.ECC", "One equivalence class of circuits.",
                                 {
                                     slot(Py_tp_str, unary_entry<ecc_str>),
                                     slot(Py_tp_richcompare, eq_richcompare<PyClass<ECC>::type, ecc_eq>),
                                     {Py_tp_methods, ecc_methods},
                                 });
    return t;
}

// Both mapping and sequence slots are set: the mapping subscript serves obj[i] and slices, the
// sequence item serves iteration through eccs_iter, and both length slots share eccs_length.
PyTypeObject* PyClass<ECCs>::type() {
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<ECCs>("builtins.ECCs", "Collection of equivalence classes for a fixed number of qubits.",
                                  {
                                      slot(Py_tp_str, unary_entry<eccs_str>),
                                      slot(Py_tp_richcompare, eq_richcompare<PyClass<ECCs>::type, eccs_eq>),
                                      slot(Py_mp_length, eccs_length),
                                      slot(Py_mp_subscript, eccs_subscript_entry),
                                      slot(Py_sq_length, eccs_length),
                                      slot(Py_sq_item, eccs_item_entry),
                                      slot(Py_tp_iter, eccs_iter),
                                      {Py_tp_methods, eccs_methods},
                                      {Py_tp_getset, eccs_getset},
                                  });
    return t;
}

}  // namespace borvane::py
