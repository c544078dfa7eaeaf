"""Free angles end to end in one process: the classes of h, x, cx, rz(t0),
rz(t1), rz(t0+t1) on 3 qubits, from a seeded evaluator, at sizes 3, 4 and 5
(6 with --size-6): the classes before and after dropping renamed copies, the
time to generate, simplify, drop renamings and certify, the certification
methods, and the prover's assumption count and build time.  Each step that
fails is reported on its line and the rest go on.  Needs the package
installed (pip install .)."""
import argparse
import contextlib
import io
import sys
import time
from collections import Counter

from borvane import Evaluator, Gate, IdentityProver, RawECCs

GATES = ("h", "x", "cx", "rz(t0)", "rz(t1)", "rz(t0+t1)")
QUBITS = 3
SEED = 1
# Generate, simplify, drop renamings and certify, on 2 cores.
GOAL_SECONDS = {3: 0.1, 5: 10.0}


def step(name, f):
    """(result, seconds, error text); the library's progress is kept off the report."""
    start = time.perf_counter()
    try:
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            result = f()
        return result, time.perf_counter() - start, None
    except Exception as e:  # noqa: BLE001 - a failing step is a finding, not the end of the run
        return None, time.perf_counter() - start, f"{name}: {type(e).__name__}: {e}".splitlines()[0]


def row(label, seconds, text, goal=None, judged=True):
    line = f"  {label:<24}{seconds:10.3f} s   {text}"
    if goal is not None:
        verdict = ("met" if seconds <= goal else "NOT met") if judged else "not judged"
        line += f"   goal <= {goal:g} s  [{verdict}]"
    print(line)


def run(size):
    print(f"== {', '.join(GATES)} on {QUBITS} qubits, size {size}, seed {SEED}")
    gates = [Gate.from_name(g) for g in GATES]
    errors = []
    generated, t_gen, err = step("generate", lambda: RawECCs.generate(Evaluator(QUBITS, SEED), gates, size))
    if err:
        print(f"  {err}")
        return
    raw, counters = generated
    row("generate", t_gen, f"{counters[1]} circuits evaluated, {counters[0]} extended")
    eccs, t_simp, err = step("simplify", raw.simplify)
    if err:
        print(f"  {err}")
        return
    row("simplify", t_simp, f"{len(eccs)} classes")
    kept, t_ren, err = step("without_renamings", eccs.without_renamings)
    if err:
        errors.append(err)
        kept, t_ren = eccs, 0.0
    else:
        row("without_renamings", t_ren, f"{len(kept)} classes kept of {len(eccs)}")
    verdict, t_cert, err = step("verify", lambda: kept.verify(return_methods=True))
    if err:
        errors.append(err)
    else:
        failing, methods = verdict
        count = Counter(methods)
        text = ", ".join(f"{count[m]} {m}" for m in sorted(count)) or "no classes"
        row("verify (certify)", t_cert, text + (f", {len(failing)} entries FAILED" if failing else ""))
    total = t_gen + t_simp + t_ren + t_cert
    row("total to certification", total, "(certification failed)" if verdict is None else "", GOAL_SECONDS.get(size),
        judged=verdict is not None)
    prover, t_prove, err = step("build_from_eccs", lambda: IdentityProver.build_from_eccs(kept))
    if err:
        errors.append(err)
    else:
        row("prover", t_prove, f"{len(prover.get_assumed())} assumptions")
    for e in errors:
        print(f"  FAILED {e}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-6", action="store_true", help="also run size 6 (long)")
    args = parser.parse_args()
    for size in (3, 4, 5) + ((6,) if args.size_6 else ()):
        run(size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
