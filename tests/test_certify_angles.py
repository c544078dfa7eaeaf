"""Certified results for gates with free angles: ECCs.verify and
IdentityCirc.verify decide equality for every value of the angles, and the
randomized checks (ECCs.check, IdentityCirc.check) take the angles at random
values.

Ground truth comes from dense unitaries at random angles, with the angle
gates' matrices written here from their definitions (rz and p: diag(1,
e^(iθ)); rx, ry: rotations by θ/2), not taken from the package."""
import contextlib
import io
import re

import numpy as np
import pytest

from borvane import Circ, Evaluator, Gate, IdentityCirc, IdentityProver, Instr, RawECCs
from borvane import _testing as T
from oracle import gate_on_qubits, permutation_operator
from search_support import entries, make_eccs, parse_instrs

_ANGLE = re.compile(r"^(rz|p|rx|ry)\((.*)\)$")
_TERM = re.compile(r"([+-]?)(?:(\d+)\*)?t(\d)")


def angle_value(expr, values):
    return sum((-1 if s == "-" else 1) * int(c or 1) * values[int(k)] for s, c, k in _TERM.findall(expr))


def matrix_at(name, values):
    """A gate's matrix with the angles at `values` (fixed gates: their matrix)."""
    m = _ANGLE.match(name)
    if not m or "t" not in m.group(2):
        return np.asarray(Gate.from_name(name).matrix)
    th = angle_value(m.group(2), values)
    c, s = np.cos(th / 2), np.sin(th / 2)
    return {"rz": np.diag([1, np.exp(1j * th)]), "p": np.diag([1, np.exp(1j * th)]),
            "rx": np.array([[c, -1j * s], [-1j * s, c]]), "ry": np.array([[c, -s], [s, c]])}[m.group(1)]


def dense(instrs, perm, n, values):
    u = np.eye(1 << n, dtype=complex)
    for name, qubits in instrs:
        u = gate_on_qubits(matrix_at(name, values), list(qubits), n) @ u
    return permutation_operator(perm, n) @ u


def equal_up_to_phase(a, b):
    k = np.unravel_index(np.argmax(np.abs(a)), a.shape)
    phase = b[k] / a[k]
    return abs(abs(phase) - 1) < 1e-9 and np.max(np.abs(b - phase * a)) < 1e-9


def failing_at_random_angles(classes, n, draws=3, seed=0):
    """The (class, entry) pairs that differ from their class's first entry at
    one of a few random values of the angles."""
    rng = np.random.default_rng(seed)
    points = [rng.uniform(0, 2 * np.pi, 8) for _ in range(draws)]
    out = []
    for c, cls in enumerate(classes):
        for k in range(1, len(cls)):
            if any(not equal_up_to_phase(dense(*cls[0], n, v), dense(*cls[k], n, v)) for v in points):
                out.append((c, k))
    return out


def generate(nqubits, names, size, seed=None):
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(nqubits, seed), [Gate.from_name(g) for g in names], size)
    return raw.simplify()


def unchecked(circ):
    """The circuit as an IdentityCirc, without any check."""
    instrs = [(str(i.gate), (list(i.qargs) + [255, 255])[:2]) for i in circ.instrs]
    raw = sum(e << (3 * k) for k, e in enumerate(circ.perm)) | len(circ.perm) << 24
    return IdentityCirc.from_python({"instrs": instrs, "perm": {"raw": raw}})


def circ_of(instrs, perm):
    return Circ([Instr(Gate.from_name(g), list(q)) for g, q in instrs], perm)


# --- the polynomial forms of gates ----------------------------------------------------------

@pytest.mark.parametrize("name", ["rz(t0)", "p(2*t1-t3)", "rx(t0+t1)", "ry(-t2)", "rx(16*t7)", "ry(t4-3*t5)",
                                  "h", "t", "cx", "rz(pi/5)"])
