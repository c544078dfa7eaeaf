"""borvane export: classes, assumptions or proofs as OpenQASM 2.0, JSON or Quartz JSON."""

from __future__ import annotations

import argparse
import json
import os
from typing import Any

from .._failure import InternalFailure
from ..borvane import (
    Circ,
    ECCs,
    Proof,
)
from .checks import proof_pairs, readable_forms, readable_programs, sound_classes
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
from .options import JSON_VERSION, SUFFIX, Failure, UsageError, one_line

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
    p.add_argument("--swaps", action="store_true",
                   help="quartz-optimiser: also write each class once per permutation of its entries, with swap "
                        "gates (the optimiser's gate set must then contain swap); by default only entries that "
                        "share a permutation are written together, and no swap gate is added")
    p.add_argument("--orderings", action="store_true",
                   help="quartz-optimiser: add to each class the orderings of its circuits that differ only by "
                        "exchanging adjacent commuting gates, each certified like the class (the optimiser never "
                        "exchanges them itself)")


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
        eccs: ECCs | None = None
        try:
            eccs = ECCs.from_postcard(path)
            problem = validated_classes(eccs)
        except (ValueError, OSError, InternalFailure) as e:
            problem = one_line(e)
        if eccs is not None and problem is None:
            return "classes", eccs, eccs.nqubits
        try:
            prover = read_prover(option, path)
        except UsageError:
            # Neither reading worked: a file that decoded as classes, or is
            # named as classes are, is a damaged classes file.
            named_classes = path.endswith(SUFFIX["classes"])
            if not path.endswith(SUFFIX["prover"]) and (eccs is not None or named_classes):
                raise UsageError(f"{option} {path}: a corrupted classes file ({problem})") from None
            raise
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
            if entries is not None:
                proof_pairs(r["entries"])
            records.append({"index": int(r["index"]), "identity": identity_from_form(r["circuit"]),
                            "entries": entries})
        return "proofs", records, int(doc["nqubits"])
    except (KeyError, TypeError, ValueError, OverflowError) as e:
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
    for option in ("swaps", "orderings"):
        if getattr(args, option) and fmt != "quartz-optimiser":
            raise UsageError(f"--{option}: only for --format quartz-optimiser, not {fmt}")
    if kind == "classes":
        sound_classes(console, "INPUT", args.input, source)

    if fmt == "quartz":
        with console.library(), outputs.writing(args.out) as path:
            source.dump_quartz(path)
        console.result(f"wrote {' '.join(outputs.commit())}")
    elif fmt == "quartz-optimiser":
        with console.library(), outputs.writing(args.out) as path:
            skipped = source.dump_quartz_for_optimiser(path, swaps=args.swaps, orderings=args.orderings)
            with open(path, encoding="utf-8") as f:
                keys = list(json.load(f)[1])
        console.result(f"wrote {' '.join(outputs.commit())}")
        written = len({key.split("_")[0] for key in keys})
        whole = sum(1 for _, reason in skipped if reason.startswith("left out"))
        console.result(f"  {written} classes written as {len(keys)} keys, {whole} left out")
        for index, reason in skipped:
            console.result(f"  class {index}: {reason}")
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
        items: Any = doc["classes"] if kind == "classes" else doc["assumptions"] if kind == "assumptions" else \
            doc["proofs"]
        readable_forms([c for cls in items for c in cls] if kind == "classes" else
                       [a["circuit"] for a in items] if kind == "assumptions" else
                       [e["circuit"] for r in items for e in [r, *(r["entries"] or [])]])
        outputs.write_json(args.out, doc)
        console.result(f"wrote {' '.join(outputs.commit())}")
    else:
        files = export_circuits(kind, source, args.singletons)
        try:
            texts = [(name, f"// {title}\n" + circ.to_qasm()) for name, circ, title in files]
        except ValueError as e:
            raise Failure(f"--format qasm: {e}") from None
        readable_programs(texts)
        os.makedirs(out_dir, exist_ok=True)
        for name, text in texts:
            outputs.write_text(os.path.join(out_dir, name), text)
        outputs.commit()
        console.result(f"wrote {len(texts)} OpenQASM files to {out_dir}")
    return 0
