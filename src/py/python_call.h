// Calls a function of the Python package from a method of a native class.
// Some members (OpenQASM text, Qiskit circuits) are written in Python, where
// text handling and the optional Qiskit import belong; their native methods
// forward to `borvane.<module>.<function>`, as NumPy's ndarray methods forward
// to numpy._core._methods.
#pragma once

#include <initializer_list>

#include "py/py.h"

namespace borvane::py {

// module.function(*args); a Python error passes through unchanged.
Ref call_package_function(const char* module, const char* function, std::initializer_list<PyObject*> args);

}  // namespace borvane::py
