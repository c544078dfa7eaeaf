"""Checked equivalence: every class of a map is representable in a map of
the next size, in the map itself and in its re-keyed copies; a smaller map is
refused; normal forms implement their circuits; the surface maps and removal
masks on their own; and results that do not depend on the pool size or on
the grouping of buckets."""
import contextlib
import inspect
import io
import itertools
import json
import math
import random
import signal

import pytest

from borvane import Evaluator, Gate, InternalFailure, RawECCs
from borvane import _testing as t
from conftest import run_fresh
from oracle import equal_up_to_phase
from search_support import entries, perm_raw, unitary

E = 255  # an unused qubit slot in the test module's instruction form


def generated(ev, names, size):
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(ev, [Gate.from_name(n) for n in names], size)
    return raw


def form(instrs):
    """("h", (0,)) style instructions -> the test module's (name, q0, q1)."""
    return [(name, qs[0], qs[1] if len(qs) > 1 else E) for name, qs in instrs]


def unform(instrs):
    return [(name, (q0,) if q1 == E else (q0, q1)) for name, q0, q1 in instrs]


def compose(a, b):
    """The product a * b: i -> a[b[i]]."""
    return tuple(a[b[i]] for i in range(len(b)))


def inverse(p):
    out = [0] * len(p)
    for i, v in enumerate(p):
        out[v] = i
    return tuple(out)


# --- maps against maps ----------------------------------------------------------

# (qubits, gate set, size k).  generate places two-qubit gates on every
# ordered pair, so cx comes in both orientations.
GATE_SETS = [
    (1, ("h", "t"), 5),
    (2, ("h", "t", "cx"), 3),
    (2, ("h", "s", "cz", "swap"), 3),
    (3, ("h", "t", "cx"), 3),
    (3, ("h", "x", "s", "t", "cx"), 3),
]
CASES = pytest.mark.parametrize("case", GATE_SETS, ids=lambda c: f"{c[0]}q-{'-'.join(c[1])}-{c[2]}")


@pytest.fixture(scope="module")
def maps():
    """(evaluator, map of size k, map of size k + 1) per gate set, built once."""
    cache = {}

    def get(case):
        if case not in cache:
            n, names, k = case
            ev = Evaluator(n)
            cache[case] = ev, generated(ev, names, k), generated(ev, names, k + 1)
        return cache[case]

    return get


@CASES
def test_every_class_is_representable_in_the_next_size(maps, case, capsys):
    ev, small, large = maps(case)
    assert small.check_identity_subset(large, ev) is None
    assert capsys.readouterr() == ("", "")


@CASES
def test_a_map_holds_itself_and_its_re_keyed_copies(maps, case):
    ev, small, _ = maps(case)
    assert small.check_identity_subset(small, ev) is None
    # A re-keyed copy keeps each circuit under its first permutation pair
    # only; the check still finds every member in the frame it needs.
    for new in [ev, Evaluator(case[0])]:
        assert small.check_identity_subset(small.switch_evaluator(new), new) is None


@CASES
def test_a_smaller_map_is_refused(maps, case):
    ev, small, large = maps(case)
    with pytest.raises(InternalFailure) as info:
        large.check_identity_subset(small, ev)
    # either a class of the larger map has no key in the smaller one, or a
    # prefix lands in a class whose members cannot explain it
    assert str(info.value).startswith(("check_identity_subset: the other map has no class for the circuit ",
                                       "No equivalence found during export_equivalence: "))


def test_the_key_check():
    # In map order the root class comes first and is in the fresh map; the
    # next bucket, opened by h(0), is not.
    ev = Evaluator(1)
    with pytest.raises(InternalFailure, match=r"^check_identity_subset: the other map has no class for the "
                                              r"circuit h\(0\) \(0\)$"):
        generated(ev, ("h", "t"), 1).check_identity_subset(RawECCs(ev), ev)


def test_permutations_of_different_lengths_fail_in_the_product():
    # The root class of a 2-qubit map has the key of the empty circuit under
    # a 3-qubit evaluator too; its permutation cannot meet that evaluator's.
    ev3 = Evaluator(3)
    with pytest.raises(InternalFailure, match="^Permutation lengths differ in a product: 2 vs 3$"):
        RawECCs(Evaluator(2)).check_identity_subset(RawECCs(ev3), ev3)


def test_python_surface():
    method = RawECCs.check_identity_subset
    assert list(inspect.signature(method).parameters) == ["self", "ecc1", "evaluator"]
    assert method.__doc__.endswith("Checks that every identity in `self` is representable in `ecc1`.")
    ev = Evaluator(1)
    raw = RawECCs(ev)
    with pytest.raises(TypeError, match="^argument 'ecc1': "):
        raw.check_identity_subset(ev, ev)
    with pytest.raises(TypeError, match="^argument 'evaluator': "):
        raw.check_identity_subset(raw, raw)


