// The console sink of the binding: lines go to Python's sys.stdout and
// sys.stderr, so redirection, captured output and notebooks see them;
// progress bars are drawn on sys.stderr only when it is a terminal; polls ask
// the interpreter for pending signals.  Only the calling thread (holding the
// interpreter lock) uses it.
#pragma once

#include <chrono>
#include <cstdint>

#include "py/py.h"
#include "utils/console.h"

namespace borvane::py {

//
// Writing to a stream and asking about the terminal run Python code, and
// Python runs the handlers of pending signals inside any code it runs (its
// io layer checks for them after each write), where a handler's exception
// cannot be told from a failing stream.  So the console handles pending
// signals before each such call, and an exception raised out of one ends the
// long call with that exception, as it would end a Python loop that prints;
// a missing stream (None) is skipped.  Only progress_finish, which may run
// while a loop unwinds, never throws: a signal it finds is raised by the
// next poll, and its output is best effort.
class PythonConsole final : public Console {
public:
    PythonConsole() = default;
    ~PythonConsole() override;
    PythonConsole(const PythonConsole&) = delete;
    PythonConsole& operator=(const PythonConsole&) = delete;

    void out_line(std::string_view line) override;
    void err_line(std::string_view line) override;

    void progress_begin(uint64_t total) override;
    void progress_set(uint64_t done) override;
    void progress_finish() override;

    void poll() override;
    void poll_now() override;
    // Runs `wait` with the interpreter lock released.
    void idle(const std::function<void()>& wait) override;

private:
    using Clock = std::chrono::steady_clock;
    // Throws Cancelled when a signal handler raised (or had raised earlier
    // and was deferred); its exception is then pending.
    void handle_signals();
    // Writes to sys.<stream>.  With `may_throw`, an exception raised by the
    // write throws Cancelled with it pending; otherwise it is cleared.
    static void write(const char* stream, std::string_view text, bool newline, bool may_throw);
    void draw(bool may_throw);
    // Off a terminal: "done/total, about T left", once the bar has run for
    // a while and then every few seconds.
    void log_line();
    // "done/total", with ", about T left" while the bar runs.
    std::string count_text() const;
    // log_line when the bar has run a while and the last line is a few seconds old.
    void log_when_due();

    // An exception raised by a signal handler where it could not be thrown.
    PyObject *deferred_type_ = nullptr, *deferred_value_ = nullptr, *deferred_tb_ = nullptr;

    // The bar being drawn, if any.
    bool bar_active_ = false;
    bool bar_visible_ = false;  // sys.stderr is a terminal
    uint64_t total_ = 0, done_ = 0;
    Clock::time_point begun_{};
    Clock::time_point last_draw_{};
    Clock::time_point last_poll_ = Clock::now();
};

}  // namespace borvane::py
