"""Running the sharded search on a Dask cluster."""

from __future__ import annotations

import contextlib
import logging
import sys
from typing import Any, Callable, Iterator

from ..borvane import Gate
from . import _steps
from ._run import ClusterError, LocalSteps, ShardedResult, run_search


def _distributed() -> Any:
    try:
        import distributed
    except ImportError:
        raise ClusterError("the cluster mode needs Dask's distributed scheduler: pip install 'borvane[cluster]'") \
            from None
    return distributed


class DaskSteps:
    """Each shard's steps on one worker of a Dask cluster (shards dealt to the workers in turn);
    the merge of a level's reports on any worker.  A level's results are awaited half a second at
    a time, checking in between that every worker holding a shard is still there."""

    def __init__(self, client: Any, shards: int) -> None:
        self.client = client
        workers = sorted(client.nthreads())
        if not workers:
            raise ClusterError("the cluster has no workers")
        self.where = [workers[i % len(workers)] for i in range(shards)]
        self.pending: list[Any] = []

    def submit(self, fn: Callable[..., Any], *args: Any, shard: int | None = None) -> Any:
        options: dict[str, Any] = {"pure": False}
        if shard is not None:
            options.update(workers=[self.where[shard]], allow_other_workers=False)
        future = self.client.submit(fn, *args, **options)
        self.pending.append(future)
        return future

    def gather(self, items: Any, stage: str) -> Any:
        distributed = _distributed()
        futures, self.pending = self.pending, []
        try:
            while True:
                try:
                    distributed.wait(futures, timeout=0.5)
                    break
                except TimeoutError:
                    self._check_workers(stage)
            for f in futures:
                if f.status != "finished":
                    error = f.exception() if f.status == "error" else f.status
                    raise ClusterError(f"the search failed on the cluster during {stage}: {error}")
            return self.client.gather(items)
        finally:
            self.client.cancel(futures)

    def _check_workers(self, stage: str) -> None:
        alive = self.client.nthreads()
        for i, w in enumerate(self.where):
            if w not in alive:
                raise ClusterError(f"the worker {w} holding shard {i} was lost during {stage} of the search; "
                                   "the search is abandoned")

    def release(self, run: str) -> None:
        self.client.cancel(self.pending)
        self.pending = []
        # Frees the shards' maps; a worker that is gone has nothing to free.
        with contextlib.suppress(Exception):
            self.client.run(_steps.drop, run, workers=sorted(set(self.where) & set(self.client.nthreads())),
                            wait=True)


@contextlib.contextmanager
def connect(address: str) -> Iterator[Any]:
    """A Dask client for `address`: "tcp://HOST:PORT" (a running scheduler) or "local:N" (a
    LocalCluster of N worker processes on this machine, one thread each, closed on exit)."""
    distributed = _distributed()
    if address.startswith("local:"):
        try:
            n = int(address[len("local:"):])
        except ValueError:
            n = 0
        if n < 1:
            raise ValueError(f"--cluster {address!r}: local:N needs a number of workers N of 1 or more")
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
                                      silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster) as client:
            yield client
        return
    try:
        client = distributed.Client(address, timeout="20s")
    except OSError as e:
        raise ClusterError(f"could not reach a Dask scheduler at {address}: {e}") from None
    with client:
        yield client


def generate(gates: list[Gate], qubits: int, size: int, seed: int, *, client: Any = None,
             shards: int | None = None, progress: Callable[[str], None] | None = None) -> ShardedResult:
    """The classes of `gates` on `qubits` qubits up to `size` instructions, as
    RawECCs.generate(Evaluator(qubits, seed), gates, size).simplify() finds them, with the same
    counters and progress lines ("#N Exploring ...", to `progress`, by default standard output).

    With a Dask `client`, each of `shards` shards (by default one per worker) is held by one
    worker, and the map never comes to this process; without one, the shards run here, one
    after another.  Raises ClusterError when a worker is lost or a step fails."""
    out = progress if progress is not None else (lambda line: print(line, file=sys.stdout))
    if client is None:
        return run_search(LocalSteps(), gates, qubits, size, seed, shards or 1, out)
    steps = DaskSteps(client, shards or len(client.nthreads()))
    return run_search(steps, gates, qubits, size, seed, len(steps.where), out)