def test_polynomial_forms_match_the_matrices_at_random_angles(name):
    """Entry (Σ c·ζ^p·Π w_k^e_k) / 2^shift with w_k = e^(iθ_k/2)."""
    order, shift, terms = T.laurent_gate_form(name)
    rng = np.random.default_rng(1)
    for _ in range(3):
        v = rng.uniform(-7, 7, 8)
        w = np.exp(0.5j * v)
        form = np.array([sum(c * np.exp(2j * np.pi * p / order) * np.prod(w ** np.array(e)) for c, p, e in entry)
                         for entry in terms]) / 2.0 ** shift
        assert np.max(np.abs(form - matrix_at(name, v).ravel(order="F"))) < 1e-12


# --- classes ------------------------------------------------------------------------------

ANGLE_SETS = {
    "1q rz rx": (1, ("h", "rz(t0)", "rx(t1)"), 4),
    "1q ry and t": (1, ("t", "ry(t0)", "ry(t1)", "ry(t0+t1)"), 5),
    "1q ry x s": (1, ("x", "s", "ry(t0)", "ry(t1)"), 4),
    "2q rz(t0+t1) cx": (2, ("h", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)"), 3),
    "2q rx ry cx": (2, ("cx", "rx(t0)", "ry(2*t1)"), 3),
    "3q phase sums": (3, ("h", "x", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)"), 4),
}


@pytest.mark.parametrize("name", sorted(ANGLE_SETS))
def test_generated_classes_with_angles_verify_exactly(name, tmp_path):
    n, names, size = ANGLE_SETS[name]
    eccs = generate(n, names, size)
    classes = entries(eccs, tmp_path)
    assert sum(len(c) > 1 for c in classes) > 5
    failing, methods = eccs.verify(return_methods=True)
    assert failing == [] and set(methods) == {"exact"}
    assert failing_at_random_angles([c for c in classes if len(c) > 1][:200], n) == []
    assert eccs.check() == []
    identities = [i for i, _, _ in eccs.to_identity_circuits()]
    assert identities and all(i.verify() and i.check() for i in identities[:300])


I0, I1, I01 = (0,), (1,), (0, 1)
CRAFTED = [
    # (entries, qubits, equal for every angle)
    ([([("rz(t0)", I0), ("rz(t1)", I0)], I0), ([("rz(t0+t1)", I0)], I0)], 1, True),
    ([([("rz(t0)", I0), ("rz(t1)", I0)], I0), ([("rz(t0-t1)", I0)], I0)], 1, False),
    ([([("rz(t0)", I0)], I0), ([("p(t0)", I0), ("p(t0)", I0), ("rz(-t0)", I0)], I0)], 1, True),
    ([([("rx(t0)", I0), ("rx(t1)", I0)], I0), ([("rx(t0+t1)", I0)], I0)], 1, True),
    ([([("ry(t0)", I0), ("ry(t1)", I0)], I0), ([("ry(t1+t0)", I0)], I0)], 1, True),
    ([([("ry(t0)", I0), ("rx(t1)", I0)], I0), ([("rx(t1)", I0), ("ry(t0)", I0)], I0)], 1, False),
    ([([("h", I0), ("rz(t0)", I0), ("h", I0)], I0), ([("rx(t0)", I0)], I0)], 1, True),   # a phase e^(iθ/2)
    ([([("h", I0), ("rz(t0)", I0), ("h", I0)], I0), ([("rx(-t0)", I0)], I0)], 1, False),
    ([([("rx(2*t0)", I0)], I0), ([("rx(t0)", I0), ("rx(t0)", I0)], I0)], 1, True),
    ([([("x", I0), ("rz(t0)", I0), ("x", I0)], I0), ([("rz(-t0)", I0)], I0)], 1, True),
    ([([("x", I0), ("ry(t0)", I0), ("x", I0)], I0), ([("ry(-t0)", I0)], I0)], 1, True),
    ([([("rz(t0)", I0)], I0), ([("rz(pi/3)", I0)], I0)], 1, False),
    ([([("rz(t0)", I0)], I0), ([], I0)], 1, False),
    ([([("cx", I01), ("rz(t0)", I1), ("cx", I01)], I01), ([("cx", (1, 0)), ("rz(t0)", I0), ("cx", (1, 0))], I01)],
     2, True),
    ([([("cx", I01), ("rz(t0)", I1), ("cx", I01)], I01), ([("cx", (1, 0)), ("rz(t0)", I0), ("cx", (1, 0))], (1, 0))],
     2, False),
    ([([("cx", I01), ("rz(t0)", I1), ("cx", I01)], I01), ([("rz(t0)", I1)], I01)], 2, False),
    ([([("rz(t0)", I0), ("cx", I01)], I01), ([("cx", I01), ("rz(t0)", I0)], I01)], 2, True),
    ([([("rx(t0)", I1), ("cx", I01)], I01), ([("cx", I01), ("rx(t0)", I1)], I01)], 2, True),
    ([([("ry(t0)", I1), ("cx", I01)], I01), ([("cx", I01), ("ry(t0)", I1)], I01)], 2, False),
    ([([("rz(t0)", I0), ("rz(t1)", I1)], (1, 0)), ([("swap", I01), ("rz(t0)", I1), ("rz(t1)", I0)], I01)], 2, True),
    ([([("rz(t0)", I0), ("rz(t1)", I1)], (1, 0)), ([("swap", I01), ("rz(t1)", I1), ("rz(t0)", I0)], I01)], 2, False),
]


@pytest.mark.parametrize("case", range(len(CRAFTED)))
def test_crafted_classes_are_decided_exactly(case, tmp_path):
    cls, n, equal = CRAFTED[case]
    assert failing_at_random_angles([cls], n) == ([] if equal else [(0, 1)])
    assert make_eccs(tmp_path, [cls], n).verify(return_methods=True) == ([] if equal else [(0, 1)], ["exact"])
    # The same as an identity: the first entry's inverse, then the second.
    assert unchecked(circ_of(*cls[0]).inverse() + circ_of(*cls[1])).verify() is equal


def test_a_class_merged_at_the_drawn_angles_is_refused(tmp_path):
    """A fixed gate equal to rz(t0) at the evaluator's value of t0 has the same
    fingerprint, so the search files the two together; they differ at every
    other value, and verify refuses the class."""
    seed = 7
    v0 = T.evaluator_angle_values(1, seed)[0]
    fixed = Gate(f"rzdrawn{seed}", [], Gate.from_name("rz(t0)").matrix_at([v0]))
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(1, seed), [Gate.from_name("rz(t0)"), fixed], 1)
    eccs = raw.simplify()
    classes = entries(eccs, tmp_path)
    # rz(t0) with the fixed gate, and rz(-t0) with its adjoint.
    merged = [c for c, cls in enumerate(classes) if len(cls) > 1]
    assert len(merged) == 2, classes
    for c in merged:
        assert sorted(kind_of(g, fixed) for i, _ in classes[c] for g, _ in i) == ["fixed", "free"], classes
    failing, methods = eccs.verify(return_methods=True)
    assert {c for c, _ in failing} == set(merged)
    assert failing == failing_at_random_angles(classes, 1)
    # The fixed gate has no exact form, so these classes are decided at sample angles.
    assert all(methods[c] == "numeric" for c in merged)
    # The randomized check draws angles of its own and sees the difference too.
    assert len(eccs.check()) == len(merged)


def test_a_class_merged_at_chosen_angles_is_refused_exactly(tmp_path):
    """With t0 = t1 in the evaluator, rz(t0) and rz(t1) share fingerprints and
    the search files circuits together that differ for other angles; the
    exact decision refuses exactly those entries."""
    def classes_at(values):
        form, n = T.generate_at_values(1, ["h", "rz(t0)", "rz(t1)"], 3, 5, values)
        return [[([(g, tuple(q for q in (q0, q1) if q != 255)) for g, q0, q1 in instrs], tuple(perm))
                 for instrs, perm in cls] for cls in form]

    merged = classes_at([1.0] * 8)
    failing, methods = make_eccs(tmp_path, merged, 1).verify(return_methods=True)
    assert failing and failing == failing_at_random_angles(merged, 1)
    assert set(methods) == {"exact"}
    apart = classes_at([1.0, 2.5] + [0.0] * 6)
    assert make_eccs(tmp_path, apart, 1, "apart.postcard").verify() == []


def kind_of(name, fixed):
    return "free" if "t0" in name else "fixed" if name.startswith(str(fixed)) else name


@pytest.mark.parametrize("cls, equal", [
    # 4 × 32 = 128 powers of w_0: beyond the packed exponents, decided at sample angles.
    ([([("rz(16*t0)", I0)] * 4, I0), ([("rz(16*t0)", I0)] * 3 + [("rz(8*t0)", I0)] * 2, I0)], True),
    ([([("rz(16*t0)", I0)] * 4, I0), ([("rz(16*t0)", I0)] * 3, I0)], False),
    ([([("rx(16*t0)", I0)] * 8, I0), ([("rx(16*t0)", I0)] * 7 + [("rx(8*t0)", I0)] * 2, I0)], True),
])
def test_exponents_out_of_range_fall_back_to_sample_angles(cls, equal, tmp_path):
    expected = [] if equal else [(0, 1)]
    assert failing_at_random_angles([cls], 1) == expected
    assert make_eccs(tmp_path, [cls], 1).verify(return_methods=True) == (expected, ["numeric"])


def test_angles_beside_gates_without_exact_forms_are_decided_numerically(tmp_path):
    phase = Gate("phase", ["0.3"], np.diag([1, np.exp(0.3j)]))
    sx = Gate("sx", [], np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2)
    classes = [
        [([(str(phase), I0), ("rz(t0)", I0)], I0), ([("rz(t0)", I0), (str(phase), I0)], I0)],
        [([(str(phase), I0), ("rx(t0)", I0)], I0), ([("rx(t0)", I0), (str(phase), I0)], I0)],
        [([(str(sx), I0), ("rx(t0)", I0)], I0), ([("rx(t0)", I0), (str(sx), I0)], I0)],   # sx commutes with rx
        [([(str(sx), I0), ("rz(t0)", I0)], I0), ([("rz(t0)", I0), (str(sx), I0)], I0)],
    ]
    truth = failing_at_random_angles(classes, 1)
    assert truth == [(1, 1), (3, 1)]
    assert make_eccs(tmp_path, classes, 1).verify(return_methods=True) == (truth, ["numeric", "numeric", "exact",
                                                                                    "exact"])
    for c, cls in enumerate(classes):
        assert unchecked(circ_of(*cls[0]).inverse() + circ_of(*cls[1])).verify() is ((c, 1) not in truth)


# --- identities ---------------------------------------------------------------------------

@pytest.mark.parametrize("text, perm, expected", [
    ("rz(t0)(0) rz(t1)(0) rz(-t0-t1)(0)", (0,), True),
    ("rz(t0)(0) rz(t1)(0) rz(-t0+t1)(0)", (0,), False),
    ("rx(t0)(0) h(0) rz(-t0)(0) h(0)", (0,), True),
    ("ry(t0)(0) ry(t0)(0) ry(-2*t0)(0)", (0,), True),
    ("ry(t0)(0) s(0) ry(-t0)(0) sdg(0)", (0,), False),
    ("cx(0,1) rz(t0)(1) cx(0,1) rz(-t0)(1)", (0, 1), False),
    ("rz(t0)(0) rz(t1)(1) swap(0,1) rz(-t0)(1) rz(-t1)(0)", (1, 0), True),
    # Beyond the packed exponents: decided at sample angles.
    ("rz(16*t0)(0) " * 4 + "rz(-16*t0)(0) " * 4, (0,), True),
    ("rz(16*t0)(0) " * 4 + "rz(-16*t0)(0) " * 3, (0,), False),
])
def test_identities_with_angles_are_decided_exactly(text, perm, expected):
    assert unchecked(Circ(parse_instrs(text), perm)).verify() is expected


def test_proofs_over_angle_identities_verify():
    eccs = generate(2, ("h", "cx", "rz(t0)", "rz(t1)"), 3, seed=3)
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        prover = IdentityProver.build_from_eccs(eccs)
        proofs = [prover.export_proof(i, 3, 5_000_000) for i, _, _ in eccs.to_identity_circuits()]
    assert proofs and all(p is not None and p.verify(prover.get_assumed()) == [] for p in proofs)
