/*
 * Imports the module, fetches the named function and calls it with the given objects as positional
 * arguments, returning its result.
 */
#include "py/python_call.h"

namespace borvane::py {

Ref call_package_function(const char* module, const char* function, std::initializer_list<PyObject*> args) {
    Ref mod = Ref::check(PyImport_ImportModule(module));
    Ref fn = Ref::check(PyObject_GetAttrString(mod.get(), function));
    Ref tuple = Ref::check(PyTuple_New(Py_ssize_t(args.size())));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM steals a reference, so each borrowed argument first gets a new one that the
    // tuple then owns.
    for (PyObject* a : args) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(a));
    return Ref::check(PyObject_Call(fn.get(), tuple.get(), nullptr));
}

}  // namespace borvane::py
