#include "search/renaming.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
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

// An instruction with its gate written out: a fixed gate by its handle, a gate
// with free angles by family and coefficients, so that a renamed gate has a
// key whether or not the gate table holds it.  Keys order by qubits first, as
// instructions do.
struct Op {
    uint32_t qubits = 0;  // bit q for each qubit q
    std::array<uint32_t, 3> key{};

    static Op of(Instr32 i, const std::array<uint8_t, kMaxVars>& to) {
        Op op;
        op.qubits = i.qubit_mask32();
        const QArgs16 q = i.qargs();
        const Gate16 g = i.gate();
        const uint32_t head = uint32_t(q.q0) << 24 | uint32_t(q.q1) << 16;
        if (!g.is_symbolic()) {
            op.key = {head, g.raw(), 0};
            return op;
        }
        const AngleExpr e = g.angle().renamed(to);
        uint32_t lo = 0, hi = 0;
        for (unsigned k = 0; k < 4; ++k) {
            lo |= uint32_t(uint8_t(e.coeff[k])) << (8 * k);
            hi |= uint32_t(uint8_t(e.coeff[k + 4])) << (8 * k);
        }
        op.key = {head | 0x100u | uint32_t(g.family()), lo, hi};
        return op;
    }

    Op relabelled(Permut32 alpha) const {
        Op r = *this;
        const uint8_t q0 = uint8_t(key[0] >> 24), q1 = uint8_t(key[0] >> 16);
        const uint8_t n0 = q0 == QArgs16::kEmpty ? q0 : alpha.at(q0);
        const uint8_t n1 = q1 == QArgs16::kEmpty ? q1 : alpha.at(q1);
        r.key[0] = uint32_t(n0) << 24 | uint32_t(n1) << 16 | (key[0] & 0xFFFFu);
        r.qubits = (n0 == QArgs16::kEmpty ? 0 : 1u << (n0 & 31)) | (n1 == QArgs16::kEmpty ? 0 : 1u << (n1 & 31));
        return r;
    }
};

// The instructions in the least order (by key) that keeps every two
// instructions sharing a qubit in their order: one order for all circuits
// that differ only in how instructions on disjoint qubits interleave.
// Circuits are short, so the quadratic scan costs nothing.
void least_interleaving(std::vector<Op>& ops, std::vector<Op>& scratch) {
    scratch.clear();
    const size_t n = ops.size();
    uint64_t placed = 0;  // circuits of a class are far shorter than 64
    std::vector<bool> placed_long(n > 64 ? n : 0, false);
    auto is_placed = [&](size_t k) { return n > 64 ? bool(placed_long[k]) : bool(placed >> k & 1); };
    for (size_t step = 0; step < n; ++step) {
        size_t best = n;
        uint32_t blocked = 0;  // qubits of the instructions not yet placed, scanning left to right
        for (size_t k = 0; k < n; ++k) {
            if (is_placed(k)) continue;
            if ((ops[k].qubits & blocked) == 0 && (best == n || ops[k].key < ops[best].key)) best = k;
            blocked |= ops[k].qubits;
        }
        if (n > 64)
            placed_long[best] = true;
        else
            placed |= uint64_t(1) << best;
        scratch.push_back(ops[best]);
    }
    ops.swap(scratch);
}

struct Member {
    std::vector<Op> ops;
    Permut32 perm;
};

