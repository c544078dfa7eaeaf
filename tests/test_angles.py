"""Gates with free angles: their texts, and the search over them against a
brute force that knows nothing of fingerprints.

The brute force enumerates every circuit in which each variable occurs at
most once, takes its operator at a few independent random values of the
variables, and groups the circuits up to a phase per draw and a relabelling
of input and output qubits common to all draws."""
import contextlib
import hashlib
import io
import itertools
import re

import numpy as np
import pytest

from borvane import Evaluator, Gate, RawECCs
from oracle import gate_on_qubits
from search_support import basis_relabellings, phase_key

# --- gate texts ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, shown, variables, adjoint",
    [
        ("rz(t0)", "rz(t0)", ["t0"], "rz(-t0)"),
        ("rz(t1+t0)", "rz(t0+t1)", ["t0", "t1"], "rz(-t0-t1)"),
        ("rx( - t2 + 2*t0 )", "rx(2*t0-t2)", ["t0", "t2"], "rx(-2*t0+t2)"),
        ("ry(t7*3)", "ry(3*t7)", ["t7"], "ry(-3*t7)"),
        ("rz(t0+t0)", "rz(2*t0)", ["t0"], "rz(-2*t0)"),
    ],
)
def test_angle_texts_are_canonical(text, shown, variables, adjoint):
    g = Gate.from_name(text)
    assert str(g) == shown and g.variables == variables
    assert g == Gate.from_name(shown)
    assert str(g.adjoint()) == adjoint and g.adjoint().adjoint() == g
    assert g.nqargs == 1


