"""borvane verify: certify a classes file or check a proofs file."""

from __future__ import annotations

import argparse
from typing import Any

from .._failure import InternalFailure
from ..borvane import (
    Proof,
)
from .console import Console
from .export import read_export_input, read_export_input_as
from .files import Outputs
from .options import UsageError, one_line
from .steps import VerifyResult, run_verify


def setup_verify(p: argparse.ArgumentParser) -> None:
    p.add_argument("input", metavar="INPUT",
                   help="a classes file (STEM.postcard) or a proofs file (STEM.proofs.json, written by proof "
                        "--format json or by the pipeline)")
    p.add_argument("--assumptions", default=None, metavar="FILE",
                   help="for proofs: the assumptions they may rest on (STEM.assumptions.json or "
                        "STEM.prover.postcard); without it, assumption entries are taken as given")
    p.add_argument("--allow-missing", action="store_true",
                   help="for proofs: identities without a proof, and a file without proofs, are not failures")


def run_verify_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    assumptions = None
    if args.assumptions is not None:
        kind, source, _ = read_export_input_as("--assumptions", args.assumptions)
        if kind != "assumptions":
            raise UsageError(f"--assumptions {args.assumptions}: {kind}, not an assumptions or prover file")
        assumptions = source
    kind, source, nqubits = read_export_input(args.input)
    missing: list[int] = []
    if kind == "classes":
        try:
            cert = run_verify(console, source, [], None)
        except InternalFailure as err:
            raise UsageError(f"INPUT {args.input}: a corrupted classes file ({one_line(err)})") from None
        for c, e in cert.wrong_entries:
            console.result(f"class {c}, entry {e}: differs from the class's first entry")
    elif kind == "proofs":
        missing = [r["index"] for r in source if r["entries"] is None]
        records = [r for r in source if r["entries"] is not None]
        cert = run_verify(console, None, [Proof(r["entries"]) for r in records], assumptions)
        add_misfiled(cert, records)
        for k, problems in cert.wrong_proofs:
            for position, reason in problems:
                console.result(f"proof of identity {records[k]['index']}, entry {position}: {reason}")
        for index in missing:
            console.result(f"identity {index}: no proof")
    else:
        raise UsageError(f"INPUT {args.input}: {kind}, not a classes or proofs file")
    summary, failed = cert.summary(), cert.failed
    if kind == "proofs" and not args.allow_missing:
        # A proof that is not there proves nothing: without the option, a
        # file that leaves identities unproved does not pass.
        if missing:
            summary += f", FAILED: {len(missing)} identities have no proof"
            failed = True
        elif not source:
            summary += ", FAILED: the file holds no proofs"
            failed = True
    elif missing:
        summary += f", {len(missing)} identities have no proof"
    console.result(f"{args.input}: {summary} in {cert.seconds:.2f} s")
    return 1 if failed else 0


def add_misfiled(cert: VerifyResult, records: list[dict[str, Any]]) -> None:
    """Counts a proof whose entry 0 is not the identity of its record as one that does not hold:
    a sound proof filed under another identity proves nothing about that one."""
    wrong = dict(cert.wrong_proofs)
    for k, record in enumerate(records):
        entries = record["entries"]
        if not entries:
            problem = (0, "the proof has no entries")
        elif entries[0][0] != record["identity"]:
            problem = (0, f"proves {entries[0][0]}, not identity {record['index']}, {record['identity']}")
        else:
            continue
        wrong[k] = [problem, *wrong.get(k, [])]
    cert.wrong_proofs = sorted(wrong.items())
