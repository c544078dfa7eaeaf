"""A real job from the shell: progress off a terminal, the size guard, files that load back in a
fresh process, gate sets with swap, and the traps a new user meets, through subprocesses as a
user runs them."""
import json
import re
import subprocess
import sys
import textwrap

import pytest

from borvane import ECCs, Evaluator, Gate, IdentityCirc, RawECCs, _cli
from borvane._cli import sizing
from conftest import drain_pty, run_fresh

TIMEOUT = 300


def borvane(*args, cwd, check_exit=None, code=None):
    """The command in a new process; `code` runs first (in that process) when given."""
    if code is None:
        command = [sys.executable, "-m", "borvane", *map(str, args)]
    else:
        command = [sys.executable, "-c", textwrap.dedent(code) + "\nimport sys\nfrom borvane._cli.main import main\n"
                   "sys.exit(main(sys.argv[1:]))", *map(str, args)]
    proc = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT)
    if check_exit is not None:
        assert proc.returncode == check_exit, (proc.stdout, proc.stderr)
    return proc


# Progress shown from the first item, a line per item: what a log sees of a long step, in a
# short run; and a size model measured on the smallest sizes only, so that the search's total
# is an estimate, as in a long job.
EAGER_PROGRESS = """
from borvane._cli import sizing
from borvane._cli.console import Progress
Progress.QUIET_SECONDS = 0.0
Progress.LOG_EVERY = 0.0
sizing.PROBE_EVALUATIONS = 1
"""


def test_progress_off_a_terminal_counts_with_a_total_and_the_time_left(tmp_path):
    proc = borvane("--qubits", 2, "--size", 5, "--seed", 1, "-o", "job", cwd=tmp_path, check_exit=0,
                   code=EAGER_PROGRESS)
    err = proc.stderr.splitlines()
    # The search's own lines become a count of an estimated total; no line of it is left.
    assert not any("Exploring" in line for line in err)
    search = [line for line in err if line.startswith("borvane: circuits extended: ")]
    assert any(re.fullmatch(r"borvane: circuits extended: \d+/~\d+, about \d+ s left", line) for line in search), err
    assert re.search(r"^borvane: generating .* \(about [\d,]+ circuits stored, about [\d.]+ MB of memory",
                     proc.stderr, re.M)
    for label in ("proofs", "proofs checked", "files written"):
        counts = [line for line in err if line.startswith(f"borvane: {label}: ")]
        assert counts and any(re.search(r"\d+/\d+, about \d+ s left$", line) for line in counts), (label, err)
    # Not one character on a quiet run.
    quiet = borvane("--qubits", 2, "--size", 5, "--seed", 1, "-o", "quiet", "-q", cwd=tmp_path, check_exit=0,
                    code=EAGER_PROGRESS)
    assert quiet.stderr == ""


