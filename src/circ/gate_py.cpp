// Python class Gate: a handle into the gate table.
#include "circ/gate.h"

#include <algorithm>
#include <cmath>

#include "circ/param/evaluate.h"
#include "py/classes.h"
#include "py/convert.h"
#include "py/entry.h"
#include "py/numpy_bridge.h"
#include "circ/instruction.h"
#include "circ/instr.h"
#include "utils/siphash.h"

namespace borvane::py {

namespace {

// The handle is a plain 16-bit value, so each method below copies it out of the Python object and
// works on the copy.
Gate16 self_gate(PyObject* self) { return *Shared<Gate16>(self); }

// Gate16::create does all the checks. When the matrix's fingerprint is already in the table, the
// existing handle comes back with its own name and params, and the name and params given here are
// discarded. So two Gate objects built from one matrix compare equal.
Ref gate_new(PyTypeObject* type, const Args& a) {
    static constexpr Signature<3> sig{"Gate.__new__", {"name", "params", "matrix"}};
    auto [name, params, matrix] = sig.parse(a);
    auto n = arg<std::string>(name, "name");
    auto p = arg<std::vector<std::string>>(params, "params");
    auto m = arg<ComplexMatrix>(matrix, "matrix");
    return wrap_as(type, Gate16::create(std::move(n), std::move(p), std::move(m)));
}

// Gives None when the text is neither a stored display name nor a name with free angles. A text
// that names a variable but is malformed raises ValueError from parse_angle_expr.
Ref gate_from_name(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"Gate.from_name", {"name"}};
    auto [name] = sig.parse(a);
    return to_py(Gate16::from_name(arg<std::string>(name, "name")));
}

// The table inserts the built-in entries first, at handles 0 .. kBuiltinCount-1, so counting up
// from 0 lists exactly those in table order.
Ref gate_builtins(PyObject*, const Args& a) {
    static constexpr Signature<0> sig{"Gate.builtins", {}};
    sig.parse(a);
    std::vector<Gate16> out;
    for (uint16_t i = 0; i < gates::kBuiltinCount; ++i) out.push_back(Gate16(i));
    return to_py(out);
}

// The first call for a gate may add a new entry to the table. Later calls return the handle linked
// in the entry.
Ref gate_adjoint(PyObject* self, const Args& a) {
    static constexpr Signature<0> sig{"Gate.adjoint", {}};
    sig.parse(a);
    return to_py(self_gate(self).adjoint());
}

Ref gate_get_name(PyObject* self) { return to_py(self_gate(self).name()); }
Ref gate_get_params(PyObject* self) { return to_py(self_gate(self).params()); }
// matrix_copy raises ValueError for a gate with free angles, so this getter fails for a symbolic
// gate; use matrix_at instead.
Ref gate_get_matrix(PyObject* self) { return to_py(self_gate(self).matrix_copy()); }
Ref gate_get_nqargs(PyObject* self) { return to_py(self_gate(self).nqargs()); }

// The names of the variables a gate uses, in order ("t0", "t3").
std::vector<std::string> variable_names(uint8_t mask) {
    std::vector<std::string> out;
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (mask >> k & 1) out.push_back("t" + std::to_string(k));
    return out;
}

Ref gate_get_variables(PyObject* self) { return to_py(variable_names(self_gate(self).var_mask())); }

// values: a mapping from variable names to numbers, or a sequence whose item
// k is the value of t_k.  Every variable the gate uses needs a value.
Ref gate_matrix_at(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"Gate.matrix_at", {"values"}};
    auto [values] = sig.parse(a);
    const Gate16 g = self_gate(self);
    VarValues v{};
    // Bit k records that t_k received a value. Values left unset stay 0.0 in v.
    uint8_t given = 0;
    if (PyDict_Check(values)) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(values, &pos, &key, &value)) {
            auto name = arg<std::string>(key, "values");
            // Only names of exactly two characters pass, so "t10" and "x0" are rejected, and so is
            // "t8".
            const bool ok = name.size() == 2 && name[0] == 't' && name[1] >= '0' && name[1] < char('0' + kMaxVars);
            if (!ok) raise(PyExc_ValueError, "Gate.matrix_at: '" + name + "' is not a variable t0 .. t7");
            const unsigned k = unsigned(name[1] - '0');
            v[k] = arg<double>(value, "values");
            given |= uint8_t(1u << k);
        }
    } else {
        // A shorter sequence covers only its first items: [0.3, 1.2] sets t0 and t1, given becomes
        // 0b11, and t2 .. t7 stay at 0.0.
        auto seq = arg<std::vector<double>>(values, "values");
        if (seq.size() > kMaxVars) raise(PyExc_ValueError, "Gate.matrix_at: at most 8 values, for t0 .. t7");
        for (size_t k = 0; k < seq.size(); ++k) {
            v[k] = seq[k];
            given |= uint8_t(1u << k);
        }
    }
    // Only the variables the gate uses must have values. Extra values, even for variables the gate
    // does not use, are accepted and have no effect.
    for (unsigned k = 0; k < kMaxVars; ++k)
        if ((g.var_mask() >> k & 1) && !(given >> k & 1))
            raise(PyExc_ValueError, "Gate.matrix_at: no value for t" + std::to_string(k) + ", which " + g.display() +
                                        " uses");
    // All eight slots are checked, including unused ones. Unset slots hold 0.0 and always pass.
    for (double x : v)
        if (!std::isfinite(x)) raise(PyExc_ValueError, "Gate.matrix_at: values must be finite numbers");
    // A fixed gate returns its stored matrix and ignores v entirely.
    return to_py(g.matrix_at(v));
}

