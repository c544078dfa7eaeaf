"""The pipeline: every step in one run, and a summary."""

from __future__ import annotations

import argparse
import time

from .. import __version__
from .console import Console
from .files import Outputs, targets
from .forms import assumptions_doc, proofs_doc
from .gates import gate_list
from .options import DEFAULT_STEM, PROG
from .parsing import add_search_options, proof_method, search_plan
from .steps import (
    PROOF_METHODS,
    ProofsResult,
    check_classes,
    classes_text,
    run_generate,
    run_proofs,
    run_prove,
    run_verify,
)


def setup_pipeline(p: argparse.ArgumentParser) -> None:
    add_search_options(p, f"stem (or folder) of the files written (default: {DEFAULT_STEM})")
    p.add_argument("--proofs", default=None, metavar="METHOD",
                   help="how the proof of every identity is made: justified (default: read off what the prover "
                        "recorded while it was built, no search), searched (a proof search per identity, as "
                        "export_proof does) or none (no proofs, no proofs file)")


def run_pipeline(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    plan = search_plan(args)
    method = proof_method(args.proofs, ("none",) + PROOF_METHODS)
    kinds = ["quartz", "classes", "prover", "assumptions"] + (["proofs"] if method != "none" else [])
    files = targets(plan.stem, *kinds)
    quartz, classes, prover_file, assumptions = files[:4]
    total = time.perf_counter()
    gen = run_generate(console, plan.gates, plan.qubits, plan.size, plan.seed, plan.keep_renamings,
                       plan.force, plan.cluster)
    failing, check_seconds = check_classes(console, gen.eccs)
    proved = run_prove(console, gen.eccs)
    if method == "none":
        done = ProofsResult()
    else:
        done = run_proofs(console, proved.prover, list(enumerate(proved.identities)), method)
    cert = run_verify(console, gen.eccs, [p for p in done.proofs if p is not None], proved.assumed)

    console.progress("writing the files")
    start = time.perf_counter()
    with console.library(), console.counting("files written", len(files)) as count:
        with outputs.writing(quartz) as path:
            gen.eccs.dump_quartz(path)
        count.step()
        with outputs.writing(classes) as path:
            gen.eccs.dump_postcard(path)
        count.step()
        with outputs.writing(prover_file) as path:
            proved.prover.dump_postcard(path)
        count.step()
        outputs.write_json(assumptions, assumptions_doc(gen.eccs.nqubits, proved.assumed))
        count.step()
        if method != "none":
            # The largest file by far (134 MB at 3 qubits size 6): counted record by record.
            with console.counting("proof records written", len(done.records)) as records:
                outputs.write_json(files[4], proofs_doc(gen.eccs.nqubits, done.records), records.step)
            count.step()
    written = outputs.commit()
    write_seconds = time.perf_counter() - start

    added = f" (adjoints added: {gate_list(gen.added)})" if gen.added else ""
    console.result(f"{PROG} {__version__}: {gate_list(plan.gates)}{added} on {plan.qubits} qubits, "
                   f"up to {plan.size} instructions, seed {plan.seed}")
    rows = [
        ("generate", gen.seconds, f"{classes_text(gen)}, {gen.counters[1]} circuits evaluated"),
        ("check", check_seconds, "all classes consistent on a fresh random state" if not failing
         else f"FAILED: {len(failing)} classes are not consistent"),
        ("prove", proved.seconds, f"{len(proved.identities)} identities, {len(proved.assumed)} assumptions"),
        ("proofs", done.seconds, "none made (--proofs none)" if method == "none" else
         f"{len(done.records) - done.missing} {method} proofs with {done.steps} steps"
         + (f", FAILED: {done.missing} identities without a proof" if done.missing else "")),
        ("verify", cert.seconds, cert.summary()),
        ("write", write_seconds, " ".join(written)),
    ]
    for name, seconds, text in rows:
        console.result(f"  {name:<9}{seconds:8.2f} s   {text}")
    console.result(f"  {'total':<9}{time.perf_counter() - total:8.2f} s")
    return 1 if failing or done.missing or cert.failed else 0
