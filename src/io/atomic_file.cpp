#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "utils/errors.h"

namespace borvane {

namespace {

constexpr const char* kCreateFailed = "Failed to create file: ";

[[noreturn]] void fail_create(int err) { throw IoError(kCreateFailed + std::string(std::strerror(err))); }

// "dir/name" -> ("dir/", "name"); "name" -> ("", "name"); "/name" -> ("/", "name").
std::pair<std::string, std::string> split_path(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Follows symbolic links (also dangling ones) to the path that open() would
// create or write, so that the link survives the rename.
std::string resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n;
        for (;;) {
            n = ::readlink(path.c_str(), buf.data(), buf.size());
            if (n < 0) fail_create(errno);
            if (size_t(n) < buf.size()) break;
            buf.resize(buf.size() * 2);  // the link changed meanwhile
        }
        std::string link(buf.data(), size_t(n));
        path = link.front() == '/' ? link : split_path(path).first + link;
    }
    fail_create(ELOOP);
}

// A name no other writer picks: the process id, a per-process counter and
// the clock; creation with O_EXCL settles any remaining clash.
std::string unique_suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t x = (uint64_t(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ t;
    char out[17];
    for (int i = 15; i >= 0; --i, x >>= 4) out[i] = "0123456789abcdef"[x & 15];
    out[16] = 0;
    return out;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path, std::string write_error_prefix)
    : prefix_(std::move(write_error_prefix)) {
    // A Python str may hold NUL; the C path would stop there and name another file.
    if (path.find('\0') != std::string::npos) throw IoError(kCreateFailed + std::string("path contains a NUL byte"));
    target_ = resolve_links(path);
    auto [folder, name] = split_path(target_);
    if (name.empty() || name == "." || name == "..") fail_create(EISDIR);

    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) fail_create(errno);
    if (exists && S_ISDIR(st.st_mode)) fail_create(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: nothing to replace, so write it in place.
        do fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) fail_create(errno);
        return;
    }
    // Replacing a file is allowed exactly where truncating it would be.
    if (exists && ::access(target_.c_str(), W_OK) != 0) fail_create(errno);

    // Hidden and marked as temporary, short enough for any file system's
    // name limit whatever the target's name.
    const std::string stem = "." + name.substr(0, 200) + ".";
    for (int attempt = 0;; ++attempt) {
        temp_ = folder + stem + unique_suffix() + ".tmp";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if ((errno != EEXIST && errno != EINTR) || attempt == 100) {
            int err = errno;
            temp_.clear();
            fail_create(err);
        }
    }
    if (exists) {
        // Best effort: the replacement looks like the file it replaces.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) { /* not the owner: keep ours */ }
        if (::fchmod(fd_, st.st_mode & 07777) != 0) { /* keep the default mode */ }
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::fail_write(int err) const { throw ValueError(prefix_ + std::strerror(err)); }

void AtomicFile::write(const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd_, data, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            fail_write(errno);
        }
        if (k == 0) throw ValueError(prefix_ + "the file accepted no bytes");
        data += k;
        n -= size_t(k);
    }
}

void AtomicFile::commit() {
    // Some file systems report a failed write only at fsync() or close(),
    // so both are part of the write.  EINTR from close() is not a failure:
    // Linux releases the descriptor anyway.
    if (!temp_.empty() && ::fsync(fd_) != 0 && errno != EINVAL) fail_write(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail_write(errno);
    if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) fail_create(errno);
    committed_ = true;
}

}  // namespace borvane
