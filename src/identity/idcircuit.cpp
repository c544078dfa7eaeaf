#include "identity/idcircuit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "circ/angle.h"
#include "identity/renaming.h"
#include "state/kernels.h"
#include "state/state_vec.h"
#include "utils/errors.h"

namespace borvane {

namespace {

// `perm` cut to its first m + 1 entries, as compact_qubits does when m is
// the largest qubit in use; unchanged when nothing is in use or m is last.
Permut32 cut_to(Permut32 perm, int m) {
    if (m < 0 || size_t(m) + 1 >= perm.len()) return perm;
    return Permut32::from_raw((perm.raw() & ((1u << (3 * (m + 1))) - 1)) | uint32_t(m + 1) << 24);
}

// The permutation after compact_qubits of (instrs, perm) for non-empty instrs.
Permut32 compacted_perm(const Instr32* instrs, size_t n, Permut32 perm) {
    int m = -1;
    for (size_t i = 0; i < n; ++i) {
        QArgs16 q = instrs[i].qargs();
        if (q.q0 != QArgs16::kEmpty) m = std::max(m, int(q.q0));
        if (q.q1 != QArgs16::kEmpty) m = std::max(m, int(q.q1));
    }
    for (size_t i = 0; i < perm.len(); ++i)
        if (perm.get(i) != i) m = std::max(m, int(i));
    return cut_to(perm, m);
}

}  // namespace

IdentityCirc IdentityCirc::create(Circ c) {
    IdentityCirc id(std::move(c));
    id.check();
    return id;
}

IdentityCirc IdentityCirc::unchecked(Circ c) { return IdentityCirc(std::move(c)); }

IdentityCirc IdentityCirc::rotate_representative(Circ circuit) {
    return create(canonical_rotation(std::move(circuit)));
}

namespace {

// Canonical forms work on order keys (qubit bytes, then gate), which hold
// the whole instruction: a key compares as its instruction does.
inline uint32_t key_q0(uint32_t k) { return k >> 24; }
inline uint32_t key_q1(uint32_t k) { return (k >> 16) & 0xFF; }
inline uint32_t key_of(Instr32 i) { return i.order_key(); }
inline Instr32 instr_of(uint32_t k) {
    return Instr32::unchecked(Gate16(uint16_t(k & 0xFFFF)), uint8_t(key_q0(k)), uint8_t(key_q1(k)));
}

// One relabelling of a circuit with trailing permutation `perm`, as tables:
// a qubit (8 for none) as relabelled by pi, and as read once wrapped around
// the end (through pi, then the inverse of the relabelled permutation), with
// their mask bits; the relabelled permutation and the largest qubit it moves.
struct Relabelling {
    uint8_t to_key[9], to_wrapped[9], key_bit[9], wrapped_bit[9];
    Permut32 pc;
    int moved;
};

// Every relabelling for one permutation, and for each qubit pair (a, b) the
// ones that take a to 0 and b to 1 (b = 8: a to 0), which are those that
// can take a starter on (a, b) to the lead key.
struct Relabellings {
    std::vector<Relabelling> all;
    // Whether the permutation is one: forms read without validation may
    // carry a value that is not, and then the groups are not built.
    bool valid = false;
    std::vector<uint16_t> order;  // indices into `all`, grouped by pair
    std::array<uint32_t, 8 * 9 + 1> start{};
    // The indices of the relabellings taking a to 0 and b to 1 (b = 8: a to 0).
    std::pair<const uint16_t*, const uint16_t*> taking(uint8_t a, uint8_t b) const {
        return {order.data() + start[a * 9u + b], order.data() + start[a * 9u + b + 1]};
    }
};

void relabellings_into(Permut32 perm, Relabellings& set) {
    std::vector<Relabelling>& out = set.all;
    out.clear();
    for (Permut32 p : Permut32::all(perm.len())) {
        auto [sigma, pi] = Permut32::coordinate_permute(perm, p);
        Relabelling r;
        r.pc = pi * sigma * pi.inv();
        const Permut32 pc_inv = r.pc.inv();
        r.moved = -1;
        for (size_t q = 0; q < r.pc.len(); ++q)
            if (r.pc.get(q) != q) r.moved = int(q);
        for (size_t q = 0; q < 8; ++q) {
            r.to_key[q] = pi.get(q);
            r.to_wrapped[q] = pc_inv.get(r.to_key[q]);
            r.key_bit[q] = uint8_t(1u << r.to_key[q]);
            r.wrapped_bit[q] = uint8_t(1u << r.to_wrapped[q]);
        }
        r.to_key[8] = r.to_wrapped[8] = QArgs16::kEmpty;
        r.key_bit[8] = r.wrapped_bit[8] = 0;
        out.push_back(r);
    }
    // Group the indices by pair: counts, then offsets, then fill.
    set.valid = perm.is_valid();
    set.start.fill(0);
    set.order.clear();
    if (!set.valid) return;
    const size_t n = perm.len();
    auto pairs_of = [&](const Relabelling& r, uint32_t (&pairs)[2]) {
        // A relabelling of a valid permutation of n >= 1 qubits takes
        // exactly one of them to 0 and, for n >= 2, one to 1.
        uint8_t at0 = 0, at1 = 8;
        for (size_t q = 0; q < n; ++q) {
            if (r.to_key[q] == 0) at0 = uint8_t(q);
            if (r.to_key[q] == 1) at1 = uint8_t(q);
        }
        pairs[0] = at0 * 9u + 8;
        pairs[1] = at1 < 8 ? at0 * 9u + at1 : pairs[0];
    };
    for (const Relabelling& r : out) {
        uint32_t pairs[2];
        pairs_of(r, pairs);
        ++set.start[pairs[0] + 1];
        if (pairs[1] != pairs[0]) ++set.start[pairs[1] + 1];
    }
    for (size_t k = 1; k < set.start.size(); ++k) set.start[k] += set.start[k - 1];
    set.order.resize(set.start.back());
    std::array<uint32_t, 8 * 9 + 1> fill = set.start;
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t pairs[2];
        pairs_of(out[i], pairs);
        set.order[fill[pairs[0]]++] = uint16_t(i);
        if (pairs[1] != pairs[0]) set.order[fill[pairs[1]]++] = uint16_t(i);
    }
}

// The relabellings for `perm`.  Identities of a few qubits meet a handful of
// permutations again and again, so their tables are kept per thread; longer
// permutations have too many relabellings to keep.
const Relabellings& relabellings(Permut32 perm) {
    constexpr size_t kCachedLen = 5, kWays = 64;
    struct Way {
        uint32_t raw = ~0u;
        Relabellings tables;
    };
    thread_local std::array<Way, kWays> cache;
    thread_local Relabellings scratch;
    if (perm.len() > kCachedLen) {
        relabellings_into(perm, scratch);
        return scratch;
    }
    Way& w = cache[(perm.raw() * 0x9E3779B1u) >> 26];
    if (w.raw != perm.raw()) {
        relabellings_into(perm, w.tables);
        w.raw = perm.raw();
    }
    return w.tables;
}

// Only some rotation points can lead.  A candidate starts with an
// instruction s on qubit 0, and reordering never moves anything in front of
// s when s's first argument is 0: what could pass s is disjoint from it, so
// does not touch qubit 0 and has a larger key.  When s has qubit 0 second,
// whatever ends up first does not touch qubit 0 either.  So the least
// candidate starts with the least key of the form (0, q1, gate): a two-qubit
// instruction relabelled to (0, 1) with the least two-qubit gate, or,
// without two-qubit instructions, a one-qubit instruction relabelled to 0
// with the least such gate.  Only rotation points whose first instruction
// has exactly that key, the lead key, can lead.
//
// The canonical form of a compacted, SWAP-free, non-empty circuit, written
// to out[0 .. len) and out_perm.
void canonical_core_into(const Instr32* instrs, size_t len, Permut32 perm, Instr32* out, Permut32& out_perm) {
    constexpr size_t kMax = 64;
    if (len > kMax) throw InternalError("A canonical form covers at most 64 instructions, got " + std::to_string(len));
    // Each instruction's qubits (8 for none) and gate, relabelled below
    // through the tables rather than bit fields; the qubits in use; and the
    // lead key (every two-qubit key is below every one-qubit key) with the
    // instructions that can take it.  A relabelling matters only when it
    // takes one of those starters to the lead key, and then the rotation
    // points are exactly the starters it takes there.
    uint8_t base_q0[kMax], base_q1[kMax];
    uint32_t base_gate[kMax];
    uint8_t starter_q0[kMax], starter_q1[kMax], starter_at[kMax], points[kMax];
    size_t nstarters = 0;
    uint32_t used = 0, lead_key = ~0u;
    for (size_t k = 0; k < len; ++k) {
        const uint32_t key = key_of(instrs[k]);
        const uint8_t b0 = key_q0(key) == QArgs16::kEmpty ? 8 : uint8_t(key_q0(key) & 7);
        const uint8_t b1 = key_q1(key) == QArgs16::kEmpty ? 8 : uint8_t(key_q1(key) & 7);
        base_q0[k] = b0;
        base_q1[k] = b1;
        base_gate[k] = key & 0xFFFF;
        used |= (1u << b0 | 1u << b1) & 0xFF;
        if (b0 == 8 && b1 == 8) continue;
        const uint32_t as_lead = (b1 == 8 ? uint32_t(QArgs16::kEmpty) << 16 : 1u << 16) | (key & 0xFFFF);
        if (as_lead > lead_key) continue;
        if (as_lead < lead_key) {
            lead_key = as_lead;
            nstarters = 0;
        }
        starter_q0[nstarters] = b0;
        starter_q1[nstarters] = b1;
        starter_at[nstarters++] = uint8_t(k);
    }
    const std::optional<uint32_t> lead = nstarters ? std::optional<uint32_t>(lead_key) : std::nullopt;
    const uint32_t lead_q1 = key_q1(lead_key);
    // Instructions as order key and qubit mask in one word (key << 8 |
    // mask): words compare as their keys do, since equal keys have equal
    // masks.
    uint64_t keys[kMax], wrapped[kMax], words_a[kMax], words_b[kMax];
    // The candidate being built and the least so far, swapped when it wins.
    uint64_t* cand = words_a;
    uint64_t* best = words_b;
    Permut32 best_perm;
    bool have = false;
    // One relabelling, with its rotation points in points[0 .. npoints)
    // when there is a lead key (found here otherwise).
    auto try_relabelling = [&](const Relabelling& r, size_t npoints) {
        const uint8_t* to_key = r.to_key;
        const uint8_t* to_wrapped = r.to_wrapped;
        // The relabelled circuit and, up to the last rotation point, its
        // wrapped reading.
        for (size_t k = 0; k < len; ++k) {
            const uint8_t b0 = base_q0[k], b1 = base_q1[k];
            keys[k] = (uint64_t(to_key[b0]) << 24 | uint64_t(to_key[b1]) << 16 | base_gate[k]) << 8 |
                      (r.key_bit[b0] | r.key_bit[b1]);
        }
        if (!lead) {
            // Without a lead key, every instruction on qubit 0 is a point.
            for (size_t i = 0; i < len; ++i) {
                const uint32_t key = uint32_t(keys[i] >> 8);
                if (key_q0(key) == 0 || (key_q1(key) == 0 && key_q0(key) != QArgs16::kEmpty))
                    points[npoints++] = uint8_t(i);
            }
        }
        const size_t wrap_end = npoints ? points[npoints - 1] : 0;
        for (size_t k = 0; k < wrap_end; ++k) {
            const uint8_t b0 = base_q0[k], b1 = base_q1[k];
            wrapped[k] = (uint64_t(to_wrapped[b0]) << 24 | uint64_t(to_wrapped[b1]) << 16 | base_gate[k]) << 8 |
                         (r.wrapped_bit[b0] | r.wrapped_bit[b1]);
        }
        // The largest qubit in use is the same for every rotation: the
        // permutation maps the qubits up to `moved` among themselves and
        // fixes the others.  compact_qubits: trailing qubits that nothing
        // touches go.
        int top = r.moved;
        for (uint32_t u = used; u; u &= u - 1) top = std::max(top, int(to_key[std::countr_zero(u)]));
        const Permut32 cp = cut_to(r.pc, top);
        for (size_t p = 0; p < npoints; ++p) {
            const size_t i = points[p];
            // rotate(i), then the insertion pass of reorder_instrs: each
            // instruction moves left past disjoint, larger neighbours.
            std::copy(keys + i, keys + len, cand);
            std::copy(wrapped, wrapped + i, cand + (len - i));
            for (size_t k = 1; k < len; ++k) {
                const uint64_t x = cand[k];
                size_t j = k;
                while (j >= 1 && !(x & cand[j - 1] & 0xFF) && x < cand[j - 1]) {
                    cand[j] = cand[j - 1];
                    --j;
                }
                cand[j] = x;
            }
            std::strong_ordering cmp = std::strong_ordering::less;
            if (have) {
                cmp = std::strong_ordering::equal;
                for (size_t k = 0; k < len && cmp == 0; ++k) cmp = cand[k] <=> best[k];
                if (cmp == 0) cmp = cp <=> best_perm;
            }
            if (cmp < 0) {
                std::swap(cand, best);
                best_perm = cp;
                have = true;
            }
        }
    };
    const Relabellings& set = relabellings(perm);
    if (!lead) {
        for (const Relabelling& r : set.all) try_relabelling(r, 0);
    } else if (!set.valid || (used >> perm.len()) != 0) {
        // A form read without validation (no permutation, or qubits past
        // it): every relabelling, with the starters it takes to the lead key.
        for (const Relabelling& r : set.all) {
            size_t npoints = 0;
            for (size_t k = 0; k < nstarters; ++k)
                if (r.to_key[starter_q0[k]] == 0 && r.to_key[starter_q1[k]] == lead_q1) points[npoints++] = starter_at[k];
            if (npoints) try_relabelling(r, npoints);
        }
    } else {
        // A relabelling takes at most one qubit pair to the lead key's, so
        // the starters on one pair are the points of exactly the relabellings
        // taking that pair there.
        uint64_t grouped = 0;
        for (size_t k = 0; k < nstarters; ++k) {
            if (grouped >> k & 1) continue;
            size_t npoints = 0;
            for (size_t m = k; m < nstarters; ++m)
                if (starter_q0[m] == starter_q0[k] && starter_q1[m] == starter_q1[k]) {
                    points[npoints++] = starter_at[m];
                    grouped |= uint64_t(1) << m;
                }
            auto [first, last] = set.taking(starter_q0[k], starter_q1[k]);
            for (const uint16_t* i = first; i != last; ++i) try_relabelling(set.all[*i], npoints);
        }
    }
    if (!have) {
        // No instruction touches qubit 0 in any relabelling: impossible after
        // compacting, since some qubit is touched and relabellings reach 0.
        throw InternalError("rotate_representative found no rotation point in " +
                            Circ::create(std::vector<Instr32>(instrs, instrs + len), perm).display());
    }
    for (size_t k = 0; k < len; ++k) out[k] = instr_of(uint32_t(best[k] >> 8));
    out_perm = best_perm;
}

Circ canonical_core(const Instr32* instrs, size_t len, Permut32 perm) {
    Circ out;
    out.instrs.resize(len);
    canonical_core_into(instrs, len, perm, out.instrs.data(), out.perm);
    return out;
}

// The canonical form, also least over renamings of the variables (see
// identity/renaming.h).  Without free angles exactly canonical_core.
Circ canonical_renamed(const Instr32* instrs, size_t len, Permut32 perm) {
    const uint8_t mask = var_mask_of(instrs, len);
    if (mask == 0) return canonical_core(instrs, len, perm);
    // Every renaming, then ranks over all of them, so that gates with free
    // angles compare by family and expression, not by handle.
    const std::vector<VarRenaming>& renamings = canonical_renamings(mask);
    std::vector<Instr32> all(renamings.size() * len);
    for (size_t k = 0; k < renamings.size(); ++k) {
        std::copy(instrs, instrs + len, all.begin() + long(k * len));
        rename_in_place(all.data() + k * len, len, renamings[k]);
    }
    const StableRanks ranks(all.data(), all.size());
    if (ranks.usable()) ranks.to_ranks(all.data(), all.size());
    Circ best;
    bool have = false;
    for (size_t k = 0; k < renamings.size(); ++k) {
        Circ c = canonical_core(all.data() + k * len, len, perm);
        if (!have || c < best) {
            best = std::move(c);
            have = true;
        }
    }
    if (ranks.usable()) ranks.from_ranks(best.instrs.data(), best.instrs.size());
    return best;
}

}  // namespace

