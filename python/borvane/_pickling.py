"""Pickling (and copy.copy / copy.deepcopy) for the native classes.

The native classes have no pickle support of their own; their reducers are
registered with copyreg here.  Gates travel as (name, params, matrix) and are
created again on loading (a matrix already in the gate table gives that gate
back), so circuits, identities, collections and proofs that use user gates
load into a fresh process.  Gates with free angles have no matrix; they travel
as their display text ("rz(t0+t1)"), which defines them.  Everything else travels in its dictionary or
binary form.
"""

from __future__ import annotations

import copyreg
from typing import Any

import numpy as np

from .borvane import ECCs, Circ, Gate, IdentityCirc, Instr, Proof

__all__: list[str] = []


def _gate(name: str, params: list[str], matrix: np.ndarray) -> Gate:
    return Gate(name, params, matrix)


def _gate_from_text(text: str) -> Gate:
    gate = Gate.from_name(text)
    assert gate is not None
    return gate


def _instr(gate: Gate, qargs: bytes) -> Instr:
    made = gate(*qargs)
    assert isinstance(made, Instr)
    return made


def _circ(instrs: list[Instr], perm: tuple[int, ...]) -> Circ:
    return Circ(instrs, perm)


def _packed(perm: tuple[int, ...]) -> int:
    """The packed 32-bit word of a permutation: entry i in bits 3i..3i+2, the length in bits 24..27."""
    word = len(perm) << 24
    for i, p in enumerate(perm):
        word |= p << (3 * i)
    return word


def _identity(circ: Circ) -> IdentityCirc:
    # Kept exactly as it was, without the randomized identity check.
    form = {
        "instrs": [(str(i.gate), (list(i.qargs) + [255, 255])[:2]) for i in circ.instrs],
        "perm": {"raw": _packed(circ.perm)},
    }
    return IdentityCirc.from_python(form)


def _eccs(gates: list[Gate], data: bytes) -> ECCs:
    # The gates were created again while `gates` was loaded, so the dump's
    # gate names all resolve.
    return ECCs.from_bytes(data)


def _proof(raw: list[tuple[IdentityCirc, tuple[int, int] | None]]) -> Proof:
    return Proof(raw)


def _reduce_gate(g: Gate) -> tuple[Any, ...]:
    if g.variables:
        return _gate_from_text, (str(g),)
    return _gate, (g.name, g.params, g.matrix)


def _reduce_instr(i: Instr) -> tuple[Any, ...]:
    return _instr, (i.gate, i.qargs)


def _reduce_circ(c: Circ) -> tuple[Any, ...]:
    return _circ, (c.instrs, c.perm)


def _reduce_identity(i: IdentityCirc) -> tuple[Any, ...]:
    return _identity, (i.inner,)


def _reduce_eccs(e: ECCs) -> tuple[Any, ...]:
    gates = sorted({i.gate for ecc in e for circuit in ecc.circuits() for i in circuit}, key=str)
    return _eccs, (gates, e.to_bytes())


def _reduce_proof(p: Proof) -> tuple[Any, ...]:
    return _proof, (p.raw,)


copyreg.pickle(Gate, _reduce_gate)
copyreg.pickle(Instr, _reduce_instr)
copyreg.pickle(Circ, _reduce_circ)
copyreg.pickle(IdentityCirc, _reduce_identity)
copyreg.pickle(ECCs, _reduce_eccs)
copyreg.pickle(Proof, _reduce_proof)
