"""Ctrl-C in long calls: a signal that arrives during a call ends it within a
bounded time with the exception that the signal's handler raised, and
leaves the call's inputs and target files as they were.

A real SIGINT reaches a search in a child process; everything else is
interrupted in this process by a SIGALRM whose handler raises `Stop`.
"""
import contextlib
import itertools
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from borvane import ECCs, Evaluator, Gate, IdentityProver, Instr, RawECCs
from conftest import run_fresh

GATES = [Gate.from_name(n) for n in ("h", "x", "s", "t", "cx")]
# The poll asks the interpreter about every 50 ms; half a second is the promise.
PROMPT = 0.5


class Stop(Exception):
    """Raised by the test's SIGALRM handler."""


@contextlib.contextmanager
def alarm_in(seconds):
    def handler(signum, frame):
        raise Stop

    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


def time_to_stop(call, after=0.02):
    """Runs `call` with an alarm `after` seconds in; returns how long the call
    went on after the alarm.  Fails when the call returns normally."""
    finished = False
    start = time.monotonic()
    try:
        with alarm_in(after):
            call()
            finished = True
    except Stop:
        pass
    assert not finished, "the call ran to its end through the alarm"
    return time.monotonic() - start - after


def instructions():
    """Every placement of GATES and their adjoints on 3 qubits, as generate makes them."""
    places = {1: [[q] for q in range(3)], 2: [[a, b] for a in range(3) for b in range(3) if a != b]}
    gates = GATES + [Gate.from_name("sdg"), Gate.from_name("tdg")]
    return [Instr(g, q) for g in gates for q in places[g.nqargs]]


@pytest.fixture(scope="module")
def raw():
    return RawECCs.generate(Evaluator(3), GATES, 6)[0]


@pytest.fixture(scope="module")
def big(raw, tmp_path_factory):
    """(collection, its file): the classes of `raw` three times over, about a
    million classes, so that each collection call takes a good part of a
    second when not interrupted."""
    path = str(tmp_path_factory.mktemp("big") / "big.postcard")
    raw.simplify().dump_postcard(path)
    with open(path, "rb") as f:
        data = f.read()
    count, shift, head = 0, 0, 0
    while True:  # the class count: a varint at the start
        b = data[head]
        count |= (b & 0x7F) << shift
        shift += 7
        head += 1
        if b < 0x80:
            break
    assert data[-1] == 3  # nqubits, the last byte
    copies = 3
    n, varint = count * copies, bytearray()
    while n >= 0x80:
        varint.append(n & 0x7F | 0x80)
        n >>= 7
    varint.append(n)
    with open(path, "wb") as f:
        f.write(bytes(varint) + data[head:-1] * copies + data[-1:])
    return ECCs.from_postcard(path), path


DRIVERS = {
    "generate": lambda: RawECCs.generate(Evaluator(3), GATES, 7),
    "generate_naive": lambda: RawECCs.generate_naive(Evaluator(3), GATES, 7),
    "search": lambda: RawECCs.search(Evaluator(3), instructions(), 7),
    "search_naive": lambda: RawECCs.search_naive(Evaluator(3), instructions(), 7),
}


@pytest.mark.parametrize("name", DRIVERS)
def test_searches_stop_promptly(name):
    assert time_to_stop(DRIVERS[name]) < PROMPT


@pytest.mark.parametrize("call", ["simplify", "switch_evaluator"])
def test_map_calls_stop_promptly(call, raw):
    run = {"simplify": raw.simplify, "switch_evaluator": lambda: raw.switch_evaluator(Evaluator(3))}[call]
    assert time_to_stop(run) < PROMPT
    assert len(raw.simplify()) > 300_000  # the map is intact


@pytest.mark.parametrize("call", ["check", "to_identity_circuits", "from_postcard", "dump_postcard", "dump_quartz",
                                  "dump_quartz_for_optimiser"])
def test_collection_calls_stop_promptly_and_leave_files_alone(call, big, tmp_path):
    eccs, path = big
    target = tmp_path / "target"
    target.write_bytes(b"the previous contents")
    run = {
        "check": eccs.check,
        "to_identity_circuits": eccs.to_identity_circuits,
        "from_postcard": lambda: ECCs.from_postcard(path),
        "dump_postcard": lambda: eccs.dump_postcard(str(target)),
        "dump_quartz": lambda: eccs.dump_quartz(str(target)),
        "dump_quartz_for_optimiser": lambda: eccs.dump_quartz_for_optimiser(str(target)),
    }[call]
    assert time_to_stop(run) < PROMPT
    assert target.read_bytes() == b"the previous contents"
    assert os.listdir(tmp_path) == ["target"]  # no temporary file left behind
    assert len(eccs) > 900_000


