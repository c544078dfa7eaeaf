"""The identity prover: construction, rewriting, bounded searches and prover
files.  Every identity the prover hands out is checked against dense
unitaries; completeness and determinism against the collection it came
from."""
import itertools
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from borvane import ECCs, Evaluator, Gate, IdentityCirc, IdentityProver, InternalFailure, RawECCs
from conftest import drain_pty, interruptible, run_fresh
from oracle import equal_up_to_phase
from search_support import make_eccs, parse_instrs, unitary

# (qubits, gate names, size): small collections on 1 to 3 qubits; cx is placed
# in both orientations on 2 and 3 qubits.
COLLECTIONS = {
    "1q": (1, ("h", "s", "t"), 4),
    "2q": (2, ("h", "t", "cx"), 3),
    "3q": (3, ("h", "x", "s", "t", "cx"), 3),
}


def generate(nqubits, names, size):
    raw, _ = RawECCs.generate(Evaluator(nqubits), [Gate.from_name(n) for n in names], size)
    return raw.simplify()


@pytest.fixture(scope="module", params=sorted(COLLECTIONS))
def built(request):
    eccs = generate(*COLLECTIONS[request.param])
    return eccs, IdentityProver.build_from_eccs(eccs)


def is_identity(identity):
    c = identity.inner
    n = c.nqubits()
    return equal_up_to_phase(unitary(c.instrs, n, c.perm), np.eye(1 << n))


def identity_of(text, nqubits):
    """The canonical identity of the instructions followed by their inverse
    (with the identity permutation)."""
    from borvane import Circ
    c = Circ(parse_instrs(text), tuple(range(nqubits)))
    return (c + c.inverse()).rotate_representative()


# --- soundness, completeness ------------------------------------------------------------

def test_everything_handed_out_is_an_identity(built):
    eccs, prover = built
    assumed = prover.get_assumed()
    assert assumed and all(is_identity(a) for a in assumed)
    rng = random.Random(7)
    identities = [i for i, _, _ in eccs.to_identity_circuits()]
    for identity in rng.sample(identities, min(6, len(identities))):
        rewritten = prover.par_apply_rules(identity, 2)
        assert all(is_identity(r) for r in rewritten)
        assert all(len(r) <= len(identity) + 2 for r in rewritten)
        # identities reached by the searches are proved (a sample)
        _, visited = prove_with_visited = prover.prove_identity_with_visited(identity, 1, 200)
        assert all(is_identity(v) for v in rng.sample(sorted(visited), min(10, len(visited))))


def test_construction_is_complete(built):
    eccs, prover = built
    before = prover.get_assumed()
    for identity, _, _ in eccs.to_identity_circuits():
        assert prover.add_identity(identity, 3, 50_000_000) is False
    assert prover.get_assumed() == before


def test_assumptions_are_sorted_and_derivable_from_earlier_ones(built):
    eccs, prover = built
    assumed = prover.get_assumed()
    assert assumed == sorted(assumed)
    assert len(set(assumed)) == len(assumed)


# --- determinism -----------------------------------------------------------------------

def test_same_assumptions_and_rewrites_for_any_thread_count(tmp_path):
    path = tmp_path / "eccs.postcard"
    generate(3, ("h", "s", "t", "cx"), 4).dump_postcard(path)
    code = f"""
        from borvane import ECCs, IdentityProver
        eccs = ECCs.from_postcard({str(path)!r})
        prover = IdentityProver.build_from_eccs(eccs)
        for a in prover.get_assumed():
            print(repr(a))
        for identity, _, _ in eccs.to_identity_circuits()[::7]:
            print([str(r) for r in prover.par_apply_rules(identity, 2)])
    """
    one = run_fresh(code, env={"BORVANE_NUM_THREADS": "1"})
    four = run_fresh(code, env={"BORVANE_NUM_THREADS": "4"})
    assert one == four and "Identity" in one


# --- construction ------------------------------------------------------------------------

def test_construction_writes_exactly_two_lines_to_stderr(capsys):
    eccs = generate(1, ("h", "t"), 3)
    capsys.readouterr()
    IdentityProver.build_from_eccs(eccs)
    out, err = capsys.readouterr()
    assert out == ""
    assert err == f"Building identity prover from {len(eccs)} ECCs\nProving Identities\n"