// Each param text is evaluated on its own, and the first text that fails raises that text's error.
Ref gate_get_params_f(PyObject* self) {
    if (self_gate(self).is_symbolic())
        raise(PyExc_ValueError, "Gate '" + self_gate(self).display() +
                                    "' has free angles, so its parameters have no numeric value");
    std::vector<double> values;
    for (const std::string& text : self_gate(self).params()) {
        param::Numeric v = param::evaluate_with_pi(text);
        if (auto* err = std::get_if<param::NumericError>(&v)) raise(PyExc_ValueError, err->text());
        values.push_back(std::get<double>(v));
    }
    return to_py(values);
}

Ref gate_str(PyObject* self) { return to_py(self_gate(self).display()); }

// Only the handle is hashed, which keeps hashing consistent with equality: equal matrices share a
// handle, and gate_eq compares handles.
uint64_t gate_hash(PyObject* self) {
    SipHasher13 h;
    h.write_u16(self_gate(self).raw());
    return h.finish();
}

bool gate_eq(PyObject* a, PyObject* b) { return self_gate(a) == self_gate(b); }

// Converts `o` as T; on any failure clears the error and returns nothing.
template <class T>
std::optional<T> try_convert(PyObject* o) {
    try {
        return Conv<T>::from(o);
    } catch (const PyErrorSet&) {
        PyErr_Clear();
    } catch (const PyRaise&) {
    }
    return std::nullopt;
}

// gate(*args): integers give a compact Instr, Argument objects an Instruction.
Ref gate_call(PyObject* self, const Args& a) {
    if (a.kwdict) raise(PyExc_TypeError, "Gate.__call__() takes no keyword arguments");
    Gate16 gate = self_gate(self);
    // The vectorcall arguments are packed into a tuple so that the sequence converters can read
    // them as one object. Each item gets a new reference, and the tuple owns it.
    Ref args = Ref::check(PyTuple_New(a.nargs));
    for (Py_ssize_t i = 0; i < a.nargs; ++i) PyTuple_SET_ITEM(args.get(), i, Py_NewRef(a.args[i]));
    // Integers are tried first. A tuple of Argument objects fails this conversion and falls
    // through to the next branch.
    if (auto qubits = try_convert<std::vector<uint8_t>>(args.get())) {
        // 255 is the empty-slot marker, not a qubit.
        if (qubits->size() != gate.nqargs() ||
            std::find(qubits->begin(), qubits->end(), QArgs16::kEmpty) != qubits->end())
            throw InternalError("Number of arguments not match for gate " + gate.display());
        // Unlike the Instr constructor, the qubits are not tested for distinctness.
        return to_py(Instr32::unchecked(gate, QArgs16::pack(*qubits)));
    }
    // The first nqargs arguments are the qubit arguments and the rest are classical. For cx with
    // three arguments, qargs takes two and cargs takes one.
    if (auto arguments = try_convert<std::vector<Argument>>(args.get())) {
        size_t nq = gate.nqargs();
        if (arguments->size() < nq)
            throw InternalError("Too few arguments for gate " + gate.display() + ": expected at least " +
                                std::to_string(nq) + ", got " + std::to_string(arguments->size()));
        Instruction ins;
        ins.gate = gate;
        ins.qargs.assign(arguments->begin(), arguments->begin() + long(nq));
        ins.cargs.assign(arguments->begin() + long(nq), arguments->end());
        return to_py(std::move(ins));
    }
    // Reached only when both conversions failed, which covers mixed tuples of integers and
    // Argument objects.
    raise(PyExc_TypeError, "argument 'args': expected qubit indices (int) or Argument objects");
}

