"""Certified results: ECCs.verify, IdentityCirc.verify and Proof.verify.

Ground truth comes from dense unitaries written from the conventions alone
(oracle.py, search_support.py), compared strictly: no relative tolerance, an
absolute one far below any difference that matters here.  Proofs are tampered
with only in ways that provably break them."""
import contextlib
import inspect
import io
import itertools
import platform
import random
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from borvane import Circ, ECCs, Evaluator, Gate, IdentityCirc, IdentityProver, InternalFailure, Proof, RawECCs
from borvane import _testing as T
from conftest import interruptible
from oracle import random_circuit
from search_support import entries, make_eccs, parse_instrs, unitary

H = np.asarray(Gate.from_name("h").matrix)
TM = np.asarray(Gate.from_name("t").matrix)


@pytest.fixture(scope="module")
def user_gates():
    """User gates: two that round exact Clifford+T matrices, and a phase gate
    that has no exact form."""
    return {
        "sx": Gate("sx", [], np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2),
        "ht": Gate("ht", [], H @ TM),  # a product rounded in double precision
        "phase": Gate("phase", ["0.3"], np.diag([1, np.exp(0.3j)])),
    }


def generate(nqubits, gates, size):
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(nqubits), gates, size)
    return raw.simplify()


def resolve(names, user_gates):
    return [user_gates[n] if n in user_gates else Gate.from_name(n) for n in names]


def strictly_equal(a, b):
    """Equal up to global phase with an absolute tolerance of 1e-12 per entry."""
    k = np.unravel_index(np.argmax(np.abs(a)), a.shape)
    phase = b[k] / a[k]
    return abs(abs(phase) - 1) < 1e-12 and np.max(np.abs(b - phase * a)) < 1e-12


def failing_by_dense(classes, nqubits):
    """The (class, entry) pairs whose operator differs from the first entry's."""
    out = []
    for c, cls in enumerate(classes):
        first = unitary(cls[0][0], nqubits, cls[0][1])
        out += [(c, k) for k, (instrs, perm) in enumerate(cls) if k
                and not strictly_equal(first, unitary(instrs, nqubits, perm))]
    return out


def form(circ):
    """A circuit as the private test module takes it."""
    return ([(str(i.gate), *(list(i.qargs) + [255, 255])[:2]) for i in circ.instrs], tuple(circ.perm))


def unchecked(circ):
    """The circuit as an IdentityCirc, without any check."""
    instrs = [(str(i.gate), (list(i.qargs) + [255, 255])[:2]) for i in circ.instrs]
    raw = sum(e << (3 * k) for k, e in enumerate(circ.perm)) | len(circ.perm) << 24
    return IdentityCirc.from_python({"instrs": instrs, "perm": {"raw": raw}})


def identity_from(text, perm):
    return unchecked(Circ(parse_instrs(text), perm))


def test_signatures():
    assert str(inspect.signature(ECCs.verify)) == "(self, /, return_methods=False)"
    assert str(inspect.signature(IdentityCirc.verify)) == "(self, /)"
    assert str(inspect.signature(Proof.verify)) == "(self, /, assumptions=None)"


# --- classes ---------------------------------------------------------------------------

COLLECTIONS = {
    "1q Clifford+T": (1, ("h", "s", "t"), 4),
    "2q Clifford+T": (2, ("h", "t", "cx"), 3),
    "3q Clifford+T": (3, ("h", "x", "s", "t", "cx"), 3),
    "4q h t cx": (4, ("h", "t", "cx"), 3),
    "5q h t cx": (5, ("h", "t", "cx"), 2),
    "2q rz(pi/3) t1/2": (2, ("h", "rz(pi/3)", "t1/2", "cx"), 3),
    "1q rz(pi/5) rz(pi/16)": (1, ("h", "rz(pi/5)", "rz(pi/16)"), 4),
    "2q user sx": (2, ("sx", "h", "cx"), 3),
    "1q user ht": (1, ("ht", "t"), 4),
    "2q user phase": (2, ("h", "cx", "phase"), 3),
}


@pytest.mark.parametrize("name", sorted(COLLECTIONS))
def test_every_class_of_generated_collections_verifies(name, user_gates, tmp_path):
    nqubits, names, size = COLLECTIONS[name]
    eccs = generate(nqubits, resolve(names, user_gates), size)
    failing, methods = eccs.verify(return_methods=True)
    assert failing == [] and eccs.verify() == []
    # Exact exactly when no gate of the class lacks an exact form.
    assert len(methods) == len(eccs)
    inexact = {str(user_gates["phase"]), str(user_gates["phase"].adjoint())}
    for cls, method in zip(entries(eccs, tmp_path), methods):
        uses = {g for instrs, _ in cls for g, _ in instrs}
        assert method == ("numeric" if uses & inexact else "exact"), (cls, method)
    assert ("numeric" in methods) == (name == "2q user phase")


