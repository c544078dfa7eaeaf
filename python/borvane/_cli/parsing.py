"""The argument parser, its shared options and the examples of --help."""

from __future__ import annotations

import argparse
import secrets
from dataclasses import dataclass
from typing import Any, NoReturn

from ..borvane import (
    Gate,
)
from .files import output_stem
from .gates import parse_gates
from .options import (
    DEFAULT_GATES,
    DEFAULT_QUBITS,
    DEFAULT_SIZE,
    DEFAULT_STEM,
    MAX_FINGERPRINT_QUBITS,
    PROG,
    UsageError,
    parse_int,
)

EXAMPLES = f"""\
examples:
  {PROG}                                   run the whole pipeline: h,x,s,t,cx on 3 qubits, size 3
  {PROG} --gates h,t,cx --qubits 2 --size 4 --seed 7 --out runs/
  {PROG} generate --gates "h,rz(pi/4),cx" --qubits 2 --size 3 --seed 7 --out small
  {PROG} prove small.postcard              writes small.prover.postcard, small.assumptions.json
  {PROG} proof small.prover.postcard small.postcard --identity 3
  {PROG} verify small.postcard             certify every class
  {PROG} verify runs/eccs.proofs.json --assumptions runs/eccs.assumptions.json
  {PROG} export small.postcard --format quartz-optimiser --out small.opt.json
  {PROG} export small.assumptions.json --format qasm --out assumptions/

gates: {{gates}}
  sx is not built in: write rx(pi/2), which is sx up to a global phase (classes ignore it);
  files name their gates, and a fresh process reads back only the gates above.
  EXPR is an angle in the parameter grammar: numbers, pi, + - * / ^, sin cos tan exp ln sqrt.
  rz(t) and p(t) are the phase gate diag(1, e^(i t)); rx(t) and ry(t) are the usual rotations.
  Adjoints (sdg for s, rz(-t) for rz(t), ...) are added to every gate set.
  Free angles: EXPR may instead be an integer combination of the variables t0 .. t7, such as
  t0, -t1, t0+t1 or 2*t0-t3, for any of rz, p, rx, ry: "h,cx,rz(t0),rz(t1),rz(t0+t1)".  A class
  then holds for every value of the variables.  Each circuit uses each variable at most once:
  a gate is not added to a circuit that already has a gate with one of its variables, so
  rz(t0) and rz(-t0) (two uses of t0) never meet in one circuit, nor rz(t0) and rz(t0+t1).
  Classes that are other classes with the variables renamed (t0 and t1 exchanged, say) are
  dropped, one of each family being kept, unless --keep-renamings is given.

Files of a stem S: S.json (classes, Quartz JSON), S.postcard (classes), S.prover.postcard
(the prover), S.assumptions.json and S.proofs.json.  Results go to standard output,
progress to standard error.  Exit status: 0 success, 1 a check failed or a step could not
complete, 2 a usage error, 130 interrupted."""


# The search takes its largest size as a 64-bit count.
MAX_SIZE = 2**64 - 1


class Parser(argparse.ArgumentParser):
    """argparse with one-line errors and exit status 2."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(message)

    def _get_values(self, action: argparse.Action, arg_strings: list[str]) -> Any:
        # argparse drops a value of "--" ("--seed=--") as if it ended the
        # options, and the option then gets an empty list or its default.
        if action.option_strings and action.nargs is None and arg_strings == ["--"]:
            raise UsageError(f"{action.option_strings[0]}: expected a value, got '--'")
        return super()._get_values(action, arg_strings)


def add_search_options(p: argparse.ArgumentParser, stem_help: str) -> None:
    p.add_argument("--gates", default=None, metavar="G1,G2,...",
                   help=f"comma-separated gate names (default: {DEFAULT_GATES})")
    p.add_argument("--qubits", default=None, metavar="N",
                   help=f"number of qubits, 1 to {MAX_FINGERPRINT_QUBITS} (default: {DEFAULT_QUBITS})")
    p.add_argument("--size", default=None, metavar="N",
                   help=f"largest number of instructions in a circuit (default: {DEFAULT_SIZE})")
    p.add_argument("--seed", default=None, metavar="S",
                   help="seed of the random fingerprint states, 0 to 2**64-1: the same seed, gates and size "
                        "give byte-identical files (default: a fresh random seed, printed in the summary)")
    p.add_argument("-o", "--out", default=None, metavar="STEM", help=stem_help)
    p.add_argument("--keep-renamings", action="store_true",
                   help="keep every class that is another one with its angle variables renamed (by default one "
                        "class of each such family is kept)")
    p.add_argument("--force", action="store_true",
                   help="run a job even when its estimated memory is more than the machine has available "
                        "(by default such a job is refused before it starts, with the largest size that fits)")
    p.add_argument("--cluster", default=None, metavar="ADDRESS",
                   help="run the search on a Dask cluster (pip install 'borvane[cluster]'): tcp://HOST:PORT of a "
                        "running scheduler, or local:N for N worker processes on this machine; the files are "
                        "byte-identical to a run in this process")


@dataclass
class SearchPlan:
    gates: list[Gate]
    qubits: int
    size: int
    seed: int
    stem: str
    keep_renamings: bool = False
    force: bool = False
    cluster: str | None = None


def search_plan(args: argparse.Namespace) -> SearchPlan:
    # An empty value ("--size=") is an error like any other, never the default.
    qubits = parse_int("--qubits", args.qubits if args.qubits is not None else str(DEFAULT_QUBITS), 1,
                       MAX_FINGERPRINT_QUBITS,
                       f"a number of qubits from 1 to {MAX_FINGERPRINT_QUBITS}")
    size = parse_int("--size", args.size if args.size is not None else str(DEFAULT_SIZE), 0, None,
                     "a whole number of instructions, 0 or more")
    if size > MAX_SIZE:
        raise UsageError(f"--size: {size} is too large (at most {MAX_SIZE})")
    if args.seed is None:
        seed = secrets.randbits(63)
    else:
        seed = parse_int("--seed", args.seed, 0, 2**64 - 1, "a whole number from 0 to 2**64-1")
    stem = output_stem("--out", args.out if args.out is not None else DEFAULT_STEM, DEFAULT_STEM)
    gates = parse_gates("--gates", args.gates if args.gates is not None else DEFAULT_GATES)
    cluster = args.cluster
    if cluster is not None and cluster.startswith("local:"):
        parse_int("--cluster", cluster[len("local:"):], 1, None, "local:N with a number of workers N of 1 or more")
    elif cluster is not None and not cluster:
        raise UsageError("--cluster: expected tcp://HOST:PORT or local:N")
    return SearchPlan(gates, qubits, size, seed, stem, args.keep_renamings, args.force, cluster)


def proof_method(given: str | None, allowed: tuple[str, ...]) -> str:
    if given is None:
        return "justified"
    if given not in allowed:
        raise UsageError(f"--proofs: {given!r} is not one of {', '.join(allowed)}")
    return given
