"""The files the borvane command writes: through the library's writer (devices
and pipes written in place, links followed, permission bits kept, a failed
write reported, names at the length limit), and as one set per run even when
runs to the same stem race."""
import errno
import multiprocessing
import os
import stat
import subprocess
import sys
import threading

import pytest

from borvane import _cli
from borvane._cli.files import Outputs

FORMATS = ["quartz-optimiser", "json"]  # written by the library, and by the command line itself


def borvane(*args, cwd):
    return subprocess.run([sys.executable, "-m", "borvane", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, timeout=120, check=False)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    """A classes file, and what each format exports from it to a fresh path."""
    work = tmp_path_factory.mktemp("outputs")
    assert borvane("generate", "--quiet", "--gates", "h,t,cx", "--qubits", "2", "--size", "3", "--seed", "1",
                   "--out", "small", cwd=work).returncode == 0
    for fmt in FORMATS:
        assert borvane("export", "--quiet", "small.postcard", "--format", fmt, "--out", f"expected.{fmt}",
                       cwd=work).returncode == 0
    return work


def export(work, fmt, target):
    return borvane("export", "--quiet", work / "small.postcard", "--format", fmt, "--out", target, cwd=work)


def expected(work, fmt):
    return (work / f"expected.{fmt}").read_bytes()


@pytest.mark.parametrize("fmt", FORMATS)
def test_links_permissions_and_long_names(fmt, work, tmp_path):
    real, link = tmp_path / "real", tmp_path / "link"
    real.write_bytes(b"previous")
    real.chmod(0o600)
    link.symlink_to("real")
    assert export(work, fmt, link).returncode == 0
    assert os.readlink(link) == "real" and real.read_bytes() == expected(work, fmt)
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    long = tmp_path / ("n" * 255)
    assert export(work, fmt, long).returncode == 0
    assert long.read_bytes() == expected(work, fmt)
    assert sorted(os.listdir(tmp_path)) == sorted(["link", "real", long.name])


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_full_device_fails_and_stays_a_device(fmt, work, tmp_path):
    full = tmp_path / "full"
    try:
        os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))  # as /dev/full
    except PermissionError:
        pytest.skip("making device nodes needs root")
    proc = export(work, fmt, full)
    assert proc.returncode == 1 and os.strerror(errno.ENOSPC) in proc.stderr
    assert stat.S_ISCHR(full.lstat().st_mode) and os.listdir(tmp_path) == ["full"]


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_pipe_gets_the_bytes_and_stays_a_pipe(fmt, work, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()), daemon=True)
    reader.start()
    assert export(work, fmt, fifo).returncode == 0
    reader.join(timeout=30)
    assert got == [expected(work, fmt)]
    assert stat.S_ISFIFO(fifo.lstat().st_mode) and os.listdir(tmp_path) == ["fifo"]


# --- sets of files -------------------------------------------------------------------

NAMES = ["S.json", "S.postcard", "S.prover.postcard", "S.assumptions.json", "S.proofs.json"]
ROUNDS = 60


def commit_rounds(folder, who, barrier):
    """One racer: each round, writes its name into every file of the set and commits."""
    for r in range(ROUNDS):
        barrier.wait()
        outputs = Outputs()
        for name in NAMES:
            outputs.write_text(os.path.join(folder, name), f"{who} {r}\n" + "x" * 50_000)
        outputs.commit()
        barrier.wait()


def test_concurrent_runs_to_one_stem_leave_the_files_of_one_run(tmp_path):
    context = multiprocessing.get_context("fork")
    barrier = context.Barrier(3)
    racers = [context.Process(target=commit_rounds, args=(str(tmp_path), who, barrier)) for who in "AB"]
    for p in racers:
        p.start()
    mixed = []
    try:
        for r in range(ROUNDS):
            barrier.wait(timeout=60)
            barrier.wait(timeout=60)
            heads = {(tmp_path / name).read_text().split("\n")[0] for name in NAMES}
            if len(heads) != 1:
                mixed.append((r, sorted(heads)))
    finally:
        for p in racers:
            p.join(timeout=60)
            p.kill()
    assert mixed == []
    assert sorted(os.listdir(tmp_path)) == sorted(NAMES)  # no staging file left behind


def test_ctrl_c_after_the_files_are_in_place_does_not_undo_the_run(work, tmp_path, monkeypatch, capsys):
    # The run has done what it was asked: exit 0, and the file is the one it wrote.
    def interrupted(self, line=""):
        raise KeyboardInterrupt

    monkeypatch.setattr(_cli.console.Console, "result", interrupted)
    target = tmp_path / "out.json"
    assert _cli.main(["export", "--quiet", str(work / "small.postcard"), "--format", "json",
                      "--out", str(target)]) == 0
    assert target.read_bytes() == expected(work, "json")
    assert "interrupted after every file was written" in capsys.readouterr().err
