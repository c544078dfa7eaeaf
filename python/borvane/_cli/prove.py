"""borvane prove: a prover from a classes file."""

from __future__ import annotations

import argparse

from .checks import sound_classes
from .console import Console
from .files import Outputs, default_stem, output_stem, read_classes, targets
from .forms import assumptions_doc
from .options import DEFAULT_STEM
from .steps import run_prove


def setup_prove(p: argparse.ArgumentParser) -> None:
    p.add_argument("classes", metavar="CLASSES", help="a classes file (STEM.postcard, written by generate)")
    p.add_argument("-o", "--out", default=None, metavar="STEM",
                   help="stem of the files written: STEM.prover.postcard and STEM.assumptions.json "
                        "(default: the stem of CLASSES)")
    p.add_argument("--list", action="store_true",
                   help="also print every identity with its number (the number proof --identity takes), "
                        "and whether it is assumed or derived")


def run_prove_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    eccs = read_classes("CLASSES", args.classes)
    stem = output_stem("--out", args.out if args.out is not None else default_stem(args.classes), DEFAULT_STEM)
    prover_file, assumptions = targets(stem, "prover", "assumptions")
    sound_classes(console, "CLASSES", args.classes, eccs)
    proved = run_prove(console, eccs)
    with console.library(), outputs.writing(prover_file) as path:
        proved.prover.dump_postcard(path)
    outputs.write_json(assumptions, assumptions_doc(eccs.nqubits, proved.assumed))
    written = outputs.commit()
    assumed = set(proved.assumed)
    if args.list:
        for i, identity in enumerate(proved.identities):
            console.result(f"{i:5}  {'assumed' if identity in assumed else 'derived'}  {identity}")
    console.result(f"{len(proved.identities)} identities from {len(eccs)} classes on {eccs.nqubits} qubits: "
                   f"{len(proved.assumed)} assumptions, the rest derived, in {proved.seconds:.2f} s")
    console.result(f"wrote {' and '.join(written)}")
    return 0
