/*
 * Renames the angle variables t0 .. t7 and builds canonical forms over those renamings. A renaming
 * is an array giving each variable's image. renamed_gate makes, and caches per thread, the
 * symbolic gate for each gate and renaming pair, and rename_in_place and renamed apply it to
 * instructions. representative_with_renaming renames the circuit by every bijection
 * canonical_renamings lists for its variables. It swaps symbolic gates for rank handles from
 * StableRanks, keeps the least representative_with_perm result and puts the real gates back.
 * create_renamed_gates creates renamed gates ahead of time so the gate table's order is fixed
 * before parallel work.
 */
#include "identity/renaming.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace borvane {

VarRenaming identity_renaming() {
    VarRenaming r;
    for (unsigned k = 0; k < kMaxVars; ++k) r[k] = uint8_t(k);
    return r;
}

bool is_identity_renaming(const VarRenaming& r) {
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (r[k] != k) return false;
    return true;
}

VarRenaming inverse_renaming(const VarRenaming& r) {
    VarRenaming inv;
    // Each k is written at position r[k], so every entry of inv gets exactly one write only when r
    // is a permutation; with r[0]=2 and r[2]=0, inv[2]=0 and inv[0]=2.
    for (unsigned k = 0; k < kMaxVars; ++k) inv[r[k]] = uint8_t(k);
    return inv;
}

uint8_t var_mask_of(const Instr32* instrs, size_t n) {
    uint8_t m = 0;
    // Built-in gates are skipped before var_mask is asked for, so only table gates contribute; the
    // result is the OR of their masks.
    for (size_t i = 0; i < n; ++i)
        if (instrs[i].gate().raw() >= gates::kBuiltinCount) m |= instrs[i].gate().var_mask();
    return m;
}

namespace {

// Each image fits in 3 bits, so the eight images take 24 bits; renamed_gate places them above the
// 16-bit gate handle in its cache key.
uint32_t pack(const VarRenaming& r) {
    uint32_t p = 0;
    for (unsigned k = 0; k < kMaxVars; ++k) p |= uint32_t(r[k]) << (3 * k);
    return p;
}

}  // namespace

Gate16 renamed_gate(Gate16 g, const VarRenaming& r) {
    if (g.raw() < gates::kBuiltinCount || !g.is_symbolic()) return g;
    // Canonical forms rename the same few gates over and over: each thread
    // remembers what it made (handles never change once given out).
    thread_local std::unordered_map<uint64_t, uint16_t> made;
    const uint64_t key = uint64_t(g.raw()) | uint64_t(pack(r)) << 16;
    if (auto it = made.find(key); it != made.end()) return Gate16(it->second);
    // A miss builds the gate from the same name and family with the renamed expression, and the
    // cache keeps only its handle.
    const Gate16 out = Gate16::symbolic(g.name(), g.family(), g.angle().renamed(r));
    made.emplace(key, out.raw());
    return out;
}

void rename_in_place(Instr32* instrs, size_t n, const VarRenaming& r) {
    for (size_t i = 0; i < n; ++i) {
        const Gate16 g = instrs[i].gate();
        if (g.raw() < gates::kBuiltinCount) continue;
        const Gate16 to = renamed_gate(g, r);
        // Only instructions whose gate changed are rebuilt, with their qubit arguments kept.
        if (to == g) continue;
        instrs[i] = Instr32::unchecked(to, instrs[i].qargs());
    }
}

Circ renamed(const Circ& c, const VarRenaming& r) {
    Circ out = c;
    rename_in_place(out.instrs.data(), out.instrs.size(), r);
    return out;
}

