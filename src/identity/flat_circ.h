// FlatCirc: a circuit of at most 32 instructions held inline, for the hot
// loops that cut and reassemble short identities many times over (the
// prover's rewriting): no allocation, and plain copies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "identity/circuit.h"

namespace borvane {

struct FlatCirc {
    static constexpr size_t kMaxLen = 32;

    Instr32 instrs[kMaxLen];
    size_t len = 0;
    Permut32 perm;

    void push_back(Instr32 i) { instrs[len++] = i; }
    Circ to_circ() const { return Circ::create(std::vector<Instr32>(instrs, instrs + len), perm); }

    // Circ::permut: conjugated by the relabelling `p`.
    FlatCirc permut(Permut32 p) const {
        auto [sigma, pi] = Permut32::coordinate_permute(perm, p);
        FlatCirc out;
        out.len = len;
        for (size_t k = 0; k < len; ++k) out.instrs[k] = instrs[k].apply_permutation(pi);
        out.perm = pi * sigma * pi.inv();
        return out;
    }
};

// a followed by b, as Circ's operator+ builds it.
inline Circ concat(const Circ& a, const FlatCirc& b) {
    auto [sa, sb] = Permut32::coordinate_permute(a.perm, b.perm);
    const Permut32 sa_inv = sa.inv();
    Circ out;
    out.instrs.resize(a.instrs.size() + b.len);
    std::copy(a.instrs.begin(), a.instrs.end(), out.instrs.begin());
    for (size_t k = 0; k < b.len; ++k) out.instrs[a.instrs.size() + k] = b.instrs[k].apply_permutation(sa_inv);
    out.perm = sb * sa;
    return out;
}

}  // namespace borvane
