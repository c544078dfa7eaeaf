"""The optimiser-ready Quartz export: one qubit count per class, angles through
the parameter table as pi-expressions, and classes the optimiser cannot read
left out and reported."""
import json
import math

import numpy as np
import pytest

from borvane import ECCs, Evaluator, Gate, RawECCs
from search_support import encode

PI = math.pi


def made(classes, nqubits):
    return ECCs.from_bytes(encode(classes, nqubits))


def export(tmp_path, eccs):
    path = tmp_path / "opt.json"
    skipped = eccs.dump_quartz_for_optimiser(path)
    return json.loads(path.read_text()), skipped


def phase_gate(name, text, theta):
    return Gate(name, [text], np.diag([1, np.exp(1j * theta)]))


def table_values(params):
    """The values of the parameter table of element 0, checking its shape."""
    (n, *entries), (m, *rest) = params
    assert n == len(entries) and m == len(rest) == 0
    values = []
    for k, e in enumerate(entries):
        if isinstance(e, int):
            assert all(isinstance(x, int) for x in values), "whole numbers come first"
            values.append(e)
            continue
        op, (out,), (arg,) = e
        assert out == f"P{k}" and int(arg[1:]) < k
        j = int(arg[1:])
        values.append(PI / values[j] if op == "pi" else -values[j])
    return values


def test_uniform_qubit_counts_and_parameter_table(tmp_path):
    # The layout's own example: rz(pi/3) rz(-pi/3) is the empty circuit.
    eccs = made([[([], (0,)), ([("rz(pi/3)", (0,)), ("rz(-pi/3)", (0,))], (0,))],
                 [([("h", (0,)), ("h", (0,))], (0, 1)), ([("cx", (0, 1)), ("cx", (0, 1))], (0, 1))]], 2)
    doc, skipped = export(tmp_path, eccs)
    assert skipped == []
    params, members = doc
    assert params == [[3, 3, ["pi", ["P1"], ["P0"]], ["neg", ["P2"], ["P1"]]], [0]]
    assert members["0_0"] == [[[1, 0], []],
                              [[1, 2], [["rz", ["Q0"], ["Q0", "P1"]], ["rz", ["Q0"], ["Q0", "P2"]]]]]
    # Every header of a class names the class's largest qubit count.
    assert [c[0] for c in members["1_0"]] == [[2, 2], [2, 2]]


@pytest.mark.parametrize("name, angle", [("t1/2", PI / 8), ("tdg1/2", -PI / 8), ("rz(pi/5)", PI / 5),
                                         ("rz(-pi/16)", -PI / 16)])
def test_builtin_phase_gates_become_rz_with_their_angle(tmp_path, name, angle):
    eccs = made([[([(name, (0,))], (0,)), ([(name, (0,)), ("h", (0,)), ("h", (0,))], (0,))]], 1)
    (params, members), skipped = export(tmp_path, eccs)
    values = table_values(params)
    gates = [g for circuit in members["0_0"] for g in circuit[1]]
    assert {g[0] for g in gates} == {"rz", "h"}
    for g in gates:
        if g[0] == "rz":
            assert math.isclose(values[int(g[2][1][1:])], angle, rel_tol=1e-15)


# Gates made here may already be in the process's table under another name
# (a matrix that is already there returns that gate), so they go by the name
# the table gives them.
UNREADABLE = {
    "cy": (lambda: Gate.from_name("cy"), "has no name in the optimiser's gate set"),
    "i": (lambda: Gate.from_name("i"), "has no name in the optimiser's gate set"),
    "user": (lambda: Gate("user-g", [], np.diag([1, np.exp(0.7j)])), "has no name in the optimiser's gate set"),
    "rz(0.1234)": (lambda: phase_gate("rz", "0.1234", 0.1234), "not pi/d or -pi/d"),
    "rz(2pi/3)": (lambda: phase_gate("rz", "2*pi/3", 2 * PI / 3), "not pi/d or -pi/d"),
}


