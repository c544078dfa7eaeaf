#include "search/renaming.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "circ/angle.h"
#include "circ/gate.h"
#include "utils/errors.h"
#include "utils/parallel.h"
#include "utils/siphash.h"

namespace borvane {

namespace {

using Form = std::vector<uint32_t>;

// The instructions in the least order (by the instruction order) that keeps
// every two instructions sharing a qubit in their order: one order for all
// circuits that differ only in how instructions on disjoint qubits
// interleave.  Circuits are short, so the quadratic scan costs nothing.
void least_interleaving(std::vector<Instr32>& instrs, std::vector<Instr32>& out) {
    out.clear();
    const size_t n = instrs.size();
    std::vector<bool> placed(n, false);
    for (size_t step = 0; step < n; ++step) {
        size_t best = n;
        uint32_t blocked = 0;  // qubits of the instructions not yet placed, scanning left to right
        for (size_t k = 0; k < n; ++k) {
            if (placed[k]) continue;
            const uint32_t q = instrs[k].qubit_mask32();
            if ((q & blocked) == 0 && (best == n || instrs[k].order_key() < instrs[best].order_key())) best = k;
            blocked |= q;
        }
        placed[best] = true;
        out.push_back(instrs[best]);
    }
    instrs.swap(out);
}

// One member as words: instruction count, order keys, permutation word.
void append_member(Form& out, const std::vector<Instr32>& instrs, Permut32 perm) {
    out.push_back(uint32_t(instrs.size()));
    for (Instr32 i : instrs) out.push_back(i.order_key());
    out.push_back(perm.raw());
}

// class_form with every gate g replaced by rename(g).
template <class Rename>
Form class_form_renamed(const ECC& c, size_t nqubits, Rename&& rename) {
    size_t n = nqubits;
    for (const auto& e : c.entries) n = std::max(n, e.second.len());
    if (n > Permut32::kMaxLen) throw InternalError("A class with permutations of more than 8 qubits");
    std::vector<std::pair<std::vector<Instr32>, Permut32>> members;
    members.reserve(c.entries.size());
    for (const auto& [instrs, perm] : c.entries) {
        std::vector<Instr32> r;
        r.reserve(instrs.size());
        for (Instr32 i : instrs) r.push_back(Instr32::unchecked(rename(i.gate()), i.qargs()));
        members.emplace_back(std::move(r), perm.extended(n));
    }
    // A storing in another frame relabels every member's instructions by some
    // alpha and turns each permutation P into beta * P * alpha^-1.  Taking
    // beta = alpha * P_j^-1 for a member j makes j's permutation the identity
    // and leaves alpha * P_j^-1 * P_i * alpha^-1 for member i; the least over
    // all alpha and j is the same for every storing.
    Form best, cand;
    std::vector<Form> words(members.size());
    std::vector<Instr32> relabelled, scratch;
    std::vector<size_t> order(members.size());
    for (Permut32 alpha : Permut32::all(n)) {
        const Permut32 alpha_inv = alpha.inv();
        // The instructions do not depend on j.
        std::vector<std::vector<Instr32>> instrs(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            relabelled.clear();
            for (Instr32 x : members[i].first) relabelled.push_back(x.apply_permutation(alpha));
            least_interleaving(relabelled, scratch);
            instrs[i] = relabelled;
        }
        for (size_t j = 0; j < members.size(); ++j) {
            const Permut32 pj_inv = members[j].second.inv();
            for (size_t i = 0; i < members.size(); ++i) {
                words[i].clear();
                append_member(words[i], instrs[i], alpha * pj_inv * members[i].second * alpha_inv);
            }
            std::iota(order.begin(), order.end(), size_t(0));
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return words[a] < words[b]; });
            cand.clear();
            for (size_t i : order) cand.insert(cand.end(), words[i].begin(), words[i].end());
            if (best.empty() || cand < best) best.swap(cand);
        }
    }
    return best;
}

struct FormHash {
    size_t operator()(const Form& f) const noexcept {
        SipHasher13 h;
        h.write(f.data(), f.size() * sizeof(uint32_t));
        return size_t(h.finish());
    }
};

// The gates of the collection with free angles, found by family and
// expression (the gate table's own identity for them), and the variables
// they use.
struct SymbolicGates {
    std::map<std::pair<uint8_t, AngleExpr>, Gate16> by_angle;
    uint8_t vars = 0;

    explicit SymbolicGates(const ECCs& eccs) {
        std::vector<bool> seen;
        for (const ECC& c : eccs.eccs)
            for (const auto& e : c.entries)
                for (Instr32 i : e.first) {
                    const Gate16 g = i.gate();
                    if (g.raw() >= seen.size()) seen.resize(size_t(g.raw()) + 1, false);
                    if (seen[g.raw()]) continue;
                    seen[g.raw()] = true;
                    if (!g.is_symbolic()) continue;
                    by_angle.emplace(std::make_pair(uint8_t(g.family()), g.angle()), g);
                    vars |= g.var_mask();
                }
    }

