// The module's private functions that write files for the command line, so
// that it writes every output through the same mechanism as the library.
#pragma once

#include "py/py.h"

namespace borvane::py {

// Null-terminated method table of the module's functions.
PyMethodDef* file_functions();

}  // namespace borvane::py
