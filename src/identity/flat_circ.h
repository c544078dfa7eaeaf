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

// N values of T left uninitialised until written: scratch space in the hot
// loops, where initialising every slot of a default-constructed Instr32
// array costs more than the work done in it.
template <class T, size_t N>
struct Scratch {
    union {
        T v[N];
    };
    Scratch() {}
    T* data() { return v; }
    const T* data() const { return v; }
    operator T*() { return v; }
    operator const T*() const { return v; }
};

struct FlatCirc {
    static constexpr size_t kMaxLen = 32;

    Scratch<Instr32, kMaxLen> instrs;  // the first `len` are the circuit
    size_t len = 0;
    Permut32 perm;

    Circ to_circ() const { return Circ::create(std::vector<Instr32>(instrs.data(), instrs.data() + len), perm); }

    // Circ::permut: conjugated by the relabelling `p`.
    FlatCirc permut(Permut32 p) const {
        auto [sigma, pi] = Permut32::coordinate_permute(perm, p);
        if (pi.is_identity()) {
            FlatCirc out = *this;
            out.perm = sigma;
            return out;
        }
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
