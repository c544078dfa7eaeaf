/*
 * Implements Circ, a list of Instr32 followed by a permutation of the qubits, and its canonical
 * form. Each method that builds a new circuit passes through create, which checks qubit arguments
 * against the permutation length. representative compacts and removes swaps, then tries each
 * relabelling: representative_candidate conjugates, reorders with reorder_in_place and compacts in
 * one reused buffer, and compare_instrs keeps the least. circ_hash is a separate keyed fast hash
 * for in-process containers, while hash_into feeds SipHasher13.
 */
#include "identity/circuit.h"

#include <algorithm>
#include <utility>

#include "utils/errors.h"
#include "utils/fmt_join.h"
#include "utils/random.h"
#include "utils/siphash.h"

namespace borvane {

namespace {

// The largest qubit argument, or -1 when there is none.
int max_qubit(const std::vector<Instr32>& instrs) {
    // -1 tells a list with no qubit arguments (empty, or only zero-qubit gates) apart from one
    // whose largest qubit is 0.
    int m = -1;
    for (Instr32 i : instrs) {
        QArgs16 q = i.qargs();
        if (q.q0 != QArgs16::kEmpty) m = std::max(m, int(q.q0));
        if (q.q1 != QArgs16::kEmpty) m = std::max(m, int(q.q1));
    }
    return m;
}

[[noreturn]] void slice_range_error(int64_t n, size_t len) {
    throw InternalError("range end index " + std::to_string(n < 0 ? -n : n) + " out of range for slice of length " +
                        std::to_string(len));
}

}  // namespace

void relabel_into(const Instr32* src, size_t n, Permut32 p, Instr32* dst) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i].apply_permutation(p);
}

void reorder_in_place(Instr32* v, size_t n) {
    // Insertion: each instruction moves left past disjoint, larger
    // neighbours.  Order keys and qubit masks are computed once per
    // instruction; canonical forms run this for every candidate.
    constexpr size_t kMax = 64;
    uint32_t key[kMax];
    uint8_t mask[kMax];
    // Above 64 instructions the cached keys and masks would not fit the stack arrays, so this
    // branch recomputes them on each comparison; both branches move instructions by the same rule.
    if (n > kMax) {
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j >= 1; --j) {
                // An instruction without qubits shares nothing with anything.
                if (v[j].arg_mask() & v[j - 1].arg_mask()) break;
                if (v[j] < v[j - 1])
                    std::swap(v[j], v[j - 1]);
                else
                    break;
            }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        key[i] = v[i].order_key();
        mask[i] = v[i].arg_mask();
    }
    // Each instruction slides left while it shares no mask bit with its left neighbour and has a
    // smaller order key. For [h(1), h(0)] the masks 0b10 and 0b01 are disjoint and h(0) has the
    // smaller key, giving [h(0), h(1)]; [cx(0, 1), h(0)] stays, since both touch qubit 0. Masks
    // are taken mod 8, so qubits 0 and 8 count as shared.
    for (size_t i = 1; i < n; ++i) {
        const Instr32 x = v[i];
        const uint32_t kx = key[i];
        const uint8_t mx = mask[i];
        size_t j = i;
        while (j >= 1 && !(mx & mask[j - 1]) && kx < key[j - 1]) {
            v[j] = v[j - 1];
            key[j] = key[j - 1];
            mask[j] = mask[j - 1];
            --j;
        }
        v[j] = x;
        key[j] = kx;
        mask[j] = mx;
    }
}

std::strong_ordering compare_instrs(const Instr32* a, size_t na, const Instr32* b, size_t nb) {
    size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        uint32_t x = a[i].order_key(), y = b[i].order_key();
        if (x != y) return x <=> y;
    }
    // On an equal prefix the shorter list is less.
    return na <=> nb;
}

Circ Circ::create(std::vector<Instr32> instrs, Permut32 perm) {
    int m = max_qubit(instrs);
    // Lists without qubit arguments pass with any permutation, including a zero-length one.
    if (m >= 0 && size_t(m) >= perm.len())
        throw InternalError("Permutation length must be greater than the max qubit index.");
    Circ c;
    c.instrs = std::move(instrs);
    c.perm = perm;
    return c;
}