def test_progress_on_a_terminal_is_a_bar_redrawn_in_place(tmp_path):
    import os
    import pty
    master, slave = pty.openpty()
    command = [sys.executable, "-c", textwrap.dedent(EAGER_PROGRESS) + "\nimport sys\nfrom borvane._cli.main import main\n"
               "sys.exit(main(sys.argv[1:]))", "--qubits", "2", "--size", "4", "--seed", "1", "-o", "t"]
    proc = subprocess.Popen(command, cwd=tmp_path, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    proc.communicate(timeout=TIMEOUT)
    err = drain_pty(master)
    assert proc.returncode == 0
    # Each count is redrawn in place, and left complete; the search's with its own count.
    assert re.search(r"\r\x1b\[K\u2588{24} borvane: circuits extended: (\d+)/\1\r?\n", err), err
    assert re.search(r"\r\x1b\[K[\u2588\u2591]{24} borvane: proofs: \d+/\d+, about \d+ s left", err), err
    assert re.search(r"\r\x1b\[K\u2588{24} borvane: proofs: (\d+)/\1\r?\n", err), err


def test_an_over_large_run_is_refused_with_its_estimate_and_the_largest_size_that_fits(tmp_path):
    proc = borvane("--qubits", 3, "--size", 14, "--out", "big", cwd=tmp_path, check_exit=2)
    [line] = proc.stderr.splitlines()
    m = re.fullmatch(r"borvane: error: --size 14: the job needs about [\d,]+ circuits stored, about [\d.]+ [TP]B of "
                     r"memory, the search about .+, more than the [\d.]+ [kMGT]?B available; size (\d+) is the "
                     r"largest that fits \(--force runs it anyway\)", line)
    assert m and 4 <= int(m.group(1)) < 14, line
    assert list(tmp_path.iterdir()) == []


def test_running_out_of_memory_anyway_says_so(tmp_path, monkeypatch, capsys):
    class NoMemory:
        @staticmethod
        def generate(*args):
            raise MemoryError()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(_cli.steps, "RawECCs", NoMemory)
    monkeypatch.setattr(_cli.steps, "check_size", lambda *a: sizing.Estimate(1, 1, 1, 1, 0.0, True))
    assert _cli.main(["generate", "-q", "--size", "1"]) == 1
    err = capsys.readouterr().err
    assert err.startswith("borvane: out of memory: ") and "--size" in err


@pytest.mark.parametrize("names, qubits, size, over", [
    ("h,x,s,t,cx", 3, 5, 2.2),
    ("h,x,s,t,cx", 2, 6, 2.2),
    ("h,t,cx", 3, 6, 2.2),
    # A free variable is used once per circuit, so growth falls faster: the estimate errs large.
    ("h,rz(t0),cx", 2, 5, 3.0),
])
def test_size_model_follows_measured_searches(names, qubits, size, over, monkeypatch):
    gates = _cli.gates.parse_gates("--gates", names)
    _, counters = RawECCs.generate(Evaluator(qubits, 3), gates, size)
    # Reaching the size, the model gives the search's own counts.
    exact = sizing.measure(gates, qubits, size, 3).estimate(size)
    assert exact.exact and (exact.extended, exact.circuits) == (counters[0], counters[2])
    # Measured two sizes below, the extrapolation stays within a small factor.
    monkeypatch.setattr(sizing, "PROBE_EVALUATIONS", 10**12)
    model = sizing.measure(gates, qubits, size - 2, 3)
    guess = model.estimate(size)
    assert not guess.exact
    assert counters[2] * 0.7 <= guess.circuits <= counters[2] * over
    assert counters[0] * 0.7 <= guess.extended <= counters[0] * over
    # The largest size that fits a memory is the last whose estimate fits it.
    fits = model.largest_size(guess.memory)
    assert fits >= size and model.estimate(fits + 1).memory > guess.memory


def test_family_gates_from_the_command_line_load_back_in_a_fresh_process(tmp_path):
    borvane("--gates", "h,rx(pi/2),cx", "--qubits", 2, "--size", 3, "--seed", 5, "-o", "rx", "-q", cwd=tmp_path,
            check_exit=0)
    out = run_fresh(f"""
        import json
        from borvane import ECCs, IdentityProver
        # Any order: the prover first, then the classes.
        prover = IdentityProver.from_postcard({str(tmp_path / "rx.prover.postcard")!r})
        eccs = ECCs.from_postcard({str(tmp_path / "rx.postcard")!r})
        print(len(eccs), len(prover.get_assumed()))
        print(sorted({{str(i.gate) for e in eccs for c in e.circuits() for i in c}}))
        """)
    counts, names = out.splitlines()
    assert "'rx(-pi/2)'" in names and "\u2020" not in names
    for path in ("rx.json", "rx.assumptions.json", "rx.proofs.json"):
        assert "\u2020" not in (tmp_path / path).read_text()


def test_gate_sets_with_swap_prove_every_identity(tmp_path):
    proc = borvane("--gates", "h,cx,swap", "--qubits", 2, "--size", 3, "--seed", 2, "-o", "swap", "-q",
                   cwd=tmp_path, check_exit=0)
    assert "without a proof" not in proc.stdout
    doc = json.loads((tmp_path / "swap.proofs.json").read_text())
    # The identity of no instructions (swap against its own relabelling) has its one-entry proof.
    empty = [p for p in doc["proofs"] if p["circuit"]["instrs"] == []]
    assert empty and all(len(p["entries"]) == 1 and p["entries"][0]["from"] is None for p in empty)
    assert all(p["entries"] for p in doc["proofs"])


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    work = tmp_path_factory.mktemp("traps")
    borvane("generate", "--gates", "h,t,cx", "--qubits", 2, "--size", 3, "--seed", 1, "-o", "small", "-q",
            cwd=work, check_exit=0)
    return work


@pytest.mark.parametrize("args, message", [
    (["--sizee", "3"], "borvane: error: unknown option --sizee; did you mean --size?"),
    (["generate", "--qubit", "2"], "borvane: error: unknown option --qubit; did you mean --qubits?"),
    (["--gates", "h,rz(pi/4", "--size", "1"], "borvane: error: --gates: the '(' at character 5 of 'h,rz(pi/4' "
                                              "has no ')'"),
    (["--gates", "h,rz(pi/4))", "--size", "1"], "borvane: error: --gates: a ')' without its '(' at character 11 "
                                                "of 'h,rz(pi/4))'"),
])
def test_slips_get_a_message_that_names_them(tmp_path, args, message):
    proc = borvane(*args, cwd=tmp_path, check_exit=2)
    assert proc.stderr.splitlines() == [message]


def test_sx_is_explained(tmp_path):
    proc = borvane("--gates", "h,sx", "--size", 1, cwd=tmp_path, check_exit=2)
    assert "sx is rx(pi/2) up to a global phase" in proc.stderr
    assert "sx is not built in: write rx(pi/2)" in borvane("--help", cwd=tmp_path, check_exit=0).stdout


def test_short_flags_and_the_readme_folder(tmp_path):
    assert borvane("-V", cwd=tmp_path, check_exit=0).stdout.startswith("borvane ")
    # The README's first example: a folder given with its '/' is made.
    proc = borvane("--gates", "h,t,cx", "--qubits", 2, "--size", 2, "--seed", 7, "-o", "runs/", "-q",
                   cwd=tmp_path, check_exit=0)
    assert proc.stderr == ""
    assert sorted(p.name for p in (tmp_path / "runs").iterdir()) == [
        "eccs.assumptions.json", "eccs.json", "eccs.postcard", "eccs.proofs.json", "eccs.prover.postcard"]


def test_prove_prints_a_summary_and_lists_on_request(small):
    summary = borvane("prove", "small.postcard", "-o", "p1", cwd=small, check_exit=0).stdout.splitlines()
    listed = borvane("prove", "small.postcard", "-o", "p2", "--list", cwd=small, check_exit=0).stdout.splitlines()
    assert len(summary) == 2 and " identities from " in summary[0]
    assert listed[-2].split(" in ")[0] == summary[0].split(" in ")[0] and listed[-1] == summary[1].replace("p1", "p2")
    assert len(listed) > 2 and all(re.match(r" *\d+  (assumed|derived)  ", line) for line in listed[:-2])


def test_qasm_export_leaves_out_singletons_and_pads_numbers(small):
    eccs = ECCs.from_postcard(str(small / "small.postcard"))
    sizes = [len(e.entries()) for e in eccs]
    borvane("export", "small.postcard", "--format", "qasm", "-o", "q", cwd=small, check_exit=0)
    names = sorted(p.name for p in (small / "q").iterdir())
    assert len(names) == sum(n for n in sizes if n > 1)
    width = len(str(len(eccs) - 1))
    assert all(re.fullmatch(rf"class\d{{{width}}}_entry\d{{{len(str(max(sizes) - 1))}}}\.qasm", n) for n in names)
    borvane("export", "small.postcard", "--format", "qasm", "-o", "all", "--singletons", cwd=small, check_exit=0)
    assert len(list((small / "all").iterdir())) == sum(sizes)


def test_json_permutations_are_lists_and_packed_ones_still_read(small):
    borvane("prove", "small.postcard", "-q", cwd=small, check_exit=0)
    doc = json.loads((small / "small.assumptions.json").read_text())
    forms = [a["circuit"] for a in doc["assumptions"]]
    assert all(isinstance(f["perm"], list) and all(len(q) == Gate.from_name(name).nqargs for name, q in f["instrs"])
               for f in forms)
    assert "255" not in (small / "small.assumptions.json").read_text()
    # A file in the packed form of earlier versions (IdentityCirc.pythonize's) reads the same.
    for a in doc["assumptions"]:
        form = a["circuit"]
        listed = _cli.forms.identity_from_form(form)
        assert str(listed) == a["text"]
        form["instrs"] = [[name, (q + [255, 255])[:2]] for name, q in form["instrs"]]
        form["perm"] = {"raw": sum(q << 3 * i for i, q in enumerate(form["perm"])) | len(form["perm"]) << 24}
        assert IdentityCirc.from_python(form) == _cli.forms.identity_from_form(form) == listed
    (small / "old.assumptions.json").write_text(json.dumps(doc))
    for name in ("small.assumptions.json", "old.assumptions.json"):
        borvane("export", name, "--format", "json", "-o", f"{name}.out", cwd=small, check_exit=0)
    assert (small / "small.assumptions.json.out").read_text() == (small / "old.assumptions.json.out").read_text()
