/*
 * Implements the StateVec members and the hashing and ordering helpers of state quantised
 * amplitudes. The random constructors fill the amplitudes and then call normalize, which scales to
 * unit norm and then fixes the global phase. Hashing, operator<=> and compare_quantized all read
 * amplitudes through quantize24, so states whose quantised parts agree hash alike and compare
 * equal. apply_permutation reserves the thread-local scratch cache, borrows it, writes the
 * relabelled state into entry n and swaps buffers with it.
 */
#include "state/state_vec.h"

#include <bit>
#include <cstdio>

#include "state/kernels.h"
#include "state/order_info.h"
#include "utils/cpu.h"
#include "utils/errors.h"
#include "utils/siphash.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace borvane {

namespace {

constexpr const char* kTooManyQubits = "Number of qubits too large, resulting in overflow for state vector size.";

void require_qubit_count(uint32_t n) {
    // Rejects 32 qubits and above before any caller shifts 1 by n to get a length.
    if (n >= 32) throw InternalError(kTooManyQubits);
}

// The calling thread's spare vectors (STATE_VEC_CACHE).
struct StateVecCache {
    std::vector<StateVec> entries;
    // Set while a CacheBorrow is alive; a second borrow on the same thread throws instead of two
    // users sharing one scratch entry.
    bool borrowed = false;
};
thread_local StateVecCache state_vec_cache;

struct CacheBorrow {
    CacheBorrow() {
        if (state_vec_cache.borrowed) throw InternalError("The state vector cache is already borrowed");
        state_vec_cache.borrowed = true;
    }
    ~CacheBorrow() { state_vec_cache.borrowed = false; }
};

// Formats with four decimals; NaN and infinities spelled as the display of
// a double spells them.
void append_fixed4(std::string& out, double v, bool plus) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        // Only positive infinity takes the plus sign; negative infinity is "-inf" either way.
        out += v > 0 ? (plus ? "+inf" : "inf") : "-inf";
        return;
    }
    char buf[64];
    // With plus set, the sign is always printed, so re 0.5 and im -0.25 join as "0.5000-0.2500j".
    std::snprintf(buf, sizeof buf, plus ? "%+.4f" : "%.4f", v);
    out += buf;
}

}  // namespace

StateVec::StateVec(std::vector<double> re, std::vector<double> im) {
    if (re.size() != im.size())
        throw InternalError("Real and imaginary parts must have the same length (left: " + std::to_string(re.size()) +
                            ", right: " + std::to_string(im.size()) + ")");
    // An empty vector is rejected; length 8 passes and countr_zero gives 3 qubits.
    if (re.empty() || !std::has_single_bit(re.size())) throw InternalError("Length must be a power of 2");
    nqubits_ = unsigned(std::countr_zero(re.size()));
    re_ = std::move(re);
    im_ = std::move(im);
}

void StateVec::resize_slow(unsigned n) {
    require_qubit_count(n);
    nqubits_ = n;
    // Growing value-initialises the new amplitudes to 0.0, which is what zeros relies on when it
    // resizes an empty StateVec.
    re_.resize(size_t(1) << n);
    im_.resize(size_t(1) << n);
}

void StateVec::assign(const StateVec& other) {
    re_.assign(other.re_.begin(), other.re_.end());
    im_.assign(other.im_.begin(), other.im_.end());
    nqubits_ = other.nqubits_;
}

StateVec StateVec::zeros(uint32_t n) {
    require_qubit_count(n);
    StateVec s;
    s.resize(n);
    return s;
}

StateVec StateVec::from_random(Rng& rng, uint32_t n) {
    require_qubit_count(n);
    StateVec s;
    s.resize(n);
    for (double& v : s.re_) v = uniform01(rng);
    for (double& v : s.im_) v = uniform01(rng);
    s.normalize();
    return s;
}

