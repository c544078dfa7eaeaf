"""Gate parameter texts: a strict reader of the parameter grammar.

The gate table evaluates parameter texts with its own parser (``Gate.params_f``),
which ignores trailing text ("2pi" is 2).  Text typed by a person is read here
first, strictly: the whole text must be one expression.  The values agree with
``Gate.params_f`` for every text accepted here.

Grammar (a PEG, tried in this order): ``exp = term (("+"|"-") term)*``,
``term = factor (("*"|"/") factor)*``, ``factor = power ("^" power)*`` (to the
left: 2^3^2 is 64), ``power = real | integer | "(" exp ")" | fn "(" exp ")" |
"-" power | name`` with ``fn`` one of sin cos tan exp ln sqrt, and ``pi`` the only
name.  Unary minus binds tighter than "^": -2^2 is 4.
"""

from __future__ import annotations

import math
import re

__all__ = ["ParamError", "evaluate", "is_plain_text"]

_FUNCTIONS = {
    "sin": math.sin,
    "cos": math.cos,
    "tan": math.tan,
    "exp": math.exp,
    "ln": math.log,
    "sqrt": math.sqrt,
}
_REAL = re.compile(r"[0-9]+\.[0-9]*")
_INTEGER = re.compile(r"0|[1-9][0-9]*")
_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*")
_SPACE = " \t\n\r"
# Nesting (parentheses, function calls, unary minus) deeper than this is a
# ParamError, as it is for the gate table's own parser, rather than a
# RecursionError.
_MAX_NESTING = 256

# Texts that mean the same value in the parameter grammar and in OpenQASM 2.0
# expressions: numbers and pi joined by * and /, with an optional leading
# minus (IEEE products and quotients are symmetric in sign, so where the minus
# binds does not matter).
_PLAIN = re.compile(r"-?(pi|[0-9]+(\.[0-9]*)?)(\s*[*/]\s*(pi|[0-9]+(\.[0-9]*)?))*")


class ParamError(ValueError):
    """A parameter text that is not one expression of the grammar, or whose value is not a finite number."""


def is_plain_text(text: str) -> bool:
    """Whether `text` reads as the same number in the grammar and in OpenQASM 2.0."""
    return _PLAIN.fullmatch(text.strip()) is not None


def evaluate(text: str) -> float:
    """The value of `text`; ParamError when the whole text is not one expression or the value is not finite."""
    parser = _Parser(text)
    try:
        value = parser.expression()
    except RecursionError:
        # The interpreter's stack ran out before the nesting limit.
        raise ParamError("expression nested too deeply") from None
    parser.skip_space()
    if parser.pos != len(text):
        raise ParamError(f"unexpected {text[parser.pos:]!r} at position {parser.pos + 1}")
    if not math.isfinite(value):
        raise ParamError(f"{text!r} is not a finite number")
    return value


class _Parser:
    def __init__(self, text: str) -> None:
        self.text = text
        self.pos = 0
        self.depth = 0

    def skip_space(self) -> None:
        while self.pos < len(self.text) and self.text[self.pos] in _SPACE:
            self.pos += 1

    def peek(self) -> str:
        self.skip_space()
        return self.text[self.pos] if self.pos < len(self.text) else ""

    def fail(self, what: str) -> ParamError:
        found = self.text[self.pos:] or "the end"
        return ParamError(f"expected {what} at position {self.pos + 1}, found {found!r}")

    def expression(self) -> float:
        value = self.term()
        while self.peek() in ("+", "-"):
            op = self.text[self.pos]
            self.pos += 1
            rhs = self.term()
            value = value + rhs if op == "+" else value - rhs
        return value

    def term(self) -> float:
        value = self.factor()
        while self.peek() in ("*", "/"):
            op = self.text[self.pos]
            self.pos += 1
            rhs = self.factor()
            if op == "*":
                value = value * rhs
            elif rhs == 0:
                raise ParamError("division by zero")
            else:
                value = value / rhs
        return value

    def factor(self) -> float:
        value = self.power()
        while self.peek() == "^":
            self.pos += 1
            exponent = self.power()
            try:
                value = math.pow(value, exponent)
            except (OverflowError, ValueError):
                value = math.nan
        return value

    def power(self) -> float:
        self.depth += 1
        if self.depth > _MAX_NESTING:
            raise ParamError(f"expression nested too deeply (more than {_MAX_NESTING} levels) at position {self.pos + 1}")
        try:
            return self._power()
        finally:
            self.depth -= 1

    def _power(self) -> float:
        self.skip_space()
        text, pos = self.text, self.pos
        for pattern in (_REAL, _INTEGER):
            m = pattern.match(text, pos)
            if m:
                self.pos = m.end()
                return float(m.group())
        if text.startswith("(", pos):
            self.pos += 1
            value = self.expression()
            self.close()
            return value
        for name, fn in _FUNCTIONS.items():
            if text.startswith(name, pos):
                after = pos + len(name)
                while after < len(text) and text[after] in _SPACE:
                    after += 1
                if text.startswith("(", after):
                    self.pos = after + 1
                    arg = self.expression()
                    self.close()
                    try:
                        return fn(arg)
                    except (OverflowError, ValueError):
                        return math.nan
                break
        if text.startswith("-", pos):
            self.pos += 1
            return -self.power()
        m = _NAME.match(text, pos)
        if m:
            if m.group() != "pi":
                raise ParamError(f"unknown name {m.group()!r} (only pi is defined)")
            self.pos = m.end()
            return math.pi
        raise self.fail("a number, pi, a function, '-' or '('")

    def close(self) -> None:
        if self.peek() != ")":
            raise self.fail("')'")
        self.pos += 1
