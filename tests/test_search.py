"""The ECC search: the classes it files are sound and complete (checked
against dense unitaries and a brute-force enumeration), its counters and
progress lines, the instruction list `generate` builds, the map queries, and
the simplification and evaluator switch of a map."""
import contextlib
import io
import itertools
import json
import re

import numpy as np
import pytest

from borvane import Evaluator, Gate, Instr, InternalFailure, RawECCs
from conftest import run_fresh
from oracle import equal_up_to_phase, permutation_operator
from search_support import (HANDLE, as_tuple, basis_relabellings, class_key, entries, instr, operators_by_length,
                            parse_instrs, perm_raw, phase_key, random_symmetric_state, unitary)


def gates(*names):
    return [Gate.from_name(n) for n in names]


def placements(names, n):
    """Every gate on every qubit, or on every ordered pair of qubits."""
    out = []
    for g in gates(*names):
        if g.nqargs == 1:
            out += [Instr(g, [q]) for q in range(n)]
        else:
            out += [Instr(g, [a, b]) for a in range(n) for b in range(n) if a != b]
    return out


def key(ev, instrs):
    return ev.evaluate(instrs)[0].hash_value()


def text(instrs):
    return " ".join(str(i) for i in instrs)


def up_to_relabelling(instrs, n):
    """An instruction list in a form shared by all its qubit relabellings:
    the least of them."""
    tuples = [as_tuple(i) for i in instrs]
    return min(tuple((name, tuple(p[q] for q in qs)) for name, qs in tuples) for p in itertools.permutations(range(n)))


def members_by_operator(eccs, n, tmp_path):
    """{operator class: sorted member circuits up to relabelling} of a collection."""
    out = {}
    for ecc, cls in zip(eccs.to_list(), entries(eccs, tmp_path)):
        k = class_key(unitary(ecc.circuits()[0], n), n)
        assert k not in out, "two classes of one operator"
        out[k] = sorted(up_to_relabelling(instrs, n) for instrs, _ in cls)
    return out


def assert_sound(eccs, n):
    for ecc in eccs.to_list():
        ops = [unitary(c, n) for c in ecc.circuits()]
        assert all(equal_up_to_phase(ops[0], u) for u in ops[1:]), str(ecc)


# --- soundness and completeness ----------------------------------------------------

@pytest.mark.parametrize(
    "n, names, max_size",
    [
        (1, ("h", "t"), 7),
        (2, ("h", "x", "s", "t", "cx"), 3),
        (2, ("rz(pi/3)", "h", "cx"), 3),
        (3, ("h", "t", "cx"), 3),
        (3, ("y", "cz", "h"), 3),  # neither has a dedicated kernel: the dense path
    ],
)
def test_every_class_is_sound(n, names, max_size):
    raw, _ = RawECCs.generate(Evaluator(n), gates(*names), max_size)
    eccs = raw.simplify()
    assert eccs.nqubits == n
    assert_sound(eccs, n)


COMPLETE = [
    (1, ("h", "t", "tdg"), 8),
    (2, ("h", "x", "s", "sdg", "t", "tdg", "cx"), 3),
    (2, ("h", "rz(pi/3)", "rz(-pi/3)", "cz"), 3),
    (3, ("h", "cx"), 4),
    (3, ("h", "cx"), 0),  # one-instruction circuits are still filed
]


@pytest.mark.parametrize("n, names, max_size", COMPLETE)
def test_search_finds_every_operator_class(n, names, max_size):
    """One class per operator, modulo phase and relabelling of inputs and
    outputs, of the circuits of at most max_size instructions (the empty
    circuit included)."""
    instrs = placements(names, n)
    levels = operators_by_length(instrs, n, max(max_size, 1))
    expected = {class_key(u, n) for level in levels for u in level.values()}
    raw, _ = RawECCs.search(Evaluator(n), instrs, max_size)
    eccs = raw.simplify()
    found = [class_key(unitary(ecc.circuits()[0], n), n) for ecc in eccs.to_list()]
    assert len(found) == len(expected)
    assert set(found) == expected


