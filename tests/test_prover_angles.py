"""The identity prover on gates with free angles.  An identity holds for every
value of its variables, so identities and rules count up to renaming of the
variables: renamed copies share one canonical form, a rule learned on t0, t1
rewrites sub-circuits on any other variables, and the proof checker accepts
steps whose entries are named differently.  Every identity handed out is
checked against dense unitaries at random values of the variables."""
import random
import re

import numpy as np
import pytest

from borvane import Evaluator, Gate, IdentityCirc, IdentityProver, InternalFailure, Proof, RawECCs
from conftest import run_fresh
from oracle import equal_up_to_phase, gate_on_qubits, permutation_operator

ANGLES = ("rz(t0)", "rz(t1)", "rz(t0+t1)")
COLLECTIONS = {
    "1q": (1, ANGLES, 3),
    "2q": (2, ("h", "x", "cx") + ANGLES, 3),
}


def generate(nqubits, names, size):
    raw, _ = RawECCs.generate(Evaluator(nqubits), [Gate.from_name(n) for n in names], size)
    return raw.simplify()


@pytest.fixture(scope="module", params=sorted(COLLECTIONS))
def built(request):
    eccs = generate(*COLLECTIONS[request.param])
    identities = [i for i, _, _ in eccs.to_identity_circuits()]
    return eccs, identities, IdentityProver.build_from_eccs(eccs)


# --- helpers -------------------------------------------------------------------------------

def form(names_and_qubits, nqubits, perm=None):
    perm = perm or tuple(range(nqubits))
    raw = sum(p << (3 * k) for k, p in enumerate(perm)) | nqubits << 24
    instrs = [(name, tuple(qs) + (255,) * (2 - len(qs))) for name, qs in names_and_qubits]
    return IdentityCirc.from_python({"instrs": instrs, "perm": {"raw": raw}})


def renamed(identity, to):
    """The identity with every variable t_k renamed t_{to[k]} (not canonical)."""
    data = identity.pythonize()
    data["instrs"] = [(re.sub(r"t(\d)", lambda m: "t%d" % to[int(m.group(1))], name), qs)
                      for name, qs in data["instrs"]]
    return IdentityCirc.from_python(data)


def variables(identity):
    return sorted({int(v) for name, _ in identity.pythonize()["instrs"] for v in re.findall(r"t(\d)", name)})


def unitary_at(identity, values):
    c = identity.inner
    n = c.nqubits()
    u = np.eye(1 << n, dtype=complex)
    for name, qs in identity.pythonize()["instrs"]:
        m = np.asarray(Gate.from_name(name).matrix_at(values))
        u = gate_on_qubits(m, [q for q in qs if q != 255], n) @ u
    return permutation_operator(c.perm, n) @ u


def is_identity(identity, draws=3, seed=11):
    rng = np.random.default_rng(seed)
    n = identity.inner.nqubits()
    return all(equal_up_to_phase(unitary_at(identity, list(rng.uniform(0, 2 * np.pi, 8))), np.eye(1 << n))
               for _ in range(draws))


def renamings(seed, count):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        to = list(range(8))
        rng.shuffle(to)
        out.append(to)
    return out


# --- canonical forms ----------------------------------------------------------------------

@pytest.mark.parametrize("instrs, expected", [
    # the same identity on other variables, in either order
    ([("rz(t2)", (0,)), ("rz(t3)", (0,)), ("rz(-t2-t3)", (0,))], "rz(t0)(0) rz(-t0-t1)(0) rz(t1)(0)"),
    ([("rz(t1)", (0,)), ("rz(t0)", (0,)), ("rz(-t0-t1)", (0,))], "rz(t0)(0) rz(-t0-t1)(0) rz(t1)(0)"),
    ([("rz(t7)", (0,)), ("rz(t5)", (0,)), ("rz(-t7-t5)", (0,))], "rz(t0)(0) rz(-t0-t1)(0) rz(t1)(0)"),
    # one variable, on any name, becomes t0
    ([("x", (0,)), ("rz(t6)", (0,)), ("x", (0,)), ("rz(t6)", (0,))], "x(0) rz(t0)(0) x(0) rz(t0)(0)"),
])
def test_renamed_identities_share_one_canonical_form(instrs, expected):
    canonical = form(instrs, 1).inner.rotate_representative()
    assert str(canonical) == "Identity { %s (0) }" % expected
    assert canonical.hash_value() == form(instrs, 1).inner.rotate_representative().hash_value()


