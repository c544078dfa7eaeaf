#include "groups/permutation_py.h"

namespace borvane::py {

Ref perm_to_python(Permut32 p) {
    Ref d = Ref::check(PyDict_New());
    Ref raw = Conv<uint32_t>::to(p.raw());
    ensure(PyDict_SetItemString(d.get(), "raw", raw.get()) == 0);
    return d;
}

Permut32 perm_from_python(PyObject* o) {
    if (PyList_Check(o) || PyTuple_Check(o)) {
        // The list of its qubits, as the JSON files write it: 0 .. n-1, each once.
        const auto values = Conv<std::vector<uint8_t>>::from(o);
        uint32_t used = 0;
        for (uint8_t v : values) {
            if (values.size() > 8 || v >= values.size() || (used >> v & 1u))
                raise(PyExc_ValueError, "a permutation as a list must hold 0 .. n-1 once each, n at most 8");
            used |= 1u << v;
        }
        return Permut32::from_iter(values);
    }
    if (!PyDict_Check(o))
        raise(PyExc_TypeError, "a permutation must be a list of qubits or a dict with the key 'raw', got '" +
                                   type_name(o) + "'");
    PyObject* raw = PyDict_GetItemString(o, "raw");
    if (!raw) raise(PyExc_ValueError, "a permutation dict needs the key 'raw'");
    return Permut32::from_raw(Conv<uint32_t>::from(raw));
}

}  // namespace borvane::py
