// _staging_file and _place_files: the command line's writes, as sets.
#include "io/atomic_file_py.h"

#include "io/atomic_file.h"
#include "py/console.h"
#include "py/convert.h"
#include "py/entry.h"
#include "py/file_path.h"

namespace borvane::py {

namespace {

// Takes a single argument, `target`, converts it through FilePath and returns the path that
// create_staging_file makes for it, converted back to Python.
Ref staging_file(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"_staging_file", {"target"}};
    auto [pt] = sig.parse(a);
    return to_py(create_staging_file(arg<FilePath>(pt, "target").path));
}

Ref place(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"_place_files", {"files"}};
    auto [pf] = sig.parse(a);
    std::vector<std::pair<std::string, std::string>> files;
    // Each (staging file, target) tuple is moved into a pair, the form that place_files takes.
    for (auto& [staged, target] : arg<std::vector<std::tuple<std::string, std::string>>>(pf, "files"))
        files.emplace_back(std::move(staged), std::move(target));
    // A PythonConsole rather than the default console, so that placing the files can be
    // interrupted from Python.
    PythonConsole console;
    place_files(files, console);
    // Returns None once place_files has returned without throwing.
    return Ref::borrow(Py_None);
}

// The all-null last entry ends the table, as the null-terminated contract of file_functions
// requires.
PyMethodDef functions[] = {
    {"_staging_file", method_ptr<staging_file>(), kMethod,
     "_staging_file(target)\n--\n\n"
     "Creates an empty staging file for `target` in the folder of the file it names (links\n"
     "followed) and returns its path: write it, then hand it to _place_files."},
    {"_place_files", method_ptr<place>(), kMethod,
     "_place_files(files)\n--\n\n"
     "Puts each complete staging file at its target, for a list of (staging file, target)\n"
     "pairs, as one set: the target folders are locked meanwhile, non-regular targets (pipes,\n"
     "devices) are written in place, and the rest are renamed into place together after the\n"
     "last check for Ctrl-C.  Staging files are removed in every case."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The table is a static array, so the pointer stays valid for the whole program.
PyMethodDef* file_functions() { return functions; }

}  // namespace borvane::py
