/*
 * Computes SipHash-1-3 in three forms: a streaming hasher that buffers partial 8-byte words, a
 * scalar path for the fixed stream of a 4-byte prefix and two word arrays, and that same path over
 * four interleaved streams in vector lanes. All of them compress each 8-byte message word with one
 * round and finish with three more. Each form gives the value a zero-keyed SipHasher13 would give
 * for the same bytes.
 */
#include "utils/siphash.h"

#include <cstring>

#include "utils/cpu.h"

namespace borvane {

namespace {

// Only called with 13, 16, 17, 21 and 32, so neither shift reaches 64, and both stay defined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Rounds {
    static inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Reads 8 bytes at any alignment through memcpy and swaps them on big-endian hosts, so message
// words are always taken little-endian.
inline uint64_t load_le64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

}  // namespace

// One compression step: the word is mixed into v3 before the single round and into v0 after it.
void SipHasher13::compress(uint64_t m) noexcept {
    v3_ ^= m;
    Rounds::sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(const void* data, size_t len) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    // Counts every byte, whether pending or compressed; finish folds only the low 8 bits of this
    // count into its last block.
    length_ += len;
    // Complete a pending partial word first.
    while (ntail_ != 0 && len != 0) {
        tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
        --len;
        if (++ntail_ == 8) {
            v3_ ^= tail_;
            Rounds::sip_round(v0_, v1_, v2_, v3_);
            v0_ ^= tail_;
            tail_ = 0;
            ntail_ = 0;
        }
    }
    // Whole words come straight from the input. This loop is only reached with an empty tail,
    // because the loop above either emptied the tail or used up len.
    while (len >= 8) {
        uint64_t m = load_le64(p);
        v3_ ^= m;
        Rounds::sip_round(v0_, v1_, v2_, v3_);
        v0_ ^= m;
        p += 8;
        len -= 8;
    }
    // Up to 7 leftover bytes wait in tail_ for the next write or for finish. Example: with 5 bytes
    // pending, a 10-byte write fills the word with 3 bytes, compresses it, and leaves 7 pending.
    while (len != 0) {
        tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
        ++ntail_;
        --len;
    }
}

// Works on copies of the state, so the hasher can keep taking writes and be finished again.
uint64_t SipHasher13::finish() const noexcept {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The pending bytes fill at most the low 7 bytes, so the length byte at the top never overlaps
    // them.
    uint64_t b = (length_ & 0xff) << 56 | tail_;
    v3 ^= b;
    Rounds::sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    Rounds::sip_round(v0, v1, v2, v3);
    Rounds::sip_round(v0, v1, v2, v3);
    Rounds::sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13_prefixed_words(uint32_t prefix, const uint64_t* a, const uint64_t* b, size_t n) noexcept {
    // Both keys are zero, so the initial state is the constants alone, as in a SipHasher13 built
    // with its default keys.
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
             v3 = 0x7465646279746573ULL;
    auto compress = [&](uint64_t m) {
        v3 ^= m;
        Rounds::sip_round(v0, v1, v2, v3);
        v0 ^= m;
    };
    // The stream is prefix, a[0..n), prefix, b[0..n): after the first 4
    // bytes every value straddles two 8-byte words.
    uint64_t carry = prefix;  // the low 4 bytes of the next word
    for (size_t i = 0; i < n; ++i) {
        // Example with n = 1: the words are the prefix with a[0]'s low half above it, then a[0]'s
        // high half with the prefix above it, then b[0], 24 bytes in all.
        compress(carry | (a[i] << 32));
        carry = a[i] >> 32;
    }
    // The second prefix completes the pending word exactly, so the values of
    // b are whole words.
    compress(carry | (uint64_t(prefix) << 32));
    for (size_t i = 0; i < n; ++i) compress(b[i]);
    // Two 4-byte prefixes plus 8 bytes for each value of a and b.
    const uint64_t total = 8 + 16 * uint64_t(n);  // bytes; a multiple of 8, so no tail
    uint64_t last = (total & 0xff) << 56;
    compress(last);
    v2 ^= 0xff;
    Rounds::sip_round(v0, v1, v2, v3);
    Rounds::sip_round(v0, v1, v2, v3);
    Rounds::sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// One SipRound on vectors of lanes; lane by lane the scalar round.
template <class V>
[[gnu::always_inline]] inline void sip_round_lanes(V& v0, V& v1, V& v2, V& v3) {
    v0 += v1;
    v1 = (v1 << 13) | (v1 >> 51);
    v1 ^= v0;
    v0 = (v0 << 32) | (v0 >> 32);
    v2 += v3;
    v3 = (v3 << 16) | (v3 >> 48);
    v3 ^= v2;
    v0 += v3;
    v3 = (v3 << 21) | (v3 >> 43);
    v3 ^= v0;
    v2 += v1;
    v1 = (v1 << 17) | (v1 >> 47);
    v1 ^= v2;
    v2 = (v2 << 32) | (v2 >> 32);
}

// siphash13_prefixed_words on the W streams in the lanes of V, stream s's
// values at a[stride * i + s].  Lane by lane these are the scalar operations
// above, in the same order.
template <class V, size_t W>
[[gnu::always_inline]] inline void prefixed_words_lanes(uint32_t prefix, const uint64_t* a, const uint64_t* b, size_t n,
                                                        size_t stride, uint64_t* out) {
    static_assert(sizeof(V) == 8 * W);
    // V{} + c broadcasts the scalar c into every lane.
    V v0 = V{} + 0x736f6d6570736575ULL, v1 = V{} + 0x646f72616e646f6dULL, v2 = V{} + 0x6c7967656e657261ULL,
      v3 = V{} + 0x7465646279746573ULL;
    V carry = V{} + uint64_t(prefix), m;
    for (size_t i = 0; i < n; ++i) {
        V x;
        // Loads the values of W consecutive streams at once; memcpy accepts any alignment of a +
        // stride * i.
        std::memcpy(&x, a + stride * i, sizeof x);
        m = carry | (x << 32);
        carry = x >> 32;
        v3 ^= m;
        sip_round_lanes(v0, v1, v2, v3);
        v0 ^= m;
    }
    m = carry | (uint64_t(prefix) << 32);
    v3 ^= m;
    sip_round_lanes(v0, v1, v2, v3);
    v0 ^= m;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&m, b + stride * i, sizeof m);
        v3 ^= m;
        sip_round_lanes(v0, v1, v2, v3);
        v0 ^= m;
    }
    const uint64_t total = 8 + 16 * uint64_t(n);
    m = V{} + ((total & 0xff) << 56);
    v3 ^= m;
    sip_round_lanes(v0, v1, v2, v3);
    v0 ^= m;
    v2 ^= 0xff;
    sip_round_lanes(v0, v1, v2, v3);
    sip_round_lanes(v0, v1, v2, v3);
    sip_round_lanes(v0, v1, v2, v3);
    const V h = v0 ^ v1 ^ v2 ^ v3;
    std::memcpy(out, &h, sizeof h);
}

using U64x4 = uint64_t __attribute__((vector_size(32)));

// Two lanes in general registers: two independent chains for the scheduler
// to overlap (SSE2 has no 64-bit rotation, so its vectors gain nothing).
struct Pair64 {
    uint64_t x, y;
    friend Pair64 operator+(Pair64 a, Pair64 b) { return {a.x + b.x, a.y + b.y}; }
    friend Pair64 operator+(Pair64 a, uint64_t b) { return {a.x + b, a.y + b}; }
    friend Pair64 operator^(Pair64 a, Pair64 b) { return {a.x ^ b.x, a.y ^ b.y}; }
    friend Pair64 operator^(Pair64 a, uint64_t b) { return {a.x ^ b, a.y ^ b}; }
    friend Pair64 operator|(Pair64 a, Pair64 b) { return {a.x | b.x, a.y | b.y}; }
    friend Pair64 operator|(Pair64 a, uint64_t b) { return {a.x | b, a.y | b}; }
    friend Pair64 operator<<(Pair64 a, int k) { return {a.x << k, a.y << k}; }
    friend Pair64 operator>>(Pair64 a, int k) { return {a.x >> k, a.y >> k}; }
    Pair64& operator+=(Pair64 b) { return *this = *this + b; }
    Pair64& operator^=(Pair64 b) { return *this = *this ^ b; }
    Pair64& operator^=(uint64_t b) { return *this = *this ^ b; }
};
static_assert(sizeof(Pair64) == 16);

// Streams 0 and 1 are hashed in one pass and streams 2 and 3 in a second pass that starts two
// values in; the stride of 4 skips the other pair's values.
void prefixed_words_x4_portable(uint32_t prefix, const uint64_t* a, const uint64_t* b, size_t n, uint64_t* out) {
    prefixed_words_lanes<Pair64, 2>(prefix, a, b, n, 4, out);
    prefixed_words_lanes<Pair64, 2>(prefix, a + 2, b + 2, n, 4, out + 2);
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute lets only this function use AVX2 instructions; it is reached only after the
// runtime check in siphash13_prefixed_words_x4.
[[gnu::target("avx2")]] void prefixed_words_x4_avx2(uint32_t prefix, const uint64_t* a, const uint64_t* b, size_t n,
                                                   uint64_t* out) {
    prefixed_words_lanes<U64x4, 4>(prefix, a, b, n, 4, out);
}
#endif

}  // namespace

void siphash13_prefixed_words_x4(uint32_t prefix, const uint64_t* a, const uint64_t* b, size_t n,
                                 uint64_t* out) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // The path is chosen on each call from the processor's support; lane by lane both paths run
    // the same operations, so they give the same four hashes.
    if (cpu::use_avx2()) return prefixed_words_x4_avx2(prefix, a, b, n, out);
#endif
    prefixed_words_x4_portable(prefix, a, b, n, out);
}

uint64_t siphash13(const void* data, size_t len) noexcept {
    SipHasher13 h;
    h.write(data, len);
    return h.finish();
}

}  // namespace borvane
