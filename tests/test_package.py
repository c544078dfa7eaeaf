"""The package as its users get it: version and metadata, what the wheel holds,
type stubs, pickling, and the collection as a Python sequence."""
import copy
import importlib.metadata
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import borvane
from borvane import ECC, ECCs, Circ, Evaluator, Gate, IdentityCirc, Proof, RawECCs
from search_support import encode


def test_version_and_metadata():
    dist = importlib.metadata.distribution("borvane")
    assert borvane.__version__ == dist.version
    meta = dist.metadata
    assert "License :: OSI Approved :: MIT License" in meta.get_all("Classifier")
    assert {url.split(",")[0] for url in meta.get_all("Project-URL")} >= {"Homepage", "Source", "Issues"}
    files = {str(f) for f in dist.files}
    assert any(f.endswith("/LICENSE") for f in files)
    assert "borvane/py.typed" in files and "borvane/borvane.pyi" in files
    if os.environ.get("BORVANE_TESTING_MODULE_DIR"):  # the test suite built the test module itself
        assert not any("_testing" in f for f in files)


def test_installs_build_outside_the_source_tree():
    """With a build-dir in the project's configuration, every `pip install .`
    wrote into the checkout, and two at once collided there."""
    tomllib = pytest.importorskip("tomllib")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "pyproject.toml"), "rb") as f:
        config = tomllib.load(f)
    assert "build-dir" not in config["tool"]["scikit-build"]


def test_stubs_match_the_runtime():
    env = {k: v for k, v in os.environ.items() if k != "BORVANE_TESTING_MODULE_DIR"}
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "borvane"], capture_output=True, text=True,
                          env=env, cwd=os.path.dirname(os.path.abspath(__file__)), timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_builtin_gates():
    gates = Gate.builtins()
    assert [str(g) for g in gates[:3]] == ["i", "h", "x"] and len(gates) == 23
    assert gates == [Gate.from_name(str(g)) for g in gates]


@pytest.fixture(scope="module")
def eccs():
    raw, _ = RawECCs.generate(Evaluator(2, seed=11), [Gate.from_name(n) for n in ("h", "t", "cx")], 2)
    return raw.simplify()


def test_collection_is_a_sequence(eccs):
    items = list(eccs)
    assert len(items) == len(eccs) == len(eccs.to_list()) > 3
    assert items == eccs.to_list() and all(isinstance(e, ECC) for e in items)
    assert eccs[0] == items[0] and eccs[-1] == items[-1] and eccs[len(eccs) - 1] == items[-1]
    part = eccs[1:4]
    assert isinstance(part, ECCs) and part.nqubits == eccs.nqubits and list(part) == items[1:4]
    assert list(eccs[::-2]) == items[::-2] and len(eccs[5:2]) == 0
    assert items[2] in eccs
    for bad in (len(eccs), -len(eccs) - 1):
        with pytest.raises(IndexError):
            eccs[bad]
    with pytest.raises(TypeError):
        eccs["0"]


def test_entries_are_circuits_with_their_permutations(eccs):
    for ecc in eccs:
        entries = ecc.entries()
        assert len(entries) == len(ecc.circuits())
        first = entries[0]
        for entry, circuit in zip(entries, ecc.circuits()):
            assert isinstance(entry, Circ) and entry.nqubits() == eccs.nqubits
            # circuits() writes each entry relative to the first entry's permutation.
            assert [str(i) for i in circuit[:len(entry)]] == [str(i) for i in entry.instrs]
        assert first.nqubits() == eccs.nqubits


def test_bytes_form(eccs, tmp_path):
    data = eccs.to_bytes()
    eccs.dump_postcard(tmp_path / "c.postcard")
    assert data == (tmp_path / "c.postcard").read_bytes()
    assert ECCs.from_bytes(data) == ECCs.from_bytes(bytearray(data)) == ECCs.from_bytes(memoryview(data)) == eccs
    with pytest.raises(ValueError, match="^Failed to read postcard data: "):
        ECCs.from_bytes(data[:-1])
    with pytest.raises(TypeError, match="argument 'data'"):
        ECCs.from_bytes("text")


def test_pickling_and_copies(eccs):
    circ = eccs[-1].entries()[0]
    identity, _, _ = eccs.to_identity_circuits()[0]
    proof = Proof([(identity, None), (identity, (0, 0))])
    for value in (circ, identity, eccs, proof, Gate.from_name("t1/2"), Gate.from_name("rx(-t2+t0)")):
        for protocol in (2, pickle.HIGHEST_PROTOCOL):
            assert pickle.loads(pickle.dumps(value, protocol)) == value
        assert copy.copy(value) == value and copy.deepcopy(value) == value


def test_unpickling_in_a_fresh_process_creates_user_gates(tmp_path):
    g = Gate("pickled-g", ["0.7"], np.diag([1, np.exp(0.7j)]))
    h = Gate.from_name("h")
    circ = Circ([h(0), g(1), g.adjoint()(1)], (1, 0))
    identity = (circ + circ.inverse()).rotate_representative()
    name = str(g)
    collection = ECCs.from_bytes(encode([[([(name, (0,))], (0,)), ([(name, (0,)), ("h", (0,)), ("h", (0,))], (0,))]], 1))
    payload = tmp_path / "objects.pickle"
    payload.write_bytes(pickle.dumps((circ, identity, collection, Proof([(identity, None)]))))
    code = (f"import pickle; c, i, e, p = pickle.load(open({str(payload)!r}, 'rb'))\n"
            "print(c); print(i); print(i.check()); print(e.to_list()[0]); print(p)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out == f"{circ}\n{identity}\nTrue\n{collection.to_list()[0]}\n{Proof([(identity, None)])}\n"


def test_evaluator_seed():
    a, b = Evaluator(3, seed=42), Evaluator(3, 42)
    assert a == b and a.initial_key() == b.initial_key()
    assert Evaluator(3, seed=43) != a and Evaluator(3) != Evaluator(3)
    assert Evaluator(3, seed=None) != a
    assert Evaluator(2, seed=0) == Evaluator(2, seed=0) and Evaluator(2, seed=2**64 - 1) == Evaluator(2, seed=2**64 - 1)
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            Evaluator(3, seed=bad)
    with pytest.raises(TypeError, match="argument 'seed'"):
        Evaluator(3, seed=1.5)
    gates = [Gate.from_name(n) for n in ("h", "s", "cx")]
    runs = [RawECCs.generate(Evaluator(3, seed=9), gates, 3)[0].simplify() for _ in range(2)]
    assert runs[0] == runs[1] and runs[0].to_bytes() == runs[1].to_bytes()
    # Keys are only meaningful within one evaluator: another seed keys differently.
    empty_keys = {Evaluator(3, seed=s).initial_key() for s in range(5)}
    assert len(empty_keys) == 5