def test_wrong_entries_are_named_one_by_one(tmp_path):
    tiny = Gate("tinyphase", [], np.diag([1, np.exp(6e-8j)]))
    h0, x0, z0, s0, t0 = ("h", (0,)), ("x", (0,)), ("z", (0,)), ("s", (0,)), ("t", (0,))
    cx01, cx10, swap = ("cx", (0, 1)), ("cx", (1, 0)), ("swap", (0, 1))
    idp, sw = (0, 1), (1, 0)
    classes = [
        [([h0], idp), ([x0], idp)],                                   # wrong
        [([t0, t0], idp), ([s0], idp), ([z0], idp), ([s0, s0, s0, s0, s0], idp)],  # z is wrong
        [([z0, x0], idp), ([x0, z0], idp)],                           # a global phase of -1
        [([swap], idp), ([], sw), ([cx01, cx10, cx01], idp)],         # three swaps
        [([h0, swap], idp), ([("h", (1,))], sw)],                     # h on the wrong qubit
        [([cx01], idp), ([cx10], idp), ([cx10], sw)],                 # both wrong
        [([], idp), ([(str(tiny), (0,))], idp), ([h0, h0], idp)],    # 6e-8 from the identity
        [([z0], idp), ([], idp)],                                     # a relative phase
    ]
    eccs = make_eccs(tmp_path, classes, 2)
    truth = failing_by_dense(classes, 2)
    assert truth == [(0, 1), (1, 2), (4, 1), (5, 1), (5, 2), (6, 1), (7, 1)]
    failing, methods = eccs.verify(return_methods=True)
    assert failing == truth
    assert methods == ["exact"] * 6 + ["numeric", "exact"]


def test_merges_of_a_tiny_phase_gate_are_caught():
    """A phase of 6e-8 sits just above the gate table's resolution; the search
    often files it among the identities.  Whatever a run does, verify agrees
    with the strict dense comparison, and some run merges."""
    tiny = Gate("tinyphase", [], np.diag([1, np.exp(6e-8j)]))
    for _ in range(40):
        eccs = generate(1, [Gate.from_name("h"), tiny], 3)
        classes = [[([(str(i.gate), tuple(i.qargs)) for i in c], (0,)) for c in cls.circuits()]
                   for cls in eccs.to_list()]
        truth = failing_by_dense(classes, 1)
        assert eccs.verify() == truth
        if truth:
            return
    pytest.fail("no run merged the tiny phase gate")


# Two Clifford+T circuits whose operators differ by less than 1/256 in every
# entry after aligning the global phase (found by a nearest-pair search).
_T_POWERS = {0: [], 1: ["t"], 2: ["s"], 3: ["t", "s"], 5: ["t", "z"], 6: ["sdg"]}
NEAR = [sum((["h"] + _T_POWERS[k] for k in word), []) for word in
        [(3, 5, 3, 3, 3, 1, 1, 1, 1, 3, 1, 1, 3, 1, 1, 2), (6, 5, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 1, 3, 3, 3)]]


def test_exact_path_is_not_fooled_by_near_misses(tmp_path):
    """The exact path compares integer coefficients over Z[ζ], so no amount
    of closeness makes different operators equal; a float comparison with a
    loose tolerance (the randomized identity check reads amplitudes to 1/256)
    cannot tell these two apart."""
    a, b = ([(g, (0,)) for g in c] for c in NEAR)
    ua, ub = unitary(a, 1), unitary(b, 1)
    k = np.unravel_index(np.argmax(np.abs(ua)), ua.shape)
    assert 1e-4 < np.max(np.abs(ub - ub[k] / ua[k] * ua)) < 1 / 256
    assert make_eccs(tmp_path, [[(a, (0,)), (b, (0,))]], 1).verify(return_methods=True) == ([(0, 1)], ["exact"])
    near_identity = Circ(parse_instrs(" ".join(f"{g}(0)" for g in NEAR[0]))) + \
        Circ(parse_instrs(" ".join(f"{g}(0)" for g in NEAR[1]))).inverse()
    assert not unchecked(near_identity).verify()