Circ IdentityCirc::canonical_rotation(Circ circuit) {
    Circ c = std::move(circuit).compact_qubits().remove_swaps();
    if (c.instrs.empty()) return c;
    if (c.instrs.size() > 64) return canonical_core(c.instrs.data(), c.instrs.size(), c.perm);  // refuses it
    return canonical_renamed(c.instrs.data(), c.instrs.size(), c.perm);
}

namespace {

// a followed by b (as operator+ builds it) into buf, with the permutation
// compacted; false, with nothing written, when either holds a SWAP or the
// result is empty or longer than `max_len`.
bool plain_concat(const Circ& a, const FlatCirc& b, size_t max_len, Instr32* buf, Permut32& perm) {
    const size_t len = a.instrs.size() + b.len;
    bool plain = len > 0 && len <= max_len;
    for (size_t k = 0; plain && k < b.len; ++k) plain = b.instrs[k].gate() != gates::SWAP;
    for (size_t k = 0; plain && k < a.instrs.size(); ++k) plain = a.instrs[k].gate() != gates::SWAP;
    if (!plain) return false;
    auto [sa, sb] = Permut32::coordinate_permute(a.perm, b.perm);
    std::copy(a.instrs.begin(), a.instrs.end(), buf);
    if (sa.is_identity()) {
        // The usual case: b's wires continue a's as they are.
        std::copy(b.instrs.data(), b.instrs.data() + b.len, buf + a.instrs.size());
        perm = compacted_perm(buf, len, sb);
        return true;
    }
    const Permut32 sa_inv = sa.inv();
    for (size_t k = 0; k < b.len; ++k) buf[a.instrs.size() + k] = b.instrs[k].apply_permutation(sa_inv);
    perm = compacted_perm(buf, len, sb * sa);
    return true;
}

}  // namespace