@pytest.mark.parametrize("n, names, max_size", COMPLETE[:4])
def test_naive_search_finds_every_symmetric_state_image(n, names, max_size):
    """search_naive files circuits by the image of a symmetric state alone: one
    class per image (up to phase) of a non-empty circuit, plus the root, and
    the members of a class share that image.  (simplify relabels each class
    by one permutation, which relabels its image: images are compared up to
    relabelling.)"""
    instrs = placements(names, n)
    levels = operators_by_length(instrs, n, max_size)
    s = random_symmetric_state(n, np.random.default_rng(0))
    relabel = basis_relabellings(n)

    def image_class(v):
        return min(phase_key(v[p]) for p in relabel)

    images = [s] + list({phase_key(u @ s): u @ s for level in levels[1:] for u in level.values()}.values())
    raw, counters = RawECCs.search_naive(Evaluator(n), instrs, max_size)
    eccs = raw.simplify()
    found = []
    for ecc in eccs.to_list():
        member_images = {phase_key(unitary(c, n) @ s): unitary(c, n) @ s for c in ecc.circuits()}
        assert len(member_images) == 1, str(ecc)
        found += [image_class(v) for v in member_images.values()]
    assert sorted(found) == sorted(image_class(v) for v in images)
    assert counters[1] == counters[2]


# --- counters and progress ---------------------------------------------------------

@pytest.mark.parametrize("naive", [False, True], ids=["search", "naive"])
@pytest.mark.parametrize("max_size", [0, 1, 2, 3])
def test_counters(naive, max_size):
    """Counter 0: circuits extended, that is the classes whose first circuit
    is shorter than max_size (the empty circuit is always extended); counter
    1: one evaluation per instruction per extended circuit; counter 2: one
    placement per circuit in the naive search, at least one otherwise."""
    n = 2
    instrs = placements(("h", "t", "tdg", "cx"), n)
    ev = Evaluator(n)
    driver = RawECCs.search_naive if naive else RawECCs.search
    _, (extended, evaluated, placed) = driver(ev, instrs, max_size)
    if max_size <= 1:
        assert extended == 1
    else:
        # The classes of the search one size smaller (same evaluator) are
        # exactly the ones whose representative gets extended.
        shorter, _ = driver(ev, instrs, max_size - 1)
        assert extended == len(shorter.simplify())
    assert evaluated == extended * len(instrs)
    assert placed == evaluated if naive else placed >= evaluated


@pytest.mark.parametrize("n", [1, 2, 3])
def test_every_tied_permutation_pair_is_offered(n):
    # The identity gate leaves the symmetric state symmetric: all n! qubit
    # orders tie, and each pair is offered to the map (and each admitted
    # whose surface gate is new to the root class: i on each qubit).
    ev = Evaluator(n)
    raw, counters = RawECCs.search(ev, [instr("i", 0)], 1)
    assert counters == [1, 1, [1, 1, 2, 6][n]]
    (root,) = raw.simplify().to_list()
    assert [text(c) for c in root.circuits()] == [""] + [f"i({q})" for q in range(n)]
    raw, counters = RawECCs.search_naive(ev, [instr("i", 0)], 1)
    assert counters == [1, 1, 1]


PROGRESS = re.compile(r"#(\d+) Exploring (.*) \((\d+) queued, (\d+) ECCs, (\d+) circs, (\d+) circs perm\)")


