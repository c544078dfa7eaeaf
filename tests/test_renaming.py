"""Classes up to renaming of the angle variables (ECCs.without_renamings):
orbit counts against a computation of their own here, which looks for a
witness (a renaming, a qubit frame, a matching of members) instead of
comparing canonical forms; soundness of every dropped class through the
evaluator's fingerprints; collections it must leave alone; determinism."""
import contextlib
import io
import itertools
import os
import re
import subprocess
import sys
from collections import Counter

import pytest

from borvane import ECCs, Evaluator, Gate, Instr, RawECCs
from search_support import make_eccs

# --- the independent computation -------------------------------------------------


def gate_key(gate):
    """A gate as ("rz", ((var, coeff), ...)) when it has free angles, else (text,).
    Renaming works on these keys, so the check never creates a gate."""
    text = str(gate)
    if not gate.variables:
        return (text,)
    name, inner = text[:-1].split("(", 1)
    # rz and p of one angle are one gate, shown by whichever name came first.
    name = "rz" if name == "p" else name
    terms = re.findall(r"([+-]?)(?:(\d+)\*)?t(\d)", inner)
    return (name, tuple(sorted((int(v), (-1 if s == "-" else 1) * int(c or 1)) for s, c, v in terms)))


def renamed_key(key, to):
    if len(key) == 1:
        return key
    return (key[0], tuple(sorted((to[v], c) for v, c in key[1])))


def members(ecc):
    """[(instrs as ((gate key, qubits), ...), perm)] of a class."""
    return [(tuple((gate_key(i.gate), tuple(q for q in i.qargs if q != 255)) for i in c.instrs), tuple(c.perm))
            for c in ecc.entries()]


def compose(a, b):
    return tuple(a[b[i]] for i in range(len(b)))


def inverse(p):
    out = [0] * len(p)
    for i, x in enumerate(p):
        out[x] = i
    return tuple(out)


def projections(instrs, n):
    """The instructions on each qubit, in order: two orderings of a circuit that
    differ only in how instructions on disjoint qubits interleave have the
    same projections, and only those do."""
    return tuple(tuple(x for x in instrs if q in x[1]) for q in range(n))


def signature(ms):
    """Unchanged by relabelling qubits, reordering members and interleaving."""
    return tuple(sorted(tuple(sorted(tuple((g, qs.index(q)) for g, qs in instrs if q in qs)
                                     for q in {q for _, qs in instrs for q in qs}))
                        for instrs, _ in ms))


def is_storing_of(a, b, n):
    """Whether b is a stored in another frame: some input relabelling alpha of
    every member's instructions and output relabelling beta of every member's
    permutation (P -> beta P alpha^-1) turns a's members into b's, as multisets."""
    if len(a) != len(b):
        return False
    want = Counter((projections(i, n), p) for i, p in b)
    for alpha in itertools.permutations(range(n)):
        alpha_inv = inverse(alpha)
        moved = [(projections(tuple((g, tuple(alpha[q] for q in qs)) for g, qs in i), n), p) for i, p in a]
        for proj_b, p_b in want:
            if proj_b != moved[0][0]:
                continue
            beta = compose(compose(p_b, alpha), inverse(a[0][1]))
            if Counter((m, compose(compose(beta, p), alpha_inv)) for m, p in moved) == want:
                return True
    return False


def orbits(eccs):
    """The classes grouped by renaming, each group in collection order."""
    forms = [members(ecc) for ecc in eccs]
    n = eccs.nqubits
    used = sorted({v for ms in forms for instrs, _ in ms for g, _ in instrs if len(g) == 2 for v, _ in g[1]})
    by_signature = {}
    for k, ms in enumerate(forms):
        by_signature.setdefault(signature(ms), []).append(k)
    parent = list(range(len(forms)))

    def root(x):
        while parent[x] != x:
            x = parent[x]
        return x

    for perm in itertools.permutations(used):
        to = dict(zip(used, perm))
        for k, ms in enumerate(forms):
            image = [(tuple((renamed_key(g, to), qs) for g, qs in instrs), p) for instrs, p in ms]
            for j in by_signature.get(signature(image), []):
                if j != k and is_storing_of(image, forms[j], n):
                    a, b = sorted((root(k), root(j)))
                    parent[b] = a
    groups = {}
    for k in range(len(forms)):
        groups.setdefault(root(k), []).append(k)
    return list(groups.values())


# --- collections -----------------------------------------------------------------


def generate(nqubits, names, size, seed=11):
    evaluator = Evaluator(nqubits, seed)
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(evaluator, [Gate.from_name(n) for n in names], size)
    return evaluator, raw.simplify()