// The least, over every qubit frame, of the class's members as a sorted list
// of words.  A storing in another frame relabels every member's instructions
// by some alpha and turns each permutation P into beta * P * alpha^-1.  Taking
// beta = alpha * P_j^-1 for a member j makes j's permutation the identity and
// leaves alpha * P_j^-1 * P_i * alpha^-1 for member i; the least over all
// alpha and j is the same for every storing.
Form frame_form(const std::vector<Member>& members, size_t n) {
    Form best, cand;
    std::vector<Form> words(members.size());
    std::vector<std::vector<Op>> relabelled(members.size());
    std::vector<Op> scratch;
    std::vector<size_t> order(members.size());
    for (Permut32 alpha : Permut32::all(n)) {
        const Permut32 alpha_inv = alpha.inv();
        for (size_t i = 0; i < members.size(); ++i) {
            relabelled[i].clear();
            for (const Op& op : members[i].ops) relabelled[i].push_back(op.relabelled(alpha));
            least_interleaving(relabelled[i], scratch);
        }
        for (size_t j = 0; j < members.size(); ++j) {
            const Permut32 pj_inv = members[j].perm.inv();
            for (size_t i = 0; i < members.size(); ++i) {
                Form& w = words[i];
                w.clear();
                w.push_back(uint32_t(relabelled[i].size()));
                for (const Op& op : relabelled[i]) w.insert(w.end(), op.key.begin(), op.key.end());
                w.push_back((alpha * pj_inv * members[i].perm * alpha_inv).raw());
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

uint8_t vars_of(const ECC& c) {
    uint8_t m = 0;
    for (const auto& e : c.entries)
        for (Instr32 i : e.first) m |= i.gate().var_mask();
    return m;
}

}  // namespace

std::vector<uint32_t> renaming_form(const ECC& c, size_t nqubits) {
    size_t n = nqubits;
    for (const auto& e : c.entries) n = std::max(n, e.second.len());
    if (n > Permut32::kMaxLen) throw InternalError("A class with permutations of more than 8 qubits");
    // The class's variables, ascending; every one-to-one naming of them as
    // t0 .. t(r-1) is tried, and the least form wins.  A renamed class has
    // the same variables under other names, so the same namings give it the
    // same set of forms.
    std::vector<uint8_t> vars;
    const uint8_t mask = vars_of(c);
    for (uint8_t k = 0; k < kMaxVars; ++k)
        if (mask & (1u << k)) vars.push_back(k);
    std::vector<uint8_t> names(vars.size());
    std::iota(names.begin(), names.end(), uint8_t(0));
    std::vector<Member> members(c.entries.size());
    Form best;
    do {
        std::array<uint8_t, kMaxVars> to{};
        std::iota(to.begin(), to.end(), uint8_t(0));
        for (size_t k = 0; k < vars.size(); ++k) to[vars[k]] = names[k];
        for (size_t i = 0; i < c.entries.size(); ++i) {
            members[i].ops.clear();
            for (Instr32 x : c.entries[i].first) members[i].ops.push_back(Op::of(x, to));
            members[i].perm = c.entries[i].second.extended(n);
        }
        Form f = frame_form(members, n);
        if (best.empty() || f < best) best.swap(f);
    } while (std::next_permutation(names.begin(), names.end()));
    return best;
}

ECCs without_renamings(const ECCs& eccs, Console& console) {
    uint8_t used = 0;
    for (size_t c = 0; c < eccs.eccs.size(); ++c)
        for (size_t k = 0, n = eccs.eccs.entry_count(c); k < n; ++k)
            for (Instr32 i : eccs.eccs.instrs(c, k)) used |= i.gate().var_mask();
    if (std::popcount(used) < 2) return eccs;
    const size_t n = eccs.eccs.size();
    const std::vector<Form> forms =
        par_map<Form>(n, [&](size_t i) { return renaming_form(eccs.eccs[i], eccs.nqubits); }, console);
    // The first class of each form stays.  Positions, not the class order,
    // decide: the class order follows gate handles, which a process that reads
    // the classes from a file numbers differently, while positions travel with
    // the file.
    std::unordered_map<Form, uint32_t, FormHash> first;
    first.reserve(n);
    ECCs out;
    out.nqubits = eccs.nqubits;
    for (size_t i = 0; i < n; ++i) {
        if ((i & 0xFFF) == 0) console.poll();
        if (first.emplace(forms[i], uint32_t(i)).second) out.eccs.append_class(eccs.eccs, i);
    }
    return out;
}

}  // namespace borvane