PyMethodDef gate_methods[] = {
    {"from_name", method_ptr<gate_from_name>(), kStatic,
     "from_name(name)\n--\n\nLooks up a gate by display name.  A name with free angles, such as\n"
     "\"rz(t0+t1)\", defines its gate and creates it on first use: the families rz and p\n"
     "(diag(1, e^{i t})), rx and ry take integer combinations of the variables t0 .. t7.\n"
     "Other names that are not in the table give None."},
    {"matrix_at", method_ptr<gate_matrix_at>(), kMethod,
     "matrix_at($self, values)\n--\n\nThe matrix at given values of the free angles: a dict such as\n"
     "{\"t0\": 0.3}, or a sequence whose item k is the value of t_k.  A gate without free\n"
     "angles returns its own matrix."},
    {"builtins", method_ptr<gate_builtins>(), kStatic,
     "builtins()\n--\n\nThe built-in gates, in table order (the same in every process)."},
    {"adjoint", method_ptr<gate_adjoint>(), kMethod,
     "adjoint($self)\n--\n\nReturns the adjoint (inverse) gate."},
    // Listed as a method too (METH_COEXIST) so that __call__ carries its own
    // documentation; the tp_call slot serves the actual calls.
    {"__call__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_entry<gate_call>)),
     METH_VARARGS | METH_KEYWORDS | METH_COEXIST,
     "__call__($self, /, *args)\n--\n\nBinds arguments and returns either compact `Instr` (integer qargs)\n"
     "or high-level `Instruction` (register-style args)."},
    {nullptr, nullptr, 0, nullptr},
};

// Every attribute is read-only: each setter is null. A Gate's data cannot change through Python
// once the entry is in the table.
PyGetSetDef gate_getset[] = {
    {"name", getter_entry<gate_get_name>, nullptr, "Gate name.", nullptr},
    {"params", getter_entry<gate_get_params>, nullptr, "Symbolic parameter list.", nullptr},
    {"matrix", getter_entry<gate_get_matrix>, nullptr, "Dense unitary matrix.", nullptr},
    {"variables", getter_entry<gate_get_variables>, nullptr,
     "The free angle variables the gate uses, in order (an empty list for a fixed gate).", nullptr},
    {"nqargs", getter_entry<gate_get_nqargs>, nullptr, "Number of qubit arguments required by this gate.",
     nullptr},
    {"params_f", getter_entry<gate_get_params_f>, nullptr,
     "Numeric parameters evaluated with support for `pi` expressions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The type object is built on the first call and kept in the static for all later calls.
PyTypeObject* PyClass<Gate16>::type() {
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<Gate16>(
            "builtins.Gate",
            "Gate(name, params, matrix)\n--\n\n"
            "Parameterized quantum gate definition used by both search and Python APIs.",
            {
                slot(Py_tp_new, ctor_entry<gate_new>),
                slot(Py_tp_str, unary_entry<gate_str>),
                slot(Py_tp_call, call_entry<gate_call>),
                slot(Py_tp_hash, hash_entry<gate_hash>),
                slot(Py_tp_richcompare, eq_richcompare<PyClass<Gate16>::type, gate_eq>),
                {Py_tp_methods, gate_methods},
                {Py_tp_getset, gate_getset},
            });
    return t;
}

}  // namespace borvane::py
