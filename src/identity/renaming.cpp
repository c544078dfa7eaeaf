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
    for (unsigned k = 0; k < kMaxVars; ++k) inv[r[k]] = uint8_t(k);
    return inv;
}

uint8_t var_mask_of(const Instr32* instrs, size_t n) {
    uint8_t m = 0;
    for (size_t i = 0; i < n; ++i)
        if (instrs[i].gate().raw() >= gates::kBuiltinCount) m |= instrs[i].gate().var_mask();
    return m;
}

namespace {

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
    const Gate16 out = Gate16::symbolic(g.name(), g.family(), g.angle().renamed(r));
    made.emplace(key, out.raw());
    return out;
}

void rename_in_place(Instr32* instrs, size_t n, const VarRenaming& r) {
    for (size_t i = 0; i < n; ++i) {
        const Gate16 g = instrs[i].gate();
        if (g.raw() < gates::kBuiltinCount) continue;
        const Gate16 to = renamed_gate(g, r);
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

std::tuple<Circ, Permut32, VarRenaming> representative_with_renaming(Circ c) {
    const uint8_t mask = var_mask_of(c.instrs);
    if (mask == 0) {
        auto [rep, perm] = std::move(c).representative_with_perm();
        return {std::move(rep), perm, identity_renaming()};
    }
    std::tuple<Circ, Permut32, VarRenaming> best;
    bool have = false;
    for (const VarRenaming& r : canonical_renamings(mask)) {
        auto [rep, perm] = renamed(c, r).representative_with_perm();
        if (!have || rep < std::get<0>(best)) {
            best = {std::move(rep), perm, r};
            have = true;
        }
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
            for (uint8_t k = 0; k < kMaxVars; ++k) {
                if (g.var_mask() >> k & 1) continue;
                while (busy[next]) ++next;
                r[k] = next++;
            }
            renamed_gate(g, r);
            renamed_gate(adj, r);
            return;
        }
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
