"""The search on a Dask LocalCluster against the search in one process, on
[h, x, s, t, cx] with a seeded evaluator:

    one process:  RawECCs.generate(Evaluator(qubits, 1), gates, size) and simplify()
    cluster:      borvane.cluster.generate(gates, qubits, size, 1, client=client)
                  on a LocalCluster of N worker processes, one thread each

Prints both times next to the goal (the cluster within 2x of one process),
checks that the classes and counters are equal, and prints the bytes of
offers sent between shards at each level and the largest shard's memory.
From those it extrapolates a 3-qubit size-10 run on 16 machines of 64 GB.

    python bench/bench_cluster.py [QUBITS SIZE WORKERS]   (default 3 7 2)
Needs the package installed with its cluster extra (pip install '.[cluster]')."""
import contextlib
import io
import sys
import time

GOAL_RATIO = 2.0
GATES = ("h", "x", "s", "t", "cx")
SEED = 1


def main() -> None:
    import distributed

    from borvane import Evaluator, Gate, RawECCs
    from borvane.cluster import generate

    qubits, size, workers = (int(a) for a in sys.argv[1:4]) if len(sys.argv) > 3 else (3, 7, 2)
    gates = [Gate.from_name(g) for g in GATES]

    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        raw, counters = RawECCs.generate(Evaluator(qubits, SEED), gates, size)
    eccs = raw.simplify()
    del raw
    one = time.perf_counter() - start

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        start = time.perf_counter()
        result = generate(gates, qubits, size, SEED, client=client, progress=lambda line: None)
        clustered = time.perf_counter() - start

    same = result.eccs == eccs and result.counters == list(counters)
    entries = sum(len(e.entries()) for e in eccs)
    print(f"workload: {qubits} qubits, size {size}, {len(eccs)} classes, {entries} stored circuits")
    print(f"  one process (generate + simplify): {one:.2f} s")
    print(f"  LocalCluster of {workers} workers:      {clustered:.2f} s  ({clustered / one:.2f}x, goal <= "
          f"{GOAL_RATIO:.0f}x)  {'identical' if same else 'DIFFERENT RESULT'}")
    print("  bytes sent between shards per level: " + ", ".join(f"{b / 1e6:.1f} MB" for b in result.shuffled))
    print("  largest shard after each level:      " + ", ".join(f"{b / 1e6:.1f} MB" for b in result.shard_bytes))
    per_circuit = max(result.shard_bytes) * workers / max(1, entries)
    # Each size holds about 6x the circuits of the one before (3 qubits, these gates).
    growth = 6.0 ** (10 - size)
    shards_total = per_circuit * entries * growth
    last_shuffle = result.shuffled[-1] * growth
    print(f"  shard memory per stored circuit: {per_circuit:.0f} B")
    print(f"  size 10 on 16 machines: about {entries * growth / 1e6:.0f} M stored circuits, "
          f"{shards_total / 16 / 1e9:.1f} GB of shards per machine, {last_shuffle / 1e9:.1f} GB shuffled at the "
          f"last level; the classes merged in the driving process take about {entries * growth * 100 / 1e9:.0f} GB")
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()