@pytest.mark.parametrize("naive", [False, True], ids=["search", "naive"])
def test_progress_lines(naive, capsys):
    n = 3
    instrs = placements(("h", "s", "sdg", "cx"), n)
    ev = Evaluator(n)
    driver = RawECCs.search_naive if naive else RawECCs.search
    capsys.readouterr()
    raw, (extended, evaluated, placed) = driver(ev, instrs, 5)
    lines = capsys.readouterr().out.splitlines()
    assert extended > 1200  # so that several lines are printed
    assert lines[0] == "#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)"
    assert len(lines) == (extended - 1) // 400 + 1
    buckets = len(raw.simplify())
    last_len = 0
    for j, line in enumerate(lines):
        m = PROGRESS.fullmatch(line)
        assert m, line
        taken, circuit, queued, eccs, circs, perm = m.groups()
        assert int(taken) == 400 * j
        assert int(circs) == 400 * j * len(instrs)
        assert int(circs) <= int(perm) <= placed and (int(perm) == int(circs) or not naive)
        assert int(taken) + 1 + int(queued) <= int(eccs) <= buckets  # every queued list opened a class
        # the circuit being extended: a class representative, dequeued in
        # breadth-first order
        c = parse_instrs(circuit)
        assert last_len <= len(c) < 5
        last_len = len(c)
        if not naive:
            assert text(raw.find_equivalents(ev, c).circuits()[0]) == circuit
    assert evaluated == extended * len(instrs)


# --- generate ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "n, names, expected",
    [
        # adjoints that are missing join the list, then gates sort by (qubit
        # count, handle) and instructions by their largest qubit
        (2, ("t", "cx", "h"), "h(0) t(0) tdg(0) h(1) t(1) tdg(1) cx(0, 1) cx(1, 0)"),
        (1, ("tdg",), "t(0) tdg(0)"),
        (1, ("s", "sdg"), "s(0) sdg(0)"),  # nothing to add
        (1, ("t", "t"), "t(0) t(0) tdg(0)"),  # duplicates stay; one adjoint
        (1, ("h", "h"), "h(0) h(0)"),
        (2, ("cs", "rz(pi/3)"),
         "rz(pi/3)(0) rz(-pi/3)(0) rz(pi/3)(1) rz(-pi/3)(1) cs(0, 1) cs(1, 0) csdg(0, 1) csdg(1, 0)"),
        (3, ("h", "cx"), "h(0) h(1) cx(0, 1) cx(1, 0) h(2) cx(0, 2) cx(1, 2) cx(2, 0) cx(2, 1)"),
    ],
)
@pytest.mark.parametrize("naive", [False, True], ids=["search", "naive"])
def test_generate_searches_the_placements_of_the_gate_set(n, names, expected, naive):
    ev = Evaluator(n)
    gen, search = (RawECCs.generate_naive, RawECCs.search_naive) if naive else (RawECCs.generate, RawECCs.search)
    a, ca = gen(ev, gates(*names), 3)
    b, cb = search(ev, parse_instrs(expected), 3)
    assert ca == cb
    ea, eb = a.simplify(), b.simplify()
    assert ea == eb
    if naive:
        return  # find_equivalents looks circuits up by the other key
    # The stored order of every class (representative first) shows the order
    # in which circuits were found, which the simplified classes hide.
    for ecc in ea.to_list():
        c = ecc.circuits()[0]
        assert a.find_equivalents(ev, c) == b.find_equivalents(ev, c)


def _unitary_gate(name, nqubits):
    phases = np.exp(1j * np.linspace(0.1, 0.9, 1 << nqubits))
    return Gate(name, [], np.diag(phases))


@pytest.mark.parametrize("driver", [RawECCs.generate, RawECCs.generate_naive], ids=["generate", "naive"])
@pytest.mark.parametrize("nqargs", [0, 3])
def test_generate_refuses_gates_on_other_qubit_counts(driver, nqargs):
    g = _unitary_gate(f"search_test_g{nqargs}", nqargs)
    assert g.nqargs == nqargs
    with pytest.raises(InternalFailure, match="^Only 1 and 2 qubit instructions are supported$"):
        driver(Evaluator(3), gates("h") + [g], 1)


@pytest.mark.parametrize(
    "call",
    [
        lambda ev, raw: RawECCs.search(ev, [], -1),
        lambda ev, raw: RawECCs.generate_naive(ev, gates("h"), -1),
        lambda ev, raw: raw.compute_next_key(ev, -1, instr("h", 0)),
        lambda ev, raw: raw.compute_next_key(ev, 2**64, instr("h", 0)),
    ],
)
def test_sizes_and_keys_out_of_range_are_refused(call):
    ev = Evaluator(1)
    with pytest.raises(OverflowError):
        call(ev, RawECCs(ev))


