"""Gate lists as the command line reads them (--gates), and the angle gates that files name."""

from __future__ import annotations

import re

from .. import _params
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


def family_gate(family: str, text: str, option: str, item: str) -> Gate:
    """The gate `family(text)` (its adjoint, made by the core, is `family(-text)`)."""
    try:
        value = _params.evaluate(text)
    except _params.ParamError as e:
        raise UsageError(f"{option}: {item}: {e}") from None
    matrix_family = "u1" if family in ("rz", "p") else family
    return Gate(family, [text.strip()], family_matrix(matrix_family, value))


# Common gates the core does not build in, with what to write instead.  A file naming a gate the
# core does not know would not load back in a fresh process, so the command line makes none.
NOT_BUILT_IN = {
    "sx": "rx(pi/2) up to a global phase, which classes ignore: write rx(pi/2)",
    "sxdg": "rx(-pi/2) up to a global phase, which classes ignore: write rx(-pi/2)",
    "u1": "p: write p(EXPR)",
}


def gate_names_help() -> str:
    return ", ".join(str(g) for g in Gate.builtins()) + ", and " + ", ".join(f"{f}(EXPR)" for f in FAMILIES)


def check_parentheses(option: str, text: str) -> None:
    depth = 0
    for i, ch in enumerate(text):
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if depth < 0:
            raise UsageError(f"{option}: a ')' without its '(' at character {i + 1} of {text!r}")
    if depth > 0:
        opened = [i for i, ch in enumerate(text) if ch == "("][-depth]
        raise UsageError(f"{option}: the '(' at character {opened + 1} of {text!r} has no ')'")


def parse_gates(option: str, text: str) -> list[Gate]:
    check_parentheses(option, text)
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
                hint = f"; {item} is {NOT_BUILT_IN[item]}" if item in NOT_BUILT_IN else ""
                raise UsageError(f"{option}: unknown gate {item!r}{hint}; the gates are {gate_names_help()}")
            gate = family_gate(m.group(1), m.group(2), option, item)
        if gate not in gates:
            gates.append(gate)
    return gates


def gate_list(gates: list[Gate]) -> str:
    return ", ".join(map(str, gates))
