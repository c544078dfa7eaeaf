#include "verify/laurent.h"

#include <algorithm>
#include <string>

#include "utils/errors.h"
#include "verify/checked_int.h"

namespace borvane::exact {

Mono mono_of(const std::array<int, 8>& e) {
    Mono m = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if (e[k] < -kMaxExponent || e[k] > kMaxExponent) throw Overflow{};
        m |= Mono(e[k] + 128) << (8 * k);
    }
    return m;
}

LaurentGate laurent_of(const ExactGate& g) {
    LaurentGate out;
    out.order = g.order;
    out.dim = g.dim;
    out.shift = g.shift;
    out.entries.reserve(g.entries.size());
    for (const auto& e : g.entries) {
        std::vector<MonoTerm> terms;
        for (const Term& t : e) terms.push_back(MonoTerm{t.coeff, t.power, kMonoOne});
        out.entries.push_back(std::move(terms));
    }
    return out;
}

PolyGate lift(const CycloRing& ring, const LaurentGate& g) {
    if (ring.order() % g.order != 0) throw InternalError("lift: the ring does not contain the gate's roots of unity");
    const size_t d = ring.degree();
    const uint64_t step = ring.order() / g.order;
    PolyGate out;
    out.dim = g.dim;
    out.shift = g.shift;
    out.entries.resize(g.entries.size());
    out.unit.resize(g.entries.size());
    for (size_t e = 0; e < g.entries.size(); ++e) {
        std::vector<MonoTerm> terms = g.entries[e];
        std::stable_sort(terms.begin(), terms.end(), [](const MonoTerm& a, const MonoTerm& b) { return a.mono < b.mono; });
        Poly& p = out.entries[e];
        for (size_t i = 0; i < terms.size();) {
            // The terms of one monomial, summed in the ring.
            std::vector<int64_t> c(d, 0);
            size_t j = i;
            for (; j < terms.size() && terms[j].mono == terms[i].mono; ++j) {
                const int64_t* z = ring.power(uint64_t(terms[j].power) * step);
                for (size_t x = 0; x < d; ++x) c[x] = checked_add(c[x], checked_mul(terms[j].coeff, z[x]));
            }
            if (std::any_of(c.begin(), c.end(), [](int64_t v) { return v != 0; })) {
                p.mono.push_back(terms[i].mono);
                p.coef.insert(p.coef.end(), c.begin(), c.end());
                const bool integer = std::all_of(c.begin() + 1, c.end(), [](int64_t v) { return v == 0; });
                out.unit[e].push_back(integer && (c[0] == 1 || c[0] == -1) ? int8_t(c[0]) : int8_t(0));
            }
            i = j;
        }
    }
    return out;
}

namespace {

// One of the sorted lists a merge reads: `p` with every monomial multiplied
// by `shift` and every coefficient by `coef` (or just by `unit` when that is
// ±1).
struct Source {
    Mono shift;
    const int64_t* coef;
    int8_t unit;
    const Poly* p;
    size_t next;
};

// out = the sum of the sources.  Each source is sorted and stays so under its
// shift, so the sum is a merge: the least monomial among the heads, summed
// over every head that has it.
void merge(const CycloRing& ring, Source* src, size_t n, Poly& out, int64_t* tmp) {
    const size_t d = ring.degree();
    out.clear();
    for (;;) {
        Mono least = ~Mono(0);
        bool any = false;
        for (size_t s = 0; s < n; ++s)
            if (src[s].next < src[s].p->size()) {
                const Mono m = mono_mul(src[s].shift, src[s].p->mono[src[s].next]);
                if (!any || m < least) least = m;
                any = true;
            }
        if (!any) return;
        const size_t at = out.coef.size();
        out.coef.resize(at + d, 0);
        int64_t* acc = out.coef.data() + at;
        for (size_t s = 0; s < n; ++s) {
            Source& r = src[s];
            if (r.next >= r.p->size() || mono_mul(r.shift, r.p->mono[r.next]) != least) continue;
            const int64_t* c = r.p->coef.data() + r.next * d;
            if (r.unit > 0) {
                for (size_t x = 0; x < d; ++x) acc[x] = checked_add(acc[x], c[x]);
            } else if (r.unit < 0) {
                for (size_t x = 0; x < d; ++x) acc[x] = checked_sub(acc[x], c[x]);
            } else {
                ring.mul(r.coef, c, tmp);
                for (size_t x = 0; x < d; ++x) acc[x] = checked_add(acc[x], tmp[x]);
            }
            ++r.next;
        }
        if (std::all_of(acc, acc + d, [](int64_t v) { return v == 0; }))
            out.coef.resize(at);
        else
            out.mono.push_back(least);
    }
}

// out = a·b.
void product(const CycloRing& ring, const Poly& a, const Poly& b, Poly& out, std::vector<Source>& src,
             std::vector<int64_t>& tmp) {
    const size_t d = ring.degree();
    src.clear();
    for (size_t i = 0; i < a.size(); ++i) src.push_back(Source{a.mono[i], a.coef.data() + i * d, 0, &b, 0});
    merge(ring, src.data(), src.size(), out, tmp.data());
}

}  // namespace

