"""Proof export: every proof of small collections is a well-formed DAG of
identities (checked with dense unitaries) resting on assumptions; the text
and order of Proof; the hash-keyed table and the tracker's deep walks through
the private test module."""
import re

import numpy as np
import pytest

from borvane import Evaluator, Gate, IdentityCirc, IdentityProver, InternalFailure, Proof, RawECCs
from borvane import _testing as T
from conftest import run_fresh
from oracle import equal_up_to_phase
from search_support import unitary

COLLECTIONS = {
    "1q": (1, ("h", "s", "t"), 4),
    "2q": (2, ("h", "t", "cx"), 3),
    "3q": (3, ("h", "s", "t", "cx"), 3),
}


def generate(nqubits, names, size):
    raw, _ = RawECCs.generate(Evaluator(nqubits), [Gate.from_name(n) for n in names], size)
    return raw.simplify()


def is_identity(identity):
    c = identity.inner
    n = c.nqubits()
    return equal_up_to_phase(unitary(c.instrs, n, c.perm), np.eye(1 << n))


@pytest.fixture(scope="module", params=sorted(COLLECTIONS))
def built(request):
    eccs = generate(*COLLECTIONS[request.param])
    return eccs, IdentityProver.build_from_eccs(eccs)


def test_every_identity_has_a_well_formed_proof(built, capsys):
    eccs, prover = built
    assumed = set(prover.get_assumed())
    checked = {}
    for identity, _, _ in eccs.to_identity_circuits():
        proof = prover.export_proof(identity, 3, 50_000_000)
        assert isinstance(proof, Proof)
        raw = proof.raw
        assert raw[0][0] == identity
        n = len(raw)
        for entry, pair in raw:
            if pair is None:
                assert entry in assumed
            else:
                assert all(0 <= p < n for p in pair)
        # Following positions from entry 0 never cycles (depth-first colouring).
        state = [0] * n
        stack = [(0, False)]
        while stack:
            i, leaving = stack.pop()
            if leaving:
                state[i] = 2
                continue
            if state[i] == 2:
                continue
            assert state[i] == 0, "cycle"
            state[i] = 1
            stack.append((i, True))
            if raw[i][1] is not None:
                for j in raw[i][1]:
                    assert state[j] != 1, "cycle"
                    if state[j] == 0:
                        stack.append((j, False))
        for entry, _ in raw:
            if entry not in checked:
                checked[entry] = is_identity(entry)
            assert checked[entry], str(entry)
    out = capsys.readouterr().out
    assert all(re.fullmatch(r"Exploring [0-9a-f]+ \d+ Identity \{ .* \} \(\d+ queued\)", line)
               for line in out.splitlines() if not line.startswith("#"))


def test_proof_of_an_assumption_is_one_entry(built):
    _, prover = built
    a = prover.get_assumed()[0]
    proof = prover.export_proof(a, 3, 50_000_000)
    assert repr(proof) == "1"
    assert str(proof) == "0: " + str(a) + " <- ASSUME\n"


def test_underivable_identity_gives_none_and_prints_nothing(capsys):
    prover = IdentityProver.build_from_eccs(generate(1, ("h",), 2))
    t4 = IdentityCirc.from_python({"instrs": [("t", (0, 255))] * 8, "perm": {"raw": 1 << 24}})
    capsys.readouterr()
    assert prover.export_proof(t4, 3, 1000) is None
    assert capsys.readouterr() == ("", "")


def test_exploring_lines_start_with_the_first_step(capsys):
    eccs = generate(3, ("h", "s", "t", "cx"), 3)
    prover = IdentityProver.build_from_eccs(eccs)
    assumed = set(prover.get_assumed())
    derived = [i for i, _, _ in eccs.to_identity_circuits() if i not in assumed]
    capsys.readouterr()
    prover.export_proof(derived[-1], 3, 50_000_000)
    lines = capsys.readouterr().out.splitlines()
    assert lines and lines[0].startswith("Exploring ")
    key, length, rest = lines[0].split(" ", 3)[1:]
    assert int(length) == len(derived[-1]) and int(key, 16) == derived[-1].hash_value()
    assert rest.startswith(str(derived[-1]) + " (")


def test_limit_message_and_failure_after_a_successful_quick_search(capsys):
    # With a count limit of 1 the quick search may still succeed (it finds a
    # proved identity before queueing a second one) while the tracker cannot.
    eccs = generate(3, ("h", "s", "t", "cx"), 3)
    prover = IdentityProver.build_from_eccs(eccs)
    failed = 0
    for identity, _, _ in eccs.to_identity_circuits():
        if identity in prover.get_assumed() or prover.prove_identity(identity, 3, 1) is not None:
            continue
        capsys.readouterr()
        try:
            prover.export_proof(identity, 3, 1)
        except InternalFailure as e:
            assert str(e) == "Failed to export proof for proved identity"
            assert capsys.readouterr().out.splitlines()[-1] == "Proof search exceeded limit of 1 states."
            failed += 1
    assert failed


