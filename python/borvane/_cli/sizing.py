"""How large a job will be, before it runs: the circuits the search stores, the memory of the
whole job and the time of the search, from the gate set, the qubits and the size.

The search's levels grow by a factor that depends on the gate set and the qubits (about 7-8
per instruction at 3 qubits over h,x,s,t,cx), so the model measures it: it runs the search
itself at the small sizes that take a fraction of a second, and carries the growth of the last
level measured on to the size asked for.  The growth slowly falls with the size, so the
estimate errs on the large side.  Memory is a fixed part plus a part per stored circuit,
measured on whole jobs (the prover and its proofs keep far more per circuit than the search).
"""

from __future__ import annotations

import contextlib
import os
import resource
import time
from dataclasses import dataclass

from ..borvane import Evaluator, Gate, RawECCs
from .options import UsageError

# The probe stops before a level it expects to evaluate more circuits than this (about a
# tenth of a second).
PROBE_EVALUATIONS = 200_000

# Peak memory of a whole job (generate, prove, proofs, verify, write) over the circuits its
# search stores, from runs at 3 qubits over h,x,s,t,cx: 126 MiB at size 5 (146,436 circuits)
# and 717 MiB at size 6 (1,092,269 circuits), rounded up.
BASE_BYTES = 40 * 2**20
BYTES_PER_CIRCUIT = 700


@dataclass
class Estimate:
    size: int
    circuits: int       # circuits the search stores
    extended: int       # circuits it extends (the count its progress lines give)
    memory: int         # bytes at the peak of the whole job
    seconds: float      # time of the search
    exact: bool         # the counts are the search's own (the probe reached the size)

    def text(self) -> str:
        about = "" if self.exact else "about "
        return (f"{about}{self.circuits:,} circuits stored, {about}{format_bytes(self.memory)} of memory, "
                f"the search about {format_duration(self.seconds)}")


@dataclass
class Model:
    """Per-level counts measured at sizes 0..len-1, and the growth past them."""
    levels: list[tuple[int, int, int]]   # (extended, evaluated, stored) added by each size
    seconds_per_evaluation: float

    def estimate(self, size: int) -> Estimate:
        levels = list(self.levels[: size + 1])
        growth = [self.ratio(k) for k in range(3)]
        # Past sixty sizes the numbers only say "far too large"; they stop growing there (and stay finite).
        while len(levels) <= min(size, 60):
            last = levels[-1]
            levels.append(tuple(round(last[k] * growth[k]) for k in range(3)))  # type: ignore[arg-type]
        extended, evaluated, stored = (sum(level[k] for level in levels) for k in range(3))
        return Estimate(size, stored, extended, BASE_BYTES + BYTES_PER_CIRCUIT * stored,
                        evaluated * self.seconds_per_evaluation, size < len(self.levels))

    def ratio(self, k: int) -> float:
        """The growth of count k over the last two levels measured (at least 1)."""
        if len(self.levels) < 3 or self.levels[-2][k] == 0:
            return 1.0
        return max(1.0, self.levels[-1][k] / self.levels[-2][k])

    def largest_size(self, memory: int, limit: int = 64) -> int:
        """The largest size whose job fits in `memory` bytes (-1: none)."""
        size = -1
        while size < limit and self.estimate(size + 1).memory <= memory:
            size += 1
        return size


def measure(gates: list[Gate], qubits: int, size: int, seed: int) -> Model:
    """Runs the search at sizes 1, 2, ... up to `size`, as long as each takes a fraction of a second."""
    levels: list[tuple[int, int, int]] = [(0, 0, 0)]  # what each size adds to the search's counters
    totals = (0, 0, 0)
    seconds, evaluations = 0.0, 0
    for s in range(1, size + 1):
        if len(levels) >= 3 and totals[1] + levels[-1][1] * levels[-1][1] / max(levels[-2][1], 1) > PROBE_EVALUATIONS:
            break
        start = time.perf_counter()
        with open(os.devnull, "w") as null, contextlib.redirect_stdout(null):
            _, counters = RawECCs.generate(Evaluator(qubits, seed), gates, s)
        seconds += time.perf_counter() - start
        evaluations += counters[1]
        levels.append((counters[0] - totals[0], counters[1] - totals[1], counters[2] - totals[2]))
        totals = (counters[0], counters[1], counters[2])
    return Model(levels, seconds / max(evaluations, 1))


def available_memory() -> int | None:
    """Bytes the job may still take: the least of the memory the system has available, the
    control group's limit and the address-space limit; None when none is known."""
    limits = []
    with contextlib.suppress(OSError, ValueError):
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    limits.append(int(line.split()[1]) * 1024)
    with contextlib.suppress(OSError, ValueError):
        with open("/sys/fs/cgroup/memory.max") as f:
            text = f.read().strip()
        if text != "max":
            with open("/sys/fs/cgroup/memory.current") as f:
                limits.append(int(text) - int(f.read().strip()))
    with contextlib.suppress(OSError, ValueError):
        soft, _ = resource.getrlimit(resource.RLIMIT_AS)
        if soft != resource.RLIM_INFINITY:
            limits.append(soft)
    return min(limits) if limits else None


def format_bytes(n: float) -> str:
    for unit in ("B", "kB", "MB", "GB", "TB", "PB"):
        if n < 1000 or unit == "PB":
            return f"{n:.0f} {unit}" if unit == "B" or n >= 100 else f"{n:.1f} {unit}"
        n /= 1000
    raise AssertionError


def format_duration(seconds: float) -> str:
    if seconds < 90:
        return f"{max(1, round(seconds))} s"
    if seconds < 90 * 60:
        return f"{round(seconds / 60)} min"
    if seconds < 48 * 3600:
        return f"{seconds / 3600:.1f} h"
    return f"{seconds / 86400:.0f} days"


def check_size(gates: list[Gate], qubits: int, size: int, seed: int, force: bool) -> Estimate:
    """The estimate of a job; refuses one that would not fit in the available memory unless `force`."""
    model = measure(gates, qubits, size, seed)
    estimate = model.estimate(size)
    available = available_memory()
    if available is not None and estimate.memory > available and not force:
        largest = model.largest_size(available)
        fits = f"size {largest} is the largest that fits" if largest >= 1 else "no size fits"
        raise UsageError(f"--size {size}: the job needs {estimate.text()}, more than the "
                         f"{format_bytes(available)} available; {fits} (--force runs it anyway)")
    return estimate