Circ IdentityCirc::canonical_rotation(const Circ& a, const FlatCirc& b) {
    // Without a copy into a Circ; SWAPs take the general path.
    Scratch<Instr32, 64> buf;
    Permut32 perm;
    if (!plain_concat(a, b, 64, buf.data(), perm)) return canonical_rotation(concat(a, b));
    return canonical_renamed(buf.data(), a.instrs.size() + b.len, perm);
}

bool IdentityCirc::canonical_rotation_into(const Circ& a, const FlatCirc& b, FlatCirc& out) {
    Scratch<Instr32, FlatCirc::kMaxLen> buf;
    Permut32 perm;
    if (!plain_concat(a, b, FlatCirc::kMaxLen, buf.data(), perm)) return false;
    const size_t len = a.instrs.size() + b.len;
    if (var_mask_of(buf.data(), len) != 0) return false;
    canonical_core_into(buf.data(), len, perm, out.instrs.data(), out.perm);
    out.len = len;
    return true;
}

bool IdentityCirc::check() const {
    // Forms read without validation may carry a value that is no permutation.
    if (!circ_.perm.is_valid())
        throw InternalError("IdentityCirc: the trailing permutation " + circ_.perm.display() + " of " + display() +
                            " is not a permutation");
    const size_t n = circ_.len(), h = n / 2;
    const unsigned k = unsigned(circ_.nqubits());
    Rng rng = Rng::from_os();
    StateVec s1 = StateVec::from_random(rng, k);
    // Gates with free angles are taken at random values, drawn after the state.
    const VarValues values = draw_angle_values(rng);
    StateVec s2 = s1;
    for (size_t i = 0; i < h; ++i) s1.apply(circ_.instrs[i], &values);
    s1.normalize_arg();
    s2.apply_permutation(circ_.perm.inv());
    for (size_t i = n; i-- > h;) s2.apply(circ_.instrs[i].adjoint(), &values);
    s2.normalize_arg();
    if (!s1.loose_eq(s2))
        throw InternalError("IdentityCirc: circuit is not identity " + s1.display() + " " + s2.display() + " " +
                            display());
    return true;
}

