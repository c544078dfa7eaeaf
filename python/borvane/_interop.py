"""Circuits for other tools: OpenQASM 2.0 text and Qiskit circuits.

The native methods ``Circ.to_qasm``, ``Circ.from_qasm``, ``Circ.to_qiskit`` and
their ``IdentityCirc`` counterparts call the functions here.

Gate mapping.  Every gate is written with exactly its matrix (global phase 1):

- i h x y z s sdg t tdg cx cz cy swap: qelib1's id h x y z s sdg t tdg cx cz cy swap;
- the phase gates diag(1, e^{i theta}) (the rz family, t1/2, tdg1/2, user rz and
  p gates): ``u1(theta)``.  qelib1's ``rz`` is avoided because readers differ
  on its global phase;
- cs and csdg: gates defined in the file as ``cu1(pi/2)`` and ``cu1(-pi/2)``;
- user rx and ry gates: qelib1's ``rx`` and ``ry``.

A user gate named like one of these families whose matrix differs from the
family's by a global phase is written with a comment stating that phase.  Any
other user gate has no exact OpenQASM form and is refused.

The trailing permutation follows the instructions as swap gates after a
comment line ``// trailing permutation [p0, p1, ...] as swaps``: the content
of qubit j ends on qubit p_j.  ``from_qasm`` reads the comment and folds the
swaps after it back into the permutation.

Free angles.  A circuit whose gates have free angles (``rz(t0+t1)``,
``rx(-t2)``) holds for every value of its variables, so it has no program of
its own: it is written as the definition of a gate ``rule`` whose parameters
are the variables it uses, in order, and whose qubits are q0 .. q(n-1), and
nothing follows the definition::

    gate rule(t0,t1) q0,q1 {
      u1(t0+t1) q0;
      cx q0,q1;
    }

Their angles are written as their texts (integer combinations of the
variables, valid OpenQASM expressions), the phase family as ``u1``.  In Qiskit
the variables are ``Parameter``\ s named t0, t1, ... and the gates ``p``, ``rx``
and ``ry`` of their expressions.
"""

from __future__ import annotations

import cmath
import math
import re
from typing import Any

import numpy as np

from . import _params
from .borvane import Circ, Gate, IdentityCirc, Instr

_DAGGER = "\u2020"
_HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
_DEFINITIONS = {
    "cs": "gate cs a,b { cu1(pi/2) a,b; }",
    "csdg": "gate csdg a,b { cu1(-pi/2) a,b; }",
}
# Built-in gates written by their qelib1 name (or a name defined in the file).
_NAMED = {
    "i": "id", "h": "h", "x": "x", "y": "y", "z": "z", "s": "s", "sdg": "sdg", "t": "t", "tdg": "tdg",
    "cx": "cx", "cz": "cz", "cy": "cy", "swap": "swap", "cs": "cs", "csdg": "csdg",
}  # fmt: skip
# Built-in phase gates and the text of their angle.
_BUILTIN_PHASES = {
    "t1/2": "pi/8", "tdg1/2": "-pi/8",
    "rz(pi/3)": "pi/3", "rz(-pi/3)": "-pi/3", "rz(pi/5)": "pi/5", "rz(-pi/5)": "-pi/5",
    "rz(pi/16)": "pi/16", "rz(-pi/16)": "-pi/16",
}  # fmt: skip
_FAMILIES = {"rz": "u1", "p": "u1", "u1": "u1", "rx": "rx", "ry": "ry"}
_MARKER = re.compile(r"//\s*trailing permutation\s*\[([0-9,\s]*)\]")


def family_matrix(family: str, theta: float) -> np.ndarray:
    """The matrix of a parametrised gate: ``u1`` (alias ``rz``, ``p``), ``rx`` or ``ry``."""
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    if family == "rx":
        return np.array([[c, -1j * s], [-1j * s, c]], dtype=complex)
    if family == "ry":
        return np.array([[c, -s], [s, c]], dtype=complex)
    return np.array([[1, 0], [0, complex(math.cos(theta), math.sin(theta))]], dtype=complex)


def _phase_between(matrix: np.ndarray, reference: np.ndarray) -> complex | None:
    """The global phase g with matrix = g * reference, or None when there is none."""
    k = int(np.argmax(np.abs(reference.ravel())))
    g = matrix.ravel()[k] / reference.ravel()[k]
    if abs(abs(g) - 1) > 1e-9 or not np.allclose(matrix, g * reference, rtol=0, atol=1e-9):
        return None
    return complex(g)


