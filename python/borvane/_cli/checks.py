"""Checks that an input means what it claims and that an output can be read back, made before
anything is written: classes whose entries are equal, proofs of the identities they are filed
under, programs that the reader takes, and file names the file system can hold."""

from __future__ import annotations

import json
import os
from typing import Any

from .._failure import InternalFailure
from ..borvane import (
    Circ,
    ECCs,
)
from .console import Console
from .forms import identity_from_form
from .options import Failure, UsageError, one_line


def name_fits(option: str, target: str) -> None:
    """Refuses a path whose file name or whole length the file system cannot hold, before any work."""
    folder = os.path.dirname(target) or "."
    try:
        name_max = os.pathconf(folder, "PC_NAME_MAX")
        path_max = os.pathconf(folder, "PC_PATH_MAX")
    except (OSError, ValueError):
        name_max, path_max = 255, 4096
    name = os.fsencode(os.path.basename(target))
    if len(name) > name_max:
        raise UsageError(f"{option} {target}: the file name is {len(name)} bytes long, "
                         f"and this file system holds at most {name_max}")
    if len(os.fsencode(os.path.abspath(target))) >= path_max:
        raise UsageError(f"{option} {target}: the path is longer than this file system allows ({path_max} bytes)")


def sound_classes(console: Console, option: str, path: str, eccs: ECCs) -> None:
    """Refuses a classes file whose classes are not classes: an entry that is not the class's
    first one, as the certification that `borvane verify` runs finds it."""
    try:
        with console.library():
            wrong = eccs.verify()
    except InternalFailure as e:
        # Entries no search writes (a permutation that repeats a qubit, an
        # instruction that does not fit its gate) came from a damaged file.
        raise UsageError(f"{option} {path}: a corrupted classes file ({one_line(e)})") from None
    if wrong:
        c, k = wrong[0]
        more = f" and {len(wrong) - 1} more entries" if len(wrong) > 1 else ""
        raise Failure(f"error: {option} {path}: not classes of equal circuits: class {c}, entry {k} differs "
                      f"from the class's first entry{more} (borvane verify {path} lists them)")


def readable_programs(texts: list[tuple[str, str]]) -> None:
    """Refuses to write OpenQASM programs that Circ.from_qasm would not read back."""
    for name, text in texts:
        try:
            Circ.from_qasm(text)
        except ValueError as e:
            raise Failure(f"error: --format qasm: {name} would not be read back ({one_line(e)})") from None


def readable_forms(forms: list[Any]) -> None:
    """Refuses to write dictionary forms of circuits that the readers of the JSON files refuse."""
    for form in forms:
        try:
            identity_from_form({"instrs": form["instrs"], "perm": form["perm"]})
        except ValueError as e:
            raise Failure(f"error: --format json: a circuit would not be read back ({one_line(e)})") from None


def proof_pairs(entries: Any) -> None:
    """Checks the "from" field of every entry of a proof read from JSON: null (an assumption) or
    two numbers of entries of the same proof."""
    count = len(entries)
    for k, e in enumerate(entries):
        pair = e["from"]
        if pair is None:
            continue
        if not (isinstance(pair, list) and len(pair) == 2
                and all(type(x) is int and 0 <= x < count for x in pair)):
            shown = json.dumps(pair)
            shown = shown if len(shown) <= 60 else shown[:57] + "..."
            raise ValueError(f"entry {k}: \"from\" is {shown}, not null or two entry numbers below {count}")
