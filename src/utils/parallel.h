// The process-wide worker pool and the order-preserving loops over an index
// range [0, n) that run on it.  The calling thread works alongside the pool
// and waits for each loop, so a caller holding Python's interpreter lock keeps
// it; tasks run core code only and never touch a Python object.
//
// Every loop returns exactly what its sequential form would, whatever the
// pool size or schedule.  A task's exception is rethrown on the calling
// thread; when several tasks fail, the one with the lowest index wins.  Every
// index below the winning one ran to completion; indices above it may or may
// not have run (a thread skips what cannot beat a failure already seen).
//
// `f` is called concurrently from several threads, at most once per index,
// and must only read shared data besides writing its own results.
//
// Cancellation: every loop also comes in a form that takes the caller's
// Console.  The calling thread polls it between the indices it runs and,
// once it has no chunk left to take, every few milliseconds while it waits
// for the workers; a task may also throw Cancelled itself.  Either way every
// thread stops at its next index, and the loop throws Cancelled (or what the
// poll threw), whatever else failed meanwhile: an interrupted loop always
// reports the interrupt.  Pool threads never poll, so a loop run inline on a
// worker ignores its console.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/console.h"
#include "utils/errors.h"

namespace borvane {

// Threads a loop may use, the calling thread included (at least 1).  Creates
// the pool on first use.
size_t parallel_num_threads();

// Reads a BORVANE_NUM_THREADS value: decimal digits, optionally surrounded by
// blanks, at least 1; values above kMaxThreads are clamped to it.  Anything
// else (empty, zero, a sign, a fraction, trailing text) is nullopt, and the
// pool then keeps its default size.
inline constexpr size_t kMaxThreads = 1024;
std::optional<size_t> parse_num_threads(std::string_view text);

namespace parallel_detail {

class Pool;
using ChunkFn = void (*)(void* ctx, size_t chunk) noexcept;
// Run by the calling thread while it waits for workers (never by a worker).
using WaitPollFn = void (*)(void* ctx) noexcept;

// True on the pool's own threads, which must never poll a console.
bool on_pool_thread();

// Exclusive use of the pool for one loop of n indices.  Empty when the loop
// runs inline on the calling thread: fewer than two indices (not worth a
// wake-up), a pool of one thread, a loop started by a task (on a worker, or
// on the caller while it owns the pool), or another thread's loop holding
// the pool.  Running inline never waits for anything, so nested loops cannot
// deadlock.
class Lease {
public:
    explicit Lease(size_t n);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return pool_ != nullptr; }
    size_t threads() const;
    // Runs fn(ctx, c) for every chunk c in [0, nchunks) on the pool and the
    // calling thread; returns when all have finished.  While the caller
    // waits for workers, it runs `poll(ctx)` every few milliseconds.
    void run(size_t nchunks, void* ctx, ChunkFn fn, WaitPollFn poll = nullptr);

private:
    Pool* pool_ = nullptr;
};

// The failure with the lowest index seen so far, or a cancellation, which
// beats every failure.  Failures are rare, so a mutex is fine; the happy path
// only reads `bound`.
class LowestFailure {
public:
    // Indices at or above the bound need not run.  A cancellation drops it
    // to 0, so every thread stops at its next index.
    size_t bound() const { return index_.load(std::memory_order_relaxed); }
    void record(size_t i, std::exception_ptr e) {
        std::lock_guard hold(m_);
        if (i < index_.load(std::memory_order_relaxed)) {
            index_.store(i, std::memory_order_relaxed);
            error_ = std::move(e);
        }
    }
    void cancel(std::exception_ptr e) {
        std::lock_guard hold(m_);
        index_.store(0, std::memory_order_relaxed);
        if (!cancelled_) error_ = std::move(e);
        cancelled_ = true;
    }
    void rethrow_if_any() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::atomic<size_t> index_{SIZE_MAX};
    std::exception_ptr error_;
    bool cancelled_ = false;
    std::mutex m_;
};

// About 8 chunks per thread: enough for threads that finish early to take
// work from slow regions, few enough that claiming a chunk (one atomic
// increment) costs nothing next to running it.  Chunk boundaries depend only
// on n and the pool size, so per-chunk results concatenate in index order.
inline size_t chunk_len(size_t n, size_t threads) {
    size_t target = threads * 8;
    return (n + target - 1) / target;
}

// Runs process(chunk, i) for every i in [0, n) on the leased pool, then
// rethrows the cancellation or the lowest failure.  With a console, the
// calling thread polls it before each index it runs and while it waits.
template <class Process>
void run_indices(Lease& lease, size_t n, size_t chunk, Process& process, Console* console) {
    struct Ctx {
        Process* process;
        size_t n, chunk;
        Console* console;
        std::thread::id caller;
        LowestFailure failure;
    } ctx{&process, n, chunk, console, std::this_thread::get_id(), {}};
    size_t nchunks = (n + chunk - 1) / chunk;
    auto run_chunk = [](void* p, size_t c) noexcept {
        auto& x = *static_cast<Ctx*>(p);
        Console* poll = std::this_thread::get_id() == x.caller ? x.console : nullptr;
        size_t end = std::min(x.n, (c + 1) * x.chunk);
        size_t i = c * x.chunk;
        try {
            // Stop at a failure: nothing from here to the chunk's end, nor
            // anything above a lower failure, can be the one reported.
            for (; i < end && i < x.failure.bound(); ++i) {
                if (poll) poll->poll();
                (*x.process)(c, i);
            }
        } catch (const Cancelled&) {
            x.failure.cancel(std::current_exception());
        } catch (...) {
            x.failure.record(i, std::current_exception());
        }
    };
    auto poll_waiting = [](void* p) noexcept {
        auto& x = *static_cast<Ctx*>(p);
        try {
            x.console->poll();
        } catch (...) {
            x.failure.cancel(std::current_exception());
        }
    };
    lease.run(nchunks, &ctx, run_chunk, console ? +poll_waiting : nullptr);
    ctx.failure.rethrow_if_any();
}

// The console a loop polls: none on a pool thread, nor for the shared null
// console, which never interrupts.
inline Console* polled(Console* console) {
    return console && console != &null_console() && !on_pool_thread() ? console : nullptr;
}

// The loop on the calling thread alone.
template <class F>
void run_inline(size_t n, Console* console, F&& f) {
    for (size_t i = 0; i < n; ++i) {
        if (console) console->poll();
        f(i);
    }
}

// Per-chunk buffers joined in chunk order: filtered results cost memory for
// what is kept, not a slot per index.
template <class T>
std::vector<T> concat(std::vector<std::vector<T>>& parts) {
    size_t total = 0;
    for (auto& p : parts) total += p.size();
    std::vector<T> out;
    out.reserve(total);
    for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
    return out;
}

template <class T, class F>
std::vector<T> collect_chunks(Lease& lease, size_t n, F& f, Console* console) {
    size_t chunk = chunk_len(n, lease.threads());
    std::vector<std::vector<T>> parts((n + chunk - 1) / chunk);
    auto process = [&](size_t c, size_t i) { f(parts[c], i); };
    run_indices(lease, n, chunk, process, console);
    return concat(parts);
}

template <class F>
void for_each(size_t n, F& f, Console* console) {
    console = polled(console);
    Lease lease(n);
    if (!lease) return run_inline(n, console, f);
    auto process = [&](size_t, size_t i) { f(i); };
    run_indices(lease, n, chunk_len(n, lease.threads()), process, console);
}

template <class T, class F>
std::vector<T> map(size_t n, F& f, Console* console) {
    console = polled(console);
    std::vector<T> out;
    Lease lease(n);
    if (!lease) {
        out.reserve(n);
        run_inline(n, console, [&](size_t i) { out.push_back(f(i)); });
        return out;
    }
    // Writing into place needs default-constructible slots, and distinct
    // elements in distinct bytes, which std::vector<bool> does not have.
    if constexpr (std::is_default_constructible_v<T> && !std::is_same_v<T, bool>) {
        out.resize(n);
        auto process = [&](size_t, size_t i) { out[i] = f(i); };
        run_indices(lease, n, chunk_len(n, lease.threads()), process, console);
        return out;
    } else {
        auto push = [&](std::vector<T>& part, size_t i) { part.push_back(f(i)); };
        return collect_chunks<T>(lease, n, push, console);
    }
}

template <class T, class F>
std::vector<T> filter_map(size_t n, F& f, Console* console) {
    console = polled(console);
    auto keep = [&](std::vector<T>& part, size_t i) {
        std::optional<T> v = f(i);
        if (v) part.push_back(std::move(*v));
    };
    Lease lease(n);
    if (!lease) {
        std::vector<T> out;
        run_inline(n, console, [&](size_t i) { keep(out, i); });
        return out;
    }
    return collect_chunks<T>(lease, n, keep, console);
}

template <class T, class F>
std::vector<T> flat_map(size_t n, F& f, Console* console) {
    console = polled(console);
    auto append = [&](std::vector<T>& part, size_t i) {
        std::vector<T> v = f(i);
        if (part.empty())
            part = std::move(v);
        else
            std::move(v.begin(), v.end(), std::back_inserter(part));
    };
    Lease lease(n);
    if (!lease) {
        std::vector<T> out;
        run_inline(n, console, [&](size_t i) { append(out, i); });
        return out;
    }
    return collect_chunks<T>(lease, n, append, console);
}

}  // namespace parallel_detail