def test_exact_arithmetic_refuses_floating_point():
    """Built by GCC on x86-64 or AArch64, the exact arithmetic is compiled with
    -mgeneral-regs-only: any floating-point operation in it is a compile error."""
    gcc, float_free = T.exact_float_free()
    if not (gcc and platform.machine() in ("x86_64", "AMD64", "aarch64", "arm64")):
        pytest.skip("this compiler cannot refuse floating point")
    assert float_free


BUILTINS = ["i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap", "t1/2",
            "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)"]


def evaluate_form(order, shift, terms):
    return np.array([sum(c * np.exp(2j * np.pi * p / order) for c, p in e) for e in terms]) / 2.0 ** shift


@pytest.mark.parametrize("name", BUILTINS)
def test_exact_forms_of_builtin_gates_round_to_the_table(name):
    order, shift, terms = T.exact_gate_form(name)
    exact = evaluate_form(order, shift, terms)
    stored = np.asarray(Gate.from_name(name).matrix).ravel(order="F")
    assert np.max(np.abs(exact - stored)) < 1e-15


@pytest.mark.parametrize("matrix, method", [
    (np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2, "exact"),    # sx: dyadic entries
    (np.array([[1, 1j], [1j, 1]]) / np.sqrt(2), "exact"),             # rounded 1/sqrt(2)
    (TM @ H @ TM, "exact"),                                            # a double-precision product
    (TM @ H @ TM * np.exp(1e-7j), "numeric"),                         # near the ring, yet another gate
    (np.array([[0.6, 0.8], [0.8, -0.6]]), "numeric"),                  # unitary, outside the ring
    (np.diag([1, np.exp(0.3j)]), "numeric"),
    (np.kron(H @ TM, H), "exact"),                                     # two qubits
])
def test_user_gates_are_exact_when_they_round_a_ring_matrix(matrix, method, tmp_path):
    g = Gate(f"user{abs(hash(matrix.tobytes()))}", [], matrix.astype(complex))
    qubits = tuple(range(g.nqargs))
    eccs = make_eccs(tmp_path, [[([(str(g), qubits)], tuple(range(2))), ([(str(g), qubits)], tuple(range(2)))]], 2)
    assert eccs.verify(return_methods=True) == ([], [method])


@pytest.mark.parametrize("classes, nqubits, message", [
    ([[([("cx", (0,))], (0, 1)), ([], (0, 1))]], 2, "class 0, entry 0"),
    ([[([], (0, 1)), ([("h", (0,))], (0, 0))]], 2, "class 0, entry 1"),
])
def test_malformed_entries_raise(classes, nqubits, message, tmp_path):
    eccs = make_eccs(tmp_path, classes, nqubits)
    with pytest.raises(InternalFailure, match=message):
        eccs.verify()


