// The sink through which the core reports progress and learns that its caller
// wants the work abandoned.  The binding writes to Python's sys.stdout /
// sys.stderr, so redirection and captured output see it, and asks the
// interpreter for pending signals; a core-only caller may pass a sink that
// prints or discards and never interrupts.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace borvane {

class Console {
public:
    virtual ~Console() = default;
    // One line to standard output (the newline is added by the sink).
    virtual void out_line(std::string_view line) = 0;
    // One line to standard error.
    virtual void err_line(std::string_view line) = 0;

    // A progress bar on standard error over `total` items: begun, advanced to
    // `done` items as each item is taken, and finished drawn complete.  A
    // sink may draw it only where a person watches (a terminal) and may skip
    // redraws; it never draws two bars at once.
    virtual void progress_begin(uint64_t /*total*/) {}
    virtual void progress_set(uint64_t /*done*/) {}
    virtual void progress_finish() {}

    // Called often by long loops (cheap: a sink rate-limits its own checks).
    // Throws Cancelled when the caller asked for the work to stop; the loop
    // then abandons it, and a call that changes its receiver undoes what it
    // staged.
    virtual void poll() {}
    // As poll(), but asks now whatever the rate limit: the check right
    // before a step that cannot be undone (renaming a finished file).
    virtual void poll_now() { poll(); }
    // Waits for something outside the process (a pipe's reader, a lock) by
    // running `wait`: a system call bounded to a few milliseconds that
    // touches nothing but its own arguments and never throws; then polls.
    // The binding lets other threads run meanwhile, so the process can
    // provide what it waits for.
    virtual void idle(const std::function<void()>& wait) {
        wait();
        poll_now();
    }
};

// Discards everything and never interrupts.
class NullConsole final : public Console {
public:
    void out_line(std::string_view) override {}
    void err_line(std::string_view) override {}
};

// A shared sink for callers with nobody to report to (it holds no state, so
// any thread may use it): the default of calls that take a console.
inline Console& null_console() {
    static NullConsole sink;
    return sink;
}

// A comparison for long sorts that polls `console` every few thousand calls.
// A sort interrupted this way leaves its range in an unspecified order (and
// may leave moved-from elements in it), so only sort what an interrupted
// call throws away.
template <class Less>
auto polling_less(Less less, Console& console) {
    return [less, &console, calls = uint32_t(0)](const auto& a, const auto& b) mutable {
        if ((++calls & 0xFFF) == 0) console.poll();
        return less(a, b);
    };
}

// Draws a bar while in scope and finishes it on every exit path, so an
// interrupted loop does not leave a half-drawn line behind.
class ProgressBar {
public:
    ProgressBar(Console& console, uint64_t total) : console_(console) { console_.progress_begin(total); }
    ~ProgressBar() { console_.progress_finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void set(uint64_t done) { console_.progress_set(done); }

private:
    Console& console_;
};

}  // namespace borvane