Circ Circ::new_no_perm(std::vector<Instr32> instrs) {
    int m = max_qubit(instrs);
    Permut32 p = m < 0 ? Permut32::identity(0) : Permut32::identity(size_t(m) + 1);
    return create(std::move(instrs), p);
}

std::vector<uint8_t> Circ::affected_qubits() const {
    std::vector<uint8_t> out;
    for (Instr32 i : instrs)
        for (uint8_t q : i.qubits()) out.push_back(q);
    for (size_t i = 0; i < nqubits(); ++i)
        if (perm.get(i) != i) out.push_back(uint8_t(i));
    return out;
}

Circ Circ::compact_qubits() && {
    if (instrs.empty()) return std::move(*this);
    // The largest qubit that an instruction or the permutation touches.
    int m = max_qubit(instrs);
    for (size_t i = 0; i < nqubits(); ++i)
        if (perm.get(i) != i) m = std::max(m, int(i));
    if (m < 0) return std::move(*this);
    if (size_t(m) + 1 < nqubits()) {
        // Every qubit above m is a fixed point, so the first m + 1 entries
        // form a permutation.
        perm = Permut32::from_raw((perm.raw() & ((1u << (3 * (m + 1))) - 1)) | uint32_t(m + 1) << 24);
    }
    return std::move(*this);
}

Circ Circ::reorder_instrs() && {
    reorder_in_place(instrs.data(), instrs.size());
    return std::move(*this);
}

Circ Circ::permut(Permut32 p) const {
    // Instructions are relabelled by pi and the permutation becomes pi * sigma * pi.inv();
    // representative_candidate repeats these steps in a reused buffer, so the two must stay in
    // step.
    auto [sigma, pi] = Permut32::coordinate_permute(perm, p);
    std::vector<Instr32> out(instrs.size());
    relabel_into(instrs.data(), instrs.size(), pi, out.data());
    return create(std::move(out), pi * sigma * pi.inv());
}

Circ Circ::rotate(int64_t n) const {
    const size_t len = instrs.size();
    if (n == 0) return *this;
    std::vector<Instr32> out;
    out.reserve(len);
    if (n > 0) {
        if (size_t(n) > len) slice_range_error(n, len);
        Permut32 inv = perm.inv();
        out.insert(out.end(), instrs.begin() + n, instrs.end());
        // For n > 0 the first n instructions move to the end relabelled by perm.inv(); with three
        // instructions and n = 1 the result is instrs[1], instrs[2], then instrs[0] relabelled.
        for (int64_t i = 0; i < n; ++i) out.push_back(instrs[size_t(i)].apply_permutation(inv));
    } else {
        size_t k = size_t(-n);
        if (k > len) slice_range_error(n, len);
        // For n < 0 the last k instructions move to the front relabelled by perm; a shift by the
        // full length is allowed either way.
        for (size_t i = len - k; i < len; ++i) out.push_back(instrs[i].apply_permutation(perm));
        out.insert(out.end(), instrs.begin(), instrs.begin() + long(len - k));
    }
    return create(std::move(out), perm);
}

Circ Circ::remove_swaps() const& {
    const size_t n = nqubits();
    uint8_t map[8];
    // map[q] is the qubit that q currently stands for: a SWAP exchanges two entries and emits
    // nothing, and every other instruction is rewritten through map. After SWAP(0, 1) on two
    // qubits, cx(0, 1) becomes cx(1, 0).
    for (size_t i = 0; i < n; ++i) map[i] = uint8_t(i);
    auto index = [&](uint8_t q) -> uint8_t& {
        if (q >= n)
            throw InternalError("index out of bounds: the len is " + std::to_string(n) + " but the index is " +
                                std::to_string(q));
        return map[q];
    };
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    for (Instr32 i : instrs) {
        QArgs16 q = i.qargs();
        if (i.gate() == gates::SWAP) {
            if (q.q0 == QArgs16::kEmpty || q.q1 == QArgs16::kEmpty)
                throw InternalError("A SWAP instruction without two qubit arguments: " + i.display());
            std::swap(index(q.q0), index(q.q1));
        } else {
            if (q.q0 != QArgs16::kEmpty) q.q0 = index(q.q0);
            if (q.q1 != QArgs16::kEmpty) q.q1 = index(q.q1);
            out.push_back(Instr32::unchecked(i.gate(), q));
        }
    }
    // The accumulated relabelling mu is folded into the final permutation as perm * mu.inv().
    Permut32 mu = Permut32::from_iter_unchecked(std::vector<uint8_t>(map, map + n));
    return create(std::move(out), perm * mu.inv());
}

