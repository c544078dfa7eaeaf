#include "io/atomic_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>
#include <vector>

#include "utils/errors.h"

namespace borvane {

namespace {

constexpr const char* kCreateFailed = "Failed to create file: ";
// How long one wait for a pipe's reader lasts before the next poll.
constexpr int kWaitMs = 10;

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

// What a path names once its links are followed.
struct Target {
    std::string path;
    bool exists = false;
    struct stat st {};

    bool in_place() const { return exists && !S_ISREG(st.st_mode); }
};

Target examine(const std::string& path) {
    // A Python str may hold NUL; the C path would stop there and name another file.
    if (path.find('\0') != std::string::npos) throw IoError(kCreateFailed + std::string("path contains a NUL byte"));
    Target t;
    t.path = resolve_links(path);
    auto [folder, name] = split_path(t.path);
    if (name.empty() || name == "." || name == "..") fail_create(EISDIR);
    t.exists = ::stat(t.path.c_str(), &t.st) == 0;
    if (!t.exists && errno != ENOENT) fail_create(errno);
    if (t.exists && S_ISDIR(t.st.st_mode)) fail_create(EISDIR);
    // Replacing a file is allowed exactly where truncating it would be.
    if (t.exists && !t.in_place() && ::access(t.path.c_str(), W_OK) != 0) fail_create(errno);
    return t;
}

// A new empty file beside `target`, hidden and marked as temporary, short
// enough for any file system's name limit whatever the target's name.
std::pair<std::string, int> create_temp_beside(const std::string& target) {
    auto [folder, name] = split_path(target);
    const std::string stem = "." + name.substr(0, 200) + ".";
    for (int attempt = 0;; ++attempt) {
        std::string temp = folder + stem + unique_suffix() + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return {std::move(temp), fd};
        if ((errno != EEXIST && errno != EINTR) || attempt == 100) fail_create(errno);
    }
}

// Best effort: the replacement looks like the file it replaces.
void take_looks(int fd, const Target& t) {
    if (!t.exists) return;
    if (::fchown(fd, t.st.st_uid, t.st.st_gid) != 0) { /* not the owner: keep ours */ }
    if (::fchmod(fd, t.st.st_mode & 07777) != 0) { /* keep the default mode */ }
}

void sleep_briefly() {
    struct timespec ts{0, kWaitMs * 1000000L};
    ::nanosleep(&ts, nullptr);  // a signal ends it early, and the poll that follows sees it
}

// Opens a target that is not a regular file for writing, without blocking:
// a pipe without a reader fails with ENXIO until one arrives, and the wait
// for it goes through the console, so that an interrupt ends it.
int open_in_place(const Target& t, Console& console) {
    for (;;) {
        int fd = ::open(t.path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) {
            console.poll_now();
        } else if (errno == ENXIO && S_ISFIFO(t.st.st_mode)) {
            console.idle(sleep_briefly);
        } else {
            fail_create(errno);
        }
    }
}

// Writes all `n` bytes to `fd`; a descriptor that cannot take them now (a
// full pipe) is waited for through the console.  Returns 0, or the errno of
// the failure.
int write_all(int fd, const uint8_t* data, size_t n, Console& console) {
    while (n > 0) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0) {
            if (errno == EINTR) {
                console.poll_now();
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
            console.idle([fd] {
                struct pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, kWaitMs);
            });
            continue;
        }
        if (k == 0) return EIO;
        data += k;
        n -= size_t(k);
    }
    return 0;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path, std::string write_error_prefix, Console& console)
    : prefix_(std::move(write_error_prefix)), console_(console) {
    const Target t = examine(path);
    target_ = t.path;
    if (t.in_place()) {
        // A device or a pipe: nothing to replace, so write it in place.
        fd_ = open_in_place(t, console_);
        return;
    }
    std::tie(temp_, fd_) = create_temp_beside(target_);
    take_looks(fd_, t);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::fail_write(int err) const { throw ValueError(prefix_ + std::strerror(err)); }

void AtomicFile::write(const uint8_t* data, size_t n) {
    if (int err = write_all(fd_, data, n, console_)) {
        if (err == EIO) throw ValueError(prefix_ + "the file accepted no bytes");
        fail_write(err);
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
    if (!temp_.empty()) {
        // The last chance to give up with the target untouched.
        console_.poll_now();
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail_create(errno);
    }
    committed_ = true;
}

}  // namespace borvane
