"""The ``borvane`` command (also ``python -m borvane``).

Without a subcommand it runs the whole pipeline; the subcommands run one step
each and chain through the files of the step before.  Conventions: results
and summaries go to standard output, progress (including the library's own
progress lines) to standard error; exit status 0 on success, 1 when a check
fails or a step cannot complete, 2 for a usage error (one line naming the
option or path), 130 after Ctrl-C.  Every option is checked, and every input
file read, before any work starts; output files are written under temporary
names and renamed into place only once the command has succeeded, so an
interrupted or failed run leaves no half-written file.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import os
import re
import secrets
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any, NoReturn

from . import __version__, _params
from ._failure import InternalFailure
from ._interop import family_matrix
from .borvane import ECCs, Circ, Evaluator, Gate, IdentityCirc, IdentityProver, Proof, RawECCs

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


# --- output ---------------------------------------------------------------------


class Console:
    """Where the command writes: results to stdout, progress to stderr (nothing with --quiet)."""

    def __init__(self, quiet: bool) -> None:
        self.quiet = quiet

    def result(self, line: str = "") -> None:
        print(line, file=sys.stdout)

    def progress(self, line: str) -> None:
        if not self.quiet:
            print(f"{PROG}: {line}", file=sys.stderr, flush=True)

    @contextlib.contextmanager
    def counting(self, label: str, total: int) -> Iterator["Progress"]:
        """A count of `total` items with an estimated time left, shown once
        the work has run for about two seconds (see Progress)."""
        progress = Progress(self, label, total)
        try:
            yield progress
        finally:
            progress.close()

    @contextlib.contextmanager
    def library(self) -> Iterator[None]:
        """Runs library calls with their progress output on stderr (or nowhere when quiet).

        The search prints its progress lines to sys.stdout, which holds only
        results here.
        """
        sys.stdout.flush()
        if self.quiet:
            with open(os.devnull, "w") as null, contextlib.redirect_stdout(null), contextlib.redirect_stderr(null):
                yield
        else:
            with contextlib.redirect_stdout(sys.stderr):
                yield


class Progress:
    """Counts the items of one step on stderr, with the time left estimated from
    the rate so far.  Nothing is shown for a step that ends within about two
    seconds; then, on a terminal, one line redrawn in place a few times a second,
    and elsewhere (a log, a batch job) a plain line every few seconds."""

    QUIET_SECONDS = 2.0
    TERMINAL_EVERY = 0.25
    LOG_EVERY = 5.0

    def __init__(self, console: Console, label: str, total: int) -> None:
        self.console = console
        self.label = label
        self.total = total
        self.done = 0
        self.start = time.perf_counter()
        self.last = self.start
        self.shown = False
        self.terminal = not console.quiet and sys.stderr.isatty()

    def step(self, n: int = 1) -> None:
        self.done += n
        now = time.perf_counter()
        if self.console.quiet or now - self.start < self.QUIET_SECONDS:
            return
        if now - self.last < (self.TERMINAL_EVERY if self.terminal else self.LOG_EVERY) and self.shown:
            return
        self.last = now
        self.show(now)

    def text(self, now: float) -> str:
        elapsed = now - self.start
        line = f"{PROG}: {self.label}: {self.done}/{self.total}"
        if 0 < self.done < self.total:
            line += f", about {format_seconds(elapsed * (self.total - self.done) / self.done)} left"
        return line

    def show(self, now: float) -> None:
        if self.terminal:
            print("\r\x1b[K" + self.text(now), end="", file=sys.stderr, flush=True)
        else:
            print(self.text(now), file=sys.stderr, flush=True)
        self.shown = True

    def close(self) -> None:
        if self.shown and self.terminal:
            print("\r\x1b[K" + self.text(time.perf_counter()), file=sys.stderr, flush=True)


def format_seconds(seconds: float) -> str:
    if seconds < 90:
        return f"{max(1, round(seconds))} s"
    if seconds < 90 * 60:
        return f"{round(seconds / 60)} min"
    return f"{seconds / 3600:.1f} h"


def write_json_doc(f: Any, doc: Any) -> None:
    """A JSON document with each item of its list fields on a line of its
    own: as readable as an indented one for the long lists of proofs and
    assumptions, and written by the fast encoder."""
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
            f.write("\n ]")
        else:
            f.write(json.dumps(value, ensure_ascii=False))
    f.write("\n}\n")


class Outputs:
    """The files a command writes: each goes to a hidden temporary file beside its target,
    and all are renamed into place by commit() once the command has succeeded."""

    def __init__(self) -> None:
        self.pending: list[tuple[str, str]] = []

    def path(self, target: str) -> str:
        folder, name = os.path.split(target)
        tmp = os.path.join(folder, f".{name}.tmp-{os.getpid()}")
        self.pending.append((tmp, target))
        return tmp

    @contextlib.contextmanager
    def writing(self, target: str) -> Iterator[str]:
        """The temporary path to write `target` to; a failure names the target."""
        try:
            yield self.path(target)
        except (OSError, ValueError) as e:
            raise Failure(f"error: {target}: {one_line(e)}") from None

    def write_text(self, target: str, text: str) -> None:
        with self.writing(target) as path, open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def write_json(self, target: str, doc: Any) -> None:
        with self.writing(target) as path, open(path, "w", encoding="utf-8") as f:
            write_json_doc(f, doc)

    def commit(self) -> list[str]:
        done = []
        for tmp, target in self.pending:
            try:
                os.replace(tmp, target)
            except OSError as e:
                raise Failure(f"error: {target}: {one_line(e)}") from None
            done.append(target)
        self.pending.clear()
        return done

    def discard(self) -> None:
        for tmp, _ in self.pending:
            with contextlib.suppress(OSError):
                os.remove(tmp)
        self.pending.clear()


# --- option checks -----------------------------------------------------------------


def parse_int(option: str, text: str, low: int, high: int | None, what: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise UsageError(f"{option}: expected {what}, got {text!r}") from None
    if value < low or (high is not None and value > high):
        raise UsageError(f"{option}: expected {what}, got {value}")
    return value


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


def output_stem(option: str, value: str, default_name: str) -> str:
    """The stem of the files to write: a folder (ending in '/' or existing) gets `default_name` in it."""
    if not value:
        raise UsageError(f"{option}: empty path")
    if value.endswith(os.sep) or os.path.isdir(value):
        value = os.path.join(value, default_name)
    for suffix in sorted(SUFFIX.values(), key=len, reverse=True):
        if value.endswith(suffix) and len(value) > len(suffix):
            value = value[: -len(suffix)]  # a file of the stem given for the stem
            break
    check_output_folder(option, value)
    return value


def check_output_folder(option: str, target: str) -> None:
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
        eccs = with_file_gates(lambda: ECCs.from_postcard(path))
        problem = validated_classes(eccs)
    except (ValueError, OSError, InternalFailure) as e:
        raise UsageError(f"{option} {path}: {kind} ({one_line(e)})") from None
    if problem:
        raise UsageError(f"{option} {path}: {kind} ({problem})")
    return eccs


def read_prover(option: str, path: str) -> IdentityProver:
    """A prover file (the .prover.postcard that prove writes)."""
    check_input_file(option, path)
    kind = "not a prover file (the .prover.postcard file that borvane prove writes)"
    if looks_like_json(path):
        raise UsageError(f"{option} {path}: a JSON file, {kind}")
    with contextlib.suppress(ValueError, OSError, InternalFailure):
        if validated_classes(with_file_gates(lambda: ECCs.from_postcard(path))) is None:
            raise UsageError(f"{option} {path}: a classes file, {kind}")
    try:
        prover = with_file_gates(lambda: IdentityProver.from_postcard(path))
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


def one_line(e: BaseException) -> str:
    text = " ".join(str(e).split())
    return text if len(text) <= 200 else text[:197] + "..."


# --- JSON forms ------------------------------------------------------------------------


def circuit_form(identity: IdentityCirc) -> dict[str, Any]:
    form = identity.pythonize()
    return {"instrs": [[name, list(qubits)] for name, qubits in form["instrs"]], "perm": form["perm"]}


def circ_form(circ: Circ) -> dict[str, Any]:
    """The dictionary form (as IdentityCirc.pythonize writes it) of any circuit."""
    return {
        "instrs": [[str(i.gate), (list(i.qargs) + [255, 255])[:2]] for i in circ.instrs],
        "perm": {"raw": packed_perm(circ.perm)},
    }


def packed_perm(perm: tuple[int, ...]) -> int:
    word = len(perm) << 24
    for i, p in enumerate(perm):
        word |= p << (3 * i)
    return word


def identity_entry(identity: IdentityCirc) -> dict[str, Any]:
    return {"text": str(identity), "circuit": circuit_form(identity)}


def assumptions_doc(nqubits: int, assumed: list[IdentityCirc]) -> dict[str, Any]:
    return {
        "format": "borvane-assumptions",
        "version": JSON_VERSION,
        "nqubits": nqubits,
        "assumptions": [identity_entry(a) for a in assumed],
    }


def proof_record(index: int, identity: IdentityCirc, proof: Proof | None,
                 entries: dict[IdentityCirc, dict[str, Any]] | None = None) -> dict[str, Any]:
    """The JSON record of one proof.  `entries` remembers the forms of
    identities already written: the proofs of one collection share most of
    their entries."""
    if entries is None:
        entries = {}

    def entry_of(x: IdentityCirc) -> dict[str, Any]:
        form = entries.get(x)
        if form is None:
            form = entries[x] = identity_entry(x)
        return form

    record: dict[str, Any] = {"index": index, **entry_of(identity)}
    if proof is None:
        record["entries"] = None
    else:
        record["entries"] = [
            {**entry_of(entry), "from": list(pair) if pair is not None else None} for entry, pair in proof.raw
        ]
    return record


def proofs_doc(nqubits: int, records: list[dict[str, Any]]) -> dict[str, Any]:
    return {"format": "borvane-proofs", "version": JSON_VERSION, "nqubits": nqubits, "proofs": records}


def identity_from_form(form: Any) -> IdentityCirc:
    try:
        return with_file_gates(lambda: IdentityCirc.from_python(form))
    except (Exception, InternalFailure) as e:  # the converter's errors, or a gate no process can make
        raise ValueError(f"a malformed circuit ({one_line(e)})") from None


def identities_of(eccs: ECCs) -> list[IdentityCirc]:
    """The collection's identities, de-duplicated and sorted: the numbering prove prints and proof takes."""
    return sorted({identity for identity, _, _ in eccs.to_identity_circuits()})