Circ Circ::remove_swaps() && {
    // Without SWAPs the relabelling is the identity and the circuit stays as
    // it is; anything else (SWAPs, or a form that the general path refuses)
    // takes the general path.
    const size_t n = nqubits();
    bool plain = perm.is_valid();
    for (size_t k = 0; plain && k < instrs.size(); ++k) {
        const Instr32 i = instrs[k];
        const QArgs16 q = i.qargs();
        plain = i.gate() != gates::SWAP && (q.q0 == QArgs16::kEmpty || q.q0 < n) && (q.q1 == QArgs16::kEmpty || q.q1 < n);
    }
    if (!plain) return std::as_const(*this).remove_swaps();
    return std::move(*this);
}

Circ Circ::inverse() const {
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    // Instructions are taken last to first, each replaced by its adjoint and relabelled by perm;
    // the new permutation is perm.inv().
    for (size_t k = instrs.size(); k-- > 0;) out.push_back(instrs[k].adjoint().apply_permutation(perm));
    return create(std::move(out), perm.inv());
}

Circ operator+(const Circ& a, const Circ& b) {
    auto [sa, sb] = Permut32::coordinate_permute(a.perm, b.perm);
    Permut32 sa_inv = sa.inv();
    std::vector<Instr32> out(a.instrs);
    out.reserve(a.instrs.size() + b.instrs.size());
    // Only b's instructions are relabelled, by the inverse of sa; a's are copied unchanged and the
    // result's permutation is sb * sa.
    for (Instr32 i : b.instrs) out.push_back(i.apply_permutation(sa_inv));
    return Circ::create(std::move(out), sb * sa);
}

namespace {

// The candidate of one relabelling: compact_qubits(reorder_instrs(permut(c, p))),
// built in `buf` without allocating once `buf` has grown.
Permut32 representative_candidate(const Circ& c, Permut32 p, std::vector<Instr32>& buf) {
    auto [sigma, pi] = Permut32::coordinate_permute(c.perm, p);
    // The swaps below lend buf's storage to tmp and take it back, so after the call buf holds the
    // candidate's instructions; compact_qubits changes only the permutation, so they come back
    // intact.
    buf.resize(c.instrs.size());
    relabel_into(c.instrs.data(), c.instrs.size(), pi, buf.data());
    reorder_in_place(buf.data(), buf.size());
    Circ tmp;
    tmp.perm = pi * sigma * pi.inv();
    tmp.instrs.swap(buf);
    Circ compacted = std::move(tmp).compact_qubits();
    buf.swap(compacted.instrs);
    return compacted.perm;
}

}  // namespace

std::pair<Circ, Permut32> Circ::representative_with_perm() && {
    Circ c = std::move(*this).compact_qubits().remove_swaps();
    // A circuit left empty after these steps returns at once with the zero-qubit identity as its
    // relabelling.
    if (c.instrs.empty()) return {std::move(c), Permut32::identity(0)};
    std::vector<Instr32> buf, best;
    Permut32 best_perm, best_p;
    bool have = false;
    for (Permut32 p : Permut32::all(c.nqubits())) {
        Permut32 cp = representative_candidate(c, p, buf);
        // Same length for every candidate: compare instructions, then the
        // permutation, then (for equal candidates) the relabelling itself.
        auto cmp = have ? compare_instrs(buf.data(), buf.size(), best.data(), best.size()) : std::strong_ordering::less;
        if (cmp == 0) cmp = cp <=> best_perm;
        if (cmp == 0) cmp = p <=> best_p;
        // Strict less keeps the earliest of fully equal candidates, and best and buf trade storage
        // so no copy is made.
        if (cmp < 0) {
            best.swap(buf);
            best_perm = cp;
            best_p = p;
            have = true;
        }
    }
    Circ out;
    out.instrs = std::move(best);
    out.perm = best_perm;
    return {std::move(out), best_p};
}

