"""The documentation runs: the guide's and the README's Python examples under
doctest, and the guide's shell commands, each in a fresh folder."""
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DOCS = [ROOT / "docs" / "guide.md", ROOT / "README.md"]


@pytest.mark.parametrize("path", DOCS, ids=lambda p: p.name)
def test_examples_print_what_they_say(path, tmp_path):
    # A fresh interpreter, as a reader would run them: user gates made by
    # other tests would otherwise answer for the examples' gates (a matrix
    # already in the gate table returns the gate that has it).
    code = (
        "import doctest, sys\n"
        f"r = doctest.testfile({str(path)!r}, module_relative=False, optionflags=doctest.NORMALIZE_WHITESPACE)\n"
        "print(r.attempted, r.failed)\n"
    )
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    attempted, failed = map(int, proc.stdout.split()[-2:])
    assert attempted > 10
    assert failed == 0, proc.stdout


def test_guide_shell_commands(tmp_path):
    text = (ROOT / "docs" / "guide.md").read_text()
    commands = [line for block in re.findall(r"```sh\n(.*?)```", text, re.S) for line in block.splitlines()]
    assert len(commands) >= 5
    for line in commands:
        args = shlex.split(line)
        assert args[0] == "borvane"
        proc = subprocess.run([sys.executable, "-m", "borvane", *args[1:]], cwd=tmp_path, capture_output=True,
                              text=True, timeout=300)
        assert proc.returncode == 0, (line, proc.stderr)
