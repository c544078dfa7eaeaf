"""The subcommands, the parser, and main: exit status and the one-line messages of every failure."""

from __future__ import annotations

import argparse
import contextlib
import difflib
import os
import sys
from collections.abc import Callable
from dataclasses import dataclass

from .. import __version__
from .._failure import InternalFailure
from .console import Console
from .export import run_export_command, setup_export
from .files import Outputs
from .gates import gate_names_help
from .generate import run_generate_command, setup_generate
from .options import PROG, Failure, UsageError, one_line
from .parsing import EXAMPLES, Parser
from .pipeline import run_pipeline, setup_pipeline
from .proof import run_proof_command, setup_proof
from .prove import run_prove_command, setup_prove
from .verify import run_verify_command, setup_verify


@dataclass
class Command:
    help: str
    setup: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace, Console, Outputs], int]


# The subcommands, in the order --help lists them.  Each has its options
# (setup) and its work (run); adding one is one entry here.
COMMANDS: dict[str, Command] = {
    "generate": Command("generate the classes of a gate set: STEM.json and STEM.postcard",
                        setup_generate, run_generate_command),
    "prove": Command("build a prover from a classes file: STEM.prover.postcard and STEM.assumptions.json",
                     setup_prove, run_prove_command),
    "proof": Command("export the proof of one identity, or of every identity, as text or JSON",
                     setup_proof, run_proof_command),
    "verify": Command("certify a classes file (exactly where every gate allows) or check a proofs file",
                      setup_verify, run_verify_command),
    "export": Command("write classes, assumptions or proofs as OpenQASM 2.0 or JSON, or classes as Quartz JSON",
                      setup_export, run_export_command),
}


def build_parser() -> argparse.ArgumentParser:
    epilog = EXAMPLES.replace("{gates}", gate_names_help())
    parser = Parser(
        prog=PROG,
        allow_abbrev=False,
        description="Enumerate small quantum circuits, group them into equivalent-circuit classes,\n"
                    "prove the identities they give and export the results.  Without a subcommand,\n"
                    "runs the whole pipeline (generate, check, prove, proofs, verify, write every\n"
                    "file) and prints a summary.",
        epilog=epilog,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("-V", "--version", action="version", version=f"{PROG} {__version__}")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress output on standard error")
    setup_pipeline(parser)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    for name, command in COMMANDS.items():
        p = sub.add_parser(name, help=command.help, description=command.help, epilog=epilog, allow_abbrev=False,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        p.add_argument("-q", "--quiet", action="store_true", default=argparse.SUPPRESS,
                       help="no progress output on standard error")
        command.setup(p)
    return parser


PIPELINE_OPTIONS = ("gates", "qubits", "size", "seed", "out", "proofs", "keep-renamings", "force")


def option_names(parser: argparse.ArgumentParser) -> set[str]:
    """The long options of the parser and of every subcommand."""
    names: set[str] = set()
    for action in parser._actions:
        names.update(o for o in action.option_strings if o.startswith("--"))
        if isinstance(action, argparse._SubParsersAction):
            for sub in action.choices.values():
                names |= option_names(sub)
    return names


def check_unknown_options(parser: argparse.ArgumentParser, argv: list[str]) -> None:
    """An unknown long option, with the near one it may be a typing slip for
    (argparse would take its value for the subcommand's name instead)."""
    known = option_names(parser)
    for arg in argv:
        if arg == "--":
            break
        name = arg.split("=", 1)[0]
        if name.startswith("--") and len(name) > 2 and name not in known:
            near = difflib.get_close_matches(name, sorted(known), n=1, cutoff=0.6)
            raise UsageError(f"unknown option {name}" + (f"; did you mean {near[0]}?" if near else ""))


def parse(argv: list[str] | None) -> argparse.Namespace:
    parser = build_parser()
    check_unknown_options(parser, argv if argv is not None else sys.argv[1:])
    top = argparse.Namespace()
    args = parser.parse_args(argv, namespace=top)
    if args.command is not None:
        # Options given before the subcommand's name belong to the pipeline.
        pre = [a for a in (argv if argv is not None else sys.argv[1:])]
        name_at = pre.index(args.command)
        for option in PIPELINE_OPTIONS:
            short = ("-o",) if option == "out" else ()
            if any(a in (f"--{option}", *short) or a.startswith(f"--{option}=") for a in pre[:name_at]):
                raise UsageError(f"--{option}: belongs after the subcommand ({PROG} {args.command} --{option} ...)")
    return args


def main(argv: list[str] | None = None) -> int:
    outputs = Outputs()
    try:
        try:
            args = parse(argv)
            console = Console(args.quiet)
            command = COMMANDS.get(args.command) if args.command else None
            run = command.run if command is not None else run_pipeline
            return run(args, console, outputs)
        finally:
            outputs.discard()
    except UsageError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        if outputs.placed:
            # Ctrl-C after the files were put in place ends only the summary: the run
            # did what it was asked, and its exit status says so.
            print(f"{PROG}: interrupted after every file was written", file=sys.stderr)
            return 0
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of standard output went away; say nothing more there.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Failure as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"{PROG}: out of memory: the job needs more memory than this machine gave it; "
              "try a smaller --size (a run prints its estimate first)", file=sys.stderr)
        return 1
    except (OSError, ValueError) as e:
        print(f"{PROG}: error: {one_line(e)}", file=sys.stderr)
        return 1
    except InternalFailure as e:
        print(f"{PROG}: internal failure: {one_line(e)} (please report it)", file=sys.stderr)
        return 1