# --- normal forms -------------------------------------------------------------------

def random_circuits(n, count, max_len, seed):
    rng = random.Random(seed)
    names = ["h", "x", "s", "sdg", "t", "tdg", "cx"]
    out = []
    for _ in range(count):
        instrs = []
        for _ in range(rng.randint(0, max_len)):
            name = rng.choice(names)
            instrs.append((name, tuple(rng.sample(range(n), 2 if name == "cx" else 1))))
        perm = list(range(n))
        rng.shuffle(perm)
        out.append((form(instrs), tuple(perm)))
    return out


def test_normal_forms_implement_their_circuits(tmp_path):
    """On three qubits, where relabelling by a permutation and by its inverse
    differ, the normal form is the circuit's own operation; all entries of one
    class share one normal form."""
    n, names = 3, ["h", "x", "s", "t", "cx"]
    circuits = random_circuits(n, 80, 4, seed=3)
    # every 3-cycle as the trailing permutation of one circuit
    circuits += [([("t", 0, E), ("cx", 0, 2)], (1, 2, 0)), ([("t", 0, E), ("cx", 0, 2)], (2, 0, 1))]
    results = t.checked_normal_forms(n, names, 4, 21, circuits)
    for (instrs, perm), ((nf, nf_perm), _) in zip(circuits, results):
        assert equal_up_to_phase(unitary(unform(nf), n, nf_perm), unitary(unform(instrs), n, perm)), (instrs, perm)

    classes = [c for c in entries(generated(Evaluator(n), names, 3).simplify(), tmp_path) if len(c) > 2]
    members = [(form(instrs), perm) for c in classes[:40] for instrs, perm in c]
    forms = iter(t.checked_normal_forms(n, names, 3, 22, members))
    for c in classes[:40]:
        got = {json.dumps(next(forms)[0]) for _ in c}
        assert len(got) == 1, c


@pytest.mark.parametrize("n", [1, 2, 3])
def test_normal_form_of_the_empty_circuit(n):
    identity = tuple(range(n))
    [((nf, nf_perm), pairs)] = t.checked_normal_forms(n, [], 0, 5, [([], identity)])
    assert nf == []
    least = min((compose(inverse(b), inverse(f)) for f, b in pairs), key=perm_raw)
    assert nf_perm == least


# --- surface maps and removal masks ---------------------------------------------------

def test_surface_map():
    c = [("cx", 0, 1), ("h", 1, E), ("h", 2, E), ("x", 1, E)]
    assert t.surface_map(c, 0b1111) == [(("cx", 0, 1), 0), (("h", 2, E), 2)]
    # a removed instruction marks no qubit: h(1) comes to the surface
    assert t.surface_map(c, 0b1110) == [(("h", 1, E), 1), (("h", 2, E), 2)]
    assert t.surface_map(c, 0) == []


@pytest.mark.parametrize(
    "a, b, masks",
    [
        # h(0) cancels, then x(0) behind it is shared too; t(1) and s(1) stay
        ([("h", 0, E), ("x", 0, E), ("t", 1, E)], [("h", 0, E), ("x", 0, E), ("s", 1, E)], (0b100, 0b100)),
        # the gate behind is shared only after the cancellation, and in
        # another position: x(0) is at index 2 of b
        ([("h", 0, E), ("x", 0, E)], [("h", 0, E), ("t", 1, E), ("x", 0, E)], (0, 0b010)),
        # h(0) hides behind cx(0, 1) in a: nothing is on both surfaces
        ([("cx", 0, 1), ("h", 0, E)], [("h", 0, E), ("cx", 0, 1)], (0b11, 0b11)),
        # the orientation of a two-qubit gate matters
        ([("cx", 0, 1)], [("cx", 1, 0)], (0b1, 0b1)),
        ([], [("h", 0, E)], (0, 0b1)),
    ],
)
def test_shared_surface_gates_cancel(a, b, masks):
    assert t.reduce_front(a, b) == masks
    assert t.reduce_front(b, a) == masks[::-1]


ABC = [("h", 0, E), ("x", 1, E), ("t", 0, E)]


