"""borvane: enumerate small quantum circuits, group them into equivalent-circuit
classes, and work with canonical identity circuits.

The classes are implemented natively in the extension module ``borvane.borvane``
and re-exported here.  ``python -m borvane`` (or the ``borvane`` command) runs
the whole pipeline from the shell; ``borvane --help`` lists its subcommands.
"""

import os as _os

__version__ = "0.1.0"

# The test suite builds the private module borvane._testing outside the
# installed package (users' wheels do not ship it) and names its folder here.
if _os.environ.get("BORVANE_TESTING_MODULE_DIR"):
    __path__.append(_os.environ["BORVANE_TESTING_MODULE_DIR"])

from ._failure import InternalFailure  # noqa: E402
from .borvane import (  # noqa: E402
    ECC,
    ECCs,
    Argument,
    Circ,
    Evaluator,
    Gate,
    IdentityCirc,
    IdentityProver,
    Instr,
    Instruction,
    Proof,
    RawECCs,
    SearchShard,
    StateVec,
)
from . import _pickling  # noqa: E402,F401  (registers pickling of the native classes)

__all__ = [
    "__version__",
    "ECC",
    "ECCs",
    "Argument",
    "Circ",
    "Evaluator",
    "Gate",
    "IdentityCirc",
    "IdentityProver",
    "Instr",
    "Instruction",
    "InternalFailure",
    "Proof",
    "RawECCs",
    "SearchShard",
    "StateVec",
]