# --- queries on a finished map -----------------------------------------------------

def first_found(ev, instrs, max_size):
    """{key: the circuit that opened its class}, replaying the breadth-first
    order: the queue holds the circuits that opened a class and are shorter
    than max_size, each extended by every instruction in the given order."""
    found = {ev.initial_key(): []}
    queue = [[]]
    while queue:
        c = queue.pop(0)
        for i in instrs:
            k = key(ev, c + [i])
            if k not in found:
                found[k] = c + [i]
                if len(c) + 1 < max_size:
                    queue.append(c + [i])
    return found


@pytest.fixture(scope="module")
def searched():
    """A 2-qubit map of {h, t, tdg, cx} up to 2 instructions, with its
    evaluator and the circuit that opened each class."""
    ev = Evaluator(2)
    instrs = placements(("h", "t", "tdg", "cx"), 2)
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.search(ev, instrs, 2)
    return ev, instrs, raw, first_found(ev, instrs, 2)


# h t t t is t^3 after an h: no circuit of two instructions reaches it
UNREACHED = "h(0) t(0) t(0) t(0)"


def test_compute_next_key(searched):
    ev, instrs, raw, reps = searched
    assert len(reps) == len(raw.simplify())
    root = ev.initial_key()
    for i in instrs:
        assert raw.compute_next_key(ev, root, i) == key(ev, [i])
    # from every class, appending to its representative as stored
    for k, rep in reps.items():
        for i in instrs:
            nxt = key(ev, rep + [i])
            assert raw.compute_next_key(ev, k, i) == (nxt if nxt in reps else None), (text(rep), str(i))
    # h(1) is filed under h(0)'s key, and h(0) is what gets extended
    h1_then_t1 = raw.compute_next_key(ev, key(ev, parse_instrs("h(1)")), instr("t", 1))
    assert h1_then_t1 == key(ev, parse_instrs("h(0) t(1)"))
    assert key(ev, parse_instrs("h(0) t(1)")) != key(ev, parse_instrs("h(1) t(1)"))
    # keys that are not in the map
    absent = key(ev, parse_instrs(UNREACHED))
    assert absent not in reps
    assert raw.compute_next_key(ev, absent, instrs[0]) is None
    assert raw.compute_next_key(ev, 2**64 - 1, instrs[0]) is None


def test_find_equivalents_of_a_representative(searched):
    ev, _, raw, reps = searched
    assert raw.find_equivalents(ev, parse_instrs(UNREACHED)) is None
    sizes = {key(ev, e.circuits()[0]): len(e.circuits()) for e in raw.simplify().to_list()}
    for k, rep in reps.items():
        found = raw.find_equivalents(ev, rep).circuits()
        # itself first, with the identity permutation: every member then
        # implements the representative exactly, without relabelling
        assert text(found[0]) == text(rep)
        assert len(found) == sizes[k]
        for c in found:
            assert equal_up_to_phase(unitary(c, 2), unitary(rep, 2)), (text(rep), text(c))


@pytest.mark.parametrize(
    "query",
    ["h(1)", "cx(1, 0)", "h(1) h(1) h(1)", "t(1) cx(1, 0) swap(0, 1)", "cx(0, 1) cx(1, 0) cx(0, 1) t(0)", "swap(0, 1)"],
)
def test_find_equivalents_expresses_members_in_the_query_frame(searched, query):
    ev, _, raw, _ = searched
    q = parse_instrs(query)
    found = raw.find_equivalents(ev, q).circuits()
    target = unitary(q, 2)
    ops = [unitary(c, 2) for c in found]
    assert all(equal_up_to_phase(ops[0], u) for u in ops[1:])
    # circuits() undoes the first member's permutation; with it, the members
    # are the query itself
    assert any(equal_up_to_phase(permutation_operator(p, 2) @ ops[0], target) for p in [(0, 1), (1, 0)])


