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

from .console import Console
from .main import COMMANDS, main

__all__ = ["COMMANDS", "Console", "main"]