def proof_text(index: int, identity: IdentityCirc, proof: Proof | None) -> str:
    head = f"identity {index}: {identity}\n"
    return head + (str(proof) if proof is not None else "  no proof within the limits\n")


# --- steps --------------------------------------------------------------------------------


@dataclass
class GenerateResult:
    eccs: ECCs
    added: list[Gate]
    counters: list[int]
    seconds: float
    renamed_away: int = 0  # classes dropped as renamings of kept ones


def run_generate(console: Console, gates: list[Gate], qubits: int, size: int, seed: int,
                 keep_renamings: bool = False) -> GenerateResult:
    console.progress(f"generating the classes of {', '.join(map(str, gates))} on {qubits} qubits up to size {size}")
    added = []
    for g in gates:
        a = g.adjoint()
        if a not in gates and a not in added:
            added.append(a)
    start = time.perf_counter()
    with console.library():
        raw, counters = RawECCs.generate(Evaluator(qubits, seed), gates, size)
        eccs = raw.simplify()
        all_classes = len(eccs)
        if not keep_renamings:
            eccs = eccs.without_renamings()
    return GenerateResult(eccs, added, list(counters), time.perf_counter() - start, all_classes - len(eccs))


def classes_text(gen: GenerateResult) -> str:
    nontrivial = sum(1 for ecc in gen.eccs if len(ecc.entries()) > 1)
    renamed = f" after dropping {gen.renamed_away} renamed copies" if gen.renamed_away else ""
    return f"{len(gen.eccs)} classes ({nontrivial} with two or more circuits){renamed}"