@pytest.mark.parametrize("kind", sorted(UNREADABLE))
def test_unreadable_classes_are_left_out_and_reported(tmp_path, kind):
    make, reason = UNREADABLE[kind]
    gate = make()
    qubits = tuple(range(gate.nqargs))
    # Classes are written as they are, without a semantic check.
    ok = [([("h", (0,)), ("h", (0,))], (0, 1)), ([], (0, 1))]
    bad = [([("x", (0,))], (0, 1)), ([("x", (0,)), (str(gate), qubits)], (0, 1))]
    doc, skipped = export(tmp_path, made([ok, bad, ok], 2))
    assert skipped == [(1, skipped[0][1])]
    assert skipped[0][1].startswith(f"gate '{gate}'") and reason in skipped[0][1]
    assert sorted(doc[1]) == ["0_0", "2_0"]


def test_user_rotations_and_their_adjoints(tmp_path):
    def rx(theta, text):
        c, s = math.cos(theta / 2), math.sin(theta / 2)
        return Gate("rx", [text], np.array([[c, -1j * s], [-1j * s, c]]))

    p, p_neg = phase_gate("p", "pi/7", PI / 7), phase_gate("p", "-pi/7", -PI / 7)
    r, r_neg = rx(PI / 7, "pi/7"), rx(-PI / 7, "-pi/7")
    # adjoint() names a new adjoint with a dagger ("rz†(pi/41)"); it maps to -pi/41.
    z = phase_gate("rz", "pi/41", PI / 41)
    dagger = z.adjoint()
    classes = [[([(str(a), (0,)), (str(b), (0,))], (0,)), ([], (0,))] for a, b in ((p, p_neg), (r, r_neg), (z, dagger))]
    (params, members), skipped = export(tmp_path, made(classes, 1))
    assert skipped == []
    values = table_values(params)
    written = {k: [(g[0], values[int(g[2][-1][1:])]) for g in v[0][1]] for k, v in members.items()}
    expect = {"0_0": [("rz", PI / 7), ("rz", -PI / 7)], "1_0": [("rx", PI / 7), ("rx", -PI / 7)],
              "2_0": [("rz", PI / 41), ("rz", -PI / 41)]}
    assert written.keys() == expect.keys()
    for k in expect:
        assert [n for n, _ in written[k]] == [n for n, _ in expect[k]]
        assert np.allclose([v for _, v in written[k]], [v for _, v in expect[k]], rtol=1e-15, atol=0)


def test_parameter_table_holds_at_most_64_entries(tmp_path):
    # Each angle pi/d with its negation takes three entries: d, pi/d, -pi/d.
    classes = []
    for d in range(17, 55):  # angles no built-in gate has
        # (Names as the table has them: another test may have made -pi/41 first, as rz†(pi/41).)
        a, b = phase_gate("rz", f"pi/{d}", PI / d), phase_gate("rz", f"-pi/{d}", -PI / d)
        classes.append([([(str(a), (0,)), (str(b), (0,))], (0,)), ([], (0,))])
    (params, members), skipped = export(tmp_path, made(classes, 1))
    assert params[0][0] <= 64 and len(members) == 21 and len(skipped) == len(classes) - 21
    assert all("64 entries" in reason for _, reason in skipped)


def test_generated_collection_keeps_the_plain_layout_otherwise(tmp_path):
    """Apart from the headers, the export writes the same members and gates as dump_quartz."""
    raw, _ = RawECCs.generate(Evaluator(2, seed=3), [Gate.from_name(n) for n in ("h", "s", "cx")], 3)
    eccs = raw.simplify()
    eccs.dump_quartz(tmp_path / "plain.json")
    plain = json.loads((tmp_path / "plain.json").read_text())[1]
    (params, members), skipped = export(tmp_path, eccs)
    assert params == [[0], [0]] and skipped == []
    assert members.keys() == plain.keys()
    for key, circuits in members.items():
        assert len({c[0][0] for c in circuits}) == 1
        assert circuits[0][0][0] == max(c[0][0] for c in plain[key])
        assert [c[1] for c in circuits] == [c[1] for c in plain[key]]


def test_failed_write_keeps_the_target(tmp_path):
    eccs = made([[([], (0,)), ([("h", (0,)), ("h", (0,))], (0,))]], 1)
    with pytest.raises(OSError, match="^Failed to create file: "):
        eccs.dump_quartz_for_optimiser(tmp_path / "missing" / "x.json")
    target = tmp_path / "x.json"
    target.write_text("old")
    eccs.dump_quartz_for_optimiser(target)
    assert json.loads(target.read_text())[1]["0_0"]
    assert [p.name for p in tmp_path.iterdir()] == ["x.json"]
