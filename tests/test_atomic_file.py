"""Every dump writes a temporary file beside the target and renames it over the
target only once complete: a failed write leaves the previous file byte for
byte, and nothing else behind.  Targets that are not regular files (devices,
pipes) are written in place, links are followed and permission bits kept.
(Interrupted dumps: test_interrupts.py; the command line: test_cli_outputs.py.)"""
import contextlib
import errno
import io
import json
import os
import stat
import subprocess
import sys
import textwrap

import pytest

from borvane import Evaluator, Gate, IdentityProver, RawECCs
from conftest import run_fresh

DUMPS = ["dump_postcard", "dump_quartz", "dump_quartz_for_optimiser", "prover.dump_postcard"]


@pytest.fixture(scope="module")
def eccs():
    """A few hundred kilobytes in either format."""
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(n) for n in ("h", "x", "s", "t", "cx")], 4)
    return raw.simplify()


@pytest.fixture(scope="module")
def dumps(eccs):
    """Each writer by name, as a function of the path."""
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(2), [Gate.from_name(n) for n in ("h", "t", "cx")], 3)
        prover = IdentityProver.build_from_eccs(raw.simplify())
    return {"dump_postcard": eccs.dump_postcard, "dump_quartz": eccs.dump_quartz,
            "dump_quartz_for_optimiser": eccs.dump_quartz_for_optimiser,
            "prover.dump_postcard": prover.dump_postcard}


@pytest.fixture(scope="module")
def expected(dumps, tmp_path_factory):
    """What each dump writes to a fresh path."""
    d = tmp_path_factory.mktemp("expected")
    out = {}
    for dump in DUMPS:
        dumps[dump](str(d / dump))
        out[dump] = (d / dump).read_bytes()
    return out


def test_a_file_size_limit_leaves_the_previous_file():
    # The limit holds for the whole process, so it is set in a child.
    got = json.loads(run_fresh(
        """
        import contextlib, io, json, os, resource, signal, tempfile
        from borvane import Evaluator, Gate, RawECCs

        with contextlib.redirect_stdout(io.StringIO()):
            raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(n) for n in ("h", "x", "s", "t", "cx")], 4)
        eccs = raw.simplify()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        out = {}
        for dump in ("dump_postcard", "dump_quartz"):
            d = tempfile.mkdtemp()
            path = os.path.join(d, "eccs")
            previous = os.urandom(50_000)  # larger than the limit itself
            with open(path, "wb") as f:
                f.write(previous)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20_000, hard))
            try:
                getattr(eccs, dump)(path)
                error = None
            except ValueError as e:
                error = str(e)
            finally:
                resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
            with open(path, "rb") as f:
                out[dump] = [error, f.read() == previous, os.listdir(d)]
        print(json.dumps(out))
        """
    ))
    efbig = os.strerror(errno.EFBIG)
    assert got == {
        "dump_postcard": ["Failed to write postcard data: " + efbig, True, ["eccs"]],
        "dump_quartz": ["Failed to write JSON: " + efbig, True, ["eccs"]],
    }


@pytest.mark.parametrize("dump", DUMPS)
def test_replacing_a_file_keeps_its_links_and_permissions(dump, dumps, expected, tmp_path):
    real, link, dangling = tmp_path / "real", tmp_path / "link", tmp_path / "dangling"
    real.write_bytes(b"previous")
    real.chmod(0o600)
    link.symlink_to("real")
    dangling.symlink_to("created")
    dumps[dump](str(link))
    dumps[dump](str(dangling))
    assert os.readlink(link) == "real" and os.readlink(dangling) == "created"
    assert real.read_bytes() == (tmp_path / "created").read_bytes() == expected[dump]
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    assert sorted(os.listdir(tmp_path)) == ["created", "dangling", "link", "real"]


@pytest.mark.parametrize("dump", DUMPS)
def test_a_name_at_the_length_limit_is_written(dump, dumps, expected, tmp_path):
    # The temporary name must stay within the limit too.
    target = tmp_path / ("n" * 255)
    dumps[dump](str(target))
    assert target.read_bytes() == expected[dump] and os.listdir(tmp_path) == [target.name]


def device(path, minor):
    """A character device node like /dev/null (minor 3) or /dev/full (minor 7) at `path`."""
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
    except PermissionError:
        pytest.skip("making device nodes needs root")


@pytest.mark.parametrize("dump", DUMPS)
def test_devices_are_written_in_place_and_a_full_one_fails(dump, dumps, tmp_path):
    # A device cannot be replaced by a file (and must never be, as root).
    null, full = tmp_path / "null", tmp_path / "full"
    device(null, 3)
    device(full, 7)
    dumps[dump](str(null))
    with pytest.raises(ValueError, match=os.strerror(errno.ENOSPC) + "$"):
        dumps[dump](str(full))
    assert stat.S_ISCHR(null.lstat().st_mode) and stat.S_ISCHR(full.lstat().st_mode)
    assert sorted(os.listdir(tmp_path)) == ["full", "null"]


# A child process, so that a writer that blocks for good fails the test by
# its timeout instead of hanging the suite.
PIPE_CHILD = """
    import contextlib, io, json, os, signal, sys, threading, time
    from borvane import Evaluator, Gate, IdentityProver, RawECCs

    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(2), [Gate.from_name(n) for n in ("h", "t", "cx")], 3)
    eccs = raw.simplify()
    prover = IdentityProver.build_from_eccs(eccs)
    dumps = {"dump_postcard": eccs.dump_postcard, "dump_quartz": eccs.dump_quartz,
             "dump_quartz_for_optimiser": eccs.dump_quartz_for_optimiser,
             "prover.dump_postcard": prover.dump_postcard}
    dump = dumps[sys.argv[1]]
    folder = sys.argv[2]
    dump(os.path.join(folder, "expected"))
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)

    # A reader in this process: it needs the interpreter lock to open the pipe.
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    dump(fifo)
    reader.join()
    same = got == [open(os.path.join(folder, "expected"), "rb").read()]

    # No reader at all: Ctrl-C ends the wait.
    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop

    signal.signal(signal.SIGALRM, stop)
    signal.setitimer(signal.ITIMER_REAL, 0.1)
    start = time.monotonic()
    try:
        dump(fifo)
        outcome = "finished"
    except Stop:
        outcome = time.monotonic() - start
    print(json.dumps([same, outcome, os.path.exists(fifo) and not os.path.isfile(fifo)]))
"""


@pytest.mark.parametrize("dump", DUMPS)
def test_a_pipe_is_written_in_place_and_waiting_for_its_reader_can_be_interrupted(dump, tmp_path):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(PIPE_CHILD), dump, str(tmp_path)],
                          capture_output=True, text=True, timeout=60, check=False)
    assert proc.returncode == 0, proc.stderr
    same, outcome, still_a_pipe = json.loads(proc.stdout)
    assert same and still_a_pipe
    assert outcome != "finished" and outcome < 0.6


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file")
@pytest.mark.parametrize("dump", DUMPS)
def test_a_read_only_file_is_not_replaced(dump, dumps, tmp_path):
    target = tmp_path / "read-only"
    target.write_bytes(b"previous")
    target.chmod(0o444)
    with pytest.raises(OSError, match="^Failed to create file: " + os.strerror(errno.EACCES)):
        dumps[dump](str(target))
    assert target.read_bytes() == b"previous" and os.listdir(tmp_path) == ["read-only"]

