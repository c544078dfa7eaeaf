"""Gate lists as the command line reads them (--gates), and the angle gates that files name."""

from __future__ import annotations

import contextlib
import re
from collections.abc import Callable
from typing import Any

from .. import _params
from .._failure import InternalFailure
from .._interop import family_matrix
from ..borvane import (
    Gate,
)
from .options import FAMILIES, UsageError


def split_gate_list(text: str) -> list[str]:
    """Splits at the commas outside parentheses."""
    names, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if ch == "," and depth == 0:
            names.append(text[start:i].strip())
            start = i + 1
    names.append(text[start:].strip())
    return names


def negated_text(text: str, value: float) -> str:
    """A parameter text for -value, as short as the grammar allows."""
    text = text.strip()
    candidates = [text[1:]] if text.startswith("-") else []
    candidates += ["-" + text, f"-({text})"]
    for candidate in candidates:
        with contextlib.suppress(_params.ParamError):
            if _params.evaluate(candidate) == -value:
                return candidate
    return f"-({text})"


def family_gate(family: str, text: str, option: str, item: str) -> Gate:
    """The gate `family(text)`; its adjoint is made first with the negated angle, so it gets a readable name."""
    try:
        value = _params.evaluate(text)
    except _params.ParamError as e:
        raise UsageError(f"{option}: {item}: {e}") from None
    matrix_family = "u1" if family in ("rz", "p") else family
    neg = negated_text(text, value)
    Gate(family, [neg], family_matrix(matrix_family, -value))
    return Gate(family, [text.strip()], family_matrix(matrix_family, value))


def gate_names_help() -> str:
    return ", ".join(str(g) for g in Gate.builtins()) + ", and " + ", ".join(f"{f}(EXPR)" for f in FAMILIES)


def parse_gates(option: str, text: str) -> list[Gate]:
    gates: list[Gate] = []
    for item in split_gate_list(text):
        if not item:
            raise UsageError(f"{option}: an empty gate name in {text!r}")
        try:
            gate = Gate.from_name(item)  # angles over t0..t7 are read by the core
        except ValueError as e:
            raise UsageError(f"{option}: {item}: {e}") from None
        if gate is None:
            m = re.fullmatch(r"(rz|rx|ry|p)\s*\((.*)\)", item, re.S)
            if not m:
                raise UsageError(f"{option}: unknown gate {item!r}; the gates are {gate_names_help()}")
            gate = family_gate(m.group(1), m.group(2), option, item)
        if gate not in gates:
            gates.append(gate)
    return gates


def make_named_gate(name: str) -> bool:
    """Creates the gate that a file names, when it is one the command line makes: rz(EXPR),
    rx(EXPR), ry(EXPR), p(EXPR), or one of these with the dagger that Gate.adjoint() gives."""
    m = re.fullmatch(r"(rz|rx|ry|p)(\u2020?)\((.*)\)", name, re.S)
    if not m:
        return False
    family, dagger, text = m.groups()
    try:
        value = _params.evaluate(text)
    except _params.ParamError:
        return False
    matrix_family = "u1" if family in ("rz", "p") else family
    Gate(family + dagger, [text], family_matrix(matrix_family, -value if dagger else value))
    return Gate.from_name(name) is not None


def with_file_gates(load: Callable[[], Any]) -> Any:
    """Runs `load`, first creating the angle gates the file names (files name gates by display text,
    and a fresh process knows only the built-in ones)."""
    made: set[str] = set()
    while True:
        try:
            return load()
        except InternalFailure as e:
            m = re.fullmatch(r"Failed to deserialize Gate16 from (.*)", str(e), re.S)
            if not m or m.group(1) in made or not make_named_gate(m.group(1)):
                raise
            made.add(m.group(1))


def gate_list(gates: list[Gate]) -> str:
    return ", ".join(map(str, gates))