def test_every_renaming_of_an_identity_has_its_canonical_form(built):
    _, identities, _ = built
    for n, identity in enumerate(identities):
        k = len(variables(identity))
        assert variables(identity) == list(range(k)), identity  # canonical forms use t0 .. t(k-1)
        for to in renamings(n, 3):
            copy = renamed(identity, to)
            assert copy.inner.rotate_representative() == identity, (identity, to)


@pytest.mark.parametrize("instrs, holds", [
    ([("rz(t3)", (0,)), ("rz(t5)", (0,)), ("rz(-t3-t5)", (0,))], True),
    ([("rz(t3)", (0,)), ("rz(t5)", (0,)), ("rz(-t3)", (0,))], False),
    ([("x", (0,)), ("rz(t2)", (0,)), ("x", (0,)), ("rz(t2)", (0,))], True),
    ([("x", (0,)), ("rz(t2)", (0,)), ("x", (0,)), ("rz(-t2)", (0,))], False),
])
def test_randomised_check_draws_values_for_the_variables(instrs, holds):
    identity = form(instrs, 1)
    assert identity.verify() is holds
    if holds:
        assert identity.check() is True
    else:
        with pytest.raises(InternalFailure):
            identity.check()


# --- rules up to renaming -----------------------------------------------------------------

def test_a_rule_on_t0_t1_rewrites_other_variables():
    prover = IdentityProver.build_from_eccs(generate(*COLLECTIONS["1q"]))
    # rz(t0) rz(t1) = rz(t0+t1) was learned on t0, t1; here on t5, t3.
    copy = form([("rz(t5)", (0,)), ("rz(t3)", (0,)), ("rz(-t3-t5)", (0,))], 1)
    rewritten = prover.par_apply_rules(copy, 1)
    assert rewritten and all(is_identity(r) for r in rewritten)
    # Nothing depends on the names: the canonical copy rewrites alike.
    assert sorted(map(str, rewritten)) == sorted(map(str, prover.par_apply_rules(
        copy.inner.rotate_representative(), 1)))


def test_renamed_identities_rewrite_as_the_originals(built):
    _, identities, prover = built
    rng = random.Random(3)
    for identity in rng.sample(identities, min(12, len(identities))):
        expected = sorted(map(str, prover.par_apply_rules(identity, 2)))
        for to in renamings(len(str(identity)), 2):
            rewritten = prover.par_apply_rules(renamed(identity, to), 2)
            assert sorted(map(str, rewritten)) == expected, (identity, to)
            assert all(is_identity(r) for r in rewritten)


def test_renamed_copies_of_assumptions_are_proved_not_assumed(built):
    _, identities, prover = built
    assumed = prover.get_assumed()
    with_angles = [a for a in assumed if variables(a)]
    assert with_angles
    for a in with_angles:
        for to in renamings(7, 2):
            copy = renamed(a, to)
            assert copy not in assumed
            assert prover.prove_identity(copy, 3, 100_000) is None
            assert prover.add_identity(copy, 3, 100_000) is False
    for identity in identities:
        assert prover.add_identity(renamed(identity, renamings(5, 1)[0]), 3, 50_000_000) is False
    assert prover.get_assumed() == assumed


# --- proofs ------------------------------------------------------------------------------

def test_proofs_export_and_check(built):
    _, identities, prover = built
    assumed = prover.get_assumed()
    for identity in identities:
        for proof in (prover.justified_proof(identity), prover.export_proof(identity, 3, 50_000_000)):
            assert proof is not None, identity
            assert proof.raw[0][0] == identity
            assert proof.verify(assumed) == [], (identity, str(proof))
    # Copies on other variables are proved, and their proofs check as well.
    for n, identity in enumerate(i for i in identities if variables(i)):
        copy = renamed(identity, renamings(n, 1)[0])
        proof = prover.export_proof(copy, 3, 50_000_000)
        assert proof is not None and proof.verify(assumed) == [], (copy, str(proof))