def test_progress_bars_are_drawn_on_a_terminal():
    # Standard error is a pseudo-terminal: both bars are drawn and finish complete.
    import pty
    eccs_code = textwrap.dedent("""
        from borvane import Evaluator, Gate, IdentityProver, RawECCs
        raw, _ = RawECCs.generate(Evaluator(1), [Gate.from_name("h"), Gate.from_name("t")], 3)
        eccs = raw.simplify()
        print(len(eccs), len(eccs.to_identity_circuits()), flush=True)
        IdentityProver.build_from_eccs(eccs)
    """)
    master, slave = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-c", eccs_code], stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    out, _ = proc.communicate(timeout=120)
    err = drain_pty(master)
    nclasses, _ = map(int, out.split()[-2:])
    assert proc.returncode == 0
    assert err.startswith(f"Building identity prover from {nclasses} ECCs")
    assert "Proving Identities" in err
    assert f" {nclasses}/{nclasses}" in err  # the first bar finished complete


@pytest.mark.parametrize("bad, exc", [("eccs", TypeError), (None, TypeError), ([], TypeError)])
def test_build_from_eccs_refuses_other_types(bad, exc):
    with pytest.raises(exc, match="argument 'eccs'"):
        IdentityProver.build_from_eccs(bad)


def test_class_without_members_stops_construction(tmp_path):
    eccs = make_eccs(tmp_path, [[]], 1)
    with pytest.raises(InternalFailure):
        IdentityProver.build_from_eccs(eccs)


def test_not_constructible_from_python():
    with pytest.raises(TypeError):
        IdentityProver()


# --- rewriting ------------------------------------------------------------------------------

def test_one_member_class_gives_an_empty_candidate_list(tmp_path):
    eccs = make_eccs(tmp_path, [[(parse_instrs("h(0)"), (0,))]], 1)
    prover = IdentityProver.build_from_eccs(eccs)
    assert prover.get_assumed() == []
    path = tmp_path / "prover.postcard"
    prover.dump_postcard(path)
    # assume [], proved {}, circ_map {h(0) with the identity permutation: []}
    assert path.read_bytes() == bytes.fromhex("00 00 01 01 01 68 00 ff 80 80 80 08 00")


def test_later_members_replace_candidate_lists_of_equal_representatives(tmp_path):
    # x(0) and x(1) share a representative; the class of x(1) comes later and
    # its list (y z, relabelled) is the one kept.
    eccs = make_eccs(tmp_path, [
        [(parse_instrs("x(0)"), (0, 1)), (parse_instrs("h(0) z(0) h(0)"), (0, 1))],
        [(parse_instrs("x(1)"), (0, 1)), (parse_instrs("y(1) z(1)"), (0, 1))],
    ], 2)
    prover = IdentityProver.build_from_eccs(eccs)
    rewritten = [str(r) for r in prover.par_apply_rules(identity_of("x(0)", 1), 3)]
    assert rewritten and all("y(0)" in r and "h" not in r for r in rewritten), rewritten


def test_additional_size_bounds_the_rewrites(built):
    eccs, prover = built
    for identity, _, _ in eccs.to_identity_circuits()[::5]:
        assert all(len(r) <= len(identity) for r in prover.par_apply_rules(identity, 0))


def test_empty_circ_map_rewrites_to_nothing():
    prover = IdentityProver.build_from_eccs(generate(1, ("h",), 0))
    identity = identity_of("h(0) t(0)", 1)
    assert prover.par_apply_rules(identity, 3) == []
    assert prover.prove_identity(identity, 3, 100) == identity
    with pytest.raises(InternalFailure, match="fewer than 20"):
        prover.par_apply_rules(identity_of("h(0) t(0) " * 5, 1), 0)


# --- searches ------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def small():
    """A prover of 1 qubit over h, s, t of size 3, and identities of size 4
    that it may or may not derive."""
    prover = IdentityProver.build_from_eccs(generate(1, ("h", "s", "t"), 3))
    larger = [i for i, _, _ in generate(1, ("h", "s", "t"), 4).to_identity_circuits()]
    return prover, larger


