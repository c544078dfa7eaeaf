// Output files that a failed write cannot destroy.  The bytes go to a fresh
// temporary file in the target's folder, which is flushed to the disk and
// renamed over the target only once it is complete; on any failure (a full
// disk, a file-size limit, an interrupt) the temporary file is removed and
// the target keeps every byte it had.  Every file the library writes goes
// through it; the command line, which writes sets of files, follows the same
// rules in python/borvane/_cli/writer.py (the module may not grow functions).
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a pipe) cannot be replaced and is written in place; writing to
// /dev/full fails like any other failed write.  A symbolic link is followed,
// so the file it names is replaced and the link stays.  A replaced file
// keeps its permission bits (and, where allowed, its owner).  The temporary
// name stays within any file system's name limit, even beside a target
// whose own name is at that limit.
//
// Waiting and interrupts.  A pipe without a reader, or a device that would
// block, is opened and written without blocking: while it cannot take
// bytes, the writer waits in short slices through Console::idle, which the
// binding runs with the interpreter lock released and follows with a poll,
// so Ctrl-C ends the wait and other threads (a reader among them) run.  The
// last poll of a replacing write comes after the bytes are on the disk and
// right before the rename: a call that throws Cancelled has left the target
// untouched, and a call that renamed does not throw.  A signal that arrives
// after that last poll stays pending for the caller, as one that arrives
// just after the call returns.  Bytes written in place are gone once
// written; an interrupt only stops the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/console.h"

namespace borvane {

class AtomicFile {
public:
    // Creates the temporary file (or opens a non-regular target).  Throws
    // IoError "Failed to create file: <reason>" when the target cannot be
    // written (a folder that does not exist or refuses writing, a target
    // that is a folder or read-only).  Write failures later throw ValueError
    // `write_error_prefix` + reason.
    AtomicFile(const std::string& path, std::string write_error_prefix, Console& console = null_console());
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all `n` bytes or throws.
    void write(const uint8_t* data, size_t n);
    // Flushes the file to the disk, closes it, polls a last time and
    // renames it over the target.
    void commit();

private:
    [[noreturn]] void fail_write(int err) const;

    std::string target_;  // the path finally written (links followed)
    std::string temp_;    // empty when writing in place
    std::string prefix_;
    Console& console_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace borvane