class _GateForm:
    """How one gate is written: a qelib1 (or file-defined) name, an angle, and a global phase."""

    __slots__ = ("name", "angle_text", "angle", "phase")

    def __init__(self, name: str, angle_text: str | None = None, angle: float = 0.0, phase: float = 0.0) -> None:
        self.name = name
        self.angle_text = angle_text
        self.angle = angle
        self.phase = phase  # the gate is e^{i phase} times the written one


_BUILTINS: dict[Gate, str] | None = None


def _builtin_name(gate: Gate) -> str | None:
    global _BUILTINS
    if _BUILTINS is None:
        _BUILTINS = {g: str(g) for g in Gate.builtins()}
    return _BUILTINS.get(gate)


def _angle_text(text: str, value: float, negate: bool) -> str:
    if _params.is_plain_text(text):
        text = text.strip()
        if not negate:
            return text
        return text[1:] if text.startswith("-") else "-" + text
    return repr(-value if negate else value)


# Terms of the canonical text of an angle of free variables, as the gate table
# writes it: "t0+t1", "-t0", "-t1+2*t3".
_ANGLE_TERM = re.compile(r"([-+]?)(?:([0-9]+)\*)?t([0-7])")


def _angle_terms(gate: Gate) -> list[tuple[int, int]]:
    """(variable index, coefficient) per term of a free angle, in variable order."""
    text = gate.params[0]
    terms = [(int(m.group(3)), (-1 if m.group(1) == "-" else 1) * int(m.group(2) or 1))
             for m in _ANGLE_TERM.finditer(text)]
    assert "".join(m.group(0) for m in _ANGLE_TERM.finditer(text)) == text, text
    return terms


def _free_family(gate: Gate) -> str:
    """The family of a gate with free angles, by its qelib1 name: u1 (our rz and p), rx or ry."""
    return _FAMILIES[gate.name]


def _gate_form(gate: Gate) -> _GateForm:
    if gate.variables:
        return _GateForm(_free_family(gate), gate.params[0], math.nan)
    builtin = _builtin_name(gate)
    if builtin is not None:
        if builtin in _NAMED:
            return _GateForm(_NAMED[builtin])
        text = _BUILTIN_PHASES[builtin]
        return _GateForm("u1", text, _params.evaluate(text))
    name, params = gate.name, gate.params
    negate = name.endswith(_DAGGER)
    base = name[: -len(_DAGGER)] if negate else name
    family = _FAMILIES.get(base)
    if family is not None and len(params) == 1:
        try:
            value = gate.params_f[0]
        except ValueError:
            value = math.nan
        if math.isfinite(value):
            theta = -value if negate else value
            g = _phase_between(gate.matrix, family_matrix(family, theta))
            if g is not None:
                return _GateForm(family, _angle_text(params[0], value, negate), theta, cmath.phase(g))
    raise ValueError(f"gate {str(gate)!r} has no exact OpenQASM 2.0 form")


def _variables(circ: Circ) -> list[str]:
    """The free variables a circuit uses, in order."""
    return sorted({v for instr in circ.instrs for v in instr.gate.variables}, key=lambda v: int(v[1:]))


def _qasm_lines(circ: Circ) -> list[str]:
    n = circ.nqubits()
    variables = _variables(circ)
    # Qubits are the register's q[k], or the rule's arguments qk.
    qubit = "q{}" if variables else "q[{}]"
    forms: dict[Gate, _GateForm] = {}
    body = []
    for instr in circ.instrs:
        gate = instr.gate
        form = forms.get(gate)
        if form is None:
            form = forms[gate] = _gate_form(gate)
        args = ",".join(qubit.format(q) for q in instr.qargs)
        call = f"{form.name}({form.angle_text})" if form.angle_text is not None else form.name
        line = f"{call} {args};"
        if abs(form.phase) > 1e-12:
            line += f"  // {gate} is e^(i*{form.phase:.15g}) times this gate"
        body.append(line)
    perm = circ.perm
    if list(perm) != list(range(n)):
        body.append(f"// trailing permutation [{', '.join(map(str, perm))}] as swaps: qubit j ends on qubit p_j")
        tail = circ.instrs_with_swaps()[len(circ) :]
        body.extend(f"swap {qubit.format(s.qargs[0])},{qubit.format(s.qargs[1])};" for s in tail)
    used = {f.name for f in forms.values()}
    lines = [_DEFINITIONS[name] for name in ("cs", "csdg") if name in used]
    if variables:
        lines.append(f"gate rule({','.join(variables)}) {','.join(f'q{k}' for k in range(n))} {{")
        return lines + ["  " + line for line in body] + ["}"]
    lines.append(f"qreg q[{n}];")
    return lines + body


