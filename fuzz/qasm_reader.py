"""Fuzz target: the OpenQASM 2.0 reader, Circ.from_qasm, run by atheris (libFuzzer for Python,
with coverage of the reader's own Python code).  The input is program text.

A ValueError is the reader's refusal and is expected; any other exception escaping is a finding
(the reader must name the line of every problem, so an OverflowError, RecursionError, TypeError
or InternalFailure means a path that misses it).  A program that is read must be written back by
to_qasm as a program that reads to the same circuit.

    python fuzz/qasm_reader.py [libFuzzer options] [corpus folders]    (or: fuzz/run.sh 60 fuzz_qasm_reader)
"""
import sys

import atheris

with atheris.instrument_imports(include=["borvane"]):
    import borvane
    import borvane._interop  # from_qasm calls into it; imported here so that it is instrumented


class Finding(Exception):
    pass


def one(data: bytes) -> None:
    text = data.decode("utf-8", "replace")
    try:
        circ = borvane.Circ.from_qasm(text)
    except ValueError as e:
        if not str(e).startswith("line "):
            raise Finding(f"a refusal that names no line: {e}") from None
        return
    written = circ.to_qasm()
    try:
        again = borvane.Circ.from_qasm(written)
    except ValueError as e:
        raise Finding(f"to_qasm wrote a program that from_qasm refuses ({e}):\n{written}") from None
    if again != circ:
        raise Finding(f"the program written for {circ} reads back as {again}:\n{written}")


if __name__ == "__main__":
    atheris.Setup(sys.argv, one)
    atheris.Fuzz()
