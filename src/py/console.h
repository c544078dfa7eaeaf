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

class PythonConsole final : public Console {
public:
    void out_line(std::string_view line) override { write("stdout", line, true); }
    void err_line(std::string_view line) override { write("stderr", line, true); }

    void progress_begin(uint64_t total) override;
    void progress_set(uint64_t done) override;
    void progress_finish() override;

    void poll() override;

private:
    using Clock = std::chrono::steady_clock;
    static void write(const char* stream, std::string_view text, bool newline);
    void draw();

    // The bar being drawn, if any.
    bool bar_active_ = false;
    bool bar_visible_ = false;  // sys.stderr is a terminal
    uint64_t total_ = 0, done_ = 0;
    Clock::time_point last_draw_{};
    Clock::time_point last_poll_ = Clock::now();
};

}  // namespace borvane::py