@pytest.mark.parametrize(
    "front, back, kept",
    [
        (0b111, 0b111, ABC),
        (0b110, 0b111, ABC[1:]),  # front bit 0: the first instruction
        (0b111, 0b110, ABC[:2]),  # back bit 0: the last instruction
        (0b101, 0b011, ABC[2:]),  # front removes the middle, back bit 2 the first
        (0b010, 0b010, ABC[1:2]),
    ],
)
def test_retain_by_masks(front, back, kept):
    assert t.retain_by_masks(ABC, front, back) == (kept, 3 - len(kept))


def test_reduce_equivalence_cancels_through_the_trailing_permutations():
    # h(0) followed by (1 0) leaves as h(1): the same last gate as c2's.
    c1, p1 = [("t", 0, E), ("h", 0, E)], (1, 0)
    c2, p2 = [("s", 1, E), ("h", 1, E)], (0, 1)
    assert t.reduce_equivalence(c1, p1, c2, p2) == ([("t", 0, E)], [("s", 1, E)], 1)
    # without the permutation the last gates differ
    assert t.reduce_equivalence(c1, (0, 1), c2, p2) == (c1, c2, 0)


def test_reduce_equivalence_refuses_unequal_removals():
    # h(0) is both the first and the last gate of c1; c2 loses its first and
    # its last h(0), two instructions against one.
    c1, c2 = [("h", 0, E)], [("h", 0, E), ("x", 0, E), ("h", 0, E)]
    with pytest.raises(InternalFailure, match="^mask1f: 0, mask1b: 0, mask2f: 110, mask2b: 110$"):
        t.reduce_equivalence(c1, (0,), c2, (0,))


@pytest.mark.parametrize(
    "call",
    [
        lambda c: t.retain_by_masks(c, 2**64 - 1, 2**64 - 1),
        lambda c: t.reduce_front(c, [("h", 0, E)]),
        lambda c: t.surface_map(c, 1),
        lambda c: t.reduce_equivalence([("h", 0, E)], (0,), c, (0,)),
    ],
)
def test_circuits_of_64_instructions_cannot_be_masked(call):
    assert t.retain_by_masks([("h", 0, E)] * 63, 2**63 - 1, 2**63 - 1)[1] == 0
    with pytest.raises(InternalFailure, match="^A circuit of 64 instructions cannot be masked"):
        call([("h", 0, E)] * 64)


# --- the worker pool and the groups -------------------------------------------------

# (qubits, gates, self size, other size, seed, group size): holding and
# failing checks, in one group or in many.
SUBSETS = [
    (3, ["h", "t", "cx"], 3, 4, 11, 4096),
    (3, ["h", "t", "cx"], 3, 4, 11, 50),
    (3, ["h", "t", "cx"], 4, 3, 11, 4096),
    (3, ["h", "t", "cx"], 4, 3, 11, 1),
    (2, ["h", "s", "cx"], 5, 4, 12, 64),
]


def test_results_do_not_depend_on_the_pool_or_the_groups():
    code = f"""
        import json
        from borvane import InternalFailure, _testing as t
        out = []
        for case in {SUBSETS!r}:
            try:
                out.append(list(t.check_subset(*case)))
            except InternalFailure as e:
                out.append(str(e))
        print(json.dumps(out))
        """
    one, four = (json.loads(run_fresh(code, env={"BORVANE_NUM_THREADS": n})) for n in ("1", "4"))
    assert one == four
    holds, holds_grouped, fails, fails_grouped, fails_other = one
    for (buckets, polls, cancelled), (*_, group) in [(holds, SUBSETS[0]), (holds_grouped, SUBSETS[1])]:
        assert not cancelled and polls == math.ceil(buckets / group) - 1
    assert isinstance(fails, str) and fails == fails_grouped
    assert isinstance(fails_other, str)


def test_the_caller_is_polled_between_groups():
    case = SUBSETS[1]
    buckets, polls, cancelled = t.check_subset(*case)
    assert polls == math.ceil(buckets / case[-1]) - 1 > 1 and not cancelled
    # cancelled on the last poll, before the last group
    assert t.check_subset(*case, polls) == (buckets, polls, True)
    # cancelled after the first group (the root bucket alone): the failing
    # buckets after it never run
    assert t.check_subset(*SUBSETS[3], 1)[1:] == (1, True)


def test_an_interrupt_ends_the_check():
    """A signal handler that raises (as Ctrl-C does) is run between groups of
    buckets, and its exception ends the call."""
    ev = Evaluator(3)
    names = ("h", "x", "s", "t", "cx")
    raw = generated(ev, names, 5)  # about eleven groups, a few hundred ms

    def interrupt(*_):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001)
        with pytest.raises(KeyboardInterrupt):
            raw.check_identity_subset(raw, ev)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # the pool and the map are fine afterwards
    assert generated(ev, names, 2).check_identity_subset(raw, ev) is None
