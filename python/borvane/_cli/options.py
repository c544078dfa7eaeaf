"""Constants of the command line, its two kinds of error, and small helpers for option values."""

from __future__ import annotations

PROG = "borvane"


MAX_FINGERPRINT_QUBITS = 5


DEFAULT_GATES = "h,x,s,t,cx"


DEFAULT_QUBITS = 3


DEFAULT_SIZE = 3


DEFAULT_STEM = "eccs"


# The prover's bounds for proofs: rewriting may go this many instructions past
# the identity's length, and a search gives up past this many states.
ADDITIONAL_SIZE = 3


COUNT_LIMIT = 10_000_000


FAMILIES = ("rz", "rx", "ry", "p")


JSON_VERSION = 1


# Suffixes of the files a stem names.
SUFFIX = {
    "quartz": ".json",
    "classes": ".postcard",
    "prover": ".prover.postcard",
    "assumptions": ".assumptions.json",
    "proofs": ".proofs.json",
}


class UsageError(Exception):
    """A user error found before any work: exit status 2."""


class Failure(Exception):
    """A step that could not complete: exit status 1."""


def parse_int(option: str, text: str, low: int, high: int | None, what: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise UsageError(f"{option}: expected {what}, got {text!r}") from None
    if value < low or (high is not None and value > high):
        raise UsageError(f"{option}: expected {what}, got {value}")
    return value


def one_line(e: BaseException) -> str:
    text = " ".join(str(e).split())
    return text if len(text) <= 200 else text[:197] + "..."
