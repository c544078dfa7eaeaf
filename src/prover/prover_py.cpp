// Python class IdentityProver.
#include "prover/prover.h"

#include "io/postcard.h"
#include "prover/proof.h"
#include "prover/prover_file.h"
#include "py/classes.h"
#include "py/console.h"
#include "py/entry.h"
#include "py/file_path.h"

namespace borvane::py {

namespace {

// Converts each identity with to_py and adds it to a new Python set. Equal identities collapse
// into one element, and ensure stops the loop at the first add that fails.
Ref set_to_py(const IdentitySet& s) {
    Ref out = Ref::check(PySet_New(nullptr));
    for (const IdentityCirc& id : s) {
        Ref item = to_py(id);
        ensure(PySet_Add(out.get(), item.get()) == 0);
    }
    return out;
}

// The three arguments shared by the search wrappers, in the order Python passes them: the
// identity, then additional_size, then count_limit.
struct SearchArgs {
    IdentityCirc identity;
    size_t additional_size;
    size_t count_limit;
};

// Each caller passes its own qualified name, so this signature is built on every call instead of
// being held static as in the other wrappers.
SearchArgs search_args(const Args& a, const char* qualname) {
    Signature<3> sig{qualname, {"identity", "additional_size", "count_limit"}};
    auto [pi, pa, pl] = sig.parse(a);
    return SearchArgs{arg<IdentityCirc>(pi, "identity"), arg<size_t>(pa, "additional_size"),
                      arg<size_t>(pl, "count_limit")};
}

// A static method, so the first parameter is unused. The console lets the build poll for
// interrupts and show progress while it works through the ECCs.
Ref prover_build_from_eccs(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"IdentityProver.build_from_eccs", {"eccs"}};
    auto [pe] = sig.parse(a);
    auto eccs = arg_ref<ECCs>(pe, "eccs");
    PythonConsole console;
    // Moved into the new object: a prover can be large.
    return wrap(IdentityProver::build(eccs->eccs, console));
}

// The arguments are parsed before the prover is taken, so a bad argument fails without touching
// self. The prover is held through Exclusive rather than Shared because adding can append to the
// assumptions.
Ref prover_add_identity(PyObject* self, const Args& a) {
    SearchArgs s = search_args(a, "IdentityProver.add_identity");
    Exclusive<IdentityProver> p(self);
    PythonConsole console;
    return to_py(p->add_identity(s.identity, s.additional_size, s.count_limit, console));
}

// Returns a tuple of (visited, assumed). PyTuple_Pack adds its own references to both items, so v
// and b can be released when they go out of scope.
Ref prover_add_identity_search(PyObject* self, const Args& a) {
    SearchArgs s = search_args(a, "IdentityProver.add_identity_search");
    Exclusive<IdentityProver> p(self);
    PythonConsole console;
    auto [visited, assumed] = p->add_identity_search(s.identity, s.additional_size, s.count_limit, console);
    Ref v = set_to_py(visited);
    Ref b = to_py(assumed);
    return Ref::check(PyTuple_Pack(2, v.get(), b.get()));
}

// Runs the visited-tracking search and keeps only its first element, so the visited set is built
// and then dropped.
Ref prover_prove_identity(PyObject* self, const Args& a) {
    SearchArgs s = search_args(a, "IdentityProver.prove_identity");
    Shared<IdentityProver> p(self);
    PythonConsole console;
    return to_py(p->prove_identity_with_visited(s.identity, s.additional_size, s.count_limit, console).first);
}

// Returns the result first and the visited set second. This is the reverse of add_identity_search,
// which puts its visited set first.
Ref prover_prove_identity_with_visited(PyObject* self, const Args& a) {
    SearchArgs s = search_args(a, "IdentityProver.prove_identity_with_visited");
    Shared<IdentityProver> p(self);
    PythonConsole console;
    auto [r, visited] = p->prove_identity_with_visited(s.identity, s.additional_size, s.count_limit, console);
    Ref first = to_py(r);
    Ref v = set_to_py(visited);
    return Ref::check(PyTuple_Pack(2, first.get(), v.get()));
}

// The same three search arguments are passed through to the free function export_proof, with the
// prover read under Shared access.
Ref prover_export_proof(PyObject* self, const Args& a) {
    SearchArgs s = search_args(a, "IdentityProver.export_proof");
    Shared<IdentityProver> p(self);
    PythonConsole console;
    return to_py(export_proof(*p, s.identity, s.additional_size, s.count_limit, console));
}

// Takes no limits and no console because it follows the recorded justifications instead of
// searching.
Ref prover_justified_proof(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"IdentityProver.justified_proof", {"identity"}};
    auto [pi] = sig.parse(a);
    auto id = arg<IdentityCirc>(pi, "identity");
    Shared<IdentityProver> p(self);
    return to_py(p->justified_proof(id));
}