def circ_to_qasm(circ: Circ) -> str:
    return _HEADER + "".join(line + "\n" for line in _qasm_lines(circ))


def identity_to_qasm(identity: IdentityCirc) -> str:
    lines = _qasm_lines(identity.inner)
    return _HEADER + f"// identity: {identity}\n" + "".join(line + "\n" for line in lines)


# --- reading ----------------------------------------------------------------------

_STATEMENT = re.compile(
    r"(?P<name>[a-z][A-Za-z0-9_]*|CX)\s*(?:\((?P<params>[^()]*(?:\([^()]*\)[^()]*)*)\))?\s+(?P<args>[^;]*)$"
)
_ARG = re.compile(r"\s*(?P<reg>[a-z][A-Za-z0-9_]*)\s*\[\s*(?P<index>[0-9]+)\s*\]\s*")
_QREG = re.compile(r"qreg\s+(?P<reg>[a-z][A-Za-z0-9_]*)\s*\[\s*(?P<size>[0-9]+)\s*\]")
_BY_QASM_NAME = {qasm: ours for ours, qasm in _NAMED.items() if qasm not in ("cs", "csdg")}


class _QasmExpr:
    """OpenQASM 2.0 parameter expressions: numbers, pi, + - * / ^, unary minus, sin cos tan exp ln sqrt."""

    _TOKEN = re.compile(r"\s*(?:(?P<num>[0-9]+\.?[0-9]*(?:[eE][-+]?[0-9]+)?|\.[0-9]+(?:[eE][-+]?[0-9]+)?)"
                        r"|(?P<name>[a-z][A-Za-z0-9_]*)|(?P<op>[-+*/^()]))")
    _FUNCTIONS = {"sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "ln": math.log,
                  "sqrt": math.sqrt}  # fmt: skip

    # Parentheses, function calls and unary minus nest no deeper than this: a
    # deeper text is refused with a ValueError rather than running the
    # interpreter's stack out.
    MAX_NESTING = 100

    def __init__(self, text: str) -> None:
        self.tokens: list[tuple[str, str]] = []
        self.depth = 0
        pos = 0
        text = text.rstrip()
        while pos < len(text):
            m = self._TOKEN.match(text, pos)
            if not m:
                raise ValueError(f"unexpected {text[pos:]!r} in {text!r}")
            kind = m.lastgroup
            assert kind is not None
            self.tokens.append((kind, m.group(kind)))
            pos = m.end()
        self.pos = 0

    def value(self) -> float:
        try:
            v = self.sum()
        except (OverflowError, ZeroDivisionError) as e:
            raise ValueError(f"the value is out of range ({e})") from None
        except RecursionError:
            # The caller's own frames left less stack than the nesting limit needs.
            raise ValueError("the expression is nested too deeply") from None
        if self.pos != len(self.tokens):
            raise ValueError(f"unexpected {self.tokens[self.pos][1]!r}")
        return v

    def next_is(self, op: str) -> bool:
        if self.pos < len(self.tokens) and self.tokens[self.pos] == ("op", op):
            self.pos += 1
            return True
        return False

    def sum(self) -> float:
        v = self.product()
        while True:
            if self.next_is("+"):
                v += self.product()
            elif self.next_is("-"):
                v -= self.product()
            else:
                return v

    def product(self) -> float:
        v = self.unary()
        while True:
            if self.next_is("*"):
                v *= self.unary()
            elif self.next_is("/"):
                d = self.unary()
                if d == 0:
                    raise ValueError("division by zero")
                v /= d
            else:
                return v

    def unary(self) -> float:
        self.depth += 1
        if self.depth > self.MAX_NESTING:
            raise ValueError(f"the expression is nested too deeply (more than {self.MAX_NESTING} levels)")
        try:
            if self.next_is("-"):
                return -self.unary()
            return self.power()
        finally:
            self.depth -= 1

    def power(self) -> float:
        base = self.atom()
        if self.next_is("^"):
            return float(math.pow(base, self.unary()))
        return base

    def atom(self) -> float:
        if self.pos >= len(self.tokens):
            raise ValueError("the expression ends early")
        kind, text = self.tokens[self.pos]
        self.pos += 1
        if kind == "num":
            return float(text)
        if kind == "name":
            if text == "pi":
                return math.pi
            if text in self._FUNCTIONS and self.next_is("("):
                v = self.sum()
                if not self.next_is(")"):
                    raise ValueError("missing ')'")
                try:
                    return float(self._FUNCTIONS[text](v))
                except (OverflowError, ValueError):
                    raise ValueError(f"{text}({v!r}) is not a finite number") from None
            raise ValueError(f"unknown name {text!r}")
        if text == "(":
            v = self.sum()
            if not self.next_is(")"):
                raise ValueError("missing ')'")
            return v
        raise ValueError(f"unexpected {text!r}")