def test_checker_takes_each_entry_up_to_renaming(built):
    """Every entry of a proof holds on any names, so renaming each derived
    entry on its own keeps every step valid; a step from premises that do not
    give it still fails."""
    _, identities, prover = built
    assumed = prover.get_assumed()
    rng = random.Random(5)
    checked = 0
    for identity in identities:
        raw = prover.justified_proof(identity).raw
        if len(raw) < 3 or not variables(identity):
            continue
        data = [(e if sources is None else renamed(e, renamings(rng.random(), 1)[0]), sources)
                for e, sources in raw]
        assert Proof(data).verify(assumed) == [], str(Proof(data))
        # The first derived entry, claimed from the wrong premises.
        k = next(i for i, (_, s) in enumerate(raw) if s is not None)
        leaves = [i for i, (_, s) in enumerate(raw) if s is None]
        first, second = raw[k][1]
        wrong = [i for i in leaves if raw[i][0] not in (raw[first][0], raw[second][0])]
        if wrong:
            forged = list(raw)
            forged[k] = (raw[k][0], (wrong[0], wrong[0]))
            assert [p for p, _ in Proof(forged).verify(assumed)] == [k]
        checked += 1
    assert checked


# --- determinism -------------------------------------------------------------------------

def test_same_results_for_any_thread_count(tmp_path):
    path = tmp_path / "eccs.postcard"
    generate(*COLLECTIONS["2q"]).dump_postcard(path)
    code = f"""
        from borvane import ECCs, IdentityProver
        eccs = ECCs.from_postcard({str(path)!r})
        prover = IdentityProver.build_from_eccs(eccs)
        for a in prover.get_assumed():
            print(repr(a))
        for identity, _, _ in eccs.to_identity_circuits()[::3]:
            print([str(r) for r in prover.par_apply_rules(identity, 2)])
            print(prover.justified_proof(identity))
            print(prover.export_proof(identity, 3, 50_000_000))
    """
    one = run_fresh(code, env={"BORVANE_NUM_THREADS": "1"})
    four = run_fresh(code, env={"BORVANE_NUM_THREADS": "4"})
    assert one == four and "rz(t0)" in one


def test_canonical_forms_and_files_do_not_depend_on_the_order_gates_were_met(tmp_path):
    """Gates with free angles get handles in the order a process meets them;
    canonical forms, hashes and prover files must not care."""
    eccs_path, prover_path = tmp_path / "eccs.postcard", tmp_path / "prover.postcard"
    make = f"""
        from borvane import Evaluator, Gate, IdentityProver, RawECCs
        for name in ("rz(-t1)", "rz(t1)", "rz(-t0-t1)", "rz(t0+t1)", "rz(-t0)", "rz(t0)"):
            Gate.from_name(name)
        names = {COLLECTIONS["2q"][1]!r}
        raw, _ = RawECCs.generate(Evaluator(2), [Gate.from_name(n) for n in names], 3)
        eccs = raw.simplify()
        eccs.dump_postcard({str(eccs_path)!r})
        prover = IdentityProver.build_from_eccs(eccs)
        prover.dump_postcard({str(prover_path)!r})
        print("assumed", [str(a) for a in prover.get_assumed()])
        for identity, _, _ in eccs.to_identity_circuits():
            print(identity, identity.hash_value())
    """
    load = f"""
        from borvane import ECCs, IdentityProver
        eccs = ECCs.from_postcard({str(eccs_path)!r})
        prover = IdentityProver.from_postcard({str(prover_path)!r})
        assumed = prover.get_assumed()
        print("assumed", [str(a) for a in IdentityProver.build_from_eccs(eccs).get_assumed()])
        for identity, _, _ in eccs.to_identity_circuits():
            print(identity, identity.hash_value())
        for identity, _, _ in eccs.to_identity_circuits():
            assert prover.justified_proof(identity).verify(assumed) == [], identity
            assert prover.add_identity(identity, 3, 50_000_000) is False, identity
    """
    made = sorted(line for line in run_fresh(make).splitlines() if line.startswith(("Identity", "assumed")))
    assert sorted(run_fresh(load).splitlines()) == made and any("rz(t0)" in line for line in made)
