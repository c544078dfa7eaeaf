"""Generation on several processes: the search's map split by key into shards, one level of the
breadth-first search at a time.

`generate` runs the shards in this process, or on a Dask cluster (``pip install borvane[cluster]``)
with each shard held by one worker: each level's offers go from the worker that made them to
the worker of their key, and this process only numbers each level's new buckets and merges the
finished classes.  The classes, counters and progress lines are those of one process with the
same seed, so the files written from them are byte-identical.
"""

from __future__ import annotations

from ._run import ClusterError, LocalSteps, ShardedResult, run_search
from ._connect import connect, generate

__all__ = ["ClusterError", "LocalSteps", "ShardedResult", "connect", "generate", "run_search"]
