"""The JSON forms of identities, assumptions and proofs that the command line writes and reads."""

from __future__ import annotations

from typing import Any

from .._failure import InternalFailure
from ..borvane import (
    Circ,
    ECCs,
    IdentityCirc,
    Proof,
)
from .options import JSON_VERSION, one_line

def circuit_form(identity: IdentityCirc) -> dict[str, Any]:
    return circ_form(identity.inner)


def circ_form(circ: Circ) -> dict[str, Any]:
    """The JSON form of a circuit: each instruction as [gate, [qubits]], and
    the permutation as the list of its qubits."""
    return {"instrs": [[str(i.gate), list(i.qargs)] for i in circ.instrs], "perm": list(circ.perm)}


def packed_perm(perm: tuple[int, ...]) -> int:
    word = len(perm) << 24
    for i, p in enumerate(perm):
        word |= p << (3 * i)
    return word


def packed_form(form: Any) -> Any:
    """The dictionary form IdentityCirc.from_python reads (IdentityCirc.pythonize's), from either
    JSON form: lists of qubits (as written now), or that packed form, which earlier files hold
    ("perm": {"raw": N}, qubit 255 for an empty slot)."""
    if not isinstance(form, dict):
        return form
    instrs, perm = form.get("instrs"), form.get("perm")
    if isinstance(instrs, list):
        instrs = [[i[0], (list(i[1]) + [255, 255])[:2]]
                  if isinstance(i, list) and len(i) == 2 and isinstance(i[1], list) and len(i[1]) <= 2 else i
                  for i in instrs]
    if isinstance(perm, list):
        if len(perm) > 8 or sorted(perm) != list(range(len(perm))):
            raise ValueError(f"a permutation must hold 0 .. n-1 once each, got {perm!r}")
        perm = {"raw": packed_perm(tuple(perm))}
    return {**form, "instrs": instrs, "perm": perm}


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
        return IdentityCirc.from_python(packed_form(form))
    except (Exception, InternalFailure) as e:  # the converter's errors, or a gate no process can make
        raise ValueError(f"a malformed circuit ({one_line(e)})") from None


def identities_of(eccs: ECCs) -> list[IdentityCirc]:
    """The collection's identities, de-duplicated and sorted: the numbering prove prints and proof takes."""
    return sorted({identity for identity, _, _ in eccs.to_identity_circuits()})


def proof_text(index: int, identity: IdentityCirc, proof: Proof | None) -> str:
    head = f"identity {index}: {identity}\n"
    return head + (str(proof) if proof is not None else "  no proof within the limits\n")
