// Fuzz target: the dictionary forms (IdentityCirc.from_python and the
// instruction and permutation forms inside it), through an embedded
// interpreter and the extension's own classes.  The input is Python literal
// text; what it evaluates to is handed to from_python, and an identity that
// loads is used as a caller would, its own dictionary form included.
//
// Refusals of any kind are expected.  A SystemError (a C++ path that left
// Python in a bad state) or a MemoryError (a claim taken at its word) is a
// finding, and so is anything the sanitizers see.
#include <Python.h>

#include <cstdio>
#include <cstdlib>

extern "C" PyObject* PyInit_borvane(void);

namespace {

const char* kHarness = R"PY(
import ast
import borvane_ext as ext

class Finding(BaseException):
    pass

def one(data):
    try:
        obj = ast.literal_eval(data.decode("utf-8", "replace"))
    except BaseException:
        return  # not a literal: nothing reaches the extension
    try:
        ident = ext.IdentityCirc.from_python(obj)
    except (SystemError, MemoryError) as e:
        raise Finding(repr(e))
    except Exception:
        return
    except BaseException as e:
        if type(e).__name__ != "InternalFailure":
            raise
        return
    form = ident.pythonize()
    if ext.IdentityCirc.from_python(form) != ident or ext.IdentityCirc.from_python(form).pythonize() != form:
        raise Finding("the dictionary form does not round-trip")
    calls = [
        str, hash, len, lambda i: i.nqubits(), lambda i: i.check(), lambda i: i.hash_value(),
        lambda i: i.inner.representative(), lambda i: i.inner.rotate_representative(),
        lambda i: i.inner.inverse(), lambda i: i.inner.remove_swaps(), lambda i: i.inner.instrs_with_swaps(),
        lambda i: [(i.qargs_forward(k), i.qargs_backward(k), i[k]) for k in range(min(len(i), 64))],
    ]
    for call in calls:
        try:
            call(ident)
        except (SystemError, MemoryError) as e:
            raise Finding(repr(e))
        except Exception:
            pass
        except BaseException as e:
            if type(e).__name__ != "InternalFailure":
                raise
)PY";

PyObject* g_one = nullptr;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "dict_forms harness: %s\n", what);
    if (Py_IsInitialized()) PyErr_Print();
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Isolated from the environment and without site-packages: the target
    // must test the extension linked into it, never an installed borvane
    // (whose InternalFailure class the binding would otherwise import).
    // No signal handlers: libFuzzer owns them.
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.install_signal_handlers = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) die("the interpreter did not start");
    PyObject* ext = PyInit_borvane();
    if (!ext) die("the extension did not initialise");
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_SetItemString(modules, "borvane_ext", ext) < 0) die("cannot register the extension");
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String(kHarness, Py_file_input, globals, globals);
    if (!r) die("the harness did not load");
    Py_DECREF(r);
    g_one = PyDict_GetItemString(globals, "one");
    if (!g_one) die("no harness function");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), Py_ssize_t(size));
    PyObject* r = PyObject_CallOneArg(g_one, bytes);
    Py_DECREF(bytes);
    if (!r) die("finding");
    Py_DECREF(r);
    return 0;
}