@pytest.fixture(scope="module")
def big_prover(tmp_path_factory):
    """(prover, its file): about 280,000 rules over two qubits, written
    directly in the prover file's layout (nothing assumed, nothing proved,
    then the rules: each circuit as its instructions and its permutation),
    so that loading or dumping it takes a good part of a second."""
    def varint(n):
        out = bytearray()
        while n >= 0x80:
            out.append(n & 0x7F | 0x80)
            n >>= 7
        return bytes(out + bytes([n]))

    empty = 0xFF  # no second qubit
    alphabet = [(b"h", 0, empty), (b"h", 1, empty), (b"t", 0, empty), (b"t", 1, empty), (b"cx", 0, 1),
                (b"cx", 1, 0)]
    identity2 = varint((1 << 25) | 8)  # the identity permutation of two qubits

    def circ(instrs):
        return varint(len(instrs)) + b"".join(varint(len(g)) + g + bytes([a, b]) for g, a, b in instrs) + identity2

    value = varint(1) + circ(alphabet[:1] * 2)
    keys = list(itertools.product(alphabet, repeat=7))
    data = varint(0) + varint(0) + varint(len(keys)) + b"".join(circ(k) + value for k in keys)
    path = tmp_path_factory.mktemp("prover") / "big.prover.postcard"
    path.write_bytes(data)
    return IdentityProver.from_postcard(path), str(path)


@pytest.mark.parametrize("call", ["from_postcard", "dump_postcard"])
def test_prover_files_stop_promptly_and_leave_files_alone(call, big_prover, tmp_path):
    prover, path = big_prover
    target = tmp_path / "target"
    target.write_bytes(b"the previous contents")
    run = {"from_postcard": lambda: IdentityProver.from_postcard(path),
           "dump_postcard": lambda: prover.dump_postcard(str(target))}[call]
    assert time_to_stop(run) < PROMPT
    assert target.read_bytes() == b"the previous contents"
    assert os.listdir(tmp_path) == ["target"]


def test_dropping_renamings_stops_promptly():
    # About 180,000 classes with free angles: the call takes a good part of a second.
    gates = [Gate.from_name(n) for n in ("h", "x", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)")]
    eccs = RawECCs.generate(Evaluator(3, 1), gates, 6)[0].simplify()
    assert time_to_stop(eccs.without_renamings) < PROMPT
    assert len(eccs) > 150_000  # the collection is intact


class BrokenStream:
    def write(self, text):
        raise OSError("stream gone")

    def flush(self):
        pass


def test_a_progress_line_that_cannot_be_written_ends_the_call(monkeypatch):
    # A handler's exception raised inside a stream's code cannot be told
    # from the stream failing, so neither is swallowed.
    monkeypatch.setattr(sys, "stdout", BrokenStream())
    with pytest.raises(OSError, match="^stream gone$"):
        RawECCs.generate(Evaluator(2), GATES[:1], 1)
    monkeypatch.setattr(sys, "stdout", None)  # no stream at all: nothing to write to
    assert RawECCs.generate(Evaluator(2), GATES[:1], 1)[1][0] == 1


def test_sigint_stops_a_search_with_keyboard_interrupt_and_the_next_one_runs():
    child = textwrap.dedent(
        """
        import os, signal, sys
        from borvane import Evaluator, Gate, RawECCs
        # Python leaves SIGINT alone when it starts with the signal ignored,
        # as it is under a background shell.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        gates = [Gate.from_name(n) for n in ("h", "x", "s", "t", "cx")]
        sys.stdout = open(os.devnull, "w")  # the search's progress lines

        def say(line):
            sys.stderr.write(line + "\\n")
            sys.stderr.flush()

        def summary(size):
            raw, counters = RawECCs.generate(Evaluator(3), gates, size)
            return [counters, len(raw.simplify())]

        before = summary(3)
        for _ in range(2):
            say("ready")
            try:
                RawECCs.generate(Evaluator(3), gates, 100)  # minutes, growing all the time
                say("finished")
            except KeyboardInterrupt:
                say("interrupted")
        say("same" if summary(3) == before else "different")
        """
    )
    proc = subprocess.Popen([sys.executable, "-c", child], stderr=subprocess.PIPE, text=True)
    watchdog = threading.Timer(60, proc.kill)  # a search that ignores SIGINT fails instead of hanging
    watchdog.start()
    try:
        for _ in range(2):
            assert proc.stderr.readline() == "ready\n"
            time.sleep(0.3)  # well into the search
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            assert proc.stderr.readline() == "interrupted\n"
            assert time.monotonic() - sent < 1.0
        assert proc.stderr.readline() == "same\n"
        assert proc.wait(timeout=60) == 0
    finally:
        watchdog.cancel()
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("threads", [1, 4])
def test_pool_loops_stop_every_worker_promptly(threads):
    got = json.loads(run_fresh(
        """
        import json, signal, time
        from borvane import _testing as t

        class Stop(Exception):
            pass

        def handler(signum, frame):
            raise Stop

        signal.signal(signal.SIGALRM, handler)
        out = []
        for kind in ("map", "filter_map", "flat_map", "for_each"):
            # 400 tasks of 20 ms: seconds of work on any pool.  The last
            # task fails, which must not hide the interrupt.
            signal.setitimer(signal.ITIMER_REAL, 0.1)
            start = time.monotonic()
            try:
                t.par_spin(kind, 400, 20, [399])
                out.append("finished")
            except Stop:
                out.append(time.monotonic() - start - 0.1)
        out.append(t.par_loop("map", 1000) == [(i * 2654435761) % 2**32 for i in range(1000)])
        print(json.dumps(out))
        """,
        env={"BORVANE_NUM_THREADS": str(threads)},
    ))
    assert got[-1] is True  # the pool is usable afterwards
    for after_alarm in got[:-1]:
        assert after_alarm != "finished" and after_alarm < PROMPT
