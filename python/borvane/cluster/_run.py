"""The search level by level over shards, run by steps: in this process one after another, or on a
Dask cluster with each shard on one worker and the messages moved from worker to worker."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any, Callable

from ..borvane import ECCs, Gate, SearchShard
from . import _steps

PROGRESS_EVERY = 400  # a progress line for every 400th circuit extended, as in one process


class ClusterError(RuntimeError):
    """A search on a cluster could not finish: a worker was lost or a step failed.  Nothing was written."""


@dataclass
class ShardedResult:
    eccs: ECCs
    counters: list[int]  # circuits extended, circuits evaluated, placements offered
    shuffled: list[int] = field(default_factory=list)  # bytes of offers sent between shards, per level
    shard_bytes: list[int] = field(default_factory=list)  # largest shard's map and queue after each level


class LocalSteps:
    """Every step in this process, at once."""

    def submit(self, fn: Callable[..., Any], *args: Any, shard: int | None = None) -> Any:
        return fn(*args)

    def gather(self, items: Any, stage: str) -> Any:
        return items

    def release(self, run: str) -> None:
        _steps.drop(run)


def run_search(steps: Any, gates: list[Gate], qubits: int, size: int, seed: int, shards: int,
               progress: Callable[[str], None]) -> ShardedResult:
    """The classes of `gates` up to `size` instructions, found by `shards` shards: the same
    classes, counters and progress lines as RawECCs.generate(Evaluator(qubits, seed), gates, size)
    followed by simplify()."""
    if shards < 1:
        raise ValueError("shards must be at least 1")
    run = uuid.uuid4().hex
    handles = SearchShard.handles(gates, qubits)
    # Adjoints included and in the order of this process's handles, so that a fresh worker
    # defines them in the same order.
    ordered = SearchShard.run_gates(gates)
    try:
        steps.gather([steps.submit(_steps.start, run, i, shards, qubits, seed, ordered, size, handles, shard=i)
                      for i in range(shards)], "the start")
        levels = _levels(steps, run, shards, size, progress)
        parts = steps.gather([steps.submit(_steps.classes, run, i, shard=i) for i in range(shards)],
                             "the simplification of the classes")
        return ShardedResult(SearchShard.merge_classes(parts), levels.counters, levels.shuffled,
                             levels.shard_bytes)
    finally:
        steps.release(run)


@dataclass
class _Levels:
    counters: list[int] = field(default_factory=lambda: [0, 0, 0])
    shuffled: list[int] = field(default_factory=list)
    shard_bytes: list[int] = field(default_factory=list)


def _levels(steps: Any, run: str, shards: int, size: int, progress: Callable[[str], None]) -> _Levels:
    result = _Levels()
    counters = result.counters
    # The circuits extended at `level` are numbered begin .. end-1; every bucket opened before
    # them has a smaller number.
    begin, end, level = 0, 1, 0
    while True:
        expanded = [steps.submit(_steps.expand, run, i, begin, end, shard=i) for i in range(shards)]
        counts = [steps.submit(_steps.counts, e, shard=i) for i, e in enumerate(expanded)]
        opened = [steps.submit(_steps.file, run, j,
                               [steps.submit(_steps.message, e, j, shard=i) for i, e in enumerate(expanded)],
                               shard=j)
                  for j in range(shards)]
        points = list(range(-(-begin // PROGRESS_EVERY) * PROGRESS_EVERY, end, PROGRESS_EVERY))
        merged = steps.submit(_steps.merge, opened, end, points)
        memory = [steps.submit(_steps.number, run, j, steps.submit(_steps.numbers, merged, j), shard=j)
                  for j in range(shards)]
        summary = steps.submit(_steps.opened, merged)
        counts, (new, opened_before), memory = steps.gather(
            [counts, summary, memory], f"level {level} (extending the circuits of {level} instruction{'' if level == 1 else 's'})")
        del expanded, opened, merged

        # The lines one process prints while it extends this level, from the counts before each
        # progress point.  Below the size limit every opened bucket is queued.
        queues = level + 1 < size
        texts = dict(t for c in counts for t in c[3])
        for x, p in enumerate(points):
            before = opened_before[x]
            queued = end + (before if queues else 0) - p - 1
            evaluated = counters[1] + sum(c[2][x][0] for c in counts)
            offered = counters[2] + sum(c[2][x][1] for c in counts)
            progress(f"#{p} Exploring {texts[p]} ({queued} queued, {end + before} ECCs, {evaluated} circs, "
                     f"{offered} circs perm)")
        counters[0] += end - begin
        counters[1] += sum(c[0] for c in counts)
        counters[2] += sum(c[1] for c in counts)
        result.shuffled.append(sum(n for i, c in enumerate(counts) for j, n in enumerate(c[4]) if i != j))
        result.shard_bytes.append(max(memory))
        if not queues or new == 0:
            return result
        begin, end, level = end, end + new, level + 1