def _float_text(value: float) -> str:
    """A decimal text of the parameter grammar (which has no exponent notation) for `value`."""
    return np.format_float_positional(value, unique=True, trim="0")


def _text_means(text: str, theta: float) -> bool:
    """Whether the parameter grammar reads the whole of `text` as exactly `theta`."""
    try:
        return _params.evaluate(text) == theta
    except ValueError:
        return False


def _family_gate(family: str, expr: str) -> Gate:
    theta = _QasmExpr(expr).value()
    if not math.isfinite(theta):
        raise ValueError(f"angle {expr!r} is not a finite number")
    # The gate keeps the program's text only where the parameter grammar reads
    # it as the same number ("007" is 7 in OpenQASM, and no text of the grammar).
    text = expr.strip()
    if not (_params.is_plain_text(text) and _text_means(text, theta)):
        text = _float_text(theta)
    name = "rz" if family == "u1" else family
    gate = Gate(name, [text], family_matrix(family, theta))
    # The table answers with the gate it already has for this matrix (up to
    # a global phase), under whatever name it was made with; a gate of a
    # family whose angle text gives another matrix would pass a wrong angle
    # on to every reader of its name.
    negate = gate.name.endswith(_DAGGER)
    base = gate.name[: -len(_DAGGER)] if negate else gate.name
    if base in _FAMILIES and not gate.variables and len(gate.params) == 1:
        try:
            value = _params.evaluate(gate.params[0])
        except ValueError:
            value = math.nan
        if not math.isfinite(value) or _phase_between(
                family_matrix(_FAMILIES[base], -value if negate else value), family_matrix(family, theta)) is None:
            raise ValueError(f"angle {expr!r}: this process already has the gate {str(gate)!r} for that matrix, "
                             f"and its angle text gives another matrix")
    return gate


_RULE = re.compile(r"gate\s+rule\s*\((?P<params>[^()]*)\)\s*(?P<qubits>[^{]*)\{(?P<rest>.*)$")
_VARIABLE = re.compile(r"t[0-7]")


def _free_gate(name: str, expr: str, declared: list[str]) -> Gate | None:
    """The gate of a family name and an angle of free variables, or None for an angle without them."""
    family = {"u1": "rz", "p": "rz", "rz": "rz", "rx": "rx", "ry": "ry"}[name]
    gate = Gate.from_name(f"{family}({expr})")  # ValueError for a text that is no such angle
    if gate is None or not gate.variables:
        return None
    undeclared = [v for v in gate.variables if v not in declared]
    if undeclared:
        raise ValueError(f"{', '.join(undeclared)} is not a parameter of rule")
    return gate