@dataclass
class ProveResult:
    prover: IdentityProver
    identities: list[IdentityCirc]
    assumed: list[IdentityCirc]
    seconds: float


def run_prove(console: Console, eccs: ECCs) -> ProveResult:
    console.progress(f"building the prover from {len(eccs)} classes")
    start = time.perf_counter()
    with console.library():
        prover = IdentityProver.build_from_eccs(eccs)
    seconds = time.perf_counter() - start
    return ProveResult(prover, identities_of(eccs), prover.get_assumed(), seconds)


@dataclass
class ProofsResult:
    proofs: list[Proof | None] = field(default_factory=list)  # None: no proof within the limits
    records: list[dict[str, Any]] = field(default_factory=list)
    texts: list[str] = field(default_factory=list)
    missing: int = 0
    steps: int = 0
    seconds: float = 0.0


PROOF_METHODS = ("justified", "searched")


def run_proofs(console: Console, prover: IdentityProver, chosen: list[tuple[int, IdentityCirc]],
               method: str = "justified") -> ProofsResult:
    """The proof of each chosen identity: read off the prover's justifications
    (no search; a prover file without them falls back to searching), or
    found by the proof search."""
    console.progress(f"exporting {len(chosen)} proof{'s' if len(chosen) != 1 else ''}"
                     + (" by search" if method == "searched" else ""))
    out = ProofsResult()
    forms: dict[IdentityCirc, dict[str, Any]] = {}
    start = time.perf_counter()
    with console.library(), console.counting("proofs", len(chosen)) as count:
        for index, identity in chosen:
            proof = prover.justified_proof(identity) if method == "justified" else None
            if proof is None:
                proof = prover.export_proof(identity, ADDITIONAL_SIZE, COUNT_LIMIT)
            out.proofs.append(proof)
            out.missing += proof is None
            out.steps += len(proof.raw) if proof is not None else 0
            out.records.append(proof_record(index, identity, proof, forms))
            out.texts.append(proof_text(index, identity, proof))
            count.step()
    out.seconds = time.perf_counter() - start
    return out


