"""The documentation runs: the guide's and the README's Python examples under
doctest, and the guide's shell commands, each in a fresh folder."""
import doctest
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DOCS = [ROOT / "docs" / "guide.md", ROOT / "README.md"]


@pytest.mark.parametrize("path", DOCS, ids=lambda p: p.name)
def test_examples_print_what_they_say(path, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the examples write files
    result = doctest.testfile(str(path), module_relative=False, optionflags=doctest.NORMALIZE_WHITESPACE,
                              verbose=False, report=True)
    assert result.attempted > 10
    assert result.failed == 0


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