def circ_from_qasm(text: str) -> Circ:
    instrs: list[Instr] = []
    nqubits: int | None = None
    reg = ""
    stated_perm: list[int] | None = None
    contents: list[int] = []  # contents[k]: the qubit whose content is on wire k, after the marker's swaps
    seen_version = False
    defined: set[str] = set()
    # The rule form: its parameters and qubit names, and where its body stands.
    declared: list[str] = []
    rule_qubits: dict[str, int] = {}
    rule = "none"  # "none", "body" (inside the definition) or "done" (after it)

    def fail(lineno: int, problem: str, line: str) -> ValueError:
        return ValueError(f"line {lineno}: {problem}: {line.strip()!r}")

    for lineno, raw_line in enumerate(text.splitlines(), 1):
        code, sep, comment = raw_line.partition("//")
        code = code.strip()
        if code.startswith("gate ") and _RULE.match(code):
            m = _RULE.match(code)
            assert m is not None
            variables = [v.strip() for v in m.group("params").split(",")] if m.group("params").strip() else []
            wires = [q.strip() for q in m.group("qubits").split(",")]
            if not seen_version or nqubits is not None or rule != "none":
                raise fail(lineno, "rule is defined once, after the header, in place of a qreg", raw_line)
            if not all(_VARIABLE.fullmatch(v) for v in variables) or len(set(variables)) != len(variables):
                raise fail(lineno, "the parameters of rule are distinct variables t0 .. t7", raw_line)
            if wires != [f"q{k}" for k in range(len(wires))] or len(wires) > 8:
                raise fail(lineno, "the qubits of rule are q0, q1, ... in order, at most 8", raw_line)
            declared, rule_qubits, rule = variables, {q: k for k, q in enumerate(wires)}, "body"
            nqubits = len(wires)
            code = m.group("rest").strip()
        if rule == "body" and "}" in code:
            code, _, after = code.partition("}")
            if after.strip():
                raise fail(lineno, "nothing may follow the definition of rule", raw_line)
            code, rule = code.strip(), "done"
        elif rule == "done" and code:
            raise fail(lineno, "nothing may follow the definition of rule", raw_line)
        if not code:
            marker = _MARKER.match(sep + comment) if sep else None
            if marker:
                if nqubits is None or stated_perm is not None:
                    raise fail(lineno, "a trailing permutation belongs after the qreg, once", raw_line)
                stated_perm = [int(p) if len(p) <= 2 else -1 for p in marker.group(1).replace(",", " ").split()]
                if sorted(stated_perm) != list(range(nqubits)):
                    raise fail(lineno, f"not a permutation of {nqubits} qubits", raw_line)
                contents = list(range(nqubits))
            continue
        if code.startswith("gate "):
            normal = re.sub(r"\s+", " ", code)
            names = [name for name, definition in _DEFINITIONS.items() if normal == definition]
            if not seen_version or not names:
                raise fail(lineno, "only the definitions of cs and csdg that to_qasm writes are read", raw_line)
            defined.add(names[0])
            continue
        *statements, rest = code.split(";")
        if rest.strip():
            raise fail(lineno, "a statement must end with ';' on its own line", raw_line)
        for statement in statements:
            stmt = statement.strip()
            if not seen_version:
                if re.fullmatch(r"OPENQASM\s+2\.0", stmt):
                    seen_version = True
                    continue
                raise fail(lineno, "the program must start with 'OPENQASM 2.0;'", raw_line)
            include = re.fullmatch(r'include\s+"qelib1\.inc"', stmt)
            qreg = _QREG.fullmatch(stmt)
            if rule_qubits and (include or qreg):
                raise fail(lineno, "only gate statements belong in the definition of rule", raw_line)
            if include:
                continue
            if qreg:
                if nqubits is not None:
                    raise fail(lineno, "only one qreg is read", raw_line)
                size = qreg.group("size")
                if len(size.lstrip("0")) > 1 or int(size) > 8:
                    raise fail(lineno, "circuits have at most 8 qubits", raw_line)
                nqubits, reg = int(size), qreg.group("reg")
                continue
            word = stmt.split(None, 1)[0] if stmt else ""
            if word in ("creg", "measure", "barrier", "reset", "if", "opaque", "U"):
                raise fail(lineno, f"{word!r} is outside the subset to_qasm writes", raw_line)
            m = _STATEMENT.fullmatch(stmt)
            if not m:
                raise fail(lineno, "not a gate statement of the subset to_qasm writes", raw_line)
            if nqubits is None:
                raise fail(lineno, "a gate before the qreg", raw_line)
            name, params = m.group("name"), m.group("params")
            qubits = []
            for a in m.group("args").split(","):
                if rule_qubits:
                    if a.strip() not in rule_qubits:
                        raise fail(lineno, f"expected arguments among {', '.join(rule_qubits)}", raw_line)
                    qubits.append(rule_qubits[a.strip()])
                    continue
                am = _ARG.fullmatch(a)
                if not am or am.group("reg") != reg:
                    raise fail(lineno, f"expected arguments {reg}[k]", raw_line)
                index = am.group("index")
                q = int(index) if len(index.lstrip("0")) <= 1 else nqubits  # no int() of a huge text
                if q >= nqubits:
                    raise fail(lineno, f"qubit {index.lstrip('0') or '0'} is outside {reg}[{nqubits}]", raw_line)
                qubits.append(q)
            try:
                if name in ("u1", "rz", "p", "rx", "ry"):
                    if params is None:
                        raise ValueError(f"{name} needs an angle")
                    free = _free_gate(name, params, declared) if rule_qubits else None
                    gate = free if free is not None else _family_gate(_FAMILIES[name], params)
                elif name in _BY_QASM_NAME or name == "CX" or name in defined:
                    if params is not None:
                        raise ValueError(f"{name} takes no angle")
                    found = Gate.from_name(_BY_QASM_NAME.get(name, "cx" if name == "CX" else name))
                    assert found is not None
                    gate = found
                elif name in ("cs", "csdg"):
                    raise ValueError(f"{name} is used before its definition")
                else:
                    raise ValueError(f"gate {name!r} is outside the subset to_qasm writes")
                if len(qubits) != gate.nqargs or len(set(qubits)) != len(qubits):
                    raise ValueError(f"{name} needs {gate.nqargs} distinct qubits")
            except ValueError as e:
                raise fail(lineno, str(e), raw_line) from None
            if stated_perm is not None:
                if name != "swap":
                    raise fail(lineno, "only swaps may follow the trailing permutation", raw_line)
                a, b = qubits
                contents[a], contents[b] = contents[b], contents[a]
                continue
            try:
                instrs.append(gate(*qubits))  # type: ignore[arg-type]
            except ValueError as e:
                raise fail(lineno, str(e), raw_line) from None
    # Problems of the whole program are found at its end, its last line.
    end = f"line {max(len(text.splitlines()), 1)}"
    if not seen_version:
        raise ValueError("line 1: the program must start with 'OPENQASM 2.0;'")
    if rule == "body":
        raise ValueError(f"{end}: the definition of rule does not end with '}}'")
    if nqubits is None:
        raise ValueError(f"{end}: no qreg: the program declares no qubits")
    perm = list(range(nqubits))
    if stated_perm is not None:
        realised = [0] * nqubits
        for wire, content in enumerate(contents):
            realised[content] = wire
        if realised != stated_perm:
            raise ValueError(f"{end}: the swaps after the trailing permutation {stated_perm} realise {realised}")
        perm = stated_perm
    return Circ(instrs, perm)


