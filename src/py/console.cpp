#include "py/console.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "utils/errors.h"

namespace borvane::py {

namespace {

// Redraws at most about ten times a second; signals are looked at about every
// 50 ms of work.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Runs Python code for the console.  A pending exception of the caller (an
// interrupt being unwound) is kept aside meanwhile.  An exception raised by
// `f` ends the call (Cancelled, with it pending) when `may_throw`: Python
// runs the handlers of signals inside any code it runs (the io layer checks
// for them after each write), so it may be the interrupt.  Otherwise it is
// cleared and `fallback` returned.
template <class F, class T>
T run_python(F&& f, T fallback, bool may_throw) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    T out = f();
    if (PyErr_Occurred()) {
        if (may_throw && !type) throw Cancelled{};
        PyErr_Clear();
        out = fallback;
    }
    PyErr_Restore(type, value, tb);
    return out;
}

bool stderr_is_terminal(bool may_throw) {
    return run_python(
        [] {
            PyObject* f = PySys_GetObject("stderr");  // borrowed
            if (!f || f == Py_None) return false;
            Ref r = Ref::steal(PyObject_CallMethod(f, "isatty", nullptr));
            return r && PyObject_IsTrue(r.get()) == 1;
        },
        false, may_throw);
}

long terminal_columns(bool may_throw) {
    return run_python(
        [] {
            Ref shutil = Ref::steal(PyImport_ImportModule("shutil"));
            if (!shutil) return 80L;
            Ref size = Ref::steal(PyObject_CallMethod(shutil.get(), "get_terminal_size", nullptr));
            if (!size) return 80L;
            Ref cols = Ref::steal(PyObject_GetAttrString(size.get(), "columns"));
            long c = cols ? PyLong_AsLong(cols.get()) : 80L;
            return c > 0 ? c : 80L;
        },
        80L, may_throw);
}

}  // namespace

PythonConsole::~PythonConsole() {
    if (!deferred_type_) return;
    // Only a finishing progress bar saw this interrupt, and the call ended
    // without another poll: a KeyboardInterrupt is raised again at the
    // caller's next check, anything else is dropped.
    if (PyErr_GivenExceptionMatches(deferred_type_, PyExc_KeyboardInterrupt)) PyErr_SetInterrupt();
    Py_XDECREF(deferred_type_);
    Py_XDECREF(deferred_value_);
    Py_XDECREF(deferred_tb_);
}

void PythonConsole::handle_signals() {
    if (deferred_type_) {
        PyErr_Restore(deferred_type_, deferred_value_, deferred_tb_);
        deferred_type_ = deferred_value_ = deferred_tb_ = nullptr;
        throw Cancelled{};
    }
    if (PyErr_CheckSignals() < 0) throw Cancelled{};
}

void PythonConsole::write(const char* stream, std::string_view line, bool newline, bool may_throw) {
    run_python(
        [&] {
            // A missing stream is skipped.
            PyObject* f = PySys_GetObject(stream);  // borrowed
            if (!f || f == Py_None) return true;
            std::string text(line);
            if (newline) text += '\n';
            Ref s = Ref::steal(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
            if (!s || PyFile_WriteObject(s.get(), f, Py_PRINT_RAW) < 0) return false;
            if (!newline) Ref::steal(PyObject_CallMethod(f, "flush", nullptr));
            return true;
        },
        false, may_throw);
}

void PythonConsole::out_line(std::string_view line) {
    handle_signals();
    write("stdout", line, true, true);
}

void PythonConsole::err_line(std::string_view line) {
    handle_signals();
    write("stderr", line, true, true);
}

void PythonConsole::progress_begin(uint64_t total) {
    if (bar_active_) progress_finish();
    handle_signals();
    bar_active_ = true;
    bar_visible_ = stderr_is_terminal(true);
    total_ = total;
    done_ = 0;
    begun_ = Clock::now();
    last_draw_ = Clock::time_point{};
    if (bar_visible_) draw(true);
}

void PythonConsole::progress_set(uint64_t done) {
    if (!bar_active_) return;
    done_ = done;
    if (bar_visible_ && Clock::now() - last_draw_ >= kRedrawInterval) {
        handle_signals();
        draw(true);
    }
    if (!bar_visible_) log_when_due();
}

void PythonConsole::log_when_due() {
    // A log or a batch job sees a plain line now and then, not a bar:
    // nothing for a short step, then one every few seconds.
    constexpr auto kQuiet = std::chrono::seconds(2), kEvery = std::chrono::seconds(5);
    const auto now = Clock::now();
    if (now - begun_ >= kQuiet && (last_draw_ == Clock::time_point{} || now - last_draw_ >= kEvery)) {
        handle_signals();
        last_draw_ = now;
        log_line();
    }
}

std::string PythonConsole::count_text() const {
    std::string line = std::to_string(done_) + "/" + std::to_string(total_);
    if (done_ > 0 && done_ < total_) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - begun_).count();
        const double left = elapsed * double(total_ - done_) / double(done_);
        line += ", about " + (left < 90 ? std::to_string(std::max(1L, std::lround(left))) + " s"
                                        : std::to_string(std::lround(left / 60)) + " min") + " left";
    }
    return line;
}

void PythonConsole::log_line() { write("stderr", count_text(), true, true); }

void PythonConsole::progress_finish() {
    if (!bar_active_) return;
    bar_active_ = false;
    if (!bar_visible_) return;
    // Called from destructors too: it must not throw.  When no exception is
    // on its way, a signal found now is kept for the next poll.
    if (std::uncaught_exceptions() == 0 && !deferred_type_ && !PyErr_Occurred() && PyErr_CheckSignals() < 0) {
        PyErr_Fetch(&deferred_type_, &deferred_value_, &deferred_tb_);
        return;
    }
    done_ = total_;
    draw(false);
    write("stderr", "", true, false);
}

void PythonConsole::draw(bool may_throw) {
    last_draw_ = Clock::now();
    // "<bar> done/total, about T left", the bar filling the rest of the terminal's width.
    const std::string count = " " + count_text();
    const long cols = terminal_columns(may_throw);
    const size_t width = size_t(std::max(10L, cols - 1 - long(count.size())));
    const size_t filled = total_ == 0 ? width : size_t(double(width) * double(std::min(done_, total_)) / double(total_));
    std::string line = "\r";
    for (size_t i = 0; i < width; ++i) line += i < filled ? "\u2588" : "\u2591";
    line += count;
    write("stderr", line, false, may_throw);
}

void PythonConsole::poll() {
    const auto now = Clock::now();
    if (now - last_poll_ < kPollInterval && !deferred_type_) return;
    last_poll_ = now;
    handle_signals();
    // One item of a bar may take long (a hard identity): the log still
    // hears from it every few seconds.
    if (bar_active_ && !bar_visible_) log_when_due();
}

}  // namespace borvane::py

namespace borvane::py {

void PythonConsole::poll_now() {
    last_poll_ = Clock::now();
    handle_signals();
}

void PythonConsole::idle(const std::function<void()>& wait) {
    Py_BEGIN_ALLOW_THREADS
    wait();
    Py_END_ALLOW_THREADS
    poll_now();
}

}  // namespace borvane::py
