#!/usr/bin/env bash
# Builds the core and the native benchmarks in Release mode (no Python needed)
# and runs them; each prints what it measured next to its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBORVANE_BUILD_PYTHON=OFF -DBORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build/bench >/dev/null
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
# The command line's main job end to end, free angles step by step, and the
# memory per stored circuit measured from Python, when the package is
# installed; the search on a Dask LocalCluster when its extra is.
if python3 -c 'import borvane' 2>/dev/null; then
  echo "== bench_pipeline.py"
  python3 bench/bench_pipeline.py
  echo "== bench_angles.py"
  python3 bench/bench_angles.py
  echo "== bench_quartz_optimiser.py"
  python3 bench/bench_quartz_optimiser.py
  echo "== bench_memory.py"
  python3 bench/bench_memory.py
  if python3 -c 'import distributed' 2>/dev/null; then
    echo "== bench_cluster.py"
    python3 bench/bench_cluster.py
  fi
fi