def test_same_proofs_for_any_thread_count(tmp_path):
    path = tmp_path / "eccs.postcard"
    generate(3, ("h", "s", "t", "cx"), 4).dump_postcard(path)
    # Searched and justified proofs alike, with the search lines they print.
    code = f"""
        from borvane import ECCs, IdentityProver
        eccs = ECCs.from_postcard({str(path)!r})
        prover = IdentityProver.build_from_eccs(eccs)
        for identity, _, _ in eccs.to_identity_circuits():
            print(prover.export_proof(identity, 3, 50_000_000), end="")
            print(prover.justified_proof(identity), end="")
    """
    one = run_fresh(code, env={"BORVANE_NUM_THREADS": "1"})
    four = run_fresh(code, env={"BORVANE_NUM_THREADS": "4"})
    assert one == four and "ASSUME" in one and "Exploring" in one


# --- the Proof class -----------------------------------------------------------------------

@pytest.fixture(scope="module")
def ids():
    form = lambda gates: {"instrs": [(g, (0, 255)) for g in gates], "perm": {"raw": 1 << 24}}
    return [IdentityCirc.from_python(form(g)) for g in (["h", "h"], ["x", "x"], ["s", "s", "s", "s"])]


def test_proof_text_repr_and_raw_copies(ids):
    data = [(ids[0], (1, 2)), (ids[1], None), (ids[2], (9, 0))]
    proof = Proof(data)
    assert repr(proof) == "3"
    assert str(proof) == (f"0: {ids[0]} <- 1, 2\n1: {ids[1]} <- ASSUME\n2: {ids[2]} <- 9, 0\n")
    data.clear()
    raw = proof.raw
    assert raw == [(ids[0], (1, 2)), (ids[1], None), (ids[2], (9, 0))]
    raw.clear()
    assert len(proof.raw) == 3
    assert str(Proof([])) == "" and repr(Proof([])) == "0"


@pytest.mark.parametrize("bad", ["x", [(1, None)], [("a", "b", "c")], [(None, (1,))]])
def test_proof_refuses_malformed_data(bad):
    with pytest.raises((TypeError, ValueError)):
        Proof(bad)


def test_proof_order(ids):
    a, b, c = ids
    cases = [
        (Proof([(a, None)]), Proof([(a, (0, 0))])),          # no pair before a pair
        (Proof([(a, (0, 1))]), Proof([(a, (1, 0))])),        # pairs lexicographically
        (Proof([(a, (5, 5))]), Proof([(b, None)])),          # identity first
        (Proof([(a, None)]), Proof([(a, None), (b, None)])),  # a prefix first
        (Proof([(b, None)]), Proof([(c, None)])),            # a shorter identity first
    ]
    for lo, hi in cases:
        assert lo < hi and lo <= hi and hi > lo and hi >= lo and lo != hi and not lo == hi
    assert Proof([(a, (1, 2))]) == Proof([(a, (1, 2))])
    assert Proof([(a, None)]) != "proof"
    with pytest.raises(TypeError):
        Proof([(a, None)]) < 3


# --- internals ---------------------------------------------------------------------------------

def test_hash_table64():
    got = T.hash_table64_ops([
        ("insert", 7, "a", 1),       # new
        ("insert", 7, "a", 2),       # same key: replaced, old value back
        ("len", 0, "", 0),
        ("insert", 7, "b", 3),       # another key with the same hash
        ("address", 7, "", 0),       # unchanged by the failed insert
        ("address_or", 7, "c", 4),   # the stored entry, default dropped
        ("address_or", 8, "d", 5),   # added
        ("address", 9, "", 0),
        ("len", 0, "", 0),
    ])
    assert got == [None, 1, 1, "error: Hash collision detected in HashTable64", ("a", 2), ("a", 2), ("d", 5),
                   None, 2]


def test_deep_chains_are_walked_without_recursion():
    # A chain of 200 000 waiting identities: reached, settled by propagation
    # (each pair lists the later-settled identity first) and exported in
    # depth-first pre-order.  A recursive walk would exhaust the native stack.
    n = 200_000
    reach, settled, target_settled, pairs = T.proof_chain(n)
    assert reach and settled and target_settled
    assert len(pairs) == n + 2
    assert pairs[:2] == [(1, n + 1), (2, n + 1)]
    assert pairs[n] == (n + 1, n + 1) and pairs[n + 1] is None
    assert all(pairs[i] == (i + 1, n + 1) for i in range(n))


def test_export_proof_reads_the_prover_as_it_grows():
    # Exports remember what they learn about the prover's map across calls;
    # as the prover proves more, each export must be that of a prover built
    # afresh to the same state.
    rules = generate(2, ("h", "t", "cx"), 1)
    targets = [t for t, _, _ in generate(2, ("h", "t", "cx"), 3).to_identity_circuits()][::5][:8]

    def grown(k):
        p = IdentityProver.build_from_eccs(rules)
        for t in targets[:k]:
            p.add_identity(t, 3, 50_000_000)
        return p

    def exports(p):
        return [str(p.export_proof(t, 3, 50_000_000)) for t in targets]

    prover = grown(0)
    seen = set()
    for k in range(len(targets) + 1):
        got = exports(prover)
        assert got == exports(grown(k))
        seen.add(tuple(got))
        if k < len(targets):
            prover.add_identity(targets[k], 3, 50_000_000)
    assert len(seen) > 1  # the proofs did change as the prover grew
