"""The borvane command: the whole pipeline, each subcommand through the files of
the step before, reproducible runs, user errors and Ctrl-C, all through
subprocesses as a user would run them."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from borvane import ECCs, Circ, __version__, _cli
from conftest import interruptible

TIMEOUT = 300


def borvane(*args, cwd, check_exit=None):
    proc = subprocess.run([sys.executable, "-m", "borvane", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, timeout=TIMEOUT)
    if check_exit is not None:
        assert proc.returncode == check_exit, (proc.stdout, proc.stderr)
    return proc


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """The whole pipeline with its defaults, and generate and prove on a small gate set."""
    work = tmp_path_factory.mktemp("cli")
    main = borvane(cwd=work, check_exit=0)
    borvane("generate", "--gates", "h,t,cx", "--qubits", "2", "--size", "3", "--seed", "1", "--out", "small",
            cwd=work, check_exit=0)
    prove = borvane("prove", "small.postcard", "--list", cwd=work, check_exit=0)
    return work, main, prove


def test_main_job_writes_its_files_and_summary(run):
    work, main, _ = run
    assert sorted(p.name for p in work.glob("eccs*")) == [
        "eccs.assumptions.json", "eccs.json", "eccs.postcard", "eccs.proofs.json", "eccs.prover.postcard"]
    lines = main.stdout.splitlines()
    assert lines[0].startswith(f"borvane {__version__}: h, x, s, t, cx (adjoints added: sdg, tdg) on 3 qubits")
    phases = {line.split()[0]: line for line in lines[1:]}
    assert list(phases) == ["generate", "check", "prove", "proofs", "verify", "write", "total"]
    assert all(line.split()[2] == "s" for line in phases.values())
    assert "694 classes" in phases["generate"] and "all classes consistent" in phases["check"]
    assert "694 classes certified exactly, 0 numerically" in phases["verify"] and "FAILED" not in phases["verify"]
    eccs = ECCs.from_postcard(work / "eccs.postcard")
    assumptions = json.loads((work / "eccs.assumptions.json").read_text())
    n_identities = len({i for i, _, _ in eccs.to_identity_circuits()})
    assert f"{n_identities} identities, {len(assumptions['assumptions'])} assumptions" in phases["prove"]
    # Progress goes to stderr only; the library's search lines become a count there.
    assert "borvane: generating the classes" in main.stderr and "Exploring" not in main.stdout + main.stderr
    proofs = json.loads((work / "eccs.proofs.json").read_text())["proofs"]
    assert len(proofs) == n_identities and all(p["entries"] for p in proofs)


def test_proof_methods(tmp_path):
    # justified (the default), searched and none: the same identities and
    # assumptions; every proof made holds; none writes no proofs file.
    summaries = {}
    for method in ("justified", "searched", "none"):
        out = borvane("--gates", "h,t,cx", "--qubits", "2", "--size", "3", "--seed", "3", "--proofs", method,
                      "--out", method, cwd=tmp_path, check_exit=0)
        summaries[method] = {line.split()[0]: line for line in out.stdout.splitlines()[1:]}
    assert summaries["justified"]["prove"].split()[2:] == summaries["searched"]["prove"].split()[2:]
    for method in ("justified", "searched"):
        assert f" {method} proofs with " in summaries[method]["proofs"]
        assert " proofs hold" in summaries[method]["verify"] and "FAILED" not in summaries[method]["verify"]
        check = borvane("verify", f"{method}.proofs.json", "--assumptions", f"{method}.assumptions.json",
                        cwd=tmp_path, check_exit=0)
        assert "proofs hold" in check.stdout
    assert "none made (--proofs none)" in summaries["none"]["proofs"]
    assert not (tmp_path / "none.proofs.json").exists() and (tmp_path / "none.prover.postcard").exists()
    # The proof subcommand takes the method too, and a searched proof is
    # the one export_proof gives.
    searched = borvane("proof", "justified.prover.postcard", "justified.postcard", "--identity", 1, "--proofs",
                       "searched", cwd=tmp_path, check_exit=0)
    assert searched.stdout == borvane("proof", "searched.prover.postcard", "searched.postcard", "--identity", 1,
                                      "--proofs", "searched", cwd=tmp_path, check_exit=0).stdout
    bad = borvane("--proofs", "guessed", cwd=tmp_path, check_exit=2)
    assert bad.stderr.strip() == "borvane: error: --proofs: 'guessed' is not one of none, justified, searched"


def test_progress_counts_with_the_time_left(monkeypatch, capsys):
    # Off a terminal: nothing for the first two seconds, then a line every
    # few seconds with the count and the time left at the rate so far.
    clock = [100.0]
    monkeypatch.setattr(_cli.console.time, "perf_counter", lambda: clock[0])
    console = _cli.Console(quiet=False)
    with console.counting("proofs", 10) as count:
        for _ in range(10):
            clock[0] += 1.0
            count.step()
    lines = capsys.readouterr().err.splitlines()
    assert lines == ["borvane: proofs: 2/10, about 8 s left", "borvane: proofs: 7/10, about 3 s left"]
    with _cli.Console(quiet=True).counting("proofs", 10) as count:
        clock[0] += 60
        count.step()
    assert capsys.readouterr().err == ""


def test_same_seed_same_files(tmp_path):
    for stem in ("a", "b"):
        borvane("generate", "--seed", "7", "--out", stem, "--quiet", cwd=tmp_path, check_exit=0)
        borvane("--seed", "7", "--out", f"p{stem}", "--quiet", cwd=tmp_path, check_exit=0)
    for suffix in ("json", "postcard"):
        assert (tmp_path / f"a.{suffix}").read_bytes() == (tmp_path / f"b.{suffix}").read_bytes()
    # The pipeline's files too, except the prover's binary dump, whose hash
    # maps are written in an order that changes from run to run.
    for suffix in ("json", "postcard", "assumptions.json", "proofs.json"):
        assert (tmp_path / f"pa.{suffix}").read_bytes() == (tmp_path / f"pb.{suffix}").read_bytes()
    other = borvane("generate", "--seed", "8", "--out", "c", cwd=tmp_path, check_exit=0)
    assert "seed 8" in other.stdout


def test_prove_proof_and_export_chain(run):
    work, _, prove = run
    lines = prove.stdout.splitlines()
    assumptions = json.loads((work / "small.assumptions.json").read_text())
    assert f": {len(assumptions['assumptions'])} assumptions, the rest derived" in lines[-2]
    assert sum(" assumed " in line for line in lines) == len(assumptions["assumptions"])
    listed = [line.split(None, 2) for line in lines if " assumed " in line or " derived " in line]
    n = len(listed)

    text = borvane("proof", "small.prover.postcard", "small.postcard", "--identity", 2, cwd=work, check_exit=0)
    assert text.stdout.startswith(f"identity 2: {listed[2][2]}\n0: {listed[2][2]} <- ")

    borvane("proof", "small.prover.postcard", "small.postcard", "--format", "json", "--out", "small.proofs.json",
            cwd=work, check_exit=0)
    doc = json.loads((work / "small.proofs.json").read_text())
    assert [p["index"] for p in doc["proofs"]] == list(range(n))
    for p in doc["proofs"]:
        entries = [_cli.forms.identity_from_form(e["circuit"]) for e in p["entries"]]
        assert str(entries[0]) == p["text"] == listed[p["index"]][2]
        assert all(e.check() for e in entries)

    borvane("export", "small.proofs.json", "--format", "qasm", "--out", "proofs", cwd=work, check_exit=0)
    written = sorted((work / "proofs").iterdir())
    assert len(written) == sum(len(p["entries"]) for p in doc["proofs"])
    for f in written:
        Circ.from_qasm(f.read_text())

    borvane("export", "small.postcard", "--format", "quartz", "--out", "q.json", cwd=work, check_exit=0)
    assert (work / "q.json").read_bytes() == (work / "small.json").read_bytes()
    opt = borvane("export", "small.postcard", "--format", "quartz-optimiser", "--out", "opt.json", cwd=work,
                  check_exit=0)
    assert "0 left out" in opt.stdout and json.loads((work / "opt.json").read_text())[1]
    # The swap variants and the commuted orderings only add keys and circuits.
    borvane("export", "small.postcard", "--format", "quartz-optimiser", "--swaps", "--orderings", "--out", "all.json",
            cwd=work, check_exit=0)
    plain, full = (json.loads((work / f).read_text())[1] for f in ("opt.json", "all.json"))
    assert plain.keys() <= full.keys() and all(len(plain[k]) <= len(full[k]) for k in plain)
    bad = borvane("export", "small.postcard", "--format", "quartz", "--swaps", "--out", "q2.json", cwd=work,
                  check_exit=2)
    assert "--swaps: only for --format quartz-optimiser" in bad.stderr

    borvane("export", "small.postcard", "--format", "json", "--out", "classes.json", cwd=work, check_exit=0)
    classes = json.loads((work / "classes.json").read_text())["classes"]
    assert len(classes) == len(ECCs.from_postcard(work / "small.postcard"))
    borvane("export", "small.prover.postcard", "--format", "json", "--out", "assumed.json", cwd=work, check_exit=0)
    assert json.loads((work / "assumed.json").read_text()) == assumptions


def test_angle_gates_and_adjoint_names(tmp_path):
    out = borvane("generate", "--gates", "h, rz(pi/4 + pi/8), p(pi/3), rx(pi/2), ry(0.3)", "--qubits", "1",
                  "--size", "2", "--seed", "3", "--out", "angles.postcard", cwd=tmp_path, check_exit=0).stdout
    # p(pi/3) has the matrix of the built-in rz(pi/3); the adjoints get readable names.
    assert out.startswith("gates h, rz(pi/4 + pi/8), rz(pi/3), rx(pi/2), ry(0.3) (adjoints added: "
                          "rz(-(pi/4 + pi/8)), rz(-pi/3), rx(-pi/2), ry(-0.3)) on 1 qubits")
    # Later steps run in new processes, which make the gates the files name.
    borvane("prove", "angles.postcard", cwd=tmp_path, check_exit=0)
    borvane("proof", "angles.prover.postcard", "angles.postcard", "--format", "json", "--out", "p.json",
            cwd=tmp_path, check_exit=0)
    borvane("export", "p.json", "--format", "qasm", "--out", "q", cwd=tmp_path, check_exit=0)
    assert any("rx(-pi/2)" in f.read_text() for f in (tmp_path / "q").iterdir())


FREE_ANGLES = "h,x,cx,rz(t0),rz(t1),rz(t0+t1)"


def test_free_angles_generate_one_class_per_renaming(tmp_path):
    common = ("generate", "--gates", FREE_ANGLES, "--qubits", "2", "--size", "3", "--seed", "4")
    kept = borvane(*common, "--out", "kept", cwd=tmp_path, check_exit=0).stdout.splitlines()
    every = borvane(*common, "--keep-renamings", "--out", "every", cwd=tmp_path, check_exit=0).stdout.splitlines()
    assert kept[0] == every[0] == ("gates h, x, cx, rz(t0), rz(t1), rz(t0+t1) (adjoints added: rz(-t0), rz(-t1), "
                                   "rz(-t0-t1)) on 2 qubits, up to 3 instructions, seed 4")
    # The files hold what the summaries say: every class, or one of each family.
    all_classes = ECCs.from_postcard(tmp_path / "every.postcard")
    one_each = ECCs.from_postcard(tmp_path / "kept.postcard")
    assert one_each == all_classes.without_renamings() and len(one_each) < len(all_classes)
    assert every[1].startswith(f"  {len(all_classes)} classes (")
    assert kept[1].startswith(f"  {len(one_each)} classes (") and \
        f"after dropping {len(all_classes) - len(one_each)} renamed copies" in kept[1]
    assert kept[2] == "  random-state check: all classes consistent"
    assert (tmp_path / "kept.json").is_file() and (tmp_path / "every.json").is_file()


USER_ERRORS = [
    (["--size", "-1"], "--size: expected a whole number of instructions, 0 or more, got -1"),
    (["generate", "--qubits", "9"], "--qubits: expected a number of qubits from 1 to 5, got 9"),
    (["--qubits", "0"], "--qubits: expected a number of qubits from 1 to 5, got 0"),
    (["generate", "--size", "x"], "--size: expected a whole number of instructions, 0 or more, got 'x'"),
    (["--seed", "-5"], "--seed: expected a whole number from 0 to 2**64-1, got -5"),
    (["generate", "--gates", "h,cnot"], "--gates: unknown gate 'cnot'; the gates are i, h, x,"),
    (["--gates", "h,rz(2pi)"], "--gates: rz(2pi): unexpected 'pi' at position 2"),
    (["--gates", "rx(theta)"], "--gates: rx(theta): unknown name 'theta'"),
    (["--gates", "h,,t"], "--gates: an empty gate name"),
    (["--gates", "h,rz(t0+)"], "--gates: rz(t0+): Angle 't0+' is not an affine expression of t0 .. t7"),
    (["generate", "--gates", "rz(t8)"], "--gates: rz(t8): Angle 't8': only the variables t0 .. t7 exist"),
    (["--keep-renamings", "generate"], "--keep-renamings: belongs after the subcommand"),
    (["--out", "missing/run"], "--out missing/run: the folder missing does not exist"),
    (["generate", "--out", "/proc/run"], "--out /proc/run: the folder /proc is not writable"),
    (["prove", "nothing.postcard"], "CLASSES nothing.postcard: no such file"),
    (["prove", "small.json"], "CLASSES small.json: a JSON file, not a classes file"),
    (["prove", "small.prover.postcard"], "CLASSES small.prover.postcard: not a classes file"),
    (["proof", "small.postcard", "small.postcard"], "PROVER small.postcard: a classes file, not a prover file"),
    (["proof", "small.prover.postcard", "small.postcard", "--identity", "9999"], "--identity: expected an identity"),
    (["export", "small.postcard", "--format", "pdf", "--out", "x"], "argument --format: invalid choice: 'pdf'"),
    (["export", "small.assumptions.json", "--format", "quartz", "--out", "x.json"],
     "--format quartz: needs a classes file"),
    (["export", "small.postcard", "--format", "json", "--out", "."], "--out .: is a folder, not a file"),
    (["--size", "2", "generate"], "--size: belongs after the subcommand"),
    (["generate", "--gates", "rz(" + "(" * 3000 + "1" + ")" * 3001], "--gates: rz((((("),
    (["frobnicate"], "argument COMMAND: invalid choice: 'frobnicate'"),
    (["verify", "nothing.postcard"], "INPUT nothing.postcard: no such file"),
    (["verify", "small.assumptions.json"], "INPUT small.assumptions.json: assumptions, not a classes or proofs file"),
    (["verify", "small.postcard", "--assumptions", "small.postcard"],
     "--assumptions small.postcard: classes, not an assumptions or prover file"),
]


@pytest.mark.parametrize("args, message", USER_ERRORS, ids=[" ".join(a) for a, _ in USER_ERRORS])
def test_user_errors_are_one_line_and_exit_2(run, args, message):
    work, _, _ = run
    before = sorted(p.name for p in work.iterdir())
    proc = borvane(*args, cwd=work)
    assert proc.returncode == 2
    assert proc.stderr.startswith(f"borvane: error: {message}")
    assert proc.stderr.count("\n") == 1 and "Traceback" not in proc.stderr
    # Found before any work: nothing searched, nothing written.
    assert proc.stdout == "" and sorted(p.name for p in work.iterdir()) == before


def test_unreadable_folder_is_refused_before_the_search(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("permission bits do not bind root")
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o500)
    proc = borvane("--out", locked / "run", cwd=tmp_path)
    assert proc.returncode == 2 and "is not writable" in proc.stderr


def test_version_help_and_console_script():
    assert borvane("--version", cwd=".", check_exit=0).stdout == f"borvane {__version__}\n"
    text = borvane("--help", cwd=".", check_exit=0).stdout
    for needle in ("examples:", "borvane generate --gates", "t1/2", "rz(-pi/16)", "rx(EXPR)", "Exit status",
                   "variables t0 .. t7", "at most once", "--keep-renamings"):
        assert needle in text
    for command in _cli.COMMANDS:
        assert command in text
        assert "examples:" in borvane(command, "--help", cwd=".", check_exit=0).stdout
    script = shutil.which("borvane", path=str(Path(sys.executable).parent))
    assert script is not None
    assert subprocess.run([script, "--version"], capture_output=True, text=True).stdout == f"borvane {__version__}\n"


def test_quiet_run_into_a_folder(tmp_path):
    (tmp_path / "runs").mkdir()
    proc = borvane("generate", "--quiet", "--seed", "1", "--size", "2", "--out", "runs", cwd=tmp_path, check_exit=0)
    assert proc.stderr == "" and proc.stdout.startswith("gates h, x, s, t, cx")
    assert sorted(p.name for p in (tmp_path / "runs").iterdir()) == ["eccs.json", "eccs.postcard"]


def test_verify_classes_and_proofs(run):
    work, _, _ = run
    classes = borvane("verify", "small.postcard", cwd=work, check_exit=0)
    n = len(ECCs.from_postcard(work / "small.postcard"))
    assert f"small.postcard: {n} classes certified exactly, 0 numerically in " in classes.stdout
    borvane("proof", "small.prover.postcard", "small.postcard", "--format", "json", "--out", "v.proofs.json",
            cwd=work, check_exit=0)
    doc = json.loads((work / "v.proofs.json").read_text())
    held = borvane("verify", "v.proofs.json", "--assumptions", "small.assumptions.json", cwd=work, check_exit=0)
    assert f"{len(doc['proofs'])} of {len(doc['proofs'])} proofs hold" in held.stdout
    # A derived entry pointing at an unrelated entry no longer follows from it.
    tampered = next(p for p in doc["proofs"] if len(p["entries"]) >= 3)
    tampered["entries"][0]["from"] = [0, 0]
    (work / "t.proofs.json").write_text(json.dumps(doc))
    failed = borvane("verify", "t.proofs.json", cwd=work)
    assert failed.returncode == 1
    assert f"proof of identity {tampered['index']}, entry 0: " in failed.stdout and "FAILED: 1 proofs" in failed.stdout


def test_failed_check_exits_1(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(_cli.generate, "check_classes", lambda console, eccs: ([eccs[0]], 0.0))
    assert _cli.main(["generate", "--quiet", "--size", "1"]) == 1
    assert "random-state check: FAILED for 1 classes" in capsys.readouterr().out


def test_ctrl_c_ends_a_run_with_130_and_no_output_files(tmp_path):
    run_main = "import runpy\nrunpy.run_module('borvane', run_name='__main__', alter_sys=True)"
    # Size 6: the prover takes seconds to build, so the interrupt lands inside
    # the run (the whole job at size 5 takes well under a second).
    proc = subprocess.Popen(interruptible(run_main) + ["--gates", "h,x,t,cx", "--size", "6", "--out", "big"],
                            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if "building the prover" in line:
                break
        time.sleep(0.5)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=2)
        took = time.monotonic() - sent
    finally:
        proc.kill()
        proc.communicate()
    assert proc.returncode == 130 and took < 2
    assert list(tmp_path.iterdir()) == []
