"""``python -m borvane``: the ``borvane`` command (see ``borvane --help``)."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