StateVec StateVec::from_random_symmetric(Rng& rng, uint32_t n) {
    require_qubit_count(n);
    // One real and one imaginary value per Hamming weight 0..n, so every amplitude depends only on
    // popcount(i) and no relabelling of qubits changes the state; with n = 2, indices 1 and 2 both
    // take the weight-1 values.
    std::vector<double> re_values(n + 1), im_values(n + 1);
    for (double& v : re_values) v = uniform01(rng);
    for (double& v : im_values) v = uniform01(rng);
    StateVec s;
    s.resize(n);
    for (size_t i = 0; i < s.len(); ++i) {
        int w = std::popcount(i);
        s.re_[i] = re_values[w];
        s.im_[i] = im_values[w];
    }
    s.normalize();
    return s;
}

void StateVec::normalize() {
    double sq = 0.0;
    for (size_t i = 0; i < len(); ++i) sq += re_[i] * re_[i] + im_[i] * im_[i];
    // Divides by the Euclidean norm, then normalize_arg rotates the phase, which leaves the norm
    // unchanged.
    double norm = std::sqrt(sq);
    for (size_t i = 0; i < len(); ++i) {
        re_[i] /= norm;
        im_[i] /= norm;
    }
    normalize_arg();
}

void StateVec::normalize_arg() { borvane::normalize_arg(view()); }

uint64_t hash_value_streamed(const double* re, const double* im, size_t len) {
    SipHasher13 h;
    // The length is written as a 32-bit prefix before each of the two parts, and hash_value must
    // reproduce this exact stream.
    h.write_u32(uint32_t(len));
    for (size_t i = 0; i < len; ++i) h.write_i64(quantize24(re[i]));
    h.write_u32(uint32_t(len));
    for (size_t i = 0; i < len; ++i) h.write_i64(quantize24(im[i]));
    return h.finish();
}

uint64_t hash_value(const double* re, const double* im, size_t len) {
    // The same byte stream as hash_value_streamed, hashed word by word; the
    // quantised parts of evaluator-sized states stay on the stack.
    constexpr size_t kStack = 64;
    auto hash_parts = [&](uint64_t* qa, uint64_t* qb) {
        for (size_t i = 0; i < len; ++i) {
            qa[i] = uint64_t(quantize24(re[i]));
            qb[i] = uint64_t(quantize24(im[i]));
        }
        return siphash13_prefixed_words(uint32_t(len), qa, qb, len);
    };
    // Up to 64 amplitudes (six qubits) the quantised words live on the stack; longer states
    // allocate 2 * len words.
    if (len <= kStack) {
        uint64_t qa[kStack], qb[kStack];
        return hash_parts(qa, qb);
    }
    std::vector<uint64_t> heap(2 * len);
    return hash_parts(heap.data(), heap.data() + len);
}

namespace {

// The quantised parts of up to four states interleaved for
// siphash13_prefixed_words_x4: value i of state k at 4 * i + k.  Unused
// lanes hold zeros.
void interleave_quantized(const double* const* x, size_t count, size_t len, uint64_t* out) {
    // For count 3 and len 2 the layout is [a0, b0, c0, 0, a1, b1, c1, 0], so lane k of the
    // four-way hasher reads state k.
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < len; ++i) out[4 * i + k] = k < count ? uint64_t(quantize24(x[k][i])) : 0;
}