// --- operators --------------------------------------------------------------------------

PolyOperator::PolyOperator(const CycloRing& ring, unsigned nqubits)
    : ring_(&ring), nqubits_(nqubits), dim_(size_t(1) << nqubits), d_(ring.degree()) {
    if (nqubits > Permut32::kMaxLen)
        throw InternalError("PolyOperator: " + std::to_string(nqubits) + " qubits, at most 8 are supported");
    entries_.resize(dim_ * dim_);
    spare_.resize(dim_ * dim_);
    reset();
}

void PolyOperator::reset() {
    shift_ = 0;
    for (Poly& p : entries_) p.clear();
    for (size_t i = 0; i < dim_; ++i) {
        Poly& p = entries_[i * dim_ + i];
        p.mono.push_back(kMonoOne);
        p.coef.resize(d_, 0);
        p.coef[0] = 1;
    }
}

void PolyOperator::apply(const PolyGate& g, const uint8_t* qubits, unsigned k) {
    if (k > 2 || g.dim != (1u << k)) throw InternalError("PolyOperator::apply: the gate acts on a different number of qubits");
    const size_t K = g.dim;
    size_t mask = 0;
    for (unsigned j = 0; j < k; ++j) {
        if (qubits[j] >= nqubits_) throw InternalError("PolyOperator::apply: qubit out of range");
        mask |= size_t(1) << qubits[j];
    }
    size_t offset[4];
    for (size_t m = 0; m < K; ++m) {
        offset[m] = 0;
        for (unsigned j = 0; j < k; ++j)
            if (m >> (k - 1 - j) & 1) offset[m] |= size_t(1) << qubits[j];
    }
    // Each output row of a group is written to spare_[r] first (the inputs
    // are still needed), then exchanged into place.
    std::vector<Source> src;
    std::vector<int64_t> tmp(d_);
    for (size_t col = 0; col < dim_; ++col)
        for (size_t base = 0; base < dim_; ++base) {
            if (base & mask) continue;
            for (size_t r = 0; r < K; ++r) {
                src.clear();
                for (size_t m = 0; m < K; ++m) {
                    const size_t e = m * K + r;  // gate entry (r, m)
                    const Poly& gp = g.entries[e];
                    const Poly& in = entries_[col * dim_ + (base | offset[m])];
                    if (in.empty()) continue;
                    for (size_t t = 0; t < gp.size(); ++t)
                        src.push_back(Source{gp.mono[t], gp.coef.data() + t * d_, g.unit[e][t], &in, 0});
                }
                merge(*ring_, src.data(), src.size(), spare_[r], tmp.data());
            }
            for (size_t r = 0; r < K; ++r) std::swap(spare_[r], entries_[col * dim_ + (base | offset[r])]);
        }
    shift_ += g.shift;
    if (g.shift > 0) normalize();
}

void PolyOperator::normalize() {
    while (shift_ > 0) {
        int64_t bits = 0;
        for (const Poly& p : entries_)
            for (int64_t v : p.coef) bits |= v;
        if (bits & 1) return;
        for (Poly& p : entries_)
            for (int64_t& v : p.coef) v /= 2;
        --shift_;
    }
}

