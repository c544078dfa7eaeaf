"""The optimiser-ready Quartz export of h, x, s, t, cx on 3 qubits, from a
seeded evaluator, at sizes 4, 5 and 6: classes, keys, circuits and circuits
with a swap gate, with the swap variants (as the export wrote them before they
became optional), without them (the default now), and without them but with
the orderings that differ by commuting adjacent gates (orderings=True; the
circuits it adds over the default), and the time each export takes.  Needs the
package installed (pip install .)."""
import argparse
import contextlib
import io
import json
import os
import tempfile
import time

from borvane import Evaluator, Gate, RawECCs

GATES = ("h", "x", "s", "t", "cx")
QUBITS = 3
SEED = 1
# One export of the size-6 collection, on 2 cores.
GOAL_SECONDS = 5.0


def counts(eccs, folder, **options):
    path = os.path.join(folder, "opt.json")
    start = time.perf_counter()
    skipped = eccs.dump_quartz_for_optimiser(path, **options)
    seconds = time.perf_counter() - start
    with open(path, encoding="utf-8") as f:
        members = json.load(f)[1]
    circuits = [c for cls in members.values() for c in cls]
    return {"classes": len({k.split("_")[0] for k in members}), "keys": len(members), "circuits": len(circuits),
            "swap circuits": sum(any(g[0] == "swap" for g in c[1]) for c in circuits),
            "left out": len(skipped), "added orderings": 0, "seconds": seconds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[4, 5, 6])
    args = parser.parse_args()
    gates = [Gate.from_name(g) for g in GATES]
    columns = ("classes", "keys", "circuits", "swap circuits", "added orderings", "left out", "seconds")
    print(f"== {', '.join(GATES)} on {QUBITS} qubits, seed {SEED}")
    print(f"  {'size':<5}{'export':<16}" + "".join(f"{c:>17}" for c in columns))
    with tempfile.TemporaryDirectory() as folder:
        for size in args.sizes:
            with contextlib.redirect_stdout(io.StringIO()):
                raw, _ = RawECCs.generate(Evaluator(QUBITS, SEED), gates, size)
                eccs = raw.simplify()
            default = None
            for label, options in (("before (swaps)", {"swaps": True}), ("after (default)", {}),
                                   ("orderings", {"orderings": True})):
                row = counts(eccs, folder, **options)
                if not options:
                    default = row["circuits"]
                if options.get("orderings"):
                    row["added orderings"] = row["circuits"] - default
                cells = "".join(f"{row[c]:>17.3f}" if c == "seconds" else f"{row[c]:>17}" for c in columns)
                verdict = ""
                if size == 6 and not options.get("orderings"):
                    verdict = f"   goal <= {GOAL_SECONDS:g} s  [{'met' if row['seconds'] <= GOAL_SECONDS else 'NOT met'}]"
                print(f"  {size:<5}{label:<16}{cells}{verdict}")


if __name__ == "__main__":
    main()
