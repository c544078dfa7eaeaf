// Run-time choice of instruction set for the few hot routines that have an
// AVX2 version next to the portable one.  Every version computes the same
// bits; the choice changes only the speed.  The package is built for the
// baseline x86-64 processor, so AVX2 is used only where this process finds it.
#pragma once

namespace borvane::cpu {

// True when the processor has AVX2 and set_avx2_allowed(false) is not in force.
bool use_avx2() noexcept;
// Lets tests run the portable versions on an AVX2 machine, to compare them.
void set_avx2_allowed(bool allowed) noexcept;

}  // namespace borvane::cpu