#if defined(__x86_64__) || defined(__i386__)
// quantize24 of p[0, 4).  Where all four scaled values lie strictly inside
// (-2^31, 2^31) (always, for the amplitudes of a normalised state) the packed
// conversion
// to 32-bit integers and back truncates exactly as quantize24 does, the
// remainder and the rounding step are the same operations, and the result,
// an integer far below 2^51, is read off the low bits of the sum with
// 1.5 * 2^52.  Any other group takes quantize24 itself.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i quantize4_avx2(const double* p) {
    // Scales by 2^24; the two comparisons give an all-ones lane only where the value is strictly
    // between -2^31 and 2^31.
    const __m256d v = _mm256_mul_pd(_mm256_loadu_pd(p), _mm256_set1_pd(16777216.0));
    const __m256d in = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(2147483648.0), _CMP_LT_OQ),
                                     _mm256_cmp_pd(v, _mm256_set1_pd(-2147483648.0), _CMP_GT_OQ));
    if (_mm256_movemask_pd(in) != 0xf) [[unlikely]]
        return _mm256_set_epi64x(quantize24(p[3]), quantize24(p[2]), quantize24(p[1]), quantize24(p[0]));
    const __m256d magic = _mm256_set1_pd(6755399441055744.0), one = _mm256_set1_pd(1.0);
    // Truncation toward zero leaves frac in (-1, 1); up adds 1 at frac >= 0.5 and down subtracts 1
    // at frac <= -0.5, so 2.5 becomes 3 and -2.5 becomes -3.
    const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
    const __m256d frac = _mm256_sub_pd(v, t);
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(frac, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
    const __m256d down = _mm256_and_pd(_mm256_cmp_pd(frac, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
    // Adding 1.5 * 2^52 puts the integer into the low mantissa bits; subtracting the bit pattern
    // of the constant as 64-bit integers leaves it in two's complement, so 3 reads back as 3 and
    // -3 as -3.
    const __m256d r = _mm256_add_pd(_mm256_sub_pd(_mm256_add_pd(t, up), down), magic);
    return _mm256_sub_epi64(_mm256_castpd_si256(r), _mm256_castpd_si256(magic));
}

// interleave_quantized for four states of a multiple of four amplitudes,
// four values at a time.
[[gnu::target("avx2")]] void interleave_quantized_avx2(const double* const* x, size_t len, uint64_t* out) {
    for (size_t i = 0; i < len; i += 4) {
        const __m256i q0 = quantize4_avx2(x[0] + i), q1 = quantize4_avx2(x[1] + i), q2 = quantize4_avx2(x[2] + i),
                      q3 = quantize4_avx2(x[3] + i);
        // Transpose: row j holds value i + j of the four states.
        const __m256i a01 = _mm256_unpacklo_epi64(q0, q1), b01 = _mm256_unpackhi_epi64(q0, q1);
        const __m256i a23 = _mm256_unpacklo_epi64(q2, q3), b23 = _mm256_unpackhi_epi64(q2, q3);
        __m256i* o = reinterpret_cast<__m256i*>(out + 4 * i);
        _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(a01, a23, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(b01, b23, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(a01, a23, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(b01, b23, 0x31));
    }
}
#endif

}  // namespace

void hash_values_x4(const double* const* re, const double* const* im, size_t count, size_t len, uint64_t* out) {
    constexpr size_t kStack = 32;  // the evaluator's largest states
    if (count > 4) throw InternalError("hash_values_x4: at most 4 states");
    // A single state gains nothing from side-by-side rounds, and states above 32 amplitudes would
    // overflow the stack arrays, so both take the one-at-a-time hash.
    if (len > kStack || count < 2) {
        for (size_t k = 0; k < count; ++k) out[k] = hash_value(re[k], im[k], len);
        return;
    }
    alignas(32) uint64_t qa[4 * kStack], qb[4 * kStack];
#if defined(__x86_64__) || defined(__i386__)
    // The vector path loads four amplitudes of four states at once, so it needs every lane filled
    // and a length divisible by 4.
    if (count == 4 && len % 4 == 0 && cpu::use_avx2()) {
        interleave_quantized_avx2(re, len, qa);
        interleave_quantized_avx2(im, len, qb);
    } else
#endif
    {
        interleave_quantized(re, count, len, qa);
        interleave_quantized(im, count, len, qb);
    }
    uint64_t h[4];
    siphash13_prefixed_words_x4(uint32_t(len), qa, qb, len, h);
    // Lanes past count hashed the zero padding and are not copied out.
    for (size_t k = 0; k < count; ++k) out[k] = h[k];
}

uint64_t StateVec::hash_value() const { return borvane::hash_value(re_.data(), im_.data(), len()); }

bool StateVec::loose_eq(const StateVec& o) const {
    // Only the first min(len(), o.len()) amplitudes are compared, all real parts before the
    // imaginary parts.
    size_t n = std::min(len(), o.len());
    for (size_t i = 0; i < n; ++i)
        if (!borvane::loose_eq(re_[i], o.re_[i])) return false;
    for (size_t i = 0; i < n; ++i)
        if (!borvane::loose_eq(im_[i], o.im_[i])) return false;
    return true;
}

void relabelling_length_mismatch(Permut32 perm, unsigned nqubits) {
    throw InternalError("A relabelling of " + std::to_string(perm.len()) + " qubits was applied to a " +
                        std::to_string(nqubits) + "-qubit state");
}

void reserve_state_vec_cache(unsigned size) {
    auto& entries = state_vec_cache.entries;
    // Entries already present are kept; entry k is created as 2^k zeros, so after reserve(3)
    // entries 0..3 hold 1, 2, 4 and 8 amplitudes.
    for (unsigned k = unsigned(entries.size()); k <= size; ++k) entries.push_back(StateVec::zeros(k));
}

void swap_buffers(StateVec& a, StateVec& b) noexcept {
    a.re_.swap(b.re_);
    a.im_.swap(b.im_);
}

void StateVec::apply_permutation(Permut32 perm) {
    const unsigned n = nqubits_;
    if (perm.len() != n) relabelling_length_mismatch(perm, n);
    // Permutations read unchecked from files or dictionary forms may repeat
    // entries; relabelling by one would write outside the amplitudes.
    if (!perm.is_valid())
        throw InternalError("Not a permutation of " + std::to_string(n) + " qubits: " + perm.display());
    // The cache is grown before the borrow begins, and entry n is looked up only afterwards
    // because push_back may move the entries.
    reserve_state_vec_cache(n);
    CacheBorrow borrow;
    StateVec& scratch = state_vec_cache.entries[n];
    permute_into(re_.data(), im_.data(), scratch.re_.data(), scratch.im_.data(), n, perm);
    // After the swap this vector owns the permuted buffers and entry n keeps the old ones, still
    // 2^n long, ready for the next call.
    swap_buffers(*this, scratch);
}

OrderInfo StateVec::get_orderinfo() const { return OrderInfo::of_state(re_.data(), im_.data(), nqubits_); }

// Only the sorted order is kept; as_bits throws for states with more than 8 qubits.
Permut32 StateVec::get_permutation() const { return get_orderinfo().as_bits().second; }

void StateVec::apply(Instr32 instr, const VarValues* values) { borvane::apply(view(), instr, values); }

bool StateVec::check() const {
    double sq = 0.0;
    for (size_t i = 0; i < len(); ++i) sq += re_[i] * re_[i] + im_[i] * im_[i];
    // kNearZero bounds the deviation of the squared norm from 1.
    return std::fabs(sq - 1.0) < kNearZero;
}

std::string StateVec::display() const {
    std::string out = "[";
    for (size_t i = 0; i < len(); ++i) {
        if (i) out += ", ";
        // A near-zero imaginary part prints the real part alone, a near-zero real part prints the
        // imaginary part with j, otherwise both; (0, -0.5) shows as "-0.5000j".
        if (near_zero(im_[i])) {
            append_fixed4(out, re_[i], false);
        } else if (near_zero(re_[i])) {
            append_fixed4(out, im_[i], false);
            out += "j";
        } else {
            append_fixed4(out, re_[i], false);
            append_fixed4(out, im_[i], true);
            out += "j";
        }
    }
    return out + "]";
}

namespace {
// The first differing quantised value decides; when one array is a prefix of the other the shorter
// is less.
std::strong_ordering compare_arrays(const std::vector<double>& a, const std::vector<double>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int64_t x = quantize24(a[i]), y = quantize24(b[i]);
        if (x != y) return x <=> y;
    }
    return a.size() <=> b.size();
}
}  // namespace

std::strong_ordering operator<=>(const StateVec& a, const StateVec& b) {
    // Every real part is compared before any imaginary part, not amplitude by amplitude.
    auto c = compare_arrays(a.re_, b.re_);
    if (c != 0) return c;
    return compare_arrays(a.im_, b.im_);
}

// For equal lengths this gives the same order as operator<=>, as -1, 0 or 1, read straight from
// raw pointers.
int compare_quantized(const double* re_a, const double* im_a, const double* re_b, const double* im_b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        int64_t x = quantize24(re_a[i]), y = quantize24(re_b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    for (size_t i = 0; i < len; ++i) {
        int64_t x = quantize24(im_a[i]), y = quantize24(im_b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace borvane
