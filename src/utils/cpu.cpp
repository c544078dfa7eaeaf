/*
 * Decides whether the AVX2 routines may run: the processor must report AVX2, and tests must not
 * have turned it off with set_avx2_allowed.
 */
#include "utils/cpu.h"

#include <atomic>

namespace borvane::cpu {

namespace {

bool has_avx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked only on the first call; later calls reuse the cached answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

std::atomic<bool> avx2_allowed{true};

}  // namespace

bool use_avx2() noexcept { return has_avx2() && avx2_allowed.load(std::memory_order_relaxed); }

void set_avx2_allowed(bool allowed) noexcept { avx2_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace borvane::cpu
