"""Input files read before any work, and output files written as a set: to staging files,
put in place together only once the command has succeeded."""

from __future__ import annotations

import contextlib
import json
import os
import tempfile
from collections.abc import Callable, Iterator
from typing import Any

from .._failure import InternalFailure
from ..borvane import (
    ECCs,
    IdentityProver,
)
from .checks import name_fits
from .options import SUFFIX, Failure, UsageError, one_line
from .writer import place_files, staging_file


def write_json_doc(f: Any, doc: Any, step: Callable[[], None] | None = None) -> None:
    """A JSON document with each item of its list fields on a line of its
    own: as readable as an indented one for the long lists of proofs and
    assumptions, and written by the fast encoder.  `step`, when given, is
    called after each list item (a progress count)."""
    if not isinstance(doc, dict):
        f.write(json.dumps(doc, indent=1, ensure_ascii=False) + "\n")
        return
    f.write("{")
    for k, (key, value) in enumerate(doc.items()):
        f.write(("," if k else "") + "\n " + json.dumps(key) + ": ")
        if isinstance(value, list) and value:
            f.write("[")
            for j, item in enumerate(value):
                f.write(("," if j else "") + "\n  " + json.dumps(item, ensure_ascii=False))
                if step is not None:
                    step()
            f.write("\n ]")
        else:
            f.write(json.dumps(value, ensure_ascii=False))
    f.write("\n}\n")


class Outputs:
    """The files a command writes, as one set: each goes to a staging file beside its target,
    and commit() puts them all in place at once once the command has succeeded.

    Targets are treated as every dump of the library treats them (see writer.py): links are
    followed, pipes and devices are written in place, permission bits are kept, and a failed
    write is reported.  commit() holds a lock on each target folder while it places the set
    and renames the regular files with Ctrl-C held back, so concurrent runs to one stem never
    leave files from two runs, and an interrupted run leaves every target as it was."""

    def __init__(self) -> None:
        self.pending: list[tuple[str, str]] = []
        self.placed = False  # commit() has put a set in place

    def path(self, target: str) -> str:
        staged = staging_file(target)
        self.pending.append((staged, target))
        return staged

    @contextlib.contextmanager
    def writing(self, target: str) -> Iterator[str]:
        """The staging path to write `target` to; a failure names the target."""
        try:
            yield self.path(target)
        except (OSError, ValueError) as e:
            raise Failure(f"error: {target}: {one_line(e)}") from None

    def write_text(self, target: str, text: str) -> None:
        with self.writing(target) as path, open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def write_json(self, target: str, doc: Any, step: Callable[[], None] | None = None) -> None:
        with self.writing(target) as path, open(path, "w", encoding="utf-8") as f:
            write_json_doc(f, doc, step)

    def commit(self) -> list[str]:
        pending, self.pending = self.pending, []  # placed or removed by the call, whatever happens
        try:
            late_ctrl_c = place_files(pending)
        except (OSError, ValueError) as e:
            raise Failure(f"error: {' '.join(t for _, t in pending)}: {one_line(e)}") from None
        self.placed = True
        if late_ctrl_c:
            raise KeyboardInterrupt
        return [target for _, target in pending]

    def discard(self) -> None:
        for tmp, _ in self.pending:
            with contextlib.suppress(OSError):
                os.remove(tmp)
        self.pending.clear()


def output_stem(option: str, value: str, default_name: str) -> str:
    """The stem of the files to write: a folder (ending in '/' or existing) gets `default_name` in it."""
    if not value:
        raise UsageError(f"{option}: empty path")
    if value.endswith(os.sep) or os.path.isdir(value):
        if not os.path.exists(value):
            # A folder named with its trailing '/' is made, as `mkdir -p` would.
            try:
                os.makedirs(value, exist_ok=True)
            except OSError as e:
                raise UsageError(f"{option} {value}: cannot create the folder ({e.strerror})") from None
        value = os.path.join(value, default_name)
    for suffix in sorted(SUFFIX.values(), key=len, reverse=True):
        if value.endswith(suffix) and len(value) > len(suffix):
            value = value[: -len(suffix)]  # a file of the stem given for the stem
            break
    check_output_folder(option, value)
    return value


