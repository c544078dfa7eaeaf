"""Writing the command line's files as one set, by the rules every dump of the library follows
(src/io/atomic_file.h):

- a file goes to a staging file beside the file its target names (links followed, so the
  link stays), with a name short enough for any file system's limit whatever the target's;
- a target that exists and is not a regular file (a device, a named pipe) is written in
  place, and a failed write there (/dev/full) is an error; a pipe without a reader, or a
  device that cannot take bytes yet, is waited for in short sleeps that release the
  interpreter lock and end with Ctrl-C;
- a replaced file keeps its permission bits (and, where allowed, its owner), and its bytes
  are on the disk before it is renamed into place.

A set is placed while the process holds an exclusive lock (flock) on each target folder, so
two runs placing sets into one folder never interleave; the regular files are renamed
together, with Ctrl-C noted meanwhile and raised only once all are in place.  So runs racing
to one stem leave the files of one run, and a run interrupted before the renames leaves
every regular target as it was.

The library's writer cannot serve here directly: the extension module has no functions, only
its classes, and the command line writes texts of its own."""

from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import secrets
import select
import signal
import stat
import threading
import time
from collections.abc import Iterator

# How long one wait for a pipe's reader lasts before Python looks at its signals again.
WAIT = 0.01


def resolve_links(path: str) -> str:
    """The path that open() would create or write: links followed, dangling ones too."""
    for _ in range(40):
        try:
            if not stat.S_ISLNK(os.lstat(path).st_mode):
                return path
        except FileNotFoundError:
            return path
        link = os.readlink(path)
        path = link if os.path.isabs(link) else os.path.join(os.path.dirname(path), link)
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)


class Target:
    """What a target path names once its links are followed."""

    def __init__(self, path: str) -> None:
        if "\0" in path:
            raise OSError(errno.EINVAL, "path contains a NUL byte")
        self.path = resolve_links(path)
        name = os.path.basename(self.path)
        if name in ("", ".", ".."):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        try:
            self.st: os.stat_result | None = os.stat(self.path)
        except FileNotFoundError:
            self.st = None
        if self.st is not None and stat.S_ISDIR(self.st.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        # Replacing a file is allowed exactly where truncating it would be.
        if self.st is not None and not self.in_place and not os.access(self.path, os.W_OK):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)

    @property
    def in_place(self) -> bool:
        return self.st is not None and not stat.S_ISREG(self.st.st_mode)


def staging_file(target: str) -> str:
    """A fresh, empty staging file beside the file `target` names; its path."""
    t = Target(target)
    folder, name = os.path.split(t.path)
    # Hidden, marked as temporary, and within the 255-byte name limit.
    stem = os.fsdecode(os.fsencode("." + name)[:201])
    for attempt in range(101):
        path = os.path.join(folder, f"{stem}.{secrets.token_hex(8)}.tmp")
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666))
            return path
        except FileExistsError:
            if attempt == 100:
                raise
    raise AssertionError("unreachable")


def take_looks(fd: int, st: os.stat_result | None) -> None:
    """Best effort: the replacement looks like the file it replaces."""
    if st is None:
        return
    with contextlib.suppress(OSError):
        os.fchown(fd, st.st_uid, st.st_gid)
    with contextlib.suppress(OSError):
        os.fchmod(fd, stat.S_IMODE(st.st_mode))


def open_in_place(t: Target) -> int:
    """Opens a device or a pipe for writing without blocking; a pipe waits for its reader."""
    while True:
        try:
            return os.open(t.path, os.O_WRONLY | os.O_TRUNC | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as e:
            assert t.st is not None
            if e.errno != errno.ENXIO or not stat.S_ISFIFO(t.st.st_mode):
                raise
        time.sleep(WAIT)  # no reader yet


def write_in_place(staged: str, t: Target) -> None:
    fd = open_in_place(t)
    try:
        with open(staged, "rb") as f:
            while chunk := f.read(1 << 16):
                view = memoryview(chunk)
                while view:
                    try:
                        view = view[os.write(fd, view):]
                    except BlockingIOError:
                        select.select([], [fd], [], 0.05)  # a full pipe: wait for the reader
    finally:
        os.close(fd)


@contextlib.contextmanager
def folder_locks(targets: list[Target]) -> Iterator[None]:
    """An exclusive lock on each folder, taken in a fixed order (device, inode) so that two
    runs locking overlapping folders cannot deadlock; released on exit."""
    fds: list[int] = []
    try:
        folders: dict[tuple[int, int], int] = {}
        for t in targets:
            fd = os.open(os.path.dirname(t.path) or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            fds.append(fd)
            st = os.fstat(fd)
            folders.setdefault((st.st_dev, st.st_ino), fd)
        for key in sorted(folders):
            fcntl.flock(folders[key], fcntl.LOCK_EX)  # waits with the lock released; Ctrl-C ends it
        yield
    finally:
        for fd in fds:
            os.close(fd)


@contextlib.contextmanager
def ctrl_c_held() -> Iterator[list[bool]]:
    """Ctrl-C is noted instead of raised while in the block; the caller raises it after."""
    noted = [False]
    if threading.current_thread() is not threading.main_thread():
        yield noted  # signals reach the main thread only
        return

    def note(signum: int, frame: object) -> None:
        noted[0] = True

    previous = signal.signal(signal.SIGINT, note)
    try:
        yield noted
    finally:
        signal.signal(signal.SIGINT, previous)


def place_files(files: list[tuple[str, str]]) -> bool:
    """Puts each complete staging file at its target, as one set (see the module's text), and
    says whether Ctrl-C came while the renames ran: the caller raises it, knowing the set is
    in place.  Staging files are removed in every case."""
    try:
        targets = [Target(target) for _, target in files]
        for (staged, _), t in zip(files, targets):
            if t.in_place:
                continue
            fd = os.open(staged, os.O_RDONLY | os.O_CLOEXEC)
            try:
                take_looks(fd, t.st)
                os.fsync(fd)
            finally:
                os.close(fd)
        with folder_locks(targets):
            for (staged, _), t in zip(files, targets):
                if t.in_place:
                    write_in_place(staged, t)
            with ctrl_c_held() as noted:
                if noted[0]:
                    raise KeyboardInterrupt  # the last chance with nothing renamed
                for (staged, _), t in zip(files, targets):
                    if not t.in_place:
                        os.replace(staged, t.path)
        return noted[0]
    finally:
        for staged, _ in files:
            with contextlib.suppress(OSError):
                os.remove(staged)