const std::vector<VarRenaming>& canonical_renamings(uint8_t mask) {
    static std::once_flag once;
    static std::array<std::vector<VarRenaming>, 256> table;
    // All 256 masks are filled once, so later calls only index the table. For mask 0b101 the used
    // variables are t0 and t2, whose images run 0,1 and then 1,0: r[0]=0,r[2]=1 and r[0]=1,r[2]=0,
    // with t1 going to 2 and t3..t7 to 3..7 in both. Mask 0 yields the single identity renaming,
    // because the do-while body runs once and next_permutation on an empty range returns false.
    std::call_once(once, [] {
        for (unsigned m = 0; m < 256; ++m) {
            std::vector<uint8_t> used, unused;
            for (uint8_t k = 0; k < kMaxVars; ++k) (m >> k & 1 ? used : unused).push_back(k);
            // images[j]: where used[j] goes; a permutation of 0 .. k-1.
            std::vector<uint8_t> images(used.size());
            for (size_t j = 0; j < used.size(); ++j) images[j] = uint8_t(j);
            do {
                VarRenaming r;
                for (size_t j = 0; j < used.size(); ++j) r[used[j]] = images[j];
                for (size_t j = 0; j < unused.size(); ++j) r[unused[j]] = uint8_t(used.size() + j);
                table[m].push_back(r);
            } while (std::next_permutation(images.begin(), images.end()));
        }
    });
    return table[mask];
}

namespace {

// Variable by variable: a positive coefficient first, then a negative one,
// then none; so t0 < t1 < -t0 and t0+t1 < t0 < -t0-t1.
std::array<int, 2 * kMaxVars + 1> order_key(Gate16 g) {
    // Compared lexicographically: family first, then the sign class of every variable, and only
    // then the magnitudes, so 2t0 and t0 differ only in the last part and t0 comes first.
    std::array<int, 2 * kMaxVars + 1> key{};
    key[0] = int(g.family());
    const AngleExpr& e = g.angle();
    for (unsigned k = 0; k < kMaxVars; ++k) {
        key[1 + k] = e.coeff[k] > 0 ? 0 : e.coeff[k] < 0 ? 1 : 2;
        key[1 + kMaxVars + k] = e.coeff[k] > 0 ? e.coeff[k] : -e.coeff[k];
    }
    return key;
}

}  // namespace

bool stable_gate_less(Gate16 a, Gate16 b) { return order_key(a) < order_key(b); }

bool stable_less(const Circ& a, const Circ& b) {
    // Without free angles this defers to Circ's operator<. Otherwise length decides first, then
    // the first differing instruction. The bits of its order_key above the low 16 decide first,
    // then a fixed gate orders before a symbolic one. After that, stable order settles two
    // symbolic gates and handle order two fixed ones. The permutation decides only when every
    // instruction matches.
    if (var_mask_of(a.instrs) == 0 && var_mask_of(b.instrs) == 0) return a < b;
    if (a.instrs.size() != b.instrs.size()) return a.instrs.size() < b.instrs.size();
    for (size_t k = 0; k < a.instrs.size(); ++k) {
        const Instr32 x = a.instrs[k], y = b.instrs[k];
        if (x == y) continue;
        if ((x.order_key() >> 16) != (y.order_key() >> 16)) return (x.order_key() >> 16) < (y.order_key() >> 16);
        const Gate16 g = x.gate(), h = y.gate();
        const bool gs = g.raw() >= gates::kBuiltinCount && g.is_symbolic();
        const bool hs = h.raw() >= gates::kBuiltinCount && h.is_symbolic();
        if (gs != hs) return hs;
        return gs ? stable_gate_less(g, h) : g < h;
    }
    return a.perm < b.perm;
}

StableRanks::StableRanks(const Instr32* instrs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Gate16 g = instrs[i].gate();
        if (g.raw() >= kBase) usable_ = false;
        if (g.raw() < gates::kBuiltinCount || !g.is_symbolic()) continue;
        if (std::find(gates_.begin(), gates_.end(), g) == gates_.end()) gates_.push_back(g);
    }
    std::sort(gates_.begin(), gates_.end(), stable_gate_less);
    if (gates_.size() > size_t(0xFFFF - kBase)) usable_ = false;
}

void StableRanks::to_ranks(Instr32* instrs, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
        // Linear search per instruction; gates not in gates_ keep their handles.
        const auto it = std::find(gates_.begin(), gates_.end(), instrs[i].gate());
        if (it != gates_.end())
            instrs[i] = Instr32::unchecked(Gate16(uint16_t(kBase + (it - gates_.begin()))), instrs[i].qargs());
    }
}

