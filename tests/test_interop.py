"""OpenQASM 2.0 and Qiskit forms of circuits, checked against dense unitaries
and against Qiskit's own reader."""
import math
import random
import re
import subprocess
import sys

import numpy as np
import pytest
from qiskit import QuantumCircuit
from qiskit.quantum_info import Operator

from borvane import Circ, Evaluator, Gate, IdentityCirc, Instr, RawECCs
from oracle import circuit_unitary, equal_up_to_phase, gate_on_qubits, permutation_operator

BUILTINS = [str(g) for g in Gate.builtins()]


def rotation(family, text, theta):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    matrix = {"rx": [[c, -1j * s], [-1j * s, c]], "ry": [[c, -s], [s, c]],
              "p": [[1, 0], [0, complex(math.cos(theta), math.sin(theta))]]}[family]
    return Gate(family, [text], np.array(matrix, dtype=complex))


def user_gates():
    """Gates the command line makes from rx(EXPR), ry(EXPR) and p(EXPR), and an adjoint named in the family's form."""
    made = [rotation("rx", "0.3", 0.3), rotation("ry", "pi/7", math.pi / 7), rotation("p", "sqrt(2)", math.sqrt(2)),
            rotation("rx", "2^-1", 0.5)]
    return made + [made[0].adjoint()]


def random_circuit(rng, n, length, gates):
    usable = [g for g in gates if g.nqargs <= n]
    instrs = []
    for _ in range(length):
        g = rng.choice(usable)
        instrs.append(Instr(g, rng.sample(range(n), g.nqargs)))
    return Circ(instrs, tuple(rng.sample(range(n), n)))


def unitary_of(c):
    return circuit_unitary(c.instrs, c.nqubits(), c.perm)


def test_round_trip_and_qiskit_agree_over_every_gate():
    gates = [Gate.from_name(name) for name in BUILTINS] + user_gates()
    assert "rx(-0.3)" in [str(g) for g in gates]
    rng = random.Random(13)
    seen = set()
    for _ in range(60):
        n = rng.randint(1, 4)
        c = random_circuit(rng, n, rng.randint(0, 8), gates)
        seen.update(str(i.gate) for i in c.instrs)
        text = c.to_qasm()
        assert Circ.from_qasm(text) == c
        u = unitary_of(c)
        # Every gate is written with exactly its matrix: no global phase at all.
        assert np.allclose(Operator(QuantumCircuit.from_qasm_str(text)).data, u, atol=1e-9), text
        assert np.allclose(Operator(c.to_qiskit()).data, u, atol=1e-9)
    assert seen == {str(g) for g in gates}


def test_trailing_permutation_is_explicit():
    h, cx = Gate.from_name("h"), Gate.from_name("cx")
    c = Circ([h(0), cx(0, 2)], (2, 0, 1))
    text = c.to_qasm()
    assert "// trailing permutation [2, 0, 1] as swaps" in text
    assert text.endswith("swap q[0],q[2];\nswap q[0],q[1];\n")
    assert Circ.from_qasm(text).perm == (2, 0, 1)
    # A reader without the convention sees swaps and gets the same operator.
    assert np.allclose(Operator(QuantumCircuit.from_qasm_str(text)).data, unitary_of(c))


def test_identity_forms():
    h, s = Gate.from_name("h"), Gate.from_name("s")
    c = Circ([h(0), s(1), Gate.from_name("cx")(0, 1)], (1, 0))
    identity = (c + c.inverse()).rotate_representative()
    text = identity.to_qasm()
    assert text.splitlines()[2] == f"// identity: {identity}"
    assert Circ.from_qasm(text) == identity.inner
    op = Operator(identity.to_qiskit()).data
    assert equal_up_to_phase(np.eye(len(op)), op)


def test_user_gate_with_a_global_phase_states_it():
    theta, phase = 0.25, 0.1
    g = Gate("rz", ["0.25"], np.exp(1j * phase) * np.diag([1, np.exp(1j * theta)]))
    c = Circ([g(0)])
    text = c.to_qasm()
    line = next(line for line in text.splitlines() if line.startswith("u1"))
    assert line.startswith("u1(0.25) q[0];") and "e^(i*0.1" in line
    assert np.allclose(np.exp(1j * phase) * Operator(QuantumCircuit.from_qasm_str(text)).data, unitary_of(c))
    assert np.allclose(Operator(c.to_qiskit()).data, unitary_of(c))