def check_output_folder(option: str, target: str) -> None:
    name_fits(option, target)
    folder = os.path.dirname(target) or "."
    if not os.path.isdir(folder):
        problem = "is not a folder" if os.path.exists(folder) else "does not exist"
        raise UsageError(f"{option} {target}: the folder {folder} {problem}")
    # Creating a file is the only reliable test (permission bits do not bind
    # root, and some file systems refuse new files whatever the bits say).
    try:
        fd, probe = tempfile.mkstemp(dir=folder, prefix=".borvane-probe-")
    except OSError as e:
        raise UsageError(f"{option} {target}: the folder {folder} is not writable ({e.strerror})") from None
    os.close(fd)
    os.remove(probe)


def check_output_file(option: str, target: str) -> None:
    check_output_folder(option, target)
    if os.path.isdir(target):
        raise UsageError(f"{option} {target}: is a folder, not a file")


def check_input_file(option: str, path: str) -> None:
    if not os.path.exists(path):
        raise UsageError(f"{option} {path}: no such file")
    if not os.path.isfile(path):
        raise UsageError(f"{option} {path}: not a file")
    if not os.access(path, os.R_OK):
        raise UsageError(f"{option} {path}: not readable")


def looks_like_json(path: str) -> bool:
    with open(path, "rb") as f:
        head = f.read(64).lstrip()
    return head[:1] in (b"{", b"[")


def validated_classes(eccs: ECCs) -> str | None:
    """Why a decoded collection cannot be one that borvane wrote, or None."""
    if not 1 <= eccs.nqubits <= 8:
        return f"qubit count {eccs.nqubits}"
    for ecc in eccs:
        entries = ecc.entries()
        if not entries or any(c.nqubits() > eccs.nqubits for c in entries):
            return "a malformed class"
    return None


def read_classes(option: str, path: str) -> ECCs:
    """A classes file (the .postcard that generate writes)."""
    check_input_file(option, path)
    kind = "not a classes file (the .postcard file that borvane generate writes)"
    if looks_like_json(path):
        raise UsageError(f"{option} {path}: a JSON file, {kind}")
    try:
        eccs = ECCs.from_postcard(path)
        problem = validated_classes(eccs)
    except (ValueError, OSError, InternalFailure) as e:
        raise UsageError(f"{option} {path}: {unreadable_classes(path, kind)} ({one_line(e)})") from None
    if problem:
        raise UsageError(f"{option} {path}: a corrupted classes file ({problem})")
    return eccs


def unreadable_classes(path: str, kind: str) -> str:
    """What to call a file that does not decode as classes: a file that decodes as a prover is
    not a classes file; any other with the classes suffix is a damaged one."""
    with contextlib.suppress(ValueError, OSError, InternalFailure):
        IdentityProver.from_postcard(path)
        return kind
    if path.endswith(SUFFIX["classes"]) and not path.endswith(SUFFIX["prover"]):
        return "a corrupted classes file"
    return kind


def read_prover(option: str, path: str) -> IdentityProver:
    """A prover file (the .prover.postcard that prove writes)."""
    check_input_file(option, path)
    kind = "not a prover file (the .prover.postcard file that borvane prove writes)"
    if looks_like_json(path):
        raise UsageError(f"{option} {path}: a JSON file, {kind}")
    with contextlib.suppress(ValueError, OSError, InternalFailure):
        if validated_classes(ECCs.from_postcard(path)) is None:
            raise UsageError(f"{option} {path}: a classes file, {kind}")
    try:
        prover = IdentityProver.from_postcard(path)
        assumed = prover.get_assumed()
    except (ValueError, OSError, InternalFailure) as e:
        raise UsageError(f"{option} {path}: {kind} ({one_line(e)})") from None
    if any(a.nqubits() > 8 for a in assumed):
        raise UsageError(f"{option} {path}: {kind}")
    return prover


def read_json_doc(option: str, path: str) -> dict[str, Any]:
    check_input_file(option, path)
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (ValueError, UnicodeDecodeError):
        raise UsageError(f"{option} {path}: not a JSON file written by borvane") from None
    if not isinstance(doc, dict) or doc.get("format") not in ("borvane-assumptions", "borvane-proofs"):
        raise UsageError(f"{option} {path}: not an assumptions or proofs file written by borvane")
    return doc


def targets(stem: str, *kinds: str) -> list[str]:
    files = [stem + SUFFIX[k] for k in kinds]
    for f in files:
        check_output_file("--out", f)
    return files


def default_stem(path: str) -> str:
    return path[: -len(".postcard")] if path.endswith(".postcard") else path
