// Checked integer steps of the exact arithmetic: each throws Overflow when
// its result leaves the 64-bit range.  Sums of products are accumulated in
// 128 bits and narrowed once.
#pragma once

#include <cstdint>

#include "verify/cyclotomic.h"

namespace borvane::exact {

using Wide = __int128;

// A value beyond this bound could overflow a later step, so it counts as an
// overflow at once.
inline constexpr Wide kWideLimit = Wide(1) << 100;

inline int64_t narrow(Wide v) {
    if (v > Wide(INT64_MAX) || v < Wide(INT64_MIN)) throw Overflow{};
    return int64_t(v);
}

inline void guard(Wide v) {
    if (v > kWideLimit || v < -kWideLimit) throw Overflow{};
}

inline int64_t checked_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw Overflow{};
    return r;
}

inline int64_t checked_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw Overflow{};
    return r;
}

inline int64_t checked_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw Overflow{};
    return r;
}

}  // namespace borvane::exact