# --- simplification ----------------------------------------------------------------

@pytest.mark.parametrize("n", [1, 2, 3])
def test_simplify_of_a_fresh_map(n, tmp_path):
    eccs = RawECCs(Evaluator(n)).simplify()
    assert eccs.nqubits == n and len(eccs) == 1
    assert entries(eccs, tmp_path) == [[([], tuple(range(n)))]]
    assert eccs.to_list()[0].circuits() == [[]]


def instr_key(ins):
    name, qs = ins
    q = list(qs) + [255] * (2 - len(qs))
    return (q[0], q[1], HANDLE[name])


def lowest_first(n, values):
    """The permutation of n entries listing `values` (ascending) first, then
    each remaining position itself if free, else the least free value."""
    out, used = [], set()
    for i in range(n):
        v = values[i] if i < len(values) else (i if i not in used else min(set(range(n)) - used))
        out.append(v)
        used.add(v)
    return out


def relabel_class(cls, m):
    """Every entry (I, P) relabelled by m: I on qubits m[q], P conjugated."""
    inv = [m.index(i) for i in range(len(m))]
    return [([(name, tuple(m[q] for q in qs)) for name, qs in instrs], tuple(m[p[inv[i]]] for i in range(len(m))))
            for instrs, p in cls]


def entry_order(cls):
    return [(len(i), [instr_key(x) for x in i], perm_raw(p)) for i, p in cls]


def test_simplify_sorts_and_relabels(tmp_path):
    n = 3
    raw, _ = RawECCs.generate(Evaluator(n), gates("h", "t", "cx"), 3)
    classes = entries(raw.simplify(), tmp_path)
    for cls in classes:
        # the first circuit works on the lowest qubits
        used = {q for _, qs in cls[0][0] for q in qs}
        assert used == set(range(len(used)))
        # The entries were sorted (by length, instructions, packed
        # permutation) before one relabelling moved the whole class onto
        # those qubits, so the order is that of some frame the first circuit
        # could have come from, not necessarily of the final one.
        frames = [relabel_class(cls, lowest_first(n, list(u))) for u in itertools.combinations(range(n), len(used))]
        assert any(entry_order(f) == sorted(entry_order(f)) for f in frames), cls
    # classes, in their final frame: lexicographic over their entries (a
    # proper prefix first), length not first
    order = [[([instr_key(x) for x in i], perm_raw(p)) for i, p in cls] for cls in classes]
    assert order == sorted(order)


# --- the evaluator switch ----------------------------------------------------------

@pytest.mark.parametrize("fresh", [False, True], ids=["same", "fresh"])
def test_switch_evaluator_on_one_qubit_keeps_the_classes_exactly(fresh):
    # One qubit: every permutation is the identity, so re-keying cannot
    # change any member.
    ev = Evaluator(1)
    raw, _ = RawECCs.generate(ev, gates("h", "t"), 6)
    switched = raw.switch_evaluator(Evaluator(1) if fresh else ev)
    assert switched.simplify() == raw.simplify()


@pytest.mark.parametrize("fresh", [False, True], ids=["same", "fresh"])
def test_switch_evaluator_keeps_the_classes(fresh, tmp_path):
    """Every bucket keeps its members; each member is re-framed by the first
    permutation pair the new evaluator gives its circuit, so members can
    change by a relabelling (and so can the order of classes), never more."""
    n = 2
    ev = Evaluator(n)
    raw, _ = RawECCs.generate(ev, gates("h", "t", "cx"), 3)
    new = Evaluator(n) if fresh else ev
    switched = raw.switch_evaluator(new)
    before, after = raw.simplify(), switched.simplify()
    assert len(after) == len(before)
    assert members_by_operator(after, n, tmp_path) == members_by_operator(before, n, tmp_path)
    assert_sound(after, n)
    # the new map is keyed by the new evaluator; with the same one, every
    # class keeps its key
    for e in after.to_list():
        assert len(switched.find_equivalents(new, e.circuits()[0]).circuits()) == len(e.circuits())
    if not fresh:
        assert {key(ev, e.circuits()[0]) for e in after.to_list()} == {key(ev, e.circuits()[0])
                                                                        for e in before.to_list()}


