"""borvane verify: certify a classes file or check a proofs file."""

from __future__ import annotations

import argparse

from ..borvane import (
    Proof,
)
from .console import Console
from .export import read_export_input, read_export_input_as
from .files import Outputs
from .options import UsageError
from .steps import run_verify


def setup_verify(p: argparse.ArgumentParser) -> None:
    p.add_argument("input", metavar="INPUT",
                   help="a classes file (STEM.postcard) or a proofs file (STEM.proofs.json, written by proof "
                        "--format json or by the pipeline)")
    p.add_argument("--assumptions", default=None, metavar="FILE",
                   help="for proofs: the assumptions they may rest on (STEM.assumptions.json or "
                        "STEM.prover.postcard); without it, assumption entries are taken as given")


def run_verify_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    assumptions = None
    if args.assumptions is not None:
        kind, source, _ = read_export_input_as("--assumptions", args.assumptions)
        if kind != "assumptions":
            raise UsageError(f"--assumptions {args.assumptions}: {kind}, not an assumptions or prover file")
        assumptions = source
    kind, source, nqubits = read_export_input(args.input)
    if kind == "classes":
        cert = run_verify(console, source, [], None)
        for c, e in cert.wrong_entries:
            console.result(f"class {c}, entry {e}: differs from the class's first entry")
    elif kind == "proofs":
        records = [r for r in source if r["entries"] is not None]
        cert = run_verify(console, None, [Proof(r["entries"]) for r in records], assumptions)
        for k, problems in cert.wrong_proofs:
            for position, reason in problems:
                console.result(f"proof of identity {records[k]['index']}, entry {position}: {reason}")
    else:
        raise UsageError(f"INPUT {args.input}: {kind}, not a classes or proofs file")
    console.result(f"{args.input}: {cert.summary()} in {cert.seconds:.2f} s")
    return 1 if cert.failed else 0