void PolyOperator::permute(Permut32 p) {
    if (p.len() > nqubits_) throw InternalError("PolyOperator::permute: the permutation is longer than the operator");
    const std::vector<size_t> image = basis_images(p, nqubits_);
    for (size_t col = 0; col < dim_; ++col)
        for (size_t row = 0; row < dim_; ++row) std::swap(spare_[col * dim_ + image[row]], entries_[col * dim_ + row]);
    entries_.swap(spare_);
}

// Why cross-multiplication against one pivot decides equality up to a phase
// that may depend on the angles.  Let A, B be the two polynomial matrices and
// p an entry with A[p] ≠ 0, and suppose A[e]·B[p] = B[e]·A[p] for every e.
//  - Wherever A[p](w) ≠ 0, B(w) = λ(w)·A(w) with λ = B[p]/A[p], and |λ| = 1
//    because both are unitary there.  A[p] ≠ 0 vanishes only on a nowhere
//    dense part of the torus, and the pairs (A, B) with B ∈ U(1)·A form a
//    closed set, so B(w) ∈ U(1)·A(w) at every point by continuity.
//  - Conversely, B = λ·A pointwise makes every cross product agree on the
//    torus, hence as polynomials.  B[p] = 0 with A[p] ≠ 0 would force every
//    B[e] = 0 (the polynomials form an integral domain): never for a unitary.
// The phase itself is a monomial times a constant of modulus one: the
// determinants of the gates are monomials times units (diag(1, W²) has W²,
// rx and ry have 1), so λ^dim = det B / det A is one too, and a rational
// function whose power is a unit of the Laurent ring is a unit, that is a
// monomial times a constant.  Hence B[p] is A[p] times a monomial and a
// nonzero constant, and the two have the same support up to a shift; that
// is checked as a guard on the arithmetic, not as part of the decision.
bool PolyOperator::equal_up_to_phase(const PolyOperator& o) const {
    if (o.dim_ != dim_ || o.ring_->order() != ring_->order())
        throw InternalError("PolyOperator: operators of different shapes or rings compared");
    const size_t n = dim_ * dim_;
    size_t pivot = n;
    for (size_t e = 0; e < n && pivot == n; ++e)
        if (!entries_[e].empty()) pivot = e;
    if (pivot == n) return false;  // the zero matrix, never a unitary
    const Poly &a = entries_[pivot], &b = o.entries_[pivot];
    if (b.empty()) return false;
    for (size_t e = 0; e < n; ++e)
        if (entries_[e].empty() != o.entries_[e].empty()) return false;
    std::vector<Source> src;
    std::vector<int64_t> tmp(d_);
    Poly lhs, rhs;
    for (size_t e = 0; e < n; ++e) {
        if (e == pivot || entries_[e].empty()) continue;
        product(*ring_, entries_[e], b, lhs, src, tmp);
        product(*ring_, o.entries_[e], a, rhs, src, tmp);
        if (lhs != rhs) return false;
    }
    bool shifted = a.size() == b.size();
    for (size_t j = 0; shifted && j < a.size(); ++j)
        for (unsigned k = 0; k < 8; ++k)
            shifted = shifted && mono_exponent(b.mono[j], k) - mono_exponent(a.mono[j], k) ==
                                     mono_exponent(b.mono[0], k) - mono_exponent(a.mono[0], k);
    check(shifted, "PolyOperator: operators proportional by a phase that is not a monomial");
    return true;
}

bool PolyOperator::is_scalar() const {
    const Poly& first = entries_[0];
    for (size_t col = 0; col < dim_; ++col)
        for (size_t row = 0; row < dim_; ++row) {
            const Poly& p = entries_[col * dim_ + row];
            if (row != col ? !p.empty() : p != first) return false;
        }
    return true;
}

bool laurent_arithmetic_is_float_free() {
#ifdef _SOFT_FLOAT
    return true;
#else
    return false;
#endif
}

}  // namespace borvane::exact
