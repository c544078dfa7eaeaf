"""borvane generate: the classes of a gate set."""

from __future__ import annotations

import argparse

from .console import Console
from .files import Outputs, targets
from .gates import gate_list
from .options import DEFAULT_STEM
from .parsing import add_search_options, search_plan
from .steps import check_classes, classes_text, run_generate


def setup_generate(p: argparse.ArgumentParser) -> None:
    add_search_options(p, f"stem (or folder) of the files written: STEM.json and STEM.postcard (default: {DEFAULT_STEM})")


def run_generate_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    plan = search_plan(args)
    quartz, classes = targets(plan.stem, "quartz", "classes")
    gen = run_generate(console, plan.gates, plan.qubits, plan.size, plan.seed, plan.keep_renamings,
                       plan.force, plan.cluster)
    failing, _ = check_classes(console, gen.eccs)
    with console.library():
        with outputs.writing(quartz) as path:
            gen.eccs.dump_quartz(path)
        with outputs.writing(classes) as path:
            gen.eccs.dump_postcard(path)
    written = outputs.commit()
    added = f" (adjoints added: {gate_list(gen.added)})" if gen.added else ""
    console.result(f"gates {gate_list(plan.gates)}{added} on {plan.qubits} qubits, up to {plan.size} instructions, "
                   f"seed {plan.seed}")
    console.result(f"  {classes_text(gen)}; {gen.counters[1]} circuits evaluated, {gen.counters[0]} extended in {gen.seconds:.2f} s")
    console.result("  random-state check: " + ("all classes consistent" if not failing
                                               else f"FAILED for {len(failing)} classes"))
    console.result(f"  wrote {' and '.join(written)}")
    return 1 if failing else 0
