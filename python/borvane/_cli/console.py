"""Progress and messages on standard error: a bar on a terminal, plain lines with the time left otherwise."""

from __future__ import annotations

import contextlib
import io
import os
import re
import sys
import time
from collections.abc import Iterator

from .options import PROG

class Console:
    """Where the command writes: results to stdout, progress to stderr (nothing with --quiet)."""

    def __init__(self, quiet: bool) -> None:
        self.quiet = quiet

    def result(self, line: str = "") -> None:
        print(line, file=sys.stdout)

    def progress(self, line: str) -> None:
        if not self.quiet:
            print(f"{PROG}: {line}", file=sys.stderr, flush=True)

    @contextlib.contextmanager
    def counting(self, label: str, total: int) -> Iterator["Progress"]:
        """A count of `total` items with an estimated time left, shown once
        the work has run for about two seconds (see Progress)."""
        progress = Progress(self, label, total)
        try:
            yield progress
        finally:
            progress.close()

    @contextlib.contextmanager
    def library(self) -> Iterator[None]:
        """Runs library calls with their progress output on stderr (or nowhere when quiet).

        The search prints its progress lines to sys.stdout, which holds only
        results here.
        """
        sys.stdout.flush()
        if self.quiet:
            with open(os.devnull, "w") as null, contextlib.redirect_stdout(null), contextlib.redirect_stderr(null):
                yield
        else:
            with contextlib.redirect_stdout(sys.stderr):
                yield

    @contextlib.contextmanager
    def searching(self, label: str, total: int, exact: bool) -> Iterator[Progress | None]:
        """Runs the search (a library call) with its progress lines ("#N Exploring ...", with no
        total) turned into a count of `total` circuits to extend, estimated unless `exact`.  The
        caller ends the count with the search's own (Progress.finish)."""
        sys.stdout.flush()
        if self.quiet:
            with self.library():
                yield None
            return
        with self.counting(label, total) as count, contextlib.redirect_stdout(SearchLines(count)):
            count.approximate = not exact
            yield count


class SearchLines(io.TextIOBase):
    """Stands for standard output during a search: its "#N Exploring" lines advance a count,
    and any other line goes on to standard error."""

    def __init__(self, count: "Progress") -> None:
        self.count = count
        self.pending = ""

    def writable(self) -> bool:
        return True

    def write(self, text: str) -> int:
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            m = re.match(r"#(\d+) Exploring ", line)
            if m:
                self.count.step(int(m.group(1)) - self.count.done)
            else:
                print(line, file=sys.stderr)
        return len(text)


class Progress:
    """Counts the items of one step on stderr, with the time left estimated from
    the rate so far.  Nothing is shown for a step that ends within about two
    seconds; then, on a terminal, one line redrawn in place a few times a second,
    and elsewhere (a log, a batch job) a plain line every few seconds."""

    QUIET_SECONDS = 2.0
    TERMINAL_EVERY = 0.25
    LOG_EVERY = 5.0

    def __init__(self, console: Console, label: str, total: int) -> None:
        self.console = console
        self.label = label
        self.total = total
        self.done = 0
        self.start = time.perf_counter()
        self.last = self.start
        self.shown = False
        self.terminal = not console.quiet and sys.stderr.isatty()
        self.approximate = False  # the total is an estimate

    def step(self, n: int = 1) -> None:
        self.done += n
        now = time.perf_counter()
        if self.console.quiet or now - self.start < self.QUIET_SECONDS:
            return
        if now - self.last < (self.TERMINAL_EVERY if self.terminal else self.LOG_EVERY) and self.shown:
            return
        self.last = now
        self.show(now)

    def finish(self, done: int) -> None:
        """The step is over after `done` items, whatever the total said."""
        self.done = self.total = done
        self.approximate = False

    def text(self, now: float) -> str:
        elapsed = now - self.start
        line = f"{PROG}: {self.label}: {self.done}/{'~' if self.approximate else ''}{self.total}"
        if 0 < self.done < self.total:
            line += f", about {format_seconds(elapsed * (self.total - self.done) / self.done)} left"
        return line

    BAR_WIDTH = 24

    def bar(self, now: float) -> str:
        """The count on a terminal: a bar, then the text."""
        filled = self.BAR_WIDTH if self.total <= 0 else self.BAR_WIDTH * min(self.done, self.total) // self.total
        return "\r\x1b[K" + "\u2588" * filled + "\u2591" * (self.BAR_WIDTH - filled) + " " + self.text(now)

    def show(self, now: float) -> None:
        if self.terminal:
            print(self.bar(now), end="", file=sys.stderr, flush=True)
        else:
            print(self.text(now), file=sys.stderr, flush=True)
        self.shown = True

    def close(self) -> None:
        if self.shown and self.terminal:
            print(self.bar(time.perf_counter()), file=sys.stderr, flush=True)


def format_seconds(seconds: float) -> str:
    if seconds < 90:
        return f"{max(1, round(seconds))} s"
    if seconds < 90 * 60:
        return f"{round(seconds / 60)} min"
    return f"{seconds / 3600:.1f} h"