CASES = {
    "1 qubit, two angles": (1, ("h", "rz(t0)", "rz(t1)"), 4),
    "1 qubit, three angles in two families": (1, ("h", "rz(t0)", "rx(t1)", "rz(t2)"), 4),
    "2 qubits, t0, t1 and their sum": (2, ("h", "x", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)"), 3),
    "2 qubits, three angles": (2, ("h", "cx", "rz(t0)", "rz(t1)", "rz(t2)"), 3),
    "1 qubit, four angles and a sum": (1, ("h", "rz(t0)", "rz(t1)", "rz(t2)", "rz(t5)", "rx(t0+t2)"), 3),
}


@pytest.fixture(scope="module", params=list(CASES), ids=list(CASES))
def case(request):
    return generate(*CASES[request.param])


def test_keeps_the_first_class_of_each_orbit(case):
    _, eccs = case
    groups = orbits(eccs)
    kept = eccs.without_renamings()
    assert len(kept) == len(groups) < len(eccs)
    # simplify sorts classes in class order, so each orbit's least is its first.
    assert list(kept) == [eccs[g[0]] for g in sorted(groups)]
    assert kept.nqubits == eccs.nqubits


def test_every_dropped_class_is_a_renamed_kept_class(case):
    # Through the fingerprints: a dropped class's first circuit, renamed, lands
    # on the key of the class its orbit keeps.
    evaluator, eccs = case

    def key(circuit):
        return evaluator.evaluate(circuit)[0].hash_value()

    have = {gate_key(i.gate) for ecc in eccs for c in ecc.circuits() for i in c}
    for group in orbits(eccs):
        target = key(eccs[group[0]].circuits()[0])
        variables = sorted({v for k in group for c in eccs[k].circuits() for i in c for v in i.gate.variables})
        for k in group[1:]:
            circuit = eccs[k].circuits()[0]
            images = set()
            for perm in itertools.permutations(variables):
                to = dict(zip(variables, perm))
                by_index = {int(a[1:]): int(b[1:]) for a, b in to.items()}
                if any(renamed_key(gate_key(i.gate), by_index) not in have for i in circuit):
                    continue  # an image with a gate the collection lacks is no class of it

                def rename(g):
                    if not g.variables:
                        return g
                    return Gate.from_name(re.sub(r"t\d", lambda m: to[m.group(0)], str(g)))

                images.add(key([Instr(rename(i.gate), list(i.qargs)) for i in circuit]))
            assert target in images, eccs[k].entries()


def test_a_class_stored_in_another_frame_and_interleaving_is_an_image(tmp_path):
    # The second class is the first with t0 and t1 exchanged, its qubits
    # relabelled (0 <-> 1, so also its permutations, on either side), its
    # members in the other order and rz(t1)(1) moved past h(0).
    first = [([("rz(t0)", (0,)), ("h", (0,)), ("rz(t1)", (1,)), ("cx", (0, 1))], (0, 1)),
             ([("cx", (0, 1)), ("rz(t1)", (1,)), ("rz(t0)", (0,)), ("x", (0,))], (1, 0))]
    image = [([("cx", (1, 0)), ("rz(t0)", (0,)), ("rz(t1)", (1,)), ("x", (1,))], (1, 0)),
             ([("rz(t0)", (0,)), ("rz(t1)", (1,)), ("h", (1,)), ("cx", (1, 0))], (0, 1))]
    # Not images: t0 and t1 swapped on one member only; a wrong relative permutation.
    half = [first[0], ([("cx", (0, 1)), ("rz(t0)", (1,)), ("rz(t1)", (0,)), ("x", (0,))], (1, 0))]
    twisted = [first[0], (first[1][0], (0, 1))]
    eccs = make_eccs(tmp_path, [first, image, half, twisted], 2)
    assert len(orbits(eccs)) == 3
    assert list(eccs.without_renamings()) == [eccs[0], eccs[2], eccs[3]]


@pytest.mark.parametrize("names", [("h", "t", "cx"), ("h", "cx", "rz(t0)", "t"), ("h", "rz(t3)", "rx(-t3)")])
def test_leaves_collections_with_fewer_than_two_variables_alone(names):
    _, eccs = generate(2, names, 3)
    kept = eccs.without_renamings()
    assert kept == eccs and kept.to_bytes() == eccs.to_bytes()


def test_same_result_on_one_thread_and_many():
    script = (
        "import contextlib, hashlib, io\n"
        "from borvane import Evaluator, Gate, RawECCs\n"
        "gates = [Gate.from_name(n) for n in ('h', 'x', 'cx', 'rz(t0)', 'rz(t1)', 'rz(t0+t1)')]\n"
        "with contextlib.redirect_stdout(io.StringIO()):\n"
        "    raw, _ = RawECCs.generate(Evaluator(3, 5), gates, 4)\n"
        "eccs = raw.simplify()\n"
        "print(len(eccs), hashlib.sha256(eccs.without_renamings().to_bytes()).hexdigest())\n"
    )
    runs = []
    for threads in ("1", "4"):
        env = dict(os.environ, BORVANE_NUM_THREADS=threads)
        proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stderr
        runs.append(proc.stdout)
    assert runs[0] == runs[1]
