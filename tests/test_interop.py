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

from borvane import Circ, Evaluator, Gate, Instr, RawECCs
from oracle import circuit_unitary, equal_up_to_phase

BUILTINS = [str(g) for g in Gate.builtins()]


def rotation(family, text, theta):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    matrix = {"rx": [[c, -1j * s], [-1j * s, c]], "ry": [[c, -s], [s, c]],
              "p": [[1, 0], [0, complex(math.cos(theta), math.sin(theta))]]}[family]
    return Gate(family, [text], np.array(matrix, dtype=complex))


def user_gates():
    """Gates the command line makes from rx(EXPR), ry(EXPR) and p(EXPR), and an adjoint named with a dagger."""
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
    assert "rx\u2020(0.3)" in [str(g) for g in gates]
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