std::vector<size_t> IdentityCirc::wire_neighbours(size_t g, bool forward) const {
    const size_t n = len();
    const char* what = forward ? "qargs_forward" : "qargs_backward";
    if (g >= n)
        throw InternalError("index out of bounds: the len is " + std::to_string(n) + " but the index is " +
                            std::to_string(g));
    const std::vector<uint8_t> q = circ_.instrs[g].qubits();
    std::vector<size_t> out(q.size(), SIZE_MAX);
    // Forward: rotated so that instruction g is last, and scanned from the
    // start.  Backward: rotated so that instruction g is first, and scanned
    // from the end.  The wrapped instructions are relabelled through the
    // permutation, so the scan follows a wire's content across the end.
    const Circ r = circ_.rotate(forward ? int64_t(g + 1) : int64_t(g) - int64_t(n));
    const size_t expect_first = forward ? (g + 1) % n : g, expect_last = forward ? g : (g + n - 1) % n;
    if (r.len() != n || r.instrs[0].gate() != circ_.instrs[expect_first].gate() ||
        r.instrs[n - 1].gate() != circ_.instrs[expect_last].gate())
        throw InternalError(std::string(what) + ": inconsistent rotation of " + display());
    size_t unset = q.size();
    for (size_t step = 0; step < n && unset > 0; ++step) {
        const size_t pos = forward ? step : n - 1 - step;
        const size_t index = forward ? (step + g + 1) % n : (g + n - 1 - step) % n;
        for (uint8_t a : r.instrs[pos].qubits())
            for (size_t j = 0; j < q.size(); ++j)
                if (out[j] == SIZE_MAX && a == q[j]) {
                    out[j] = index;
                    --unset;
                    break;
                }
    }
    if (unset > 0)
        throw InternalError(std::string(what) + ": a wire of instruction " + std::to_string(g) + " has no " +
                            (forward ? "next" : "previous") + " instruction in " + display());
    return out;
}

std::string IdentityCirc::display() const {
    std::string out = "Identity { ";
    for (Instr32 i : circ_.instrs) {
        i.display_into(out);
        out += " ";
    }
    return out + circ_.perm.display() + " }";
}

}  // namespace borvane
