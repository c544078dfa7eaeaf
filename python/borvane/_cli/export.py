"""borvane export: classes, assumptions or proofs as OpenQASM 2.0, JSON or Quartz JSON."""

from __future__ import annotations

import argparse
import os
from typing import Any

from .._failure import InternalFailure
from ..borvane import (
    Circ,
    ECCs,
    Proof,
)
from .console import Console
from .files import (
    Outputs,
    check_input_file,
    check_output_file,
    check_output_folder,
    looks_like_json,
    read_json_doc,
    read_prover,
    validated_classes,
)
from .forms import (
    assumptions_doc,
    circ_form,
    identity_from_form,
    proof_record,
    proofs_doc,
)
from .options import JSON_VERSION, Failure, UsageError, one_line

EXPORT_FORMATS = ("qasm", "json", "quartz", "quartz-optimiser")


def setup_export(p: argparse.ArgumentParser) -> None:
    p.add_argument("input", metavar="INPUT",
                   help="a classes file (STEM.postcard), a prover file (its assumptions), "
                        "an assumptions file or a proofs file")
    p.add_argument("--format", required=True, choices=EXPORT_FORMATS,
                   help="qasm: one OpenQASM 2.0 file per circuit in the folder OUT; json: one JSON file; "
                        "quartz: Quartz JSON as dump_quartz writes it; quartz-optimiser: Quartz JSON that "
                        "the Quartz optimiser loads (classes only)")
    p.add_argument("-o", "--out", required=True, metavar="OUT", help="the file, or for qasm the folder, to write")
    p.add_argument("--singletons", action="store_true",
                   help="qasm of a classes file: also write the classes of a single circuit (left out by "
                        "default: they hold no identity, and are most of the classes)")


def export_circuits(kind: str, source: Any, singletons: bool = False) -> list[tuple[str, Circ, str]]:
    """(file name, circuit, title) of every circuit of an input, for the qasm format.  Numbers are
    zero-padded, so the files list in order; classes of one circuit are left out unless `singletons`."""
    out: list[tuple[str, Circ, str]] = []

    def width(n: int) -> int:
        return len(str(max(n - 1, 0)))

    if kind == "classes":
        w = width(len(source))
        classes = [(i, ecc.entries()) for i, ecc in enumerate(source)]
        classes = [(i, entries) for i, entries in classes if singletons or len(entries) > 1]
        we = width(max((len(entries) for _, entries in classes), default=0))
        for i, entries in classes:
            for j, circ in enumerate(entries):
                out.append((f"class{i:0{w}}_entry{j:0{we}}.qasm", circ, f"class {i}, entry {j}"))
    elif kind == "assumptions":
        w = width(len(source))
        for k, identity in enumerate(source):
            out.append((f"assumption{k:0{w}}.qasm", identity.inner, f"assumption {k}: {identity}"))
    else:
        w = width(max((record["index"] for record in source), default=0) + 1)
        we = width(max((len(record["entries"] or []) for record in source), default=0))
        for record in source:
            for k, (identity, pair) in enumerate(record["entries"] or []):
                how = "assumption" if pair is None else f"from entries {pair[0]} and {pair[1]}"
                out.append((f"proof{record['index']:0{w}}_entry{k:0{we}}.qasm", identity.inner,
                            f"identity {record['index']}, proof entry {k} ({how}): {identity}"))
    return out


def read_export_input(path: str) -> tuple[str, Any, int]:
    """(kind, contents, qubits) of an export input."""
    return read_export_input_as("INPUT", path)


def read_export_input_as(option: str, path: str) -> tuple[str, Any, int]:
    """(kind, contents, qubits) of a classes, prover, assumptions or proofs file."""
    check_input_file(option, path)
    if not looks_like_json(path):
        try:
            eccs = ECCs.from_postcard(path)
            if validated_classes(eccs) is None:
                return "classes", eccs, eccs.nqubits
        except (ValueError, OSError, InternalFailure):
            pass
        prover = read_prover(option, path)
        assumed = prover.get_assumed()
        return "assumptions", assumed, max((a.nqubits() for a in assumed), default=0)
    doc = read_json_doc(option, path)
    try:
        if doc["format"] == "borvane-assumptions":
            return "assumptions", [identity_from_form(a["circuit"]) for a in doc["assumptions"]], int(doc["nqubits"])
        records = []
        for r in doc["proofs"]:
            entries = None
            if r["entries"] is not None:
                entries = [(identity_from_form(e["circuit"]), tuple(e["from"]) if e["from"] is not None else None)
                           for e in r["entries"]]
            records.append({"index": int(r["index"]), "identity": identity_from_form(r["circuit"]),
                            "entries": entries})
        return "proofs", records, int(doc["nqubits"])
    except (KeyError, TypeError, ValueError) as e:
        raise UsageError(f"{option} {path}: a malformed {doc['format'][8:]} file ({one_line(e)})") from None


def run_export_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    fmt = args.format
    if fmt == "qasm":
        out_dir = args.out.rstrip(os.sep) or os.sep
        if os.path.exists(out_dir) and not os.path.isdir(out_dir):
            raise UsageError(f"--out {args.out}: exists and is not a folder (qasm writes one file per circuit)")
        check_output_folder("--out", out_dir)
    else:
        check_output_file("--out", args.out)
    kind, source, nqubits = read_export_input(args.input)
    if fmt.startswith("quartz") and kind != "classes":
        raise UsageError(f"--format {fmt}: needs a classes file, and {args.input} is {kind}")

    if fmt == "quartz":
        with console.library(), outputs.writing(args.out) as path:
            source.dump_quartz(path)
        console.result(f"wrote {' '.join(outputs.commit())}")
    elif fmt == "quartz-optimiser":
        with console.library(), outputs.writing(args.out) as path:
            skipped = source.dump_quartz_for_optimiser(path)
        console.result(f"wrote {' '.join(outputs.commit())}")
        written = sum(1 for ecc in source if len(ecc.entries()) > 1) - len(skipped)
        console.result(f"  {written} classes written, {len(skipped)} left out")
        for index, reason in skipped:
            console.result(f"  left out class {index}: {reason}")
    elif fmt == "json":
        if kind == "classes":
            doc = {"format": "borvane-classes", "version": JSON_VERSION, "nqubits": nqubits,
                   "classes": [[circ_form(c) | {"text": str(c)} for c in ecc.entries()] for ecc in source]}
        elif kind == "assumptions":
            doc = assumptions_doc(nqubits, source)
        else:
            doc = proofs_doc(nqubits, [proof_record(r["index"], r["identity"],
                                                    Proof(r["entries"]) if r["entries"] is not None else None)
                                       for r in source])
        outputs.write_json(args.out, doc)
        console.result(f"wrote {' '.join(outputs.commit())}")
    else:
        files = export_circuits(kind, source, args.singletons)
        try:
            texts = [(name, f"// {title}\n" + circ.to_qasm()) for name, circ, title in files]
        except ValueError as e:
            raise Failure(f"--format qasm: {e}") from None
        os.makedirs(out_dir, exist_ok=True)
        for name, text in texts:
            outputs.write_text(os.path.join(out_dir, name), text)
        outputs.commit()
        console.result(f"wrote {len(texts)} OpenQASM files to {out_dir}")
    return 0
