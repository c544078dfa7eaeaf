"""The steps of a job (generate, prove, proofs, verify), shared by the pipeline and the subcommands."""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Any

from ..borvane import (
    ECCs,
    Evaluator,
    Gate,
    IdentityCirc,
    IdentityProver,
    Proof,
    RawECCs,
)
from .console import Console
from .forms import identities_of, proof_record, proof_text
from .options import ADDITIONAL_SIZE, COUNT_LIMIT, Failure
from .sizing import check_size

@dataclass
class GenerateResult:
    eccs: ECCs
    added: list[Gate]
    counters: list[int]
    seconds: float
    renamed_away: int = 0  # classes dropped as renamings of kept ones


def run_generate(console: Console, gates: list[Gate], qubits: int, size: int, seed: int,
                 keep_renamings: bool = False, force: bool = False, cluster: str | None = None) -> GenerateResult:
    """The classes of a gate set, after the size guard (see sizing): a job that would not fit in
    memory is refused unless `force`.  With `cluster` (a Dask scheduler's address, or local:N),
    the search runs on the cluster's workers, with the same result."""
    estimate = check_size(gates, qubits, size, seed, force)
    console.progress(f"generating the classes of {', '.join(map(str, gates))} on {qubits} qubits up to size {size}"
                     f" ({estimate.text()})")
    added = []
    for g in gates:
        a = g.adjoint()
        if a not in gates and a not in added:
            added.append(a)
    start = time.perf_counter()
    if cluster is not None:
        eccs, counters = _generate_on_cluster(console, cluster, gates, qubits, size, seed, estimate)
    else:
        with console.searching("circuits extended", estimate.extended, estimate.exact) as count:
            raw, counters = RawECCs.generate(Evaluator(qubits, seed), gates, size)
            if count is not None:
                count.finish(counters[0])
        with console.library():
            eccs = raw.simplify()
            # Nothing needs the map past here: free it before the classes are
            # checked, proved and written.
            del raw
    with console.library():
        all_classes = len(eccs)
        if not keep_renamings:
            eccs = eccs.without_renamings()
    return GenerateResult(eccs, added, list(counters), time.perf_counter() - start, all_classes - len(eccs))


def _generate_on_cluster(console: Console, address: str, gates: list[Gate], qubits: int, size: int, seed: int,
                         estimate: Any) -> tuple[ECCs, list[int]]:
    from ..cluster import ClusterError, connect, generate

    try:
        with connect(address) as client:
            console.progress(f"searching on {len(client.nthreads())} workers of the cluster at {address}")
            with console.searching("circuits extended", estimate.extended, estimate.exact) as count:
                result = generate(gates, qubits, size, seed, client=client)
                if count is not None:
                    count.finish(result.counters[0])
    except ClusterError as e:
        raise Failure(str(e)) from e
    return result.eccs, result.counters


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
VERIFY_BATCH = 512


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
            # A few hundred at a time, on every core, so that the count moves.
            for first in range(0, len(proofs), VERIFY_BATCH):
                part = proofs[first:first + VERIFY_BATCH]
                for k, problems in enumerate(Proof.verify_all(part, assumptions), first):
                    if problems:
                        out.wrong_proofs.append((k, problems))
                count.step(len(part))
        out.proofs = len(proofs)
    out.seconds = time.perf_counter() - start
    return out


def check_classes(console: Console, eccs: ECCs) -> tuple[list[Any], float]:
    console.progress("checking every class on a fresh random state")
    start = time.perf_counter()
    with console.library():
        failing = eccs.check()
    return failing, time.perf_counter() - start