# --- Qiskit -------------------------------------------------------------------------

_QISKIT_NAMED = {
    "i": "id", "h": "h", "x": "x", "y": "y", "z": "z", "s": "s", "sdg": "sdg", "t": "t", "tdg": "tdg",
    "cx": "cx", "cz": "cz", "cy": "cy", "swap": "swap", "cs": "cs", "csdg": "csdg",
}  # fmt: skip


def _import_qiskit() -> Any:
    try:
        import qiskit  # type: ignore[import-untyped,import-not-found,unused-ignore]
    except ImportError as e:
        raise ImportError(
            "to_qiskit() needs Qiskit, an optional dependency: pip install 'borvane[qiskit]'"
        ) from e
    return qiskit


def circ_to_qiskit(circ: Circ) -> Any:  # a qiskit.QuantumCircuit
    qiskit = _import_qiskit()
    from qiskit.circuit.library import UnitaryGate  # type: ignore[import-untyped,import-not-found,unused-ignore]

    n = circ.nqubits()
    qc = qiskit.QuantumCircuit(n)
    parameters = {v: qiskit.circuit.Parameter(v) for v in _variables(circ)}
    for instr in circ.instrs_with_swaps():
        gate, qubits = instr.gate, list(instr.qargs)
        if gate.variables:
            angle = sum(c * parameters[f"t{k}"] for k, c in _angle_terms(gate))
            family = _free_family(gate)
            getattr(qc, "p" if family == "u1" else family)(angle, *qubits)
            continue
        builtin = _builtin_name(gate)
        if builtin in _QISKIT_NAMED:
            getattr(qc, _QISKIT_NAMED[builtin])(*qubits)
            continue
        try:
            form = _gate_form(gate)
        except ValueError:
            # Any other matrix, exactly.  Qiskit reads a matrix with its first
            # qubit as the least significant bit, this system with its first
            # qubit as the most significant one.
            qc.append(UnitaryGate(gate.matrix, label=str(gate)), qubits[::-1])
            continue
        if form.name == "u1":
            qc.p(form.angle, *qubits)
        else:
            getattr(qc, form.name)(form.angle, *qubits)
        qc.global_phase += form.phase
    return qc


def identity_to_qiskit(identity: IdentityCirc) -> Any:  # a qiskit.QuantumCircuit
    return circ_to_qiskit(identity.inner)