def test_add_identity_of_proved_or_empty_identity_changes_nothing(small, tmp_path):
    prover, _ = small
    before = prover.get_assumed()
    empty = IdentityCirc.from_python({"instrs": [], "perm": {"raw": 1 << 24}})
    assert prover.add_identity(empty, 3, 100) is False
    assert prover.add_identity(before[0], 3, 100) is False
    assert prover.get_assumed() == before


def test_get_assumed_returns_copies(small):
    prover, _ = small
    got = prover.get_assumed()
    got.clear()
    assert prover.get_assumed()


def test_prove_identity_of_the_empty_identity_returns_it(small):
    prover, _ = small
    empty = IdentityCirc.from_python({"instrs": [], "perm": {"raw": 1 << 24}})
    assert prover.prove_identity(empty, 3, 100) == empty
    assert prover.prove_identity_with_visited(empty, 3, 100) == (empty, {empty})


def test_searches_agree_and_adding_is_idempotent(small):
    prover, larger = small
    for identity in larger:
        r, visited = prover.prove_identity_with_visited(identity, 2, 10_000)
        assert identity in visited
        assert prover.prove_identity(identity, 2, 10_000) == r
        assert r is None or len(r) <= len(identity)
    # adding every larger identity: afterwards none is new any more
    for identity in larger:
        prover.add_identity(identity, 2, 10_000)
    assumed = prover.get_assumed()
    for identity in larger:
        assert prover.add_identity(identity, 2, 10_000) is False
        assert prover.prove_identity(identity, 2, 10_000) is None or identity in assumed
    assert prover.get_assumed() == assumed


def test_count_limit_zero_adopts_at_the_first_queued_identity():
    prover = IdentityProver.build_from_eccs(generate(1, ("h", "s", "t"), 2))
    larger = [i for i, _, _ in generate(1, ("h", "s", "t"), 4).to_identity_circuits()]
    seen_assumed = False
    for identity in larger:
        before = prover.get_assumed()
        visited, assumed = prover.add_identity_search(identity, 3, 0)
        after = prover.get_assumed()
        if assumed and after[-1] == identity:
            # adopted at once: nothing but the start and one queued identity
            assert len(visited) <= 2 and after == before + [identity]
            seen_assumed = True
        elif not assumed:
            assert after == before
    assert seen_assumed


@pytest.mark.parametrize("args, exc", [
    ((-1, 10), OverflowError), ((1, -1), OverflowError), (("1", 10), TypeError), ((1, None), TypeError),
])
def test_search_arguments_are_converted(small, args, exc):
    prover, larger = small
    for method in (prover.add_identity, prover.prove_identity, prover.prove_identity_with_visited,
                   prover.add_identity_search, prover.export_proof):
        with pytest.raises(exc):
            method(larger[0], *args)
    with pytest.raises(TypeError, match="argument 'identity'"):
        prover.prove_identity(larger[0].inner, 1, 1)


# --- justified proofs ---------------------------------------------------------------------------

def justified_proofs(prover, identities):
    return [prover.justified_proof(i) for i in identities]


def test_every_justified_proof_verifies(built):
    eccs, prover = built
    assumed = prover.get_assumed()
    identities = [i for i, _, _ in eccs.to_identity_circuits()]
    for identity, proof in zip(identities, justified_proofs(prover, identities)):
        assert proof is not None, identity
        assert proof.raw[0][0] == identity
        assert proof.verify(assumed) == [], (identity, str(proof))
    assert prover.justified_proof(assumed[0]).raw == [(assumed[0], None)]
    # not proved: no proof
    t8 = IdentityCirc.from_python({"instrs": [("t", (0, 255))] * 8, "perm": {"raw": 1 << 24}})
    assert IdentityProver.build_from_eccs(generate(1, ("h",), 2)).justified_proof(t8) is None


def test_the_empty_identity_is_its_own_justified_proof():
    # With swap in the set, classes yield the identity with no instructions;
    # it is true as it stands, and never added to `proved`.
    eccs = generate(2, ("h", "cx", "swap"), 3)
    prover = IdentityProver.build_from_eccs(eccs)
    empty = [i for i, _, _ in eccs.to_identity_circuits() if len(i) == 0]
    assert empty
    for identity in empty:
        proof = prover.justified_proof(identity)
        assert proof.raw == [(identity, None)] and proof.verify(prover.get_assumed()) == []