def test_gates_without_an_exact_form():
    g = Gate("qasm-less", [], np.array([[0, 1j], [1, 0]]) * np.exp(0.2j) @ np.diag([1, np.exp(0.4j)]))
    c = Circ([g(0), Gate.from_name("h")(0)])
    with pytest.raises(ValueError, match="qasm-less"):
        c.to_qasm()
    # Qiskit takes any matrix.
    assert np.allclose(Operator(c.to_qiskit()).data, unitary_of(c))
    two = Gate("two-qubit", [], np.kron(np.diag([1, 1j]), np.array([[0, 1], [1, 0]])))
    c = Circ([two(0, 1), two(2, 0)])
    assert np.allclose(Operator(c.to_qiskit()).data, unitary_of(c))


@pytest.fixture(scope="module")
def collection():
    gates = [Gate.from_name(n) for n in ("h", "x", "s", "t", "cx")]
    raw, _ = RawECCs.generate(Evaluator(3, seed=5), gates, 3)
    return raw.simplify()


def test_every_entry_of_a_class_is_its_first_in_qiskit(collection):
    checked = 0
    for ecc in collection:
        first, *rest = ecc.entries()
        reference = Operator(first.to_qiskit())
        for entry in rest:
            assert Operator(entry.to_qiskit()).equiv(reference), (str(first), str(entry))
            checked += 1
    assert checked == len(collection.to_identity_circuits()) > 100


PROGRAMS = [
    ("qreg q[1];\nh q[0];\n", 1, "must start with 'OPENQASM 2.0;'"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncreg c[2];\n', 4, "'creg' is outside"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nmeasure q[0] -> c[0];\n', 4, "measure"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nu3(0.1,0.2,0.3) q[0];\n', 4, "u3"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[2];\n', 4, "outside q[2]"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncx q[0],q[0];\n', 4, "distinct"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nqreg r[1];\n', 4, "one qreg"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nh q[0]\n', 4, "end with ';'"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncs q[0],q[1];\n', 4, "before its definition"),
    ('OPENQASM 2.0;\ngate foo a { h a; }\nqreg q[1];\n', 2, "definitions"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nu1(pi/) q[0];\n', 4, "u1(pi/)"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\n// trailing permutation [1, 0] as swaps\nh q[1];\n',
     6, "only swaps"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n// trailing permutation [0, 0] as swaps\n', 4,
     "not a permutation"),
    # Numbers and texts too large for the reader's arithmetic or its stack.
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nu1(10^400) q[0];\n', 4, "out of range"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nrx(exp(1000)) q[0];\n', 4, "not a finite number"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nu1(1e400) q[0];\n', 4, "not a finite number"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nu1(' + "-" * 5000 + "1" + ') q[0];\n', 4,
     "nested too deeply"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[' + "9" * 5000 + '];\n', 3, "at most 8 qubits"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[' + "9" * 20 + '];\n', 3, "at most 8 qubits"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[' + "9" * 5000 + '];\n', 4, "outside q[2]"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n// trailing permutation [' + "1" * 5000 + ', 0] as swaps\n',
     4, "not a permutation"),
    # Problems of the whole program name its last line.
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nh q[0];\n', 3, "a gate before the qreg"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\n', 2, "no qreg"),
    ('OPENQASM 2.0;\ngate rule(t0) q0 {\n  u1(t0) q0;\n', 3, "does not end with '}'"),
    ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n// trailing permutation [1, 0] as swaps\n', 4, "realise [0, 1]"),
]


@pytest.mark.parametrize("text, line, message", PROGRAMS)
def test_from_qasm_refuses_what_is_outside_the_subset(text, line, message):
    with pytest.raises(ValueError, match=rf"^line {line}: .*{re.escape(message)}"):
        Circ.from_qasm(text)