VERIFY_UNTIL_INTERRUPTED = """
    import sys
    from borvane import ECCs
    eccs = ECCs.from_postcard(sys.argv[1])
    print("ready", flush=True)
    try:
        eccs.verify()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


def test_ctrl_c_interrupts_verify(tmp_path):
    rng = random.Random(1)

    def circuit():  # 8 qubits: about a tenth of a second per entry
        return [(g, tuple(rng.sample(range(8), 2 if g == "cx" else 1)))
                for g in (rng.choice(["h", "t", "cx"]) for _ in range(30))]

    make_eccs(tmp_path, [[(circuit(), tuple(range(8))) for _ in range(2)] for _ in range(40)], 8)
    proc = subprocess.Popen(interruptible(VERIFY_UNTIL_INTERRUPTED) + [str(tmp_path / "made.postcard")],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(0.3)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    line = proc.stdout.readline().strip()
    took = time.monotonic() - sent
    proc.communicate(timeout=60)
    assert line == "interrupted" and took < 1.0


# --- identities ------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["2q Clifford+T", "2q rz(pi/3) t1/2", "2q user phase"])
def test_identities_of_classes_verify(name, user_gates):
    nqubits, names, size = COLLECTIONS[name]
    identities = [i for i, _, _ in generate(nqubits, resolve(names, user_gates), size).to_identity_circuits()]
    assert identities and all(i.verify() for i in identities)


@pytest.mark.parametrize("text, perm, expected", [
    ("", (0, 1), True),
    ("cx(0,1) cx(1,0) cx(0,1)", (1, 0), True),     # a swap undone by the permutation
    ("cx(0,1) cx(1,0) cx(0,1)", (0, 1), False),
    ("h(0) z(0) h(0) x(0)", (0,), True),           # HZH = X, up to phase
    ("s(0) s(0) z(0)", (0,), True),
    ("t(0) t(0) t(0) t(0) t(0) t(0) t(0)", (0,), False),
    ("rz(pi/3)(0) rz(pi/3)(0) rz(pi/3)(0) rz(pi/3)(0) rz(pi/3)(0) rz(pi/3)(0)", (0,), True),
    ("rz(pi/5)(0) rz(-pi/5)(0) t1/2(0) tdg1/2(0)", (0,), True),
    ("rz(pi/16)(0) rz(pi/16)(0) tdg1/2(0)", (0,), True),
    ("rz(pi/16)(0) tdg1/2(0)", (0,), False),
    ("h(0)", (0,), False),
])
def test_identity_verify_is_a_deterministic_decision(text, perm, expected):
    identity = identity_from(text, perm)
    assert all(identity.verify() is expected for _ in range(5))


def test_identity_verify_refuses_a_malformed_permutation():
    bad = IdentityCirc.from_python({"instrs": [("h", (0, 255)), ("h", (0, 255))], "perm": {"raw": 2 << 24}})
    with pytest.raises(InternalFailure, match="not a permutation"):
        bad.verify()


# --- the proof checker's reading of identities ---------------------------------------------

def closure(circ):
    """Every form reachable by rotating and exchanging neighbouring disjoint
    instructions, each normalised over qubit relabellings."""
    n = circ.nqubits()
    relabellings = list(itertools.permutations(range(n)))

    def key(c):
        return min(str(c.permut(p)) for p in relabellings)

    seen, todo = {key(circ)}, [circ]
    while todo:
        c = todo.pop()
        moves = [c.rotate(1)]
        instrs = c.instrs
        for i in range(len(instrs) - 1):
            if not set(instrs[i].qargs) & set(instrs[i + 1].qargs):
                swapped = instrs[:i] + [instrs[i + 1], instrs[i]] + instrs[i + 2:]
                moves.append(Circ(swapped, c.perm))
        for m in moves:
            k = key(m)
            if k not in seen:
                seen.add(k)
                todo.append(m)
    return seen


@pytest.fixture(scope="module")
def identity_pool():
    """Identities of small collections, with random rotations, exchanges and
    relabellings of some of them (forms that are not canonical)."""
    rng = random.Random(7)
    pool = []
    for n, names, size in [(1, ("h", "s", "t"), 4), (2, ("h", "t", "cx"), 3), (3, ("h", "s", "cx"), 3)]:
        pool += [i.inner for i, _, _ in generate(n, [Gate.from_name(g) for g in names], size).to_identity_circuits()]
    for c in list(pool):
        if len(c) < 3 or rng.random() < 0.5:
            continue
        c = c.rotate(rng.randrange(len(c))).permut(tuple(rng.sample(range(c.nqubits()), c.nqubits())))
        pool.append(c)
    return pool


def test_cyclic_equivalence_matches_rotations_and_exchanges(identity_pool):
    by_shape = {}
    for c in identity_pool:
        if len(c) <= 6:
            by_shape.setdefault((len(c), c.nqubits(), tuple(sorted(str(i.gate) for i in c.instrs))), []).append(c)
    compared = equivalent = 0
    for group in by_shape.values():
        for a in group:
            reachable = closure(a)
            for b in group:
                expected = min(str(b.permut(p)) for p in itertools.permutations(range(b.nqubits()))) in reachable
                assert T.cyclic_equivalent(form(a), form(b)) == expected, (a, b)
                compared += 1
                equivalent += expected
    assert compared > 300 and 0 < equivalent < compared


def test_extractions_agree_with_the_prover_splitting(identity_pool):
    """Every selection the prover's splitting cuts out, the checker cuts out
    too, and every block it cuts out is a form of the identity (the hook
    fails otherwise)."""
    rng = random.Random(3)
    circuits = [c for c in identity_pool if 0 < len(c) < 20]
    for _ in range(60):
        c = random_circuit(rng, rng.randint(1, 4), rng.randint(1, 7))
        circuits.append(Circ.rotate_representative(c + c.inverse()).inner)
    split = 0
    for c in circuits:
        n, missed = T.split_agreement(form(c))
        assert missed == [], c
        split += n
    assert split > 1000


def test_connected_selections_are_each_listed_once():
    c = Circ(parse_instrs("cx(0,1) h(0) cx(1,2) t(2) cx(0,2) h(1)"), (0, 1, 2))
    identity = Circ.rotate_representative(c + c.inverse())
    c = identity.inner
    graph = {i: set(identity.qargs_forward(i)) | set(identity.qargs_backward(i)) - {i} for i in range(len(c))}
    for size in range(1, len(c) + 1):
        listed = T.connected_selections(form(c), size)
        assert len(listed) == len({tuple(s) for s in listed})
        expected = set()
        for s in itertools.combinations(range(len(c)), size):
            reach, todo = {s[0]}, [s[0]]
            while todo:
                for j in graph[todo.pop()] & set(s) - reach:
                    reach.add(j)
                    todo.append(j)
            if reach == set(s):
                expected.add(s)
        assert {tuple(s) for s in listed} == expected


# --- proofs ----------------------------------------------------------------------------

PROOF_COLLECTIONS = {"1q": (1, ("h", "s", "t"), 4), "2q": (2, ("h", "t", "cx"), 3), "3q": (3, ("h", "s", "t", "cx"), 3)}


@pytest.fixture(scope="module", params=sorted(PROOF_COLLECTIONS))
def proofs(request):
    n, names, size = PROOF_COLLECTIONS[request.param]
    eccs = generate(n, [Gate.from_name(g) for g in names], size)
    with contextlib.redirect_stderr(io.StringIO()), contextlib.redirect_stdout(io.StringIO()):
        prover = IdentityProver.build_from_eccs(eccs)
        out = [prover.export_proof(i, 3, 50_000_000) for i, _, _ in eccs.to_identity_circuits()]
    return prover, out


def test_every_exported_proof_verifies(proofs):
    prover, exported = proofs
    assumed = prover.get_assumed()
    assert exported and all(p.verify() == [] and p.verify(assumed) == [] for p in exported)
    assert any(len(p.raw) > 3 for p in exported)


def gates_of(identity):
    return {str(i.gate) for i in identity.inner.instrs}


def adjoints(names):
    return {str(Gate.from_name(n).adjoint()) for n in names}


def positions(reasons):
    return {p for p, _ in reasons}


XX = identity_from("x(0) x(0)", (0,))  # no collection here has x: foreign to every proof
NOT_IDENTITY = identity_from("h(0) t(0)", (0,))


def tampered(raw):
    """(what, tampered entry list, position that must be named, reason text)
    for every way of breaking this proof that provably cannot yield a proof."""
    m = len(raw)
    for i, (x, pair) in enumerate(raw):
        yield "not an identity", raw[:i] + [(NOT_IDENTITY, pair)] + raw[i + 1:], i, "not an identity"
        if pair is None:
            continue
        yield "out of range", raw[:i] + [(x, (pair[0], m))] + raw[i + 1:], i, f"refers to entry {m}"
        yield "cycle", raw[:i] + [(x, (pair[0], 0))] + raw[i + 1:], i, "cycle"
        yield "derived replaced", raw[:i] + [(XX, pair)] + raw[i + 1:], i, "does not follow"
        for slot in (0, 1):
            q, other = pair[slot], pair[1 - slot]
            if q != other and raw[q][1] is None:
                yield "premise replaced", raw[:q] + [(XX, None)] + raw[q + 1:], i, "does not follow"
            # Moved to another entry: a rewrite of x licensed by y and z only
            # uses gates of x, their adjoints and gates of the other premise.
            # A rule may be read backwards, so the other premise's adjoints too.
            allowed = gates_of(x) | adjoints(gates_of(x)) | gates_of(raw[other][0]) | adjoints(gates_of(raw[other][0]))
            for j in range(m):
                if j != q and not gates_of(raw[j][0]) <= allowed and j not in (i,):
                    moved = list(pair)
                    moved[slot] = j
                    yield "moved", raw[:i] + [(x, tuple(moved))] + raw[i + 1:], i, ""


def test_tampered_proofs_fail_naming_the_position(proofs):
    _, exported = proofs
    kinds = set()
    batch, verdicts = [], []
    for proof in exported:
        for what, raw, position, text in tampered(proof.raw):
            reasons = Proof(raw).verify()
            named = [r for p, r in reasons if p == position]
            assert named and text in named[0], (what, position, proof, reasons)
            kinds.add(what)
            batch.append(Proof(raw))
            verdicts.append(reasons)
    assert kinds >= {"not an identity", "out of range", "cycle", "derived replaced", "premise replaced"}
    # The batch on every core, sound and broken proofs mixed, gives each proof's own verdict.
    batch += exported
    verdicts += [[]] * len(exported)
    assert Proof.verify_all(batch) == verdicts


def test_assumptions_outside_the_given_list_are_named(proofs):
    prover, exported = proofs
    proof = max(exported, key=lambda p: len(p.raw))
    marked = [i for i, (_, pair) in enumerate(proof.raw) if pair is None]
    reasons = proof.verify([])
    assert positions(reasons) == set(marked)
    assert all("not among the given assumptions" in r for _, r in reasons)
    assert Proof.verify_all([proof, proof], []) == [reasons, reasons]
    assert Proof.verify_all(exported, prover.get_assumed()) == [[]] * len(exported)


def test_small_proofs_by_hand():
    hh = identity_from("h(0) h(0)", (0,))
    s4 = identity_from("s(0) s(0) s(0) s(0)", (0,))
    zss = identity_from("z(0) s(0) s(0)", (0,))       # s s s s with s s replaced by z ...
    rule = identity_from("z(0) sdg(0) sdg(0)", (0,))  # ... licensed by z = s s
    assert Proof([]).verify() == [(0, "the proof has no entries")]
    assert Proof([(hh, None)]).verify() == []
    assert Proof([(s4, (1, 2)), (zss, None), (rule, None)]).verify() == []
    assert Proof([(s4, (2, 1)), (zss, None), (rule, None)]).verify() == []
    assert Proof([(s4, (1, 2)), (zss, None), (hh, None)]).verify() == [
        (0, "does not follow from entries 1 and 2 by one rewrite")]
    assert Proof([(s4, (1, 2)), (zss, None), (rule, None)]).verify([zss]) == [
        (2, "is marked as an assumption but is not among the given assumptions")]
    reasons = Proof([(hh, (0, 1)), (hh, None)]).verify()
    assert reasons == [(0, "lies on a cycle of references through entries 0")]
    # A rule is an equation: z = s s read backwards (s s = z) licenses the
    # same step.
    backwards = identity_from("s(0) s(0) z(0)", (0,))
    assert Proof([(s4, (1, 2)), (zss, None), (backwards, None)]).verify() == []
    # The identity with no instructions is true as it stands; with a
    # permutation that moves a qubit it is no identity at all.
    assert Proof([(IdentityCirc.from_python({"instrs": [], "perm": {"raw": 8 | 2 << 24}}), None)]).verify([]) == []
    moved = IdentityCirc.from_python({"instrs": [], "perm": {"raw": 1 | 2 << 24}})
    assert Proof([(moved, None)]).verify([]) == [(0, "is not an identity")]


def test_a_replacement_on_separate_wires_follows():
    # The prover rewrote y into x by replacing y's leading cx(0,1) cx(0,2)
    # s(1) s(1) cx(0,1) with s(0) s(0) s(1) s(1) cx(0,2): a rule whose one
    # side acts on separate wires, so no connected selection of x holds it.
    # The step holds with the selection taken in y.
    x = identity_from("cx(0,1) s(0) s(0) sdg(1) sdg(1) cx(0,1) sdg(1) sdg(1) s(2) s(2) s(2) s(2)", (0, 1, 2))
    y = identity_from("cx(0,1) cx(0,2) s(1) s(1) cx(0,1) sdg(2) sdg(2) cx(0,2) s(1) s(1) sdg(2) sdg(2)", (0, 1, 2))
    rule = identity_from("cx(0,1) cx(0,2) cx(0,1) sdg(2) sdg(2) cx(0,2) s(0) s(0) s(2) s(2)", (0, 1, 2))
    assert Proof([(x, (1, 2)), (y, None), (rule, None)]).verify() == []
    assert Proof([(x, (2, 1)), (y, None), (rule, None)]).verify() == []
    hh = identity_from("h(0) h(0)", (0,))
    assert Proof([(x, (1, 2)), (y, None), (hh, None)]).verify() == [
        (0, "does not follow from entries 1 and 2 by one rewrite")]


def test_deep_proofs_do_not_recurse():
    hh = identity_from("h(0) h(0)", (0,))
    n = 50_000
    # h h follows from h h by replacing one h with itself (rule h h): a chain.
    chain = [(hh, (k + 1, k + 1)) for k in range(n)] + [(hh, None)]
    assert Proof(chain).verify() == []
    cycle = [(hh, ((k + 1) % n, (k + 1) % n)) for k in range(n)]
    reasons = Proof(cycle).verify()
    assert len(reasons) == n and all("cycle" in r for _, r in reasons)
