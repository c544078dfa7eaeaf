"""Peak memory per stored circuit, measured from Python as a user runs the
classes of [h, x, s, t, cx] (seeded evaluator, default thread count):

    raw, counters = RawECCs.generate(Evaluator(qubits, 1), gates, size)   # generate
    eccs = raw.simplify()                                                 # simplify
    eccs.dump_quartz(...); eccs.dump_postcard(...)                        # dumps
and the dumps once more after `del raw`, as the command line does.

Each stage runs in a fresh process that performs every step up to that
stage, so its peak resident size (ru_maxrss, which counts the native
allocations that tracemalloc misses) is the peak *through* that stage.  The
figure charged to the workload is that peak minus the process's peak after
importing the package and running the same steps on a tiny size (tables,
worker pool, interpreter), divided by the stored circuits.

A stored circuit is a member of the map that generate returns: every
circuit the map holds, the representative of each bucket and each further
member admitted into it.  Each becomes one entry of one class, so the count
is the total number of entries over all classes of `simplify()`.

    python bench/bench_memory.py                 the sweep, next to the goal
    python bench/bench_memory.py QUBITS SIZE     one workload
Needs the package installed (pip install .)."""
import os
import resource
import subprocess
import sys
import tempfile
import time

GOAL_BYTES = 128.0
GATES = ("h", "x", "s", "t", "cx")
SEED = 1
STAGES = ("generate", "simplify", "dumps", "dumps-freed")
STAGE_TEXT = {"generate": "generate", "simplify": "simplify", "dumps": "dumps",
              "dumps-freed": "dumps, map freed first"}
WORKLOADS = ((3, 7), (4, 6))
PREFIX = "figures:"


def peak_bytes() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # KiB on Linux


def run_stage(stage: str, qubits: int, size: int, folder: str, figures: dict) -> None:
    """The user's steps up to `stage`."""
    from borvane import Evaluator, Gate, RawECCs

    gates = [Gate.from_name(g) for g in GATES]
    start = time.perf_counter()
    raw, counters = RawECCs.generate(Evaluator(qubits, SEED), gates, size)
    figures["generate_s"] = time.perf_counter() - start
    figures["evaluated"] = counters[1]
    if stage == "generate":
        return
    start = time.perf_counter()
    eccs = raw.simplify()
    figures["simplify_s"] = time.perf_counter() - start
    figures["classes"] = len(eccs)
    if stage == "simplify":
        return
    if stage == "dumps-freed":
        del raw  # as the command line does: nothing needs the map any more
    start = time.perf_counter()
    eccs.dump_quartz(os.path.join(folder, "classes.json"))
    eccs.dump_postcard(os.path.join(folder, "classes.postcard"))
    figures["dumps_s"] = time.perf_counter() - start
    figures["json_bytes"] = os.path.getsize(os.path.join(folder, "classes.json"))
    figures["postcard_bytes"] = os.path.getsize(os.path.join(folder, "classes.postcard"))
    # Counted once the peak is taken: it builds Python objects of its own.
    figures["_eccs"] = eccs


def child(stage: str, qubits: int, size: int) -> int:
    sys.stdout = open(os.devnull, "w")  # the search's progress lines
    with tempfile.TemporaryDirectory() as folder:
        run_stage("dumps", qubits, 2, folder, {})  # tables, pool, interpreter
        base = peak_bytes()
        figures: dict = {}
        run_stage(stage, qubits, size, folder, figures)
        figures["peak"] = peak_bytes() - base
        figures["base"] = base
        eccs = figures.pop("_eccs", None)
        if eccs is not None:
            figures["stored"] = sum(len(ecc.entries()) for ecc in eccs)
    sys.stdout = sys.__stdout__
    print(PREFIX, " ".join(f"{k}={v}" for k, v in figures.items()))
    return 0


def measure(stage: str, qubits: int, size: int) -> dict:
    proc = subprocess.run([sys.executable, __file__, "--stage", stage, str(qubits), str(size)],
                          capture_output=True, text=True)
    lines = [line for line in proc.stdout.splitlines() if line.startswith(PREFIX)]
    if proc.returncode != 0 or not lines:
        sys.exit(f"bench_memory: the {stage} run failed:\n{proc.stdout}{proc.stderr}")
    return {k: float(v) for k, v in (item.split("=") for item in lines[-1][len(PREFIX):].split())}


def workload(qubits: int, size: int) -> bool:
    runs = {stage: measure(stage, qubits, size) for stage in STAGES}
    last = runs["dumps-freed"]
    stored = last["stored"]
    print(f"-- [{', '.join(GATES)}] on {qubits} qubits, size {size}, seed {SEED}: {last['evaluated']:.0f} circuits "
          f"evaluated, {stored:.0f} stored circuits (map members = class entries), {last['classes']:.0f} classes")
    print(f"  process peak after import and a tiny run: {last['base'] / 1e6:.1f} MB; files: JSON "
          f"{last['json_bytes'] / 1e6:.1f} MB, postcard {last['postcard_bytes'] / 1e6:.1f} MB")
    all_met = True
    for stage in STAGES:
        r = runs[stage]
        per = r["peak"] / stored
        met = per <= GOAL_BYTES
        all_met &= met
        seconds = r[stage.split("-")[0] + "_s"]
        print(f"  through {STAGE_TEXT[stage]:<24} {seconds:6.2f} s  peak +{r['peak'] / 1e6:7.1f} MB  "
              f"{per:7.1f} B per stored circuit   goal <= {GOAL_BYTES:.0f} B  [{'met' if met else 'NOT met'}]")
    return all_met


def main(argv: list[str]) -> int:
    if len(argv) == 4 and argv[0] == "--stage":
        return child(argv[1], int(argv[2]), int(argv[3]))
    workloads = [(int(argv[0]), int(argv[1]))] if len(argv) == 2 else WORKLOADS
    for qubits, size in workloads:
        workload(qubits, size)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
