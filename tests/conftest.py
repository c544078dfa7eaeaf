import fcntl
import hashlib
import os
import shlex
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent


def _build_testing_module() -> None:
    """Makes `borvane._testing` importable, here and in the subprocesses the tests start.

    Users' wheels do not ship the private test module.  A package built with
    it (pip install -C cmake.define.BORVANE_BUILD_TESTING_MODULE=ON .) is used
    as it is; otherwise it is built here with CMake from this source tree into
    build/testing/ (again only when a source changed), and the package finds
    it through BORVANE_TESTING_MODULE_DIR (borvane/__init__.py).  CMAKE_ARGS, as pip
    builds honour it, is passed on, so a sanitized build gets a sanitized test
    module.
    """
    try:
        import borvane._testing  # noqa: F401

        return
    except ImportError:
        pass
    tag = sysconfig.get_config_var("EXT_SUFFIX").strip(".").replace(".", "-")
    extra = shlex.split(os.environ.get("CMAKE_ARGS", ""))
    if extra:  # a build of its own for other flags (a sanitizer pass, say)
        tag += "-" + hashlib.sha256(" ".join(extra).encode()).hexdigest()[:8]
    build = REPO / "build" / "testing" / tag
    pkg = build / "pkg"
    build.mkdir(parents=True, exist_ok=True)
    log = build / "build.log"
    with open(build / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        steps = [
            ["cmake", "-S", str(REPO), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DBORVANE_BUILD_TESTING_MODULE=ON", f"-DPython_EXECUTABLE={sys.executable}",
             f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={pkg / 'borvane'}", *extra],
            ["cmake", "--build", str(build), "--target", "borvane_testing", "--parallel", str(os.cpu_count() or 1)],
        ]
        with open(log, "w") as out:
            for step in steps:
                try:
                    code = subprocess.run(step, stdout=out, stderr=subprocess.STDOUT).returncode
                except FileNotFoundError:
                    raise pytest.UsageError("building borvane._testing for the tests needs CMake on PATH") from None
                if code != 0:
                    tail = "".join(log.read_text().splitlines(True)[-30:])
                    raise pytest.UsageError(f"building borvane._testing failed ({' '.join(step[:2])}); see {log}:\n{tail}")
    # The package adds this folder to its __path__ when imported, in this
    # process (imported already, so told directly) and in the ones the tests start.
    os.environ["BORVANE_TESTING_MODULE_DIR"] = str(pkg / "borvane")
    import borvane

    if str(pkg / "borvane") not in borvane.__path__:
        borvane.__path__.append(str(pkg / "borvane"))
    import borvane._testing  # noqa: F401,F811


_build_testing_module()


def interruptible(code: str) -> list[str]:
    """The command that runs `code` in a new interpreter answering SIGINT with
    KeyboardInterrupt, even when the suite itself runs with SIGINT ignored (as
    a background job of a shell does): Python keeps an ignored SIGINT ignored."""
    return [sys.executable, "-c", "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"
            + textwrap.dedent(code)]


def drain_pty(master: int) -> str:
    """Everything a child wrote to the terminal whose master end is `master`, once the child has
    ended; closes `master` (reading past the end raises OSError on Linux)."""
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    return b"".join(chunks).decode()


def run_fresh(code: str, env: dict | None = None) -> str:
    """Runs `code` in a new interpreter (fresh gate table) and returns its stdout."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=full_env, timeout=600,
    )
    if proc.returncode != 0:
        raise AssertionError(f"subprocess failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc.stdout


def cpython_siphash13(messages: list[bytes]) -> list[int]:
    """SipHash-1-3 with zero keys, as CPython computes hash(bytes) under
    PYTHONHASHSEED=0 (a signed 64-bit value with -1 replaced by -2)."""
    hex_args = " ".join(m.hex() for m in messages)
    out = run_fresh(
        f"""
        for h in {hex_args.split()!r}:
            print(hash(bytes.fromhex(h)))
        """,
        env={"PYTHONHASHSEED": "0"},
    )
    return [int(line) for line in out.split()]


def as_python_hash(u64: int) -> int:
    """Narrows an unsigned 64-bit hash the way __hash__ does."""
    v = u64 - (1 << 64) if u64 >= (1 << 63) else u64
    return -2 if v == -1 else v


@pytest.fixture(scope="session")
def siphash():
    return cpython_siphash13
