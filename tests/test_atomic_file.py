"""Both dumps write a temporary file beside the target and rename it over the
target only once complete: a failed write leaves the previous file byte for
byte, and nothing else behind.  (Interrupted dumps: test_interrupts.py.)"""
import contextlib
import errno
import io
import json
import os
import stat

import pytest

from borvane import Evaluator, Gate, RawECCs
from conftest import run_fresh

DUMPS = ["dump_postcard", "dump_quartz"]


@pytest.fixture(scope="module")
def eccs():
    """A few hundred kilobytes in either format."""
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(n) for n in ("h", "x", "s", "t", "cx")], 4)
    return raw.simplify()


@pytest.fixture(scope="module")
def expected(eccs, tmp_path_factory):
    """What each dump writes to a fresh path."""
    d = tmp_path_factory.mktemp("expected")
    out = {}
    for dump in DUMPS:
        getattr(eccs, dump)(str(d / dump))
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
def test_replacing_a_file_keeps_its_links_and_permissions(dump, eccs, expected, tmp_path):
    real, link, dangling = tmp_path / "real", tmp_path / "link", tmp_path / "dangling"
    real.write_bytes(b"previous")
    real.chmod(0o640)
    link.symlink_to("real")
    dangling.symlink_to("created")
    getattr(eccs, dump)(str(link))
    getattr(eccs, dump)(str(dangling))
    assert os.readlink(link) == "real" and os.readlink(dangling) == "created"
    assert real.read_bytes() == (tmp_path / "created").read_bytes() == expected[dump]
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["created", "dangling", "link", "real"]


@pytest.mark.parametrize("dump", DUMPS)
def test_devices_are_written_in_place(dump, eccs):
    # A device cannot be replaced by a file (and must never be, as root).
    getattr(eccs, dump)("/dev/null")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file")
@pytest.mark.parametrize("dump", DUMPS)
def test_a_read_only_file_is_not_replaced(dump, eccs, tmp_path):
    target = tmp_path / "read-only"
    target.write_bytes(b"previous")
    target.chmod(0o444)
    with pytest.raises(OSError, match="^Failed to create file: " + os.strerror(errno.EACCES)):
        getattr(eccs, dump)(str(target))
    assert target.read_bytes() == b"previous" and os.listdir(tmp_path) == ["read-only"]

