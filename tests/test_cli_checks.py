"""The command line's checks of what it reads and writes: proofs filed under the identity they
prove, classes that are classes, programs that read back, and values refused with one line and
exit status 2 before any work."""
import copy
import json
import subprocess
import sys

import pytest

from borvane import ECCs
from search_support import make_eccs

TIMEOUT = 300
H0, X0 = ("h", (0,)), ("x", (0,))
ID1 = (0,)


def borvane(*args, cwd):
    return subprocess.run([sys.executable, "-m", "borvane", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, timeout=TIMEOUT, check=False)


def listing(folder):
    return sorted(p.name for p in folder.rglob("*"))


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    """Classes of {h, t, cx} on 2 qubits, their prover and the proofs of every identity."""
    work = tmp_path_factory.mktemp("checks")
    for args in (["generate", "--gates", "h,t,cx", "--qubits", "2", "--size", "3", "--seed", "1", "--out", "small"],
                 ["prove", "small.postcard"],
                 ["proof", "small.prover.postcard", "small.postcard", "--format", "json", "--out", "all.proofs.json"]):
        proc = borvane(*args, cwd=work)
        assert proc.returncode == 0, proc.stderr
    return work


def proofs_doc(work):
    return json.loads((work / "all.proofs.json").read_text())


def verify_doc(work, doc, *options):
    (work / "t.proofs.json").write_text(json.dumps(doc))
    return borvane("verify", "t.proofs.json", "--assumptions", "small.assumptions.json", *options, cwd=work)


# --- verify of a proofs file ------------------------------------------------------

def misfiled(doc):
    # The proof of one identity filed under another: every step of it holds.
    a, b = doc["proofs"][0], doc["proofs"][1]
    a["entries"] = copy.deepcopy(b["entries"])


def without_proof(doc):
    doc["proofs"][2]["entries"] = None


def empty(doc):
    doc["proofs"] = []


def no_entries(doc):
    doc["proofs"][0]["entries"] = []


@pytest.mark.parametrize("tamper, line, summary, allowed", [
    (misfiled, "proof of identity 0, entry 0: proves ", "FAILED: 1 proofs do not hold", 1),
    (no_entries, "proof of identity 0, entry 0: the proof has no entries", "FAILED: 1 proofs do not hold", 1),
    (without_proof, "identity 2: no proof", "FAILED: 1 identities have no proof", 0),
    (empty, "", "FAILED: the file holds no proofs", 0),
])
def test_verify_fails_a_proofs_file_that_does_not_prove_its_identities(work, tamper, line, summary, allowed):
    doc = proofs_doc(work)
    assert verify_doc(work, doc).returncode == 0
    tamper(doc)
    proc = verify_doc(work, doc)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert line in proc.stdout and summary in proc.stdout
    # --allow-missing forgives missing proofs, never a wrong one.
    proc = verify_doc(work, doc, "--allow-missing")
    assert proc.returncode == allowed, proc.stdout + proc.stderr
    assert "FAILED" in proc.stdout if allowed else "FAILED" not in proc.stdout


# --- classes that are not classes --------------------------------------------------

@pytest.fixture(scope="module")
def unsound(work):
    """A classes file with one class {x(0), h(0)}, beside a sound class."""
    path = work / "bad.postcard"
    make_eccs(work, [[([H0, H0], ID1), ([], ID1)], [([X0], ID1), ([H0], ID1)]], 1, name=path.name)
    assert len(ECCs.from_postcard(path)) == 2
    return path.name


@pytest.mark.parametrize("args", [
    ["prove", "{bad}", "--out", "refused"],
    ["export", "{bad}", "--format", "quartz-optimiser", "--out", "refused.json"],
    ["export", "{bad}", "--format", "quartz", "--out", "refused.json"],
    ["export", "{bad}", "--format", "json", "--out", "refused.json"],
    ["export", "{bad}", "--format", "qasm", "--out", "refused"],
], ids=lambda a: " ".join(a[:1] + a[2:4]))
def test_classes_that_are_not_classes_are_refused_before_anything_is_written(work, unsound, args):
    before = listing(work)
    proc = borvane(*[a.format(bad=unsound) for a in args], cwd=work)
    assert proc.returncode == 1 and proc.stdout == ""
    assert proc.stderr.count("\n") == 1 and "Traceback" not in proc.stderr
    assert "not classes of equal circuits: class 1, entry 1 differs" in proc.stderr
    assert listing(work) == before


def test_a_corrupted_classes_file_is_named_as_such(work, tmp_path):
    # Entries no search writes: a permutation that repeats a qubit.
    make_eccs(tmp_path, [[([H0, H0], (0, 1)), ([], (0, 0))]], 2, name="dup.postcard")
    # A good file cut short.
    (tmp_path / "cut.postcard").write_bytes((work / "small.postcard").read_bytes()[:-7])
    for name in ("dup.postcard", "cut.postcard"):
        for args in (["prove", name, "--out", "x"], ["export", name, "--format", "json", "--out", "x.json"],
                     ["verify", name]):
            proc = borvane(*args, cwd=tmp_path)
            assert proc.returncode == 2, (args, proc.stderr)
            # (verify may first say what it verifies)
            last = proc.stderr.splitlines()[-1]
            assert last.startswith("borvane: error: ") and f"{name}: a corrupted classes file" in last, (args, last)
            assert proc.stderr.count("error") == 1 and "Traceback" not in proc.stderr


# --- values refused with one line and exit status 2 ---------------------------------

def with_from(value):
    def tamper(doc):
        record = next(p for p in doc["proofs"] if p["entries"] and len(p["entries"]) >= 3)
        record["entries"][-1]["from"] = value
    return tamper


LONG = "a" * 260
USER_ERRORS = [
    (["--size", "9" * 23], "--size: " + "9" * 23 + " is too large"),
    (["generate", "--size", str(2**64)], "is too large"),
    (["--seed=--"], "--seed: expected a value, got '--'"),
    (["--gates=--"], "--gates: expected a value, got '--'"),
    (["--size=--"], "--size: expected a value, got '--'"),
    (["generate", "--qubits=--"], "--qubits: expected a value, got '--'"),
    (["--size="], "--size: expected a whole number of instructions, 0 or more, got ''"),
    (["--gates", "rz(" + "(" * 5000], "--gates: "),
    (["--out", LONG], f"--out {LONG}: the file name is 260 bytes long"),
    (["generate", "--out", LONG], f"--out {LONG}: the file name is 260 bytes long"),
    (["prove", "small.postcard", "--out", LONG], f"--out {LONG}: the file name is 260 bytes long"),
    (["prove", "small.postcard", "--out", LONG[:250]], "prover.postcard: the file name is 266 bytes long"),
    (["export", "small.postcard", "--format", "json", "--out", LONG], f"--out {LONG}: the file name is 260"),
]


@pytest.mark.parametrize("args, message", USER_ERRORS, ids=lambda a: " ".join(a)[:40] if isinstance(a, list) else "")
def test_user_errors_are_one_line_and_exit_2_before_any_work(work, args, message):
    before = listing(work)
    proc = borvane(*args, cwd=work)
    assert proc.returncode == 2, proc.stderr
    assert proc.stderr.startswith("borvane: error: ") and message in proc.stderr
    assert proc.stderr.count("\n") == 1 and "Traceback" not in proc.stderr
    assert proc.stdout == "" and listing(work) == before


@pytest.mark.parametrize("value", [[-1, 0], ["1", 2], [0], [0, 1, 2], [True, 0], [0, 10**30], "01", {}])
@pytest.mark.parametrize("command", ["verify", "export"])
def test_proofs_files_with_malformed_entry_numbers_are_refused(work, value, command):
    doc = proofs_doc(work)
    with_from(value)(doc)
    (work / "m.proofs.json").write_text(json.dumps(doc))
    args = ["verify", "m.proofs.json"] if command == "verify" else \
        ["export", "m.proofs.json", "--format", "json", "--out", "m.json"]
    proc = borvane(*args, cwd=work)
    assert proc.returncode == 2, proc.stderr
    assert "m.proofs.json: a malformed proofs file" in proc.stderr and '"from"' in proc.stderr
    assert proc.stderr.count("\n") == 1 and "Traceback" not in proc.stderr
    assert not (work / "m.json").exists()



@pytest.mark.parametrize("field, value", [("index", "Infinity"), ("index", "NaN"), ("index", '"x"'),
                                          ("nqubits", "-Infinity")])
def test_proofs_files_with_numbers_that_are_not_whole_are_refused(work, field, value):
    # json reads Infinity and NaN, which int() refuses with an OverflowError or a ValueError.
    doc = proofs_doc(work)
    text = json.dumps(doc).replace(f'"{field}": {doc[field] if field in doc else doc["proofs"][0][field]},',
                                   f'"{field}": {value},', 1)
    assert text != json.dumps(doc)
    (work / "n.proofs.json").write_text(text)
    proc = borvane("verify", "n.proofs.json", cwd=work)
    assert proc.returncode == 2 and "n.proofs.json: a malformed proofs file" in proc.stderr, proc.stderr
    assert proc.stderr.count("\n") == 1 and "Traceback" not in proc.stderr