void StableRanks::from_ranks(Instr32* instrs, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
        const uint16_t raw = instrs[i].gate().raw();
        // Only handles that name a rank are restored, so fixed gates pass through untouched.
        if (raw >= kBase && size_t(raw - kBase) < gates_.size())
            instrs[i] = Instr32::unchecked(gates_[raw - kBase], instrs[i].qargs());
    }
}

std::tuple<Circ, Permut32, VarRenaming> representative_with_renaming(Circ c) {
    const uint8_t mask = var_mask_of(c.instrs);
    if (mask == 0) {
        auto [rep, perm] = std::move(c).representative_with_perm();
        return {std::move(rep), perm, identity_renaming()};
    }
    // Every renaming, then ranks over all of them, so that the renamed forms
    // compare in the stable order.
    const std::vector<VarRenaming>& renamings = canonical_renamings(mask);
    const size_t len = c.instrs.size();
    std::vector<Instr32> all(renamings.size() * len);
    for (size_t k = 0; k < renamings.size(); ++k) {
        std::copy(c.instrs.begin(), c.instrs.end(), all.begin() + long(k * len));
        rename_in_place(all.data() + k * len, len, renamings[k]);
    }
    const StableRanks ranks(all.data(), all.size());
    if (ranks.usable()) ranks.to_ranks(all.data(), all.size());
    std::tuple<Circ, Permut32, VarRenaming> best;
    bool have = false;
    for (size_t k = 0; k < renamings.size(); ++k) {
        Circ variant = c;
        std::copy(all.begin() + long(k * len), all.begin() + long((k + 1) * len), variant.instrs.begin());
        auto [rep, perm] = std::move(variant).representative_with_perm();
        if (!have || rep < std::get<0>(best)) {
            best = {std::move(rep), perm, renamings[k]};
            have = true;
        }
    }
    // Only the winner gets its real gates back; the permutation and renaming returned are the ones
    // that produced it.
    if (ranks.usable()) {
        Circ& rep = std::get<0>(best);
        ranks.from_ranks(rep.instrs.data(), rep.instrs.size());
    }
    return best;
}

void create_renamed_gates(Gate16 g) {
    if (g.raw() < gates::kBuiltinCount || !g.is_symbolic()) return;
    std::vector<uint8_t> used;
    for (uint8_t k = 0; k < kMaxVars; ++k)
        if (g.var_mask() >> k & 1) used.push_back(k);
    // Expressions of many variables have too many images to list; their
    // renamed forms are made when first needed.
    if (used.size() > 4) return;
    // Every injective placement of the used variables, in lexicographic order.
    std::array<uint8_t, kMaxVars> slot{};
    bool taken[kMaxVars] = {};
    // With four used variables there are 8*7*6*5 = 1680 placements, and each creates the renamed
    // forms of both g and its adjoint.
    const Gate16 adj = g.adjoint();
    auto place = [&](auto& self, size_t j) -> void {
        if (j == used.size()) {
            VarRenaming r;
            bool busy[kMaxVars] = {};
            for (size_t i = 0; i < used.size(); ++i) {
                r[used[i]] = slot[i];
                busy[slot[i]] = true;
            }
            uint8_t next = 0;
            // Unused variables take the free images in increasing order: with t1 used and placed
            // at 3, r becomes 0,3,1,2,4,5,6,7.
            for (uint8_t k = 0; k < kMaxVars; ++k) {
                if (g.var_mask() >> k & 1) continue;
                while (busy[next]) ++next;
                r[k] = next++;
            }
            renamed_gate(g, r);
            renamed_gate(adj, r);
            return;
        }
        // Images are tried in increasing order at each position, so placements come in
        // lexicographic order and gates are created in a fixed sequence.
        for (uint8_t v = 0; v < kMaxVars; ++v) {
            if (taken[v]) continue;
            taken[v] = true;
            slot[j] = v;
            self(self, j + 1);
            taken[v] = false;
        }
    };
    place(place, 0);
}

}  // namespace borvane