def test_from_qasm_checks_the_stated_permutation():
    text = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n// trailing permutation [1, 0] as swaps\n'
    with pytest.raises(ValueError, match=r"realise \[0, 1\]"):
        Circ.from_qasm(text)
    assert Circ.from_qasm(text + "swap q[0],q[1];\n").perm == (1, 0)


def rx_matrix(a):
    c, s = np.cos(a / 2), np.sin(a / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


@pytest.mark.parametrize("family, matrix", [("u1", lambda a: np.diag([1, np.exp(1j * a)])), ("rx", rx_matrix)])
@pytest.mark.parametrize("text, value", [("007", 7.0), ("0.50", 0.5), ("010*pi/7", 10 * np.pi / 7), ("3 * 00.25", 0.75)])
def test_from_qasm_angle_texts_mean_the_gate_they_name(family, matrix, text, value):
    # OpenQASM reads "007" as 7; the gate made for it must say 7 too, in its
    # parameter values and its name, so that a later u1(7) is not given a
    # name that means another angle.
    program = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n' + f"{family}({text}) q[0];\n"
    for _ in range(2):
        gate = Circ.from_qasm(program).instrs[0].gate
        assert np.allclose(gate.matrix, matrix(value))
        assert gate.params_f == [pytest.approx(value, rel=1e-15)]
        assert Gate.from_name(str(gate)) == gate
    # An angle a whole turn of both families away is the same gate.
    assert Circ.from_qasm(program.replace(f"({text})", f"({text}+4*pi)")).instrs[0].gate == gate


def test_from_qasm_refuses_an_angle_whose_gate_has_a_name_meaning_another():
    # A gate made by hand whose text means another angle than its matrix: the
    # reader may not hand it out for the matrix it has.
    Gate("rz", ["0031"], np.diag([1, np.exp(31j)]))
    with pytest.raises(ValueError, match=r"^line 4: .*rz\(0031\)"):
        Circ.from_qasm('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nu1(31) q[0];\n')


def test_from_qasm_reads_phase_gates_as_the_gate_with_that_matrix():
    text = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nu1(pi/4) q[0];\nrz(pi/8) q[0];\np(-pi/3) q[0];\n'
    assert [str(i.gate) for i in Circ.from_qasm(text).instrs] == ["t", "t1/2", "rz(-pi/3)"]
    with pytest.raises(TypeError, match="argument 'text'"):
        Circ.from_qasm(b"OPENQASM 2.0;")


def test_to_qiskit_names_the_extra_when_qiskit_is_missing():
    code = ("import sys; sys.modules['qiskit'] = None\n"
            "from borvane import Circ, Gate\n"
            "try:\n    Circ([Gate.from_name('h')(0)]).to_qiskit()\n"
            "except ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "pip install 'borvane[qiskit]'" in out



# --- free angles -----------------------------------------------------------------------

FREE = ["rz(t0)", "rz(t0+t1)", "rz(-t0)", "rx(-t2)", "ry(2*t3-t1)", "p(t5)", "rx(t1-t4+t7)"]


def unitary_at(c, values):
    """The operator of a circuit with free angles at values of its variables (item k for t_k)."""
    n = c.nqubits()
    u = np.eye(1 << n, dtype=complex)
    for ins in c.instrs:
        u = gate_on_qubits(ins.gate.matrix_at(values), list(ins.qargs), n) @ u
    return permutation_operator(c.perm, n) @ u


def used_variables(c):
    return sorted({v for ins in c.instrs for v in ins.gate.variables})


def test_free_angle_circuits_are_rules_that_qiskit_reads():
    gates = [Gate.from_name(name) for name in BUILTINS + FREE] + user_gates()
    rng = random.Random(17)
    for _ in range(40):
        n = rng.randint(1, 4)
        c = random_circuit(rng, n, rng.randint(1, 8), gates)
        c = Circ(list(c.instrs) + [Gate.from_name(rng.choice(FREE))(rng.randrange(n))], c.perm)
        variables = used_variables(c)
        text = c.to_qasm()
        # Definitions of cs and csdg, then the rule and nothing after it.
        header, rest = text.split("gate rule(", 1)
        assert re.fullmatch(r'OPENQASM 2\.0;\ninclude "qelib1\.inc";\n(gate cs(dg)? .*\n)*', header)
        assert rest.startswith(f"{','.join(variables)}) {','.join(f'q{k}' for k in range(n))} {{\n")
        assert rest.endswith("\n}\n") and "qreg" not in rest
        assert Circ.from_qasm(text) == c
        values = [rng.uniform(-2 * math.pi, 2 * math.pi) for _ in range(8)]
        u = unitary_at(c, values)
        # Qiskit's reader, calling the rule at those values.
        call = f"qreg q[{n}];\nrule({','.join(repr(values[int(v[1:])]) for v in variables)}) " \
               + ",".join(f"q[{k}]" for k in range(n)) + ";\n"
        assert equal_up_to_phase(u, Operator(QuantumCircuit.from_qasm_str(text + call)).data), text
        qc = c.to_qiskit()
        assert [p.name for p in qc.parameters] == variables
        bound = qc.assign_parameters({p: values[int(p.name[1:])] for p in qc.parameters})
        assert equal_up_to_phase(u, Operator(bound).data)


@pytest.mark.parametrize("names", [["rz(t0+t1)", "rz(-t0)"], ["rx(-t2)", "h", "ry(2*t3-t1)"], ["p(t5)", "cx"]])
def test_free_angle_round_trip(names):
    made = [Gate.from_name(name) for name in names]
    c = Circ([g(*range(g.nqargs)) for g in made], (1, 0))
    text = c.to_qasm()
    assert Circ.from_qasm(text) == c
    # The angles are written as their texts: sums and negations.
    for g in made:
        if g.variables:
            assert f"({g.params[0]}) q0;" in text
    identity = IdentityCirc.from_python({"instrs": [(str(g), (0, 255)) for g in made if g.nqargs == 1]
                                         + [(str(g.adjoint()), (0, 255)) for g in made[::-1] if g.nqargs == 1],
                                         "perm": {"raw": 1 << 24}})
    text = identity.to_qasm()
    assert text.splitlines()[2] == f"// identity: {identity}"
    assert Circ.from_qasm(text) == identity.inner


RULE = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
RULE_PROGRAMS = [
    (RULE + "gate rule(t0) q0 {\n  u1(t0+t1) q0;\n}\n", 4, "t1 is not a parameter of rule"),
    (RULE + "gate rule(t0) q0 {\n  u1(t0*t0) q0;\n}\n", 4, "not an affine expression"),
    (RULE + "gate rule(a) q0 {\n  u1(a) q0;\n}\n", 3, "distinct variables t0 .. t7"),
    (RULE + "gate rule(t0) a,b {\n  u1(t0) a;\n}\n", 3, "q0, q1, ... in order"),
    (RULE + "gate rule(t0) q0,q1 {\n  cx q0,q2;\n}\n", 4, "expected arguments among q0, q1"),
    (RULE + "gate rule(t0) q0 {\n  u1(t0) q0;\n}\nqreg q[1];\n", 6, "nothing may follow"),
    (RULE + "gate rule(t0) q0 {\n  u1(t0) q0;\n} h q0;\n", 5, "nothing may follow"),
    (RULE + "gate rule(t0) q0 {\n  qreg r[1];\n}\n", 4, "only gate statements"),
    (RULE + "qreg q[1];\ngate rule(t0) q0 {\n}\n", 4, "in place of a qreg"),
    (RULE + "qreg q[1];\nu1(t0) q[0];\n", 4, "unknown name 't0'"),
]


@pytest.mark.parametrize("text, line, message", RULE_PROGRAMS)
def test_from_qasm_refuses_rules_outside_the_form(text, line, message):
    with pytest.raises(ValueError, match=rf"^line {line}: .*{re.escape(message)}"):
        Circ.from_qasm(text)
    with pytest.raises(ValueError, match="does not end with '}'"):
        Circ.from_qasm(RULE + "gate rule(t0) q0 {\n  u1(t0) q0;\n")