@pytest.mark.parametrize(
    "text, message",
    [
        ("rz(t8)", "only the variables t0 .. t7"),
        ("rz(t0-t0)", "zero"),
        ("rz(t0+)", "expected a variable"),
        ("rz(t0*t1)", "expected a number"),
        ("rz(17*t0)", "larger than 16"),
        ("rz(t0+pi)", "expected"),
    ],
)
def test_bad_angle_texts_are_refused(text, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        Gate.from_name(text)


def test_names_without_variables_keep_their_lookup():
    assert Gate.from_name("rz(pi/7)") is None
    assert Gate.from_name("u3(t0)") is None
    assert Gate.from_name("rz(pi/3)") is not None


def test_phase_and_rz_of_one_angle_are_one_gate():
    assert Gate.from_name("p(t5+t6)") == Gate.from_name("rz(t5+t6)")


def test_a_gate_with_free_angles_has_no_fixed_matrix():
    g = Gate.from_name("rx(t0-t1)")
    for read in (lambda: g.matrix, lambda: g.params_f):
        with pytest.raises(ValueError, match="free angles"):
            read()
    m = g.matrix_at({"t0": 0.9, "t1": 0.2})
    assert np.allclose(m, family_matrix("rx", 0.7))
    assert np.allclose(g.matrix_at([0.9, 0.2]), m)
    with pytest.raises(ValueError, match="no value for t1"):
        g.matrix_at({"t0": 1.0})


# --- the brute force -----------------------------------------------------------------


def family_matrix(family, theta):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    if family == "rx":
        return np.array([[c, -1j * s], [-1j * s, c]])
    if family == "ry":
        return np.array([[c, -s], [s, c]])
    return np.diag([1, np.exp(1j * theta)])


def read_angle(text):
    """ "2*t0-t3" -> {0: 2, 3: -1}, read independently of the library."""
    coeff = {}
    for sign, count, var in re.findall(r"([+-]?)(?:(\d+)\*)?t(\d)", text.replace(" ", "")):
        coeff[int(var)] = coeff.get(int(var), 0) + (-1 if sign == "-" else 1) * int(count or 1)
    return coeff


def gate_operator(name, values):
    m = re.fullmatch(r"(rz|p|rx|ry)\((.*)\)", name)
    if not m:
        return np.asarray(Gate.from_name(name).matrix)
    angle = sum(c * values[k] for k, c in read_angle(m.group(2)).items())
    return family_matrix(m.group(1), angle)


def placements(names, n):
    """(text, qubits, variables used) of every placement of the gates and their adjoints."""
    gates = [Gate.from_name(x) for x in names]
    gates += [g.adjoint() for g in gates if g.adjoint() not in gates]
    out = []
    for g in dict.fromkeys(gates):
        used = frozenset(g.variables)
        qubit_sets = [(q,) for q in range(n)] if g.nqargs == 1 else itertools.permutations(range(n), 2)
        out += [(str(g), qs, used) for qs in qubit_sets]
    return out


def operator_classes(names, n, max_size, draws=3, seed=11):
    """The classes of the circuits of at most max_size instructions that use
    each variable at most once: a key per class, and the variables its
    circuits use."""
    rng = np.random.default_rng(seed)
    values = [rng.uniform(0, 2 * np.pi, 8) for _ in range(draws)]
    instrs = [(name, qs, used, [gate_on_qubits(gate_operator(name, v), list(qs), n) for v in values])
              for name, qs, used in placements(names, n)]
    relabel = basis_relabellings(n)

    def key(ops):
        return min(tuple(phase_key(u[np.ix_(q, p)]) for u in ops) for q in relabel for p in relabel)

    eye = np.eye(1 << n, dtype=complex)
    level = {(frozenset(), tuple(phase_key(eye) for _ in values)): [eye] * draws}
    classes = {key(level[next(iter(level))]): frozenset()}
    for _ in range(max_size):
        nxt = {}
        for (used, _), ops in level.items():
            for _, _, gate_used, gate_ops in instrs:
                if used & gate_used:
                    continue
                new = [g @ u for g, u in zip(gate_ops, ops)]
                nxt.setdefault((used | gate_used, tuple(phase_key(u) for u in new)), new)
        for (used, _), ops in nxt.items():
            k = key(ops)
            assert classes.setdefault(k, used) == used, "equal operators that use different variables"
        level = nxt
    return classes, key, values


def class_key_of(circuit, n, key, values):
    ops = []
    for v in values:
        u = np.eye(1 << n, dtype=complex)
        for ins in circuit:
            u = gate_on_qubits(gate_operator(str(ins.gate), v), list(ins.qargs), n) @ u
        ops.append(u)
    return key(ops)


@pytest.mark.parametrize(
    "n, names, max_size",
    [
        (1, ("rz(t0)", "rz(t1)", "rz(t0+t1)"), 3),
        (1, ("h", "rz(t0)", "rx(t1)"), 3),
        (1, ("h", "rz(t0)", "rz(t1)", "rz(t2)", "rz(t0+t1+t2)"), 3),
        (2, ("h", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)"), 3),
        (2, ("ry(t0)", "rz(t1-t0)", "cz"), 3),
        (3, ("h", "x", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)"), 2),
    ],
)
def test_search_finds_every_class_once(n, names, max_size):
    expected, key, values = operator_classes(names, n, max_size)
    raw, _ = RawECCs.generate(Evaluator(n, seed=3), [Gate.from_name(x) for x in names], max_size)
    eccs = raw.simplify()
    found = []
    for ecc in eccs.to_list():
        circuits = ecc.circuits()
        k = class_key_of(circuits[0], n, key, values)
        # Sound: every member has the representative's operator at every draw.
        assert all(class_key_of(c, n, key, values) == k for c in circuits[1:]), str(ecc)
        # No circuit uses a variable twice.
        for c in circuits:
            used = [v for ins in c for v in ins.gate.variables]
            assert len(used) == len(set(used)), str(ecc)
        found.append(k)
    assert len(found) == len(set(found)) == len(expected)
    assert set(found) == set(expected)


@pytest.mark.parametrize(
    "n, names, size, digest",
    [
        (3, ("h", "x", "s", "t", "cx"), 4, "1b613f6066522cc8"),
        (2, ("h", "rz(pi/3)", "cz"), 4, "f3919d2e2872000d"),
        (1, ("h", "t"), 6, "22086a5e930c0941"),
    ],
)
def test_seeded_runs_without_free_angles_are_unchanged(tmp_path, n, names, size, digest):
    """The angles are drawn after the states, from a generator of their own:
    counters, progress lines and both class files of a seeded run are the
    bytes they were before gates had free angles."""
    h = hashlib.sha256()
    lines = io.StringIO()
    with contextlib.redirect_stdout(lines):
        raw, counters = RawECCs.generate(Evaluator(n, 5), [Gate.from_name(g) for g in names], size)
        eccs = raw.simplify()
    h.update(repr(list(counters)).encode())
    h.update(lines.getvalue().encode())
    for dump in (eccs.dump_quartz, eccs.dump_postcard):
        dump(tmp_path / "f")
        h.update((tmp_path / "f").read_bytes())
    assert h.hexdigest()[:16] == digest