Circ Circ::representative() && {
    Circ c = std::move(*this).compact_qubits().remove_swaps();
    if (c.instrs.empty()) return c;
    std::vector<Instr32> buf, best;
    Permut32 best_perm;
    bool have = false;
    for (Permut32 p : Permut32::all(c.nqubits())) {
        Permut32 cp = representative_candidate(c, p, buf);
        auto cmp = have ? compare_instrs(buf.data(), buf.size(), best.data(), best.size()) : std::strong_ordering::less;
        if (cmp == 0) cmp = cp <=> best_perm;
        if (cmp < 0) {  // the first among equals stays
            best.swap(buf);
            best_perm = cp;
            have = true;
        }
    }
    Circ out;
    out.instrs = std::move(best);
    out.perm = best_perm;
    return out;
}

std::vector<Instr32> Circ::instrs_with_swaps() const {
    std::vector<Instr32> out = instrs;
    for (Instr32 s : perm.generate_swaps()) out.push_back(s);
    return out;
}

void Circ::hash_into(SipHasher13& h) const {
    h.write_len(instrs.size());
    for (Instr32 i : instrs) {
        const Gate16 g = i.gate();
        // Builtin gates and gates without free angles use Instr32::hash_into; any other gate is
        // written as the marker 0xFFFF, its family byte and each angle coefficient, then the same
        // length and qubit bytes.
        if (g.raw() < gates::kBuiltinCount || !g.is_symbolic()) {
            i.hash_into(h);
            continue;
        }
        // A gate with free angles by its family and expression: its handle
        // depends on the order in which a process met its gates, and hashes
        // name identities in files.
        h.write_u16(0xFFFF);
        h.write_u8(uint8_t(g.family()));
        for (int8_t c : g.angle().coeff) h.write_u8(uint8_t(c));
        h.write_len(2);
        h.write_u8(i.qargs().q0);
        h.write_u8(i.qargs().q1);
    }
    h.write_u32(perm.raw());
}

uint64_t Circ::hash_value() const {
    SipHasher13 h;
    hash_into(h);
    return h.finish();
}

std::string Circ::display() const {
    std::string out = "Circuit { ";
    for (Instr32 i : instrs) {
        i.display_into(out);
        out += " ";
    }
    return out + perm.display() + " }";
}

std::string Circ::debug() const {
    return "Circ { instrs: [" + display_instrs(instrs, ", ") + "], perm: " + perm.display() + " }";
}

std::strong_ordering operator<=>(const Circ& a, const Circ& b) {
    // The instruction count decides first, so any shorter circuit is less; compare_instrs alone
    // would compare contents before length.
    if (a.instrs.size() != b.instrs.size()) return a.instrs.size() <=> b.instrs.size();
    auto c = compare_instrs(a.instrs.data(), a.instrs.size(), b.instrs.data(), b.instrs.size());
    if (c != 0) return c;
    return a.perm <=> b.perm;
}

// --- hashing ------------------------------------------------------------------------

namespace {

uint64_t process_hash_key() {
    static const uint64_t key = [] {
        uint64_t k = 0;
        os_entropy(&k, sizeof k);
        // Setting the low bit makes the key odd and so never zero, whatever os_entropy wrote.
        return k | 1;
    }();
    return key;
}

inline uint64_t hash_mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

}  // namespace

size_t circ_hash(const Instr32* instrs, size_t n, Permut32 perm) noexcept {
    uint64_t h = process_hash_key();
    size_t i = 0;
    // Two instructions per step.
    for (; i + 1 < n; i += 2) h = hash_mix(h, uint64_t(instrs[i].raw()) | uint64_t(instrs[i + 1].raw()) << 32);
    if (i < n) h = hash_mix(h, instrs[i].raw());
    h = hash_mix(h, uint64_t(perm.raw()) | uint64_t(n) << 32);
    return size_t(h ^ (h >> 32));
}

size_t CircHash::operator()(const Circ& c) const noexcept { return circ_hash(c.instrs.data(), c.instrs.size(), c.perm); }

}  // namespace borvane
