// Output files that a failed write cannot destroy.  The bytes go to a fresh
// temporary file in the target's folder, which is flushed to the disk and
// renamed over the target only once it is complete; on any failure (a full
// disk, a file-size limit, an interrupt) the temporary file is removed and
// the target keeps every byte it had.
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a pipe) cannot be replaced and is written in place.  A symbolic
// link is followed, so the file it names is replaced and the link stays.  A
// replaced file keeps its permission bits (and, where allowed, its owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace borvane {

class AtomicFile {
public:
    // Creates the temporary file.  Throws IoError "Failed to create file:
    // <reason>" when the target cannot be written (a folder that does not
    // exist or refuses writing, a target that is a folder or read-only).
    // Write failures later throw ValueError `write_error_prefix` + reason.
    AtomicFile(const std::string& path, std::string write_error_prefix);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all `n` bytes or throws.
    void write(const uint8_t* data, size_t n);
    // Flushes the file to the disk, closes it and renames it over the target.
    void commit();

private:
    [[noreturn]] void fail_write(int err) const;

    std::string target_;  // the path finally written (links followed)
    std::string temp_;    // empty when writing in place
    std::string prefix_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace borvane
