"""The command line's main job at 3 qubits size 6 (gates h, x, s, t, cx), end
to end as a user runs it, in a fresh process and a scratch folder, next to
its goal.  Needs the package installed (pip install .)."""
import subprocess
import sys
import tempfile
import time

GOAL_SECONDS = 30.0


def main() -> int:
    with tempfile.TemporaryDirectory() as work:
        start = time.perf_counter()
        proc = subprocess.run([sys.executable, "-m", "borvane", "--qubits", "3", "--size", "6", "--seed", "1",
                               "--quiet"], cwd=work, capture_output=True, text=True)
        seconds = time.perf_counter() - start
    if proc.returncode != 0:
        print(proc.stdout + proc.stderr, file=sys.stderr)
        return 1
    print(proc.stdout, end="")
    met = "met" if seconds <= GOAL_SECONDS else "NOT met"
    print(f"{'python -m borvane --qubits 3 --size 6, end to end':<58} {seconds:10.1f} s      "
          f"goal <= {GOAL_SECONDS:8.1f} s  [{met}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
