"""Fuzz target: the JSON files the command line reads (STEM.proofs.json and
STEM.assumptions.json), run by atheris through the command line's own entry point, as
`borvane verify`, `borvane verify --assumptions` and `borvane export --format json` would read
them.  The first byte of the input picks the command, the rest is the file.

Whatever the file holds, the command must end with exit status 0, 1 or 2 and at most one line
of error: an exception escaping main (a traceback) or an "internal failure" is a finding.

    python fuzz/cli_json.py [libFuzzer options] [corpus folders]    (or: fuzz/run.sh 60 fuzz_cli_json)
"""
import contextlib
import io
import os
import sys
import tempfile

import atheris

with atheris.instrument_imports(include=["borvane"]):
    import borvane._cli  # noqa: F401  (imports the module read below, instrumented)

# The module, not the function main that the package exports under its name.
cli = sys.modules["borvane._cli.main"]

# Building the parser costs ten times what reading a small file does, and a
# parser is reusable: build it once, so that the time goes to the readers.
_parser = cli.build_parser()
cli.build_parser = lambda: _parser

WORK = tempfile.mkdtemp(prefix="borvane-fuzz-json-")
INPUT = os.path.join(WORK, "input.json")
OUT = os.path.join(WORK, "out.json")
# Assumptions that a proofs file is checked against in the third command.
ASSUMED = os.path.join(WORK, "assumed.assumptions.json")
with open(ASSUMED, "w") as f:
    f.write('{"format": "borvane-assumptions", "version": 1, "nqubits": 1, "assumptions": [{"text": "h(0) h(0)",'
            ' "circuit": {"instrs": [["h", [0, 255]], ["h", [0, 255]]], "perm": {"raw": 16777216}}}]}\n')

COMMANDS = [
    ["verify", INPUT],
    ["verify", INPUT, "--allow-missing"],
    ["verify", INPUT, "--assumptions", ASSUMED],
    ["verify", ASSUMED, "--assumptions", INPUT],
    ["export", INPUT, "--format", "json", "--out", OUT],
]


class Finding(Exception):
    pass


def one(data: bytes) -> None:
    if not data:
        return
    command = COMMANDS[data[0] % len(COMMANDS)]
    with open(INPUT, "wb") as f:
        f.write(data[1:])
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main([command[0], "--quiet", *command[1:]])
    errors = err.getvalue()
    if status not in (0, 1, 2) or "internal failure" in errors or errors.count("\n") > 1:
        raise Finding(f"{command[0]} gave {status}: {errors}")


if __name__ == "__main__":
    atheris.Setup(sys.argv, one)
    atheris.Fuzz()