// Takes no count_limit and no console; only additional_size bounds the round.
Ref prover_par_apply_rules(PyObject* self, const Args& a) {
    static constexpr Signature<2> sig{"IdentityProver.par_apply_rules", {"identity", "additional_size"}};
    auto [pi, pa] = sig.parse(a);
    auto id = arg<IdentityCirc>(pi, "identity");
    auto add = arg<size_t>(pa, "additional_size");
    Shared<IdentityProver> p(self);
    return to_py(p->par_apply_rules(id, add));
}

// Signature<0> rejects any argument. The temporary Shared lives until the end of the full
// expression, so the prover stays held while its assumptions are converted.
Ref prover_get_assumed(PyObject* self, const Args& a) {
    Signature<0>{"IdentityProver.get_assumed", {}}.parse(a);
    return to_py(Shared<IdentityProver>(self)->assume);
}

// The console is polled during the write, so an interrupt raises in Python. Returns a new
// reference to None.
Ref prover_dump_postcard(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"IdentityProver.dump_postcard", {"filepath"}};
    auto [pf] = sig.parse(a);
    auto path = arg<FilePath>(pf, "filepath").path;
    Shared<IdentityProver> p(self);
    PythonConsole console;
    dump_prover(*p, path, console);
    return Ref::borrow(Py_None);
}

// Loading runs the checks in decode: each assumption must certify as an identity, and the
// justification count must match the proved count. A file that fails either check raises instead
// of returning a prover.
Ref prover_from_postcard_py(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"IdentityProver.from_postcard", {"filepath"}};
    auto [pf] = sig.parse(a);
    PythonConsole console;
    return wrap(prover_from_postcard(arg<FilePath>(pf, "filepath").path, console));
}

// Each docstring starts with "name($self, ...)\n--\n\n", which CPython reads as the text
// signature. The all-null entry ends the table.
PyMethodDef prover_methods[] = {
    {"add_identity", method_ptr<prover_add_identity>(), kMethod,
     "add_identity($self, identity, additional_size, count_limit)\n--\n\n"
     "Inserts one identity into the prover, deriving it when possible.\n\n"
     "Returns `true` when this identity must be kept as an assumption."},
    {"add_identity_search", method_ptr<prover_add_identity_search>(), kMethod,
     "add_identity_search($self, identity, additional_size, count_limit)\n--\n\n"
     "Internal bounded search used by `add_identity`.\n\n"
     "Returns `(visited, assumed)`, where `assumed` is true when the identity could not be derived "
     "within `count_limit` and was appended to the assumptions."},
    {"prove_identity", method_ptr<prover_prove_identity>(), kMethod,
     "prove_identity($self, identity, additional_size, count_limit)\n--\n\n"
     "Attempts to prove one identity.\n\n"
     "Returns None when it follows from the assumptions, or the identity that the search could not "
     "derive within its limits."},
    {"prove_identity_with_visited", method_ptr<prover_prove_identity_with_visited>(), kMethod,
     "prove_identity_with_visited($self, identity, additional_size, count_limit)\n--\n\n"
     "Same as `prove_identity`, but also returns the set of visited identities."},
    {"build_from_eccs", method_ptr<prover_build_from_eccs>(), kStatic,
     "build_from_eccs(eccs)\n--\n\nPython entrypoint: builds a prover from generated ECCs."},
    {"get_assumed", method_ptr<prover_get_assumed>(), kMethod,
     "get_assumed($self)\n--\n\nReturns current assumptions as a cloned list (Python helper)."},
    {"dump_postcard", method_ptr<prover_dump_postcard>(), kMethod,
     "dump_postcard($self, filepath)\n--\n\nStores a prover as postcard serialization."},
    {"from_postcard", method_ptr<prover_from_postcard_py>(), kStatic,
     "from_postcard(filepath)\n--\n\nLoads a prover from postcard serialization."},
    {"export_proof", method_ptr<prover_export_proof>(), kMethod,
     "export_proof($self, identity, additional_size, count_limit)\n--\n\n"
     "Exports a proof DAG when `identity` is derivable under the given limits."},
    {"justified_proof", method_ptr<prover_justified_proof>(), kMethod,
     "justified_proof($self, identity)\n--\n\n"
     "Returns the proof of a proved identity without a search, by following the justifications "
     "recorded while the prover grew: every identity it proves is recorded with the identity and the rule "
     "it follows from, and every assumption as an assumption.\n\n"
     "Returns None when the identity is not proved, or when the prover was read from a file that holds no "
     "justifications (use `export_proof` then)."},
    {"par_apply_rules", method_ptr<prover_par_apply_rules>(), kMethod,
     "par_apply_rules($self, identity, additional_size)\n--\n\n"
     "Applies one round of parallel rule rewriting bounded by `additional_size`."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Creates the class on the first call and caches it in t, so every later call returns the same
// type object.
PyTypeObject* PyClass<IdentityProver>::type() {
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<IdentityProver>(
            "builtins.IdentityProver",
            "Rule-based prover for circuit identities.\n\n"
            "The prover is built from ECCs, extracts assumed rules, and can then:\n"
            "- check whether a target identity is derivable,\n"
            "- produce visited states for diagnostics,\n"
            "- export explicit proof traces.",
            {
                {Py_tp_methods, prover_methods},
            });
    return t;
}

}  // namespace borvane::py