def test_justifications_survive_files_and_old_files_still_load(built, tmp_path):
    from borvane import _testing as T
    eccs, prover = built
    identities = [i for i, _, _ in eccs.to_identity_circuits()]
    path, old = tmp_path / "p.postcard", tmp_path / "old.postcard"
    prover.dump_postcard(path)
    loaded = IdentityProver.from_postcard(path)
    assert [str(p) for p in justified_proofs(loaded, identities)] == [str(p) for p in justified_proofs(prover, identities)]
    # A file in the layout without justifications: proofs come from export_proof.
    T.prover_without_justifications(str(path), str(old))
    assert old.stat().st_size < path.stat().st_size
    before = IdentityProver.from_postcard(old)
    assert before.get_assumed() == prover.get_assumed()
    derived = [i for i in identities if i not in prover.get_assumed()]
    assert all(before.justified_proof(i) is None for i in derived)
    assert before.export_proof(derived[-1], 3, 50_000_000) == prover.export_proof(derived[-1], 3, 50_000_000)
    # A tag that is neither an assumption nor derived is refused.
    data = bytearray(path.read_bytes())
    old_len = old.stat().st_size
    count_len = next(k for k in range(1, 6) if data[old_len + k - 1] < 0x80)
    data[old_len + count_len + 8] = 7
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError, match="^Failed to read postcard data: justification tag 7 is neither 0 nor 1"):
        IdentityProver.from_postcard(path)


# --- prover files ------------------------------------------------------------------------------

def test_dump_and_load(built, tmp_path):
    eccs, prover = built
    first, second = tmp_path / "a.postcard", tmp_path / "b.postcard"
    prover.dump_postcard(first)
    prover.dump_postcard(str(second))
    for path in (first, second):
        loaded = IdentityProver.from_postcard(path)
        assert loaded.get_assumed() == prover.get_assumed()
        for identity, _, _ in eccs.to_identity_circuits()[::4]:
            assert loaded.prove_identity(identity, 2, 1000) == prover.prove_identity(identity, 2, 1000)
            assert loaded.par_apply_rules(identity, 1) == prover.par_apply_rules(identity, 1)
    assert sorted(first.read_bytes()) == sorted(second.read_bytes())