@dataclass
class VerifyResult:
    exact: int = 0                # classes certified in exact arithmetic
    numeric: int = 0              # classes compared on dense unitaries
    wrong_entries: list[tuple[int, int]] = field(default_factory=list)
    proofs: int = 0
    wrong_proofs: list[tuple[int, list[tuple[int, str]]]] = field(default_factory=list)
    seconds: float = 0.0

    @property
    def failed(self) -> bool:
        return bool(self.wrong_entries or self.wrong_proofs)

    def summary(self) -> str:
        parts = []
        if self.exact or self.numeric or self.wrong_entries:
            parts.append(f"{self.exact} classes certified exactly, {self.numeric} numerically")
            if self.wrong_entries:
                parts.append(f"FAILED: {len(self.wrong_entries)} class entries differ from their class")
        if self.proofs:
            parts.append(f"{self.proofs - len(self.wrong_proofs)} of {self.proofs} proofs hold")
            if self.wrong_proofs:
                parts.append(f"FAILED: {len(self.wrong_proofs)} proofs do not hold")
        return ", ".join(parts) if parts else "nothing to verify"


def run_verify(console: Console, eccs: ECCs | None, proofs: list[Proof],
               assumptions: list[IdentityCirc] | None) -> VerifyResult:
    """Certifies the classes (exactly where every gate has an exact form) and
    checks the proofs independently of the prover."""
    console.progress("verifying " + " and ".join(
        ([f"{len(eccs)} classes"] if eccs is not None else []) + ([f"{len(proofs)} proofs"] if proofs else [])))
    out = VerifyResult()
    start = time.perf_counter()
    with console.library():
        if eccs is not None:
            out.wrong_entries, methods = eccs.verify(return_methods=True)
            out.exact = methods.count("exact")
            out.numeric = methods.count("numeric")
        with console.counting("proofs checked", len(proofs)) as count:
            for k, proof in enumerate(proofs):
                problems = proof.verify(assumptions)
                if problems:
                    out.wrong_proofs.append((k, problems))
                count.step()
        out.proofs = len(proofs)
    out.seconds = time.perf_counter() - start
    return out


def check_classes(console: Console, eccs: ECCs) -> tuple[list[Any], float]:
    console.progress("checking every class on a fresh random state")
    start = time.perf_counter()
    with console.library():
        failing = eccs.check()
    return failing, time.perf_counter() - start


def gate_list(gates: list[Gate]) -> str:
    return ", ".join(map(str, gates))


# --- subcommands ------------------------------------------------------------------------------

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