def test_switch_evaluator_gives_each_circuit_its_first_pair():
    # h h on either qubit is the identity, filed twice in the root class
    # (one tied pair frames it as h(0) h(0), the other as h(1) h(1)).
    # Re-keyed, both copies get the circuit's first pair: two equal members.
    ev = Evaluator(2)
    raw, _ = RawECCs.search(ev, parse_instrs("h(0) h(1)"), 2)
    root = raw.simplify().to_list()[0]
    assert [text(c) for c in root.circuits()] == ["", "h(0) h(0)", "h(1) h(1)"]
    for new in [ev, Evaluator(2)]:
        root = raw.switch_evaluator(new).simplify().to_list()[0]
        empty, a, b = (text(c) for c in root.circuits())
        assert empty == "" and a == b and a in ("h(0) h(0)", "h(1) h(1)")


def test_switch_evaluator_of_a_naive_map():
    # The naive search keeps h(0) and h(1) apart; any evaluator that sees
    # through relabelling puts them under one key.
    ev = Evaluator(2)
    raw, _ = RawECCs.search_naive(ev, parse_instrs("h(0) h(1)"), 1)
    with pytest.raises(InternalFailure, match=r"^Hash collision detected during evaluator switch: CircuitECC \{.* vs "):
        raw.switch_evaluator(ev)


def test_switched_map_outlives_its_source():
    out = run_fresh(
        """
        import contextlib, gc, io
        from borvane import Evaluator, Gate, RawECCs
        gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
        with contextlib.redirect_stdout(io.StringIO()):
            raw, _ = RawECCs.generate(Evaluator(2), gates, 4)
            ev = Evaluator(2)
            switched = raw.switch_evaluator(ev)
            expected = switched.simplify()
            del raw
            gc.collect()
            # new searches take the memory the source's circuits were in
            for _ in range(3):
                RawECCs.generate(Evaluator(2), gates, 4)
        again = switched.simplify()
        print(again == expected, len(again) == len(expected) > 100)
        """
    )
    assert out.split() == ["True", "True"]


# --- the search on several threads -------------------------------------------------

def test_generation_is_identical_on_one_and_on_four_threads(tmp_path):
    """The search files in the same order whatever the thread count: the
    same counters and progress lines, the same classes, and the same bytes
    in both class files.  The cases cover permutation-tied offers (the
    identity gate on a symmetric state), a map far larger than one block of
    work, and 4 qubits."""
    code = f"""
        import contextlib, hashlib, io, json
        from borvane import Evaluator, Gate, Instr, RawECCs
        out = []
        cases = [(3, ("h", "x", "s", "t", "cx"), 5), (2, ("i", "h", "t", "cx"), 6), (4, ("h", "t", "cx"), 4)]
        for n, names, size in cases:
            gates = [Gate.from_name(g) for g in names]
            lines = io.StringIO()
            with contextlib.redirect_stdout(lines):
                raw, counters = RawECCs.generate(Evaluator(n, 7), gates, size)
            eccs = raw.simplify()
            files = []
            for dump, suffix in ((eccs.dump_quartz, ".json"), (eccs.dump_postcard, ".postcard")):
                path = {str(tmp_path)!r} + "/" + str(n) + suffix
                dump(path)
                files.append(hashlib.sha256(open(path, "rb").read()).hexdigest())
            classes = hashlib.sha256(repr([[str(c) for c in e.circuits()] for e in eccs]).encode()).hexdigest()
            out.append([list(counters), lines.getvalue(), len(eccs), classes, files])
        print(json.dumps(out))
        """
    one, four = (json.loads(run_fresh(code, env={"BORVANE_NUM_THREADS": t})) for t in ("1", "4"))
    assert [c[2] for c in one] == [c[2] for c in four] and one[0][2] > 40000
    for a, b in zip(one, four):
        assert a == b
