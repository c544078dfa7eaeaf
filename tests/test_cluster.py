"""The search split into key shards and run level by level, in this process and on a Dask
cluster: the same counters, progress lines, classes and files as the search in one process."""

from __future__ import annotations

import contextlib
import io
import os
import subprocess
import sys

import numpy as np
import pytest

from borvane import Evaluator, Gate, RawECCs
from borvane.borvane import SearchShard
from borvane.cluster import ClusterError, generate

CASES = [
    (3, ("h", "x", "s", "t", "cx"), 4),
    (2, ("i", "h", "t", "cx"), 5),  # permutation-tied offers: the identity on a symmetric state
    (4, ("h", "t", "cz"), 3),
    (2, ("h", "cx", "rz(t0)", "rz(t1)"), 4),  # extensions that would reuse a free angle are skipped
    (1, ("h", "x"), 0),  # the root is extended even at size 0
]


def one_process(gates, qubits, size, seed=7):
    lines = io.StringIO()
    with contextlib.redirect_stdout(lines):
        raw, counters = RawECCs.generate(Evaluator(qubits, seed), gates, size)
    return list(counters), lines.getvalue().splitlines(), raw.simplify()


@pytest.mark.parametrize("qubits,names,size", CASES)
def test_shards_reproduce_the_search_in_one_process(qubits, names, size):
    gates = [Gate.from_name(g) for g in names]
    counters, lines, eccs = one_process(gates, qubits, size)
    for shards in (1, 3, 8):
        progress: list[str] = []
        r = generate(gates, qubits, size, 7, shards=shards, progress=progress.append)
        assert (r.counters, progress) == (counters, lines), shards
        assert r.eccs == eccs, shards
        assert len(r.shuffled) == max(size, 1) and (shards == 1) == (sum(r.shuffled) == 0)


def test_shard_arguments_and_messages_are_checked():
    gates = [Gate.from_name("h")]
    handles = SearchShard.handles(gates, 1)
    with pytest.raises(ValueError, match="index must be below shards"):
        SearchShard(Evaluator(1, 1), gates, 2, 2, 2, handles)
    with pytest.raises(ValueError, match="orders the gates differently"):
        SearchShard(Evaluator(1, 1), gates, 2, 0, 1, handles[:-1])
    # The calls go expand, file, number; bytes that are not a message stop a
    # filing part way, and the shard then refuses to go on.
    shard = SearchShard(Evaluator(1, 1), gates, 2, 0, 1, handles)
    with pytest.raises(ValueError, match="nothing was filed"):
        shard.number(b"")
    messages = shard.expand(0, 1)[0]
    assert shard.file(messages)
    with pytest.raises(ValueError, match="numbered before"):
        shard.expand(1, 2)
    with pytest.raises(ValueError, match="do not match"):
        shard.number(b"\x00" * 64)
    broken = SearchShard(Evaluator(1, 1), gates, 2, 0, 1, handles)
    with pytest.raises(ValueError, match="ends early"):
        broken.file([b"\x00\x01"])
    with pytest.raises(ValueError, match="interrupted or failed"):
        broken.classes()
    with pytest.raises(ValueError, match="ends early|too many qubits"):
        SearchShard.merge_classes([b"\x01"])


distributed = pytest.importorskip("distributed")


def run_cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "borvane", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=600)


def test_a_local_cluster_writes_the_same_files(tmp_path):
    common = ["generate", "--qubits", "3", "--size", "4", "--seed", "11", "--gates", "h,t,cx"]
    one = run_cli(*common, "-o", "one", cwd=tmp_path)
    two = run_cli(*common, "-o", "two", "--cluster", "local:2", cwd=tmp_path)
    assert one.returncode == 0 and two.returncode == 0, two.stderr
    assert "2 workers" in two.stderr
    for suffix in (".json", ".postcard"):
        assert (tmp_path / f"one{suffix}").read_bytes() == (tmp_path / f"two{suffix}").read_bytes()
    bad = run_cli(*common, "-o", "bad", "--cluster", "local:x", cwd=tmp_path)
    assert bad.returncode == 2 and "--cluster" in bad.stderr


def test_workers_numbering_the_gates_otherwise_give_the_same_classes():
    # A gate of this test's own: this process, which has defined many gates, numbers it far
    # above where the fresh worker processes do.  Classes come back in this process's numbers.
    for k in range(3):
        Gate(f"pad_cluster{k}", [], np.diag([1, np.exp(1j * (0.1 + k))]).astype(complex))
    a = 0.377  # a rotation no other test defines
    gates = [Gate("r_cluster", [], np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]], dtype=complex)),
             Gate.from_name("cx"), Gate.from_name("rz(t5)")]
    counters, lines, eccs = one_process(gates, 2, 4)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        progress: list[str] = []
        r = generate(gates, 2, 4, 7, client=client, progress=progress.append)
    assert (r.counters, progress) == (counters, lines) and r.eccs == eccs
    assert any(str(gates[0]) in str(c) for c in eccs)


def test_a_lost_worker_ends_the_search_with_the_level_named():
    gates = [Gate.from_name(g) for g in ("h", "x", "s", "t", "cx")]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        victim = sorted(client.nthreads())[1]
        killed = []

        def kill_one(line: str) -> None:
            # The first progress line comes once level 0 is filed.
            if not killed:
                killed.append(client.submit(os._exit, 1, workers=[victim], pure=False))

        with pytest.raises(ClusterError, match="level 1"):
            generate(gates, 3, 4, 7, client=client, progress=kill_one)
        client.cancel(killed)