    std::optional<Gate16> find(Gate16 g, const std::array<uint8_t, kMaxVars>& to) const {
        auto it = by_angle.find({uint8_t(g.family()), g.angle().renamed(to)});
        if (it == by_angle.end()) return std::nullopt;
        return it->second;
    }
};

std::vector<uint8_t> bits_of(uint8_t mask) {
    std::vector<uint8_t> out;
    for (uint8_t k = 0; k < kMaxVars; ++k)
        if (mask & (1u << k)) out.push_back(k);
    return out;
}

// Calls f(to) for every one-to-one map of `from` into `into` but the identity
// (to[v] is the new name of variable v; entries of other variables are left
// as they are).
template <class F>
void for_each_renaming(const std::vector<uint8_t>& from, const std::vector<uint8_t>& into, F&& f) {
    std::array<uint8_t, kMaxVars> to{};
    std::iota(to.begin(), to.end(), uint8_t(0));
    std::vector<bool> used(kMaxVars, false);
    auto rec = [&](auto&& self, size_t k, bool moved) -> void {
        if (k == from.size()) {
            if (moved) f(to);
            return;
        }
        for (uint8_t v : into) {
            if (used[v]) continue;
            used[v] = true;
            to[from[k]] = v;
            self(self, k + 1, moved || v != from[k]);
            used[v] = false;
        }
        to[from[k]] = from[k];
    };
    rec(rec, 0, false);
}

uint8_t class_vars(const ECC& c) {
    uint8_t m = 0;
    for (const auto& e : c.entries)
        for (Instr32 i : e.first) m |= i.gate().var_mask();
    return m;
}

}  // namespace

std::vector<uint32_t> class_form(const ECC& c, size_t nqubits) {
    return class_form_renamed(c, nqubits, [](Gate16 g) { return g; });
}

std::vector<std::vector<uint32_t>> renamed_images(const ECCs& eccs, Console& console) {
    const size_t n = eccs.eccs.size();
    std::vector<std::vector<uint32_t>> images(n);
    const SymbolicGates gates(eccs);
    const std::vector<uint8_t> vars = bits_of(gates.vars);
    if (vars.size() < 2) return images;
    if (n > UINT32_MAX) throw InternalError("renamed_images: too many classes");

    const std::vector<Form> forms =
        par_map<Form>(n, [&](size_t i) { return class_form(eccs.eccs[i], eccs.nqubits); }, console);
    std::unordered_map<Form, std::vector<uint32_t>, FormHash> index;
    index.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if ((i & 0xFFF) == 0) console.poll();
        index[forms[i]].push_back(uint32_t(i));
    }

    images = par_map<std::vector<uint32_t>>(
        n,
        [&](size_t i) {
            const ECC& c = eccs.eccs[i];
            std::vector<uint32_t> found;
            // The class's own symbolic gates, each renamed under the current map.
            std::vector<Gate16> own, renamed;
            for (const auto& e : c.entries)
                for (Instr32 x : e.first)
                    if (x.gate().is_symbolic() && std::find(own.begin(), own.end(), x.gate()) == own.end())
                        own.push_back(x.gate());
            renamed.resize(own.size());
            for_each_renaming(bits_of(class_vars(c)), vars, [&](const std::array<uint8_t, kMaxVars>& to) {
                for (size_t k = 0; k < own.size(); ++k) {
                    std::optional<Gate16> r = gates.find(own[k], to);
                    if (!r) return;  // a gate the collection does not have: no class is this image
                    renamed[k] = *r;
                }
                const Form f = class_form_renamed(c, eccs.nqubits, [&](Gate16 g) {
                    if (!g.is_symbolic()) return g;
                    return renamed[size_t(std::find(own.begin(), own.end(), g) - own.begin())];
                });
                auto it = index.find(f);
                if (it == index.end()) return;
                for (uint32_t j : it->second)
                    if (j != i) found.push_back(j);
            });
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            return found;
        },
        console);
    return images;
}

ECCs without_renamings(const ECCs& eccs, Console& console) {
    const std::vector<std::vector<uint32_t>> images = renamed_images(eccs, console);
    const size_t n = eccs.eccs.size();
    // Orbits as the connected parts of "is an image of"; each part's root is
    // its earliest class, so a class is kept exactly when it is its part's
    // root.  Positions, not the class order, decide: the class order follows
    // gate handles, which a process that reads the classes from a file numbers
    // differently, while the positions travel with the file.
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), uint32_t(0));
    auto root = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (size_t i = 0; i < n; ++i) {
        if ((i & 0xFFF) == 0) console.poll();
        for (uint32_t j : images[i]) {
            uint32_t a = root(uint32_t(i)), b = root(j);
            if (a == b) continue;
            if (b < a) std::swap(a, b);
            parent[b] = a;
        }
    }
    ECCs out;
    out.nqubits = eccs.nqubits;
    for (size_t i = 0; i < n; ++i)
        if (root(uint32_t(i)) == i) out.eccs.push_back(eccs.eccs[i]);
    return out;
}

}  // namespace borvane
