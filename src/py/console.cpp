#include "py/console.h"

#include <algorithm>
#include <string>

#include "utils/errors.h"

namespace borvane::py {

namespace {

// Redraws at most about ten times a second; signals are looked at about every
// 50 ms of work.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Runs a Python call whose failure must not end the computation: progress
// output is best effort, so an error is cleared and `fallback` returned.
// A pending exception of the caller is kept aside meanwhile.
template <class F, class T>
T best_effort(F&& f, T fallback) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    T out = f();
    if (PyErr_Occurred()) {
        PyErr_Clear();
        out = fallback;
    }
    PyErr_Restore(type, value, tb);
    return out;
}

bool stderr_is_terminal() {
    return best_effort(
        [] {
            PyObject* f = PySys_GetObject("stderr");  // borrowed
            if (!f || f == Py_None) return false;
            Ref r = Ref::steal(PyObject_CallMethod(f, "isatty", nullptr));
            return r && PyObject_IsTrue(r.get()) == 1;
        },
        false);
}

long terminal_columns() {
    return best_effort(
        [] {
            Ref shutil = Ref::steal(PyImport_ImportModule("shutil"));
            if (!shutil) return 80L;
            Ref size = Ref::steal(PyObject_CallMethod(shutil.get(), "get_terminal_size", nullptr));
            if (!size) return 80L;
            Ref cols = Ref::steal(PyObject_GetAttrString(size.get(), "columns"));
            long c = cols ? PyLong_AsLong(cols.get()) : 80L;
            return c > 0 ? c : 80L;
        },
        80L);
}

}  // namespace

void PythonConsole::write(const char* stream, std::string_view line, bool newline) {
    // Progress output must never end a computation: a missing or failing
    // stream is skipped.
    PyObject* f = PySys_GetObject(stream);  // borrowed
    if (!f || f == Py_None) return;
    std::string text(line);
    if (newline) text += '\n';
    Ref s = Ref::steal(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
    if (!s || PyFile_WriteObject(s.get(), f, Py_PRINT_RAW) < 0) PyErr_Clear();
    if (!newline) {
        Ref r = Ref::steal(PyObject_CallMethod(f, "flush", nullptr));
        if (!r) PyErr_Clear();
    }
}

void PythonConsole::progress_begin(uint64_t total) {
    if (bar_active_) progress_finish();
    bar_active_ = true;
    bar_visible_ = stderr_is_terminal();
    total_ = total;
    done_ = 0;
    last_draw_ = Clock::time_point{};
    if (bar_visible_) draw();
}

void PythonConsole::progress_set(uint64_t done) {
    if (!bar_active_) return;
    done_ = done;
    if (bar_visible_ && Clock::now() - last_draw_ >= kRedrawInterval) draw();
}

void PythonConsole::progress_finish() {
    if (!bar_active_) return;
    bar_active_ = false;
    if (!bar_visible_) return;
    done_ = total_;
    draw();
    write("stderr", "", true);
}

void PythonConsole::draw() {
    last_draw_ = Clock::now();
    // "<bar> done/total", the bar filling the rest of the terminal's width.
    const std::string count = " " + std::to_string(done_) + "/" + std::to_string(total_);
    const long cols = terminal_columns();
    const size_t width = size_t(std::max(10L, cols - 1 - long(count.size())));
    const size_t filled = total_ == 0 ? width : size_t(double(width) * double(std::min(done_, total_)) / double(total_));
    std::string line = "\r";
    for (size_t i = 0; i < width; ++i) line += i < filled ? "\u2588" : "\u2591";
    line += count;
    write("stderr", line, false);
}

void PythonConsole::poll() {
    const auto now = Clock::now();
    if (now - last_poll_ < kPollInterval) return;
    last_poll_ = now;
    if (PyErr_CheckSignals() < 0) throw Cancelled{};
}

}  // namespace borvane::py
