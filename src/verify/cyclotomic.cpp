/*
 * Exact arithmetic in Z[ζ_N]: the ring builds Φ_N as a Möbius product of x^d − 1 factors and keeps
 * its lower coefficients to reduce products in the power basis, along with a table of ζ^k. lift
 * rewrites a gate's own root powers as powers of the ring's ζ, and is_unitary checks G·G† in the
 * gate's own ring, answering false on Overflow. An ExactOperator starts as the identity, then
 * apply multiplies gates in on the left and adds to the shared denominator 2^shift, which
 * normalize shrinks again, and permute relabels rows.
 */
#include "verify/cyclotomic.h"

#include <algorithm>
#include <string>

#include "utils/errors.h"
#include "verify/checked_int.h"

namespace borvane::exact {

namespace {

using Poly = std::vector<int64_t>;  // lowest coefficient first

// Full convolution of coefficient lists; both inputs are non-empty here, so the result size a+b−1
// is at least 1.
Poly multiply(const Poly& a, const Poly& b) {
    Poly r(a.size() + b.size() - 1, 0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) r[i + j] = checked_add(r[i + j], checked_mul(a[i], b[j]));
    return r;
}

// a / b for a monic b that divides a exactly.
Poly divide_exact(Poly a, const Poly& b) {
    // Long division from the top: b is monic, so each quotient coefficient is the current top
    // coefficient of a. Example (x²−1)/(x−1): i=2 gives q[1]=1 and leaves x−1, i=1 gives q[0]=1
    // and leaves 0, so q = x+1.
    const size_t db = b.size() - 1;
    Poly q(a.size() - db, 0);
    for (size_t i = a.size(); i-- > db;) {
        const int64_t c = a[i];
        q[i - db] = c;
        if (c != 0)
            for (size_t j = 0; j <= db; ++j) a[i - db + j] = checked_sub(a[i - db + j], checked_mul(c, b[j]));
    }
    // The coefficients below db are the remainder, which must vanish.
    for (size_t i = 0; i < db; ++i) check(a[i] == 0, "cyclotomic polynomial: inexact division");
    return q;
}

// Trial division: a prime dividing n twice gives 0, and each distinct prime flips the sign.
// Example n=30: p=2 leaves 15 (m=−1), p=3 leaves 5 (m=1), then the leftover prime 5 gives −1.
int mobius(uint32_t n) {
    int m = 1;
    for (uint32_t p = 2; p * p <= n; ++p)
        if (n % p == 0) {
            n /= p;
            if (n % p == 0) return 0;
            m = -m;
        }
    return n > 1 ? -m : m;
}

// Φ_n = Π_{d | n} (x^d − 1)^μ(n/d): the factors with μ = 1 are multiplied
// first and the others divided out, so every step stays a polynomial.
Poly cyclotomic_polynomial(uint32_t n) {
    auto x_minus_one = [](uint32_t d) {
        Poly f(d + 1, 0);
        f[0] = -1;
        f[d] = 1;
        return f;
    };
    // Example n=4: d=4 (μ(1)=1) is multiplied, d=2 (μ(2)=−1) divided, d=1 (μ(4)=0) skipped, giving
    // (x⁴−1)/(x²−1) = x²+1.
    Poly p{1};
    for (uint32_t d = 1; d <= n; ++d)
        if (n % d == 0 && mobius(n / d) == 1) p = multiply(p, x_minus_one(d));
    for (uint32_t d = 1; d <= n; ++d)
        if (n % d == 0 && mobius(n / d) == -1) p = divide_exact(p, x_minus_one(d));
    return p;
}

}  // namespace

// --- the ring -----------------------------------------------------------------------

CycloRing::CycloRing(uint32_t order) : order_(order) {
    // The bound also keeps 2d−1 within the fixed prod array in mul, since d = φ(order) ≤ order.
    if (order == 0 || order > kMaxOrder)
        throw InternalError("CycloRing: root order " + std::to_string(order) + " is out of range");
    const Poly phi = cyclotomic_polynomial(order);
    d_ = phi.size() - 1;
    // Φ_N is monic, so dropping its leading 1 leaves exactly the reduction rule for ζ^d.
    low_.assign(phi.begin(), phi.end() - 1);
    // ζ^k for k < order, by repeated multiplication by ζ and reduction.
    powers_.assign(size_t(order) * d_, 0);
    std::vector<int64_t> v(d_, 0), next(d_);
    v[0] = 1;
    // Multiplying by ζ shifts coefficients up, and the coefficient pushed past ζ^(d−1) is replaced
    // by −low_. Example N=4, low_=[1,0]: ζ=[0,1], then ζ² = [0,0] − 1·[1,0] = [−1,0].
    for (uint32_t k = 0; k < order; ++k) {
        std::copy(v.begin(), v.end(), powers_.begin() + long(k * d_));
        const int64_t carry = v[d_ - 1];
        next[0] = 0;
        for (size_t j = 1; j < d_; ++j) next[j] = v[j - 1];
        for (size_t j = 0; j < d_; ++j) next[j] = checked_sub(next[j], checked_mul(carry, low_[j]));
        v.swap(next);
    }
}

void CycloRing::mul(const int64_t* a, const int64_t* b, int64_t* out) const {
    const size_t d = d_;
    // Degree 1 (order 1 or 2): the ring is Z and no reduction is needed.
    if (d == 1) {
        out[0] = checked_mul(a[0], b[0]);
        return;
    }
    // Products accumulate in Wide and are narrowed only once, after reduction.
    Wide prod[2 * kMaxOrder];
    std::fill(prod, prod + 2 * d - 1, Wide(0));
    for (size_t i = 0; i < d; ++i) {
        if (a[i] == 0) continue;
        for (size_t j = 0; j < d; ++j) prod[i + j] += Wide(a[i]) * b[j];
    }
    // ζ^m for m ≥ d, from the top down: ζ^m = -Σ low_j ζ^(m-d+j).
    for (size_t m = 2 * d - 1; m-- > d;) {
        const Wide c = prod[m];
        if (c == 0) continue;
        guard(c);
        for (size_t j = 0; j < d; ++j)
            if (low_[j] != 0) prod[m - d + j] -= c * low_[j];
    }
    for (size_t j = 0; j < d; ++j) out[j] = narrow(prod[j]);
}

// --- gates ------------------------------------------------------------------------------

RingGate lift(const CycloRing& ring, const ExactGate& g) {
    // The gate's root ζ_g equals ζ_N^step, so the term power p becomes p·step; e.g. T (order 8) in
    // a ring of order 16 turns ζ_8 into ζ_16².
    if (ring.order() % g.order != 0) throw InternalError("lift: the ring does not contain the gate's roots of unity");
    const size_t d = ring.degree();
    const uint64_t step = ring.order() / g.order;
    RingGate out;
    out.dim = g.dim;
    out.shift = g.shift;
    out.coeffs.assign(size_t(g.dim) * g.dim * d, 0);
    out.nonzero.assign(size_t(g.dim) * g.dim, 0);
    for (size_t e = 0; e < g.entries.size(); ++e) {
        int64_t* dst = out.coeffs.data() + e * d;
        for (const Term& t : g.entries[e]) {
            const int64_t* z = ring.power(uint64_t(t.power) * step);
            for (size_t j = 0; j < d; ++j) dst[j] = checked_add(dst[j], checked_mul(t.coeff, z[j]));
        }
        // The nonzero flags let ExactOperator::apply skip zero gate entries.
        for (size_t j = 0; j < d; ++j) out.nonzero[e] |= dst[j] != 0;
    }
    return out;
}

bool is_unitary(const ExactGate& g) {
    try {
        // shift ≤ 30 keeps 4^shift, the diagonal target below, inside int64.
        if (g.dim == 0 || g.entries.size() != size_t(g.dim) * g.dim || g.shift > 30) return false;
        const CycloRing ring(g.order);
        const size_t d = ring.degree();
        // The conjugate transpose: ζ^p becomes ζ^-p.
        ExactGate adj = g;
        for (uint32_t r = 0; r < g.dim; ++r)
            for (uint32_t c = 0; c < g.dim; ++c) {
                auto terms = g.at(c, r);
                // Conjugation maps ζ^p to ζ^(order−p) with integer coefficients unchanged; the
                // inner modulo folds powers ≥ order. Example order 8: power 3 becomes 5.
                for (Term& t : terms) t.power = (g.order - t.power % g.order) % g.order;
                adj.entries[size_t(c) * g.dim + r] = std::move(terms);
            }
        const RingGate a = lift(ring, g), b = lift(ring, adj);
        // (G·G†)(r, c) must be 4^shift on the diagonal and 0 elsewhere.
        const int64_t scale = int64_t(1) << (2 * g.shift);
        std::vector<int64_t> sum(d), term(d);
        for (uint32_t r = 0; r < g.dim; ++r)
            for (uint32_t c = 0; c < g.dim; ++c) {
                std::fill(sum.begin(), sum.end(), 0);
                for (uint32_t m = 0; m < g.dim; ++m) {
                    // Entry (r,m) of G times entry (m,c) of G†, both column-major; each factor
                    // carries 2^shift, so the product's denominator is 4^shift.
                    ring.mul(a.coeffs.data() + (size_t(m) * g.dim + r) * d, b.coeffs.data() + (size_t(c) * g.dim + m) * d,
                             term.data());
                    for (size_t j = 0; j < d; ++j) sum[j] = checked_add(sum[j], term[j]);
                }
                for (size_t j = 0; j < d; ++j)
                    if (sum[j] != (r == c && j == 0 ? scale : 0)) return false;
            }
        return true;
    } catch (const Overflow&) {
        return false;
    }
}

// --- operators --------------------------------------------------------------------------

ExactOperator::ExactOperator(const CycloRing& ring, unsigned nqubits)
    : ring_(&ring), nqubits_(nqubits), dim_(size_t(1) << nqubits), d_(ring.degree()) {
    if (nqubits > Permut32::kMaxLen)
        throw InternalError("ExactOperator: " + std::to_string(nqubits) + " qubits, at most 8 are supported");
    data_.assign(dim_ * dim_ * d_, 0);
    // The identity: constant coefficient 1 on the diagonal, shift_ 0.
    for (size_t i = 0; i < dim_; ++i) entry(i * dim_ + i)[0] = 1;
}

bool ExactOperator::is_zero(size_t e) const {
    const int64_t* v = entry(e);
    for (size_t j = 0; j < d_; ++j)
        if (v[j] != 0) return false;
    return true;
}

// For each column and each base index with the gate's qubits clear, the K entries differing only
// in those qubits are gathered, multiplied by the K×K gate and written back.
void ExactOperator::apply(const RingGate& g, const uint8_t* qubits, unsigned k) {
    if (k > 2 || g.dim != (1u << k)) throw InternalError("ExactOperator::apply: the gate acts on a different number of qubits");
    const size_t d = d_, K = g.dim;
    size_t mask = 0;
    for (unsigned j = 0; j < k; ++j) {
        if (qubits[j] >= nqubits_) throw InternalError("ExactOperator::apply: qubit out of range");
        mask |= size_t(1) << qubits[j];
    }
    // Index offset of each gate basis state: listed qubit j is bit k-1-j.
    size_t offset[4];
    for (size_t m = 0; m < K; ++m) {
        offset[m] = 0;
        for (unsigned j = 0; j < k; ++j)
            if (m >> (k - 1 - j) & 1) offset[m] |= size_t(1) << qubits[j];
    }
    std::vector<int64_t> in(K * d), prod(d);
    std::vector<Wide> acc(K * d);
    for (size_t col = 0; col < dim_; ++col)
        for (size_t base = 0; base < dim_; ++base) {
            if (base & mask) continue;
            for (size_t m = 0; m < K; ++m) {
                const int64_t* src = entry(col * dim_ + (base | offset[m]));
                std::copy(src, src + d, in.begin() + long(m * d));
            }
            std::fill(acc.begin(), acc.end(), Wide(0));
            for (size_t r = 0; r < K; ++r)
                for (size_t m = 0; m < K; ++m) {
                    const size_t e = m * K + r;  // gate entry (r, m)
                    if (!g.nonzero[e]) continue;
                    ring_->mul(g.coeffs.data() + e * d, in.data() + m * d, prod.data());
                    for (size_t j = 0; j < d; ++j) acc[r * d + j] += prod[j];
                }
            for (size_t r = 0; r < K; ++r) {
                int64_t* dst = entry(col * dim_ + (base | offset[r]));
                for (size_t j = 0; j < d; ++j) dst[j] = narrow(acc[r * d + j]);
            }
        }
    // Each gate's denominator multiplies in, so shifts add.
    shift_ += g.shift;
    if (g.shift > 0) normalize();
}

void ExactOperator::normalize() {
    // All coefficients share the denominator, so halving is allowed only while every one is even
    // (bit 0 of their OR clear), and it stops at shift 0.
    while (shift_ > 0) {
        int64_t bits = 0;
        for (int64_t v : data_) bits |= v;
        if (bits & 1) return;
        for (int64_t& v : data_) v /= 2;
        --shift_;
    }
}

std::vector<size_t> basis_images(Permut32 p, unsigned nqubits) {
    std::vector<size_t> image(size_t(1) << nqubits);
    for (size_t b = 0; b < image.size(); ++b) {
        size_t to = 0;
        for (unsigned q = 0; q < nqubits; ++q)
            if (b >> q & 1) to |= size_t(1) << (q < p.len() ? p.get(q) : q);
        image[b] = to;
    }
    return image;
}

void ExactOperator::permute(Permut32 p) {
    if (p.len() > nqubits_) throw InternalError("ExactOperator::permute: the permutation is longer than the operator");
    const std::vector<size_t> image = basis_images(p, nqubits_);
    std::vector<int64_t> out(data_.size());
    // Only rows move: this is left multiplication by the permutation matrix.
    for (size_t col = 0; col < dim_; ++col)
        for (size_t row = 0; row < dim_; ++row) {
            const size_t to = image[row];
            const int64_t* src = entry(col * dim_ + row);
            std::copy(src, src + d_, out.begin() + long((col * dim_ + to) * d_));
        }
    data_.swap(out);
}

bool ExactOperator::equal_up_to_phase(const ExactOperator& o) const {
    if (o.dim_ != dim_ || o.ring_->order() != ring_->order())
        throw InternalError("ExactOperator: operators of different shapes or rings compared");
    const size_t n = dim_ * dim_;
    // Pivot: the first non-zero entry of this operator.
    size_t pivot = n;
    for (size_t e = 0; e < n && pivot == n; ++e)
        if (!is_zero(e)) pivot = e;
    // Different shift_ values are absorbed into λ; denominators are never compared, which is why
    // both operators must be exactly unitary.
    if (pivot == n) return o.is_scalar() && o.is_zero(0);  // only the zero matrix, never a unitary
    if (o.is_zero(pivot)) return false;
    // this = λ·o  ⇔  this[e]·o[pivot] = o[e]·this[pivot] for every e.
    std::vector<int64_t> lhs(d_), rhs(d_);
    for (size_t e = 0; e < n; ++e) {
        const bool zero = is_zero(e);
        if (zero != o.is_zero(e)) return false;
        if (zero) continue;
        ring_->mul(entry(e), o.entry(pivot), lhs.data());
        ring_->mul(o.entry(e), entry(pivot), rhs.data());
        if (lhs != rhs) return false;
    }
    return true;
}

// Every diagonal entry must equal entry 0 and every off-diagonal entry must be zero.
bool ExactOperator::is_scalar() const {
    const int64_t* first = entry(0);
    for (size_t col = 0; col < dim_; ++col)
        for (size_t row = 0; row < dim_; ++row) {
            const size_t e = col * dim_ + row;
            if (row != col) {
                if (!is_zero(e)) return false;
            } else if (!std::equal(first, first + d_, entry(e))) {
                return false;
            }
        }
    return true;
}

// Reports whether the _SOFT_FLOAT macro was defined when this file was compiled.
bool exact_arithmetic_is_float_free() {
#ifdef _SOFT_FLOAT
    return true;
#else
    return false;
#endif
}

}  // namespace borvane::exact
