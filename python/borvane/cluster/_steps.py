"""What a worker runs: each step of a search on the shards this process holds.

A shard lives in this module's table under (run, index) from `start` until `drop`; every other
step finds it there, so the steps of one shard must run in the process that started it.
"""

from __future__ import annotations

from typing import Any

from ..borvane import Evaluator, Gate, SearchShard

_SHARDS: dict[tuple[str, int], SearchShard] = {}


class ShardMissing(RuntimeError):
    """The process has no such shard: it was restarted, or the step ran on the wrong worker."""


def start(run: str, index: int, shards: int, qubits: int, seed: int, gates: list[Gate], size: int,
          handles: bytes) -> int:
    _SHARDS[run, index] = SearchShard(Evaluator(qubits, seed), gates, size, index, shards, handles)
    return index


def _shard(run: str, index: int) -> SearchShard:
    try:
        return _SHARDS[run, index]
    except KeyError:
        raise ShardMissing(f"shard {index} of this search is not in this worker (was it restarted?)") from None


def expand(run: str, index: int, begin: int, end: int) -> tuple[Any, ...]:
    return _shard(run, index).expand(begin, end)


def message(expanded: tuple[Any, ...], to: int) -> bytes:
    return expanded[0][to]


def counts(expanded: tuple[Any, ...]) -> tuple[Any, ...]:
    """All of expand's result but the messages, and the size of each message."""
    return (*expanded[1:], [len(m) for m in expanded[0]])


def file(run: str, index: int, messages: list[bytes]) -> bytes:
    return _shard(run, index).file(list(messages))


def merge(opened: list[bytes], first: int, points: list[int]) -> tuple[Any, ...]:
    return SearchShard.merge_level(list(opened), first, points)


def numbers(merged: tuple[Any, ...], to: int) -> bytes:
    return merged[0][to]


def opened(merged: tuple[Any, ...]) -> tuple[Any, ...]:
    return merged[1:]


def number(run: str, index: int, data: bytes) -> int:
    shard = _shard(run, index)
    shard.number(data)
    return shard.memory_bytes


def classes(run: str, index: int) -> bytes:
    return _shard(run, index).classes()


def drop(run: str) -> None:
    for key in [k for k in _SHARDS if k[0] == run]:
        del _SHARDS[key]
