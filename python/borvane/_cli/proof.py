"""borvane proof: the proof of one identity, or of every identity."""

from __future__ import annotations

import argparse
import io
import sys

from .console import Console
from .files import Outputs, check_output_file, read_classes, read_prover, write_json_doc
from .forms import identities_of, proofs_doc
from .options import UsageError, parse_int
from .parsing import proof_method
from .steps import PROOF_METHODS, run_proofs


def setup_proof(p: argparse.ArgumentParser) -> None:
    p.add_argument("prover", metavar="PROVER", help="a prover file (STEM.prover.postcard, written by prove)")
    p.add_argument("classes", metavar="CLASSES", help="the classes file the prover was built from")
    p.add_argument("--identity", default=None, metavar="N",
                   help="the number of one identity, as prove lists them (default: every identity)")
    p.add_argument("--format", default="text", choices=("text", "json"), help="text (default) or json")
    p.add_argument("--proofs", default=None, metavar="METHOD",
                   help="justified (default: read off what the prover recorded, no search; a prover file "
                        "without justifications is searched) or searched (a proof search per identity)")
    p.add_argument("-o", "--out", default=None, metavar="FILE", help="write to FILE instead of standard output")


def run_proof_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    if args.out is not None:
        check_output_file("--out", args.out)
    method = proof_method(args.proofs, PROOF_METHODS)
    prover = read_prover("PROVER", args.prover)
    eccs = read_classes("CLASSES", args.classes)
    identities = identities_of(eccs)
    if args.identity is None:
        chosen = list(enumerate(identities))
    else:
        if not identities:
            raise UsageError(f"--identity: {args.classes} has no identities")
        n = parse_int("--identity", args.identity, 0, len(identities) - 1,
                      f"an identity number from 0 to {len(identities) - 1}")
        chosen = [(n, identities[n])]
    done = run_proofs(console, prover, chosen, method)
    if args.format == "json":
        buffer = io.StringIO()
        write_json_doc(buffer, proofs_doc(eccs.nqubits, done.records))
        text = buffer.getvalue()
    else:
        text = "".join(done.texts)
    if args.out is None:
        sys.stdout.write(text)
    else:
        outputs.write_text(args.out, text)
        console.result(f"wrote {' '.join(outputs.commit())}: {len(chosen) - done.missing} proofs")
    if done.missing:
        console.progress(f"{done.missing} identities have no proof within the limits")
    return 1 if done.missing else 0