class Parser(argparse.ArgumentParser):
    """argparse with one-line errors and exit status 2."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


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
    p.add_argument("--out", default=None, metavar="STEM", help=stem_help)
    p.add_argument("--keep-renamings", action="store_true",
                   help="keep every class that is another one with its angle variables renamed (by default one "
                        "class of each such family is kept)")


@dataclass
class SearchPlan:
    gates: list[Gate]
    qubits: int
    size: int
    seed: int
    stem: str
    keep_renamings: bool = False


def search_plan(args: argparse.Namespace) -> SearchPlan:
    qubits = parse_int("--qubits", args.qubits or str(DEFAULT_QUBITS), 1, MAX_FINGERPRINT_QUBITS,
                       f"a number of qubits from 1 to {MAX_FINGERPRINT_QUBITS}")
    size = parse_int("--size", args.size or str(DEFAULT_SIZE), 0, None, "a whole number of instructions, 0 or more")
    if args.seed is None:
        seed = secrets.randbits(63)
    else:
        seed = parse_int("--seed", args.seed, 0, 2**64 - 1, "a whole number from 0 to 2**64-1")
    stem = output_stem("--out", args.out if args.out is not None else DEFAULT_STEM, DEFAULT_STEM)
    gates = parse_gates("--gates", args.gates if args.gates is not None else DEFAULT_GATES)
    return SearchPlan(gates, qubits, size, seed, stem, args.keep_renamings)


def proof_method(given: str | None, allowed: tuple[str, ...]) -> str:
    if given is None:
        return "justified"
    if given not in allowed:
        raise UsageError(f"--proofs: {given!r} is not one of {', '.join(allowed)}")
    return given


def targets(stem: str, *kinds: str) -> list[str]:
    files = [stem + SUFFIX[k] for k in kinds]
    for f in files:
        check_output_file("--out", f)
    return files


def setup_pipeline(p: argparse.ArgumentParser) -> None:
    add_search_options(p, f"stem (or folder) of the files written (default: {DEFAULT_STEM})")
    p.add_argument("--proofs", default=None, metavar="METHOD",
                   help="how the proof of every identity is made: justified (default: read off what the prover "
                        "recorded while it was built, no search), searched (a proof search per identity, as "
                        "export_proof does) or none (no proofs, no proofs file)")


def run_pipeline(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    plan = search_plan(args)
    method = proof_method(args.proofs, ("none",) + PROOF_METHODS)
    kinds = ["quartz", "classes", "prover", "assumptions"] + (["proofs"] if method != "none" else [])
    files = targets(plan.stem, *kinds)
    quartz, classes, prover_file, assumptions = files[:4]
    total = time.perf_counter()
    gen = run_generate(console, plan.gates, plan.qubits, plan.size, plan.seed, plan.keep_renamings)
    failing, check_seconds = check_classes(console, gen.eccs)
    proved = run_prove(console, gen.eccs)
    if method == "none":
        done = ProofsResult()
    else:
        done = run_proofs(console, proved.prover, list(enumerate(proved.identities)), method)
    cert = run_verify(console, gen.eccs, [p for p in done.proofs if p is not None], proved.assumed)

    console.progress("writing the files")
    start = time.perf_counter()
    with console.library():
        with outputs.writing(quartz) as path:
            gen.eccs.dump_quartz(path)
        with outputs.writing(classes) as path:
            gen.eccs.dump_postcard(path)
        with outputs.writing(prover_file) as path:
            proved.prover.dump_postcard(path)
    outputs.write_json(assumptions, assumptions_doc(gen.eccs.nqubits, proved.assumed))
    if method != "none":
        outputs.write_json(files[4], proofs_doc(gen.eccs.nqubits, done.records))
    written = outputs.commit()
    write_seconds = time.perf_counter() - start

    added = f" (adjoints added: {gate_list(gen.added)})" if gen.added else ""
    console.result(f"{PROG} {__version__}: {gate_list(plan.gates)}{added} on {plan.qubits} qubits, "
                   f"up to {plan.size} instructions, seed {plan.seed}")
    rows = [
        ("generate", gen.seconds, f"{classes_text(gen)}, {gen.counters[1]} circuits evaluated"),
        ("check", check_seconds, "all classes consistent on a fresh random state" if not failing
         else f"FAILED: {len(failing)} classes are not consistent"),
        ("prove", proved.seconds, f"{len(proved.identities)} identities, {len(proved.assumed)} assumptions"),
        ("proofs", done.seconds, "none made (--proofs none)" if method == "none" else
         f"{len(done.records) - done.missing} {method} proofs with {done.steps} steps"
         + (f", FAILED: {done.missing} identities without a proof" if done.missing else "")),
        ("verify", cert.seconds, cert.summary()),
        ("write", write_seconds, " ".join(written)),
    ]
    for name, seconds, text in rows:
        console.result(f"  {name:<9}{seconds:8.2f} s   {text}")
    console.result(f"  {'total':<9}{time.perf_counter() - total:8.2f} s")
    return 1 if failing or done.missing or cert.failed else 0


def setup_generate(p: argparse.ArgumentParser) -> None:
    add_search_options(p, f"stem (or folder) of the files written: STEM.json and STEM.postcard (default: {DEFAULT_STEM})")


def run_generate_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    plan = search_plan(args)
    quartz, classes = targets(plan.stem, "quartz", "classes")
    gen = run_generate(console, plan.gates, plan.qubits, plan.size, plan.seed, plan.keep_renamings)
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


def setup_prove(p: argparse.ArgumentParser) -> None:
    p.add_argument("classes", metavar="CLASSES", help="a classes file (STEM.postcard, written by generate)")
    p.add_argument("--out", default=None, metavar="STEM",
                   help="stem of the files written: STEM.prover.postcard and STEM.assumptions.json "
                        "(default: the stem of CLASSES)")


def default_stem(path: str) -> str:
    return path[: -len(".postcard")] if path.endswith(".postcard") else path


def run_prove_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    eccs = read_classes("CLASSES", args.classes)
    stem = output_stem("--out", args.out if args.out is not None else default_stem(args.classes), DEFAULT_STEM)
    prover_file, assumptions = targets(stem, "prover", "assumptions")
    proved = run_prove(console, eccs)
    with console.library(), outputs.writing(prover_file) as path:
        proved.prover.dump_postcard(path)
    outputs.write_json(assumptions, assumptions_doc(eccs.nqubits, proved.assumed))
    written = outputs.commit()
    assumed = set(proved.assumed)
    for i, identity in enumerate(proved.identities):
        console.result(f"{i:5}  {'assumed' if identity in assumed else 'derived'}  {identity}")
    console.result(f"{len(proved.identities)} identities from {len(eccs)} classes on {eccs.nqubits} qubits: "
                   f"{len(proved.assumed)} assumptions, the rest derived, in {proved.seconds:.2f} s")
    console.result(f"wrote {' and '.join(written)}")
    return 0


def setup_proof(p: argparse.ArgumentParser) -> None:
    p.add_argument("prover", metavar="PROVER", help="a prover file (STEM.prover.postcard, written by prove)")
    p.add_argument("classes", metavar="CLASSES", help="the classes file the prover was built from")
    p.add_argument("--identity", default=None, metavar="N",
                   help="the number of one identity, as prove lists them (default: every identity)")
    p.add_argument("--format", default="text", choices=("text", "json"), help="text (default) or json")
    p.add_argument("--proofs", default=None, metavar="METHOD",
                   help="justified (default: read off what the prover recorded, no search; a prover file "
                        "without justifications is searched) or searched (a proof search per identity)")
    p.add_argument("--out", default=None, metavar="FILE", help="write to FILE instead of standard output")


def run_proof_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    if args.out is not None:
        check_output_file("--out", args.out)
    method = proof_method(args.proofs, PROOF_METHODS)
    prover = read_prover("PROVER", args.prover)
    eccs = read_classes("CLASSES", args.classes)
    identities = identities_of(eccs)
    if args.identity is None:
        chosen = list(enumerate(identities))
    else:
        if not identities:
            raise UsageError(f"--identity: {args.classes} has no identities")
        n = parse_int("--identity", args.identity, 0, len(identities) - 1,
                      f"an identity number from 0 to {len(identities) - 1}")
        chosen = [(n, identities[n])]
    done = run_proofs(console, prover, chosen, method)
    if args.format == "json":
        buffer = io.StringIO()
        write_json_doc(buffer, proofs_doc(eccs.nqubits, done.records))
        text = buffer.getvalue()
    else:
        text = "".join(done.texts)
    if args.out is None:
        sys.stdout.write(text)
    else:
        outputs.write_text(args.out, text)
        console.result(f"wrote {' '.join(outputs.commit())}: {len(chosen) - done.missing} proofs")
    if done.missing:
        console.progress(f"{done.missing} identities have no proof within the limits")
    return 1 if done.missing else 0


def setup_verify(p: argparse.ArgumentParser) -> None:
    p.add_argument("input", metavar="INPUT",
                   help="a classes file (STEM.postcard) or a proofs file (STEM.proofs.json, written by proof "
                        "--format json or by the pipeline)")
    p.add_argument("--assumptions", default=None, metavar="FILE",
                   help="for proofs: the assumptions they may rest on (STEM.assumptions.json or "
                        "STEM.prover.postcard); without it, assumption entries are taken as given")


def run_verify_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    assumptions = None
    if args.assumptions is not None:
        kind, source, _ = read_export_input_as("--assumptions", args.assumptions)
        if kind != "assumptions":
            raise UsageError(f"--assumptions {args.assumptions}: {kind}, not an assumptions or prover file")
        assumptions = source
    kind, source, nqubits = read_export_input(args.input)
    if kind == "classes":
        cert = run_verify(console, source, [], None)
        for c, e in cert.wrong_entries:
            console.result(f"class {c}, entry {e}: differs from the class's first entry")
    elif kind == "proofs":
        records = [r for r in source if r["entries"] is not None]
        cert = run_verify(console, None, [Proof(r["entries"]) for r in records], assumptions)
        for k, problems in cert.wrong_proofs:
            for position, reason in problems:
                console.result(f"proof of identity {records[k]['index']}, entry {position}: {reason}")
    else:
        raise UsageError(f"INPUT {args.input}: {kind}, not a classes or proofs file")
    console.result(f"{args.input}: {cert.summary()} in {cert.seconds:.2f} s")
    return 1 if cert.failed else 0


EXPORT_FORMATS = ("qasm", "json", "quartz", "quartz-optimiser")


def setup_export(p: argparse.ArgumentParser) -> None:
    p.add_argument("input", metavar="INPUT",
                   help="a classes file (STEM.postcard), a prover file (its assumptions), "
                        "an assumptions file or a proofs file")
    p.add_argument("--format", required=True, choices=EXPORT_FORMATS,
                   help="qasm: one OpenQASM 2.0 file per circuit in the folder OUT; json: one JSON file; "
                        "quartz: Quartz JSON as dump_quartz writes it; quartz-optimiser: Quartz JSON that "
                        "the Quartz optimiser loads (classes only)")
    p.add_argument("--out", required=True, metavar="OUT", help="the file, or for qasm the folder, to write")


def export_circuits(kind: str, source: Any) -> list[tuple[str, Circ, str]]:
    """(file name, circuit, title) of every circuit of an input, for the qasm format."""
    out: list[tuple[str, Circ, str]] = []
    if kind == "classes":
        width = len(str(max(len(source) - 1, 0)))
        for i, ecc in enumerate(source):
            for j, circ in enumerate(ecc.entries()):
                out.append((f"class{i:0{width}}_entry{j}.qasm", circ, f"class {i}, entry {j}"))
    elif kind == "assumptions":
        width = len(str(max(len(source) - 1, 0)))
        for k, identity in enumerate(source):
            out.append((f"assumption{k:0{width}}.qasm", identity.inner, f"assumption {k}: {identity}"))
    else:
        for record in source:
            for k, (identity, pair) in enumerate(record["entries"] or []):
                how = "assumption" if pair is None else f"from entries {pair[0]} and {pair[1]}"
                out.append((f"proof{record['index']}_entry{k}.qasm", identity.inner,
                            f"identity {record['index']}, proof entry {k} ({how}): {identity}"))
    return out


def read_export_input(path: str) -> tuple[str, Any, int]:
    """(kind, contents, qubits) of an export input."""
    return read_export_input_as("INPUT", path)


def read_export_input_as(option: str, path: str) -> tuple[str, Any, int]:
    """(kind, contents, qubits) of a classes, prover, assumptions or proofs file."""
    check_input_file(option, path)
    if not looks_like_json(path):
        try:
            eccs = with_file_gates(lambda: ECCs.from_postcard(path))
            if validated_classes(eccs) is None:
                return "classes", eccs, eccs.nqubits
        except (ValueError, OSError, InternalFailure):
            pass
        prover = read_prover(option, path)
        assumed = prover.get_assumed()
        return "assumptions", assumed, max((a.nqubits() for a in assumed), default=0)
    doc = read_json_doc(option, path)
    try:
        if doc["format"] == "borvane-assumptions":
            return "assumptions", [identity_from_form(a["circuit"]) for a in doc["assumptions"]], int(doc["nqubits"])
        records = []
        for r in doc["proofs"]:
            entries = None
            if r["entries"] is not None:
                entries = [(identity_from_form(e["circuit"]), tuple(e["from"]) if e["from"] is not None else None)
                           for e in r["entries"]]
            records.append({"index": int(r["index"]), "identity": identity_from_form(r["circuit"]),
                            "entries": entries})
        return "proofs", records, int(doc["nqubits"])
    except (KeyError, TypeError, ValueError) as e:
        raise UsageError(f"{option} {path}: a malformed {doc['format'][8:]} file ({one_line(e)})") from None


def run_export_command(args: argparse.Namespace, console: Console, outputs: Outputs) -> int:
    fmt = args.format
    if fmt == "qasm":
        out_dir = args.out.rstrip(os.sep) or os.sep
        if os.path.exists(out_dir) and not os.path.isdir(out_dir):
            raise UsageError(f"--out {args.out}: exists and is not a folder (qasm writes one file per circuit)")
        check_output_folder("--out", out_dir)
    else:
        check_output_file("--out", args.out)
    kind, source, nqubits = read_export_input(args.input)
    if fmt.startswith("quartz") and kind != "classes":
        raise UsageError(f"--format {fmt}: needs a classes file, and {args.input} is {kind}")

    if fmt == "quartz":
        with console.library(), outputs.writing(args.out) as path:
            source.dump_quartz(path)
        console.result(f"wrote {' '.join(outputs.commit())}")
    elif fmt == "quartz-optimiser":
        with console.library(), outputs.writing(args.out) as path:
            skipped = source.dump_quartz_for_optimiser(path)
        console.result(f"wrote {' '.join(outputs.commit())}")
        written = sum(1 for ecc in source if len(ecc.entries()) > 1) - len(skipped)
        console.result(f"  {written} classes written, {len(skipped)} left out")
        for index, reason in skipped:
            console.result(f"  left out class {index}: {reason}")
    elif fmt == "json":
        if kind == "classes":
            doc = {"format": "borvane-classes", "version": JSON_VERSION, "nqubits": nqubits,
                   "classes": [[circ_form(c) | {"text": str(c)} for c in ecc.entries()] for ecc in source]}
        elif kind == "assumptions":
            doc = assumptions_doc(nqubits, source)
        else:
            doc = proofs_doc(nqubits, [proof_record(r["index"], r["identity"],
                                                    Proof(r["entries"]) if r["entries"] is not None else None)
                                       for r in source])
        outputs.write_json(args.out, doc)
        console.result(f"wrote {' '.join(outputs.commit())}")
    else:
        files = export_circuits(kind, source)
        try:
            texts = [(name, f"// {title}\n" + circ.to_qasm()) for name, circ, title in files]
        except ValueError as e:
            raise Failure(f"--format qasm: {e}") from None
        os.makedirs(out_dir, exist_ok=True)
        for name, text in texts:
            outputs.write_text(os.path.join(out_dir, name), text)
        outputs.commit()
        console.result(f"wrote {len(texts)} OpenQASM files to {out_dir}")
    return 0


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
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    parser.add_argument("--quiet", action="store_true", help="no progress output on standard error")
    setup_pipeline(parser)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    for name, command in COMMANDS.items():
        p = sub.add_parser(name, help=command.help, description=command.help, epilog=epilog, allow_abbrev=False,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        p.add_argument("--quiet", action="store_true", default=argparse.SUPPRESS,
                       help="no progress output on standard error")
        command.setup(p)
    return parser


PIPELINE_OPTIONS = ("gates", "qubits", "size", "seed", "out", "proofs", "keep-renamings")


def parse(argv: list[str] | None) -> argparse.Namespace:
    parser = build_parser()
    top = argparse.Namespace()
    args = parser.parse_args(argv, namespace=top)
    if args.command is not None:
        # Options given before the subcommand's name belong to the pipeline.
        pre = [a for a in (argv if argv is not None else sys.argv[1:])]
        name_at = pre.index(args.command)
        for option in PIPELINE_OPTIONS:
            if any(a == f"--{option}" or a.startswith(f"--{option}=") for a in pre[:name_at]):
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
    except (OSError, ValueError, MemoryError) as e:
        print(f"{PROG}: error: {one_line(e)}", file=sys.stderr)
        return 1
    except InternalFailure as e:
        print(f"{PROG}: internal failure: {one_line(e)} (please report it)", file=sys.stderr)
        return 1