// f(i) for every i in [0, n).
template <class F>
void par_for_each(size_t n, F&& f) {
    parallel_detail::for_each(n, f, nullptr);
}
template <class F>
void par_for_each(size_t n, F&& f, Console& console) {
    parallel_detail::for_each(n, f, &console);
}

// [f(0), ..., f(n-1)], with f(i) -> T.
template <class T, class F>
std::vector<T> par_map(size_t n, F&& f) {
    return parallel_detail::map<T>(n, f, nullptr);
}
template <class T, class F>
std::vector<T> par_map(size_t n, F&& f, Console& console) {
    return parallel_detail::map<T>(n, f, &console);
}

// The present values of f(0), ..., f(n-1), in order, with f(i) -> std::optional<T>.
template <class T, class F>
std::vector<T> par_filter_map(size_t n, F&& f) {
    return parallel_detail::filter_map<T>(n, f, nullptr);
}
template <class T, class F>
std::vector<T> par_filter_map(size_t n, F&& f, Console& console) {
    return parallel_detail::filter_map<T>(n, f, &console);
}

// f(0), ..., f(n-1) concatenated, with f(i) -> std::vector<T>.
template <class T, class F>
std::vector<T> par_flat_map(size_t n, F&& f) {
    return parallel_detail::flat_map<T>(n, f, nullptr);
}
template <class T, class F>
std::vector<T> par_flat_map(size_t n, F&& f, Console& console) {
    return parallel_detail::flat_map<T>(n, f, &console);
}

}  // namespace borvane