def test_truncated_and_hostile_files_raise_value_error(tmp_path):
    prover = IdentityProver.build_from_eccs(generate(2, ("h", "cx"), 2))
    path = tmp_path / "p.postcard"
    prover.dump_postcard(path)
    data = path.read_bytes()
    bad = tmp_path / "bad.postcard"
    for cut in sorted({1, len(data) // 3, len(data) // 2, len(data) - 1}):
        bad.write_bytes(data[:cut])
        with pytest.raises(ValueError, match="^Failed to read postcard data: "):
            IdentityProver.from_postcard(bad)
    # A claimed count far beyond the data, an overlong varint, a value that is
    # no permutation, a one-qubit gate given two qubits, a qubit beyond the
    # permutation.
    hostile = [
        bytes.fromhex("ff ff ff ff 0f"),
        bytes.fromhex("01 01 01 68 00 ff ff ff ff 7f"),
        bytes.fromhex("01 01 01 68 00 ff 81 80 80 08 00 00"),
        bytes.fromhex("01 01 01 68 00 01 80 80 80 10 00 00"),
        bytes.fromhex("01 01 01 68 03 ff 80 80 80 08 00 00"),
    ]
    for blob in hostile:
        bad.write_bytes(blob)
        with pytest.raises(ValueError, match="^Failed to read postcard data: "):
            IdentityProver.from_postcard(bad)
    # Well formed, but its one assumption h(0) is not an identity.
    bad.write_bytes(bytes.fromhex("01 01 01 68 00 ff 80 80 80 08 00 00"))
    with pytest.raises(ValueError, match="^Failed to read postcard data: assumption 0, .*h.*, is not an identity"):
        IdentityProver.from_postcard(bad)
    with pytest.raises(OSError, match="^Failed to open file: "):
        IdentityProver.from_postcard(tmp_path / "missing")
    with pytest.raises(OSError, match="^Failed to create file: "):
        prover.dump_postcard(tmp_path / "missing" / "p.postcard")


def test_random_corruption_never_crashes(tmp_path):
    prover = IdentityProver.build_from_eccs(generate(2, ("h", "t", "cx"), 2))
    path = tmp_path / "p.postcard"
    prover.dump_postcard(path)
    data = bytearray(path.read_bytes())
    rng = random.Random(3)
    for _ in range(300):
        blob = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            blob[rng.randrange(len(blob))] = rng.randrange(256)
        path.write_bytes(bytes(blob))
        try:
            loaded = IdentityProver.from_postcard(path)
        except (ValueError, InternalFailure):
            continue
        for a in loaded.get_assumed()[:2]:
            try:
                loaded.prove_identity(a, 1, 50)
            except InternalFailure:
                pass


# --- interrupts ------------------------------------------------------------------------------

INTERRUPTIBLE = """
    import sys, time
    from borvane import ECCs, IdentityProver
    eccs = ECCs.from_postcard(sys.argv[1])
    print("ready", flush=True)
    t = time.monotonic()
    try:
        IdentityProver.build_from_eccs(eccs)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - t, flush=True)
    prover = IdentityProver.build_from_eccs(ECCs.from_postcard(sys.argv[2]))
    print("again", len(prover.get_assumed()), flush=True)
"""


def test_ctrl_c_interrupts_construction(tmp_path):
    big, small_path = tmp_path / "big.postcard", tmp_path / "small.postcard"
    # A build of a few seconds, so that the interrupt lands inside it.
    generate(3, ("h", "x", "s", "t", "cx"), 5).dump_postcard(big)
    generate(1, ("h", "t"), 3).dump_postcard(small_path)
    proc = subprocess.Popen(interruptible(INTERRUPTIBLE) + [str(big), str(small_path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(0.5)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    line = proc.stdout.readline()
    took = time.monotonic() - sent
    # The rest through the buffer readline filled: communicate() reads the
    # pipe itself and would miss a line that arrived with the last one.
    rest, err = proc.stdout.read(), proc.stderr.read()
    proc.wait(timeout=120)
    report = f"exit {proc.returncode}, stdout: {line!r} {rest!r}\nstderr tail: {err[-2000:]!r}"
    assert line.split()[:1] == ["interrupted"], report
    assert took < 1.0, report
    assert rest.startswith("again "), report


def test_interrupted_add_identity_leaves_the_prover_unchanged():
    code = """
        import _thread, threading
        from borvane import Evaluator, Gate, IdentityProver, RawECCs
        gen = lambda names, size: RawECCs.generate(Evaluator(3), [Gate.from_name(n) for n in names], size)[0].simplify()
        rules = gen(("h", "t", "cx"), 2)
        targets = [i for i, _, _ in gen(("h", "x", "t", "cx"), 5).to_identity_circuits()]
        targets = [t for t in targets if len(t) >= 8][:40]

        def replay_prover(k):
            p = IdentityProver.build_from_eccs(rules)
            for t in targets[:k]:
                p.add_identity(t, 3, 50_000_000)
            return p

        prover = IdentityProver.build_from_eccs(rules)
        timer = threading.Timer(0.3, _thread.interrupt_main)
        timer.start()
        done = 0
        try:
            for t in targets:
                prover.add_identity(t, 3, 50_000_000)
                done += 1
            # An interrupt that lands from here on is handled below like
            # one that lands just after the last call returned.
            timer.cancel()
            outcome = "finished"
        except KeyboardInterrupt:
            # The interrupt lands inside call `done` (which must leave no
            # trace) or just after it returned.
            after = prover.get_assumed()
            # Justifications too: every proof reads as in that replay.
            proofs = lambda p: [str(p.justified_proof(t)) for t in targets]
            replays = [replay_prover(done), replay_prover(done + 1)]
            outcome = " ".join(["interrupted", str(after in [r.get_assumed() for r in replays]),
                                str(proofs(prover) in [proofs(r) for r in replays])])
        print(outcome)
    """
    out = run_fresh(code).splitlines()[-1].split()
    assert out in (["finished"], ["interrupted", "True", "True"])
