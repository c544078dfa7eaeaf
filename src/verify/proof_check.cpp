#include "verify/proof_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "identity/renaming.h"
#include "utils/errors.h"
#include "utils/parallel.h"
#include "verify/certify.h"
#include "verify/cyclic.h"

namespace borvane {

namespace {

using cyclic::Extraction;
using cyclic::Wires;

// A circuit the cyclic reading can take: a true permutation, qubits inside
// it, and instructions that fit their gates.
bool well_formed(const Circ& c) {
    if (!c.perm.is_valid()) return false;
    for (Instr32 i : c.instrs) {
        const QArgs16 q = i.qargs();
        const unsigned k = i.nqubits();
        if (k != i.gate().nqargs() || (k == 2 && q.q0 == q.q1) || (k < 2 && q.q1 != QArgs16::kEmpty)) return false;
        if (k > 0 && i.largest_qubit() >= c.nqubits()) return false;
    }
    return true;
}

// The key of a gate: a gate with free angles by what every renaming of it
// shares (its family and the multiset of its coefficients).
uint64_t gate_key(Gate16 g) {
    if (g.raw() < gates::kBuiltinCount || !g.is_symbolic()) return g.raw();
    std::array<int8_t, kMaxVars> c = g.angle().coeff;
    std::sort(c.begin(), c.end());
    uint64_t k = uint64_t(1) << 63 | uint64_t(g.family()) << 56;
    for (size_t j = 0; j < c.size(); ++j) k |= uint64_t(uint8_t(c[j] + 32) & 0x3F) << (6 * j);
    return k;
}

// The sorted gate keys of a block, so that blocks equal up to renaming have
// equal keys.
std::vector<uint64_t> gate_key(const std::vector<Instr32>& instrs) {
    std::vector<uint64_t> key;
    key.reserve(instrs.size());
    for (Instr32 i : instrs) key.push_back(gate_key(i.gate()));
    std::sort(key.begin(), key.end());
    return key;
}

// --- renaming of the variables -------------------------------------------------------
//
// An identity with free angles holds for every value of its variables, so
// every renaming of it holds as well: a step may use the rule, and the
// rewritten entry, under any renaming (a permutation of t0 .. t7).

int bit_count8(uint8_t m) {
    int n = 0;
    for (; m; m &= uint8_t(m - 1)) ++n;
    return n;
}

// Completes a partial renaming (-1: no image yet) into a permutation: the
// variables of `fresh` without an image go to the least variables outside
// `avoid` not yet taken, then the others to what is left, in order.  None
// when the variables run out.
std::optional<VarRenaming> complete(std::array<int, kMaxVars> image, uint8_t fresh, uint8_t avoid) {
    uint8_t taken = 0;
    for (unsigned k = 0; k < kMaxVars; ++k)
        if (image[k] >= 0) taken |= uint8_t(1u << image[k]);
    for (unsigned k = 0; k < kMaxVars; ++k) {
        if (image[k] >= 0 || !(fresh >> k & 1)) continue;
        unsigned v = 0;
        while (v < kMaxVars && ((taken | avoid) >> v & 1)) ++v;
        if (v == kMaxVars) return std::nullopt;
        image[k] = int(v);
        taken |= uint8_t(1u << v);
    }
    VarRenaming out;
    unsigned v = 0;
    for (unsigned k = 0; k < kMaxVars; ++k) {
        if (image[k] < 0) {
            while (taken >> v & 1) ++v;
            image[k] = int(v);
            taken |= uint8_t(1u << v);
        }
        out[k] = uint8_t(image[k]);
    }
    return out;
}

// Every renaming that takes the variables of `from` one to one onto those of
// `to`, the variables of `fresh` outside `from` to variables outside `avoid`
// (and outside `to`); the identity alone when neither mask has variables.
std::vector<VarRenaming> renamings_onto(uint8_t from, uint8_t to, uint8_t fresh, uint8_t avoid) {
    if (from == 0 && to == 0 && fresh == 0) return {identity_renaming()};
    if (bit_count8(from) != bit_count8(to)) return {};
    std::vector<uint8_t> src, dst;
    for (uint8_t k = 0; k < kMaxVars; ++k) {
        if (from >> k & 1) src.push_back(k);
        if (to >> k & 1) dst.push_back(k);
    }
    std::vector<VarRenaming> out;
    do {
        std::array<int, kMaxVars> image;
        image.fill(-1);
        for (size_t j = 0; j < src.size(); ++j) image[src[j]] = dst[j];
        if (auto r = complete(image, uint8_t(fresh & ~from), uint8_t(avoid | to))) out.push_back(*r);
    } while (std::next_permutation(dst.begin(), dst.end()));
    return out;
}

// Whether `w` reads as `other` up to rotation, exchange and relabelling of
// qubits, and renaming of the variables.
bool equivalent_renamed(const Wires& w, const Wires& other) {
    const uint8_t vw = var_mask_of(w.circuit().instrs), vo = var_mask_of(other.circuit().instrs);
    if (vw == 0 && vo == 0) return cyclic::equivalent(w, other);
    for (const VarRenaming& r : renamings_onto(vo, vw, 0, 0)) {
        const Wires renamed_other(renamed(other.circuit(), r));
        if (renamed_other.valid() && cyclic::equivalent(w, renamed_other)) return true;
    }
    return false;
}

// The wire signature of label q in a word: (gate, argument position) of each
// instruction on it, in order.
std::vector<uint32_t> signature(const std::vector<Instr32>& w, uint8_t q) {
    std::vector<uint32_t> out;
    for (Instr32 i : w)
        if (auto pos = i.position_of_qubit(q)) out.push_back(uint32_t(i.gate().raw()) << 1 | *pos);
    return out;
}

// Every relabelling ρ of n labels under which `from` reads as `to` up to
// exchanging neighbouring disjoint instructions.  The labels in `relevant`
// that `from` leaves untouched go to the remaining labels in every way; the
// other labels, which nothing uses, to the labels left over, in order.
std::vector<Permut32> relabellings(const std::vector<Instr32>& from, const std::vector<Instr32>& to, size_t n,
                                   uint32_t relevant) {
    std::vector<Permut32> out;
    std::vector<std::vector<uint32_t>> sig_from(n), sig_to(n);
    std::vector<uint8_t> touched;  // labels of `from`, first use first
    for (uint8_t q = 0; q < n; ++q) {
        sig_from[q] = signature(from, q);
        sig_to[q] = signature(to, q);
    }
    for (Instr32 i : from)
        for (uint8_t q : i.qubits())
            if (std::find(touched.begin(), touched.end(), q) == touched.end()) touched.push_back(q);

    std::vector<int> image(n, -1);
    std::vector<uint8_t> taken(n, 0);
    // Depth-first over the touched labels, bounded by 8 levels.
    struct Frame {
        size_t depth;
        uint8_t next_candidate;
    };
    std::vector<Frame> stack{{0, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.depth == touched.size()) {
            // All touched labels placed: test, then spread the rest.
            std::vector<uint8_t> p(n);
            for (size_t q = 0; q < n; ++q) p[q] = uint8_t(image[q] < 0 ? 0 : image[q]);
            std::vector<Instr32> moved;
            for (Instr32 i : from) moved.push_back(i.apply_permutation(Permut32::from_iter_unchecked(p)));
            if (cyclic::trace_equal(moved, to)) {
                std::vector<uint8_t> free_from, idle_from, free_to;
                for (uint8_t q = 0; q < n; ++q) {
                    if (image[q] < 0) (relevant >> q & 1 ? free_from : idle_from).push_back(q);
                    if (!taken[q]) free_to.push_back(q);
                }
                // Each injective placement of the free labels once: the
                // permutations of free_to that differ only after the first
                // |free_from| places give the same placement.
                std::vector<std::vector<uint8_t>> placed;
                do {
                    std::vector<uint8_t> head(free_to.begin(), free_to.begin() + long(free_from.size()));
                    if (std::find(placed.begin(), placed.end(), head) != placed.end()) continue;
                    placed.push_back(head);
                    std::vector<uint8_t> rest(free_to.begin() + long(free_from.size()), free_to.end());
                    std::sort(rest.begin(), rest.end());
                    for (size_t k = 0; k < free_from.size(); ++k) p[free_from[k]] = head[k];
                    for (size_t k = 0; k < idle_from.size(); ++k) p[idle_from[k]] = rest[k];
                    out.push_back(Permut32::from_iter_unchecked(p));
                } while (std::next_permutation(free_to.begin(), free_to.end()));
            }
            stack.pop_back();
            continue;
        }
        const uint8_t q = touched[f.depth];
        if (image[q] >= 0) {  // undo the previous choice at this level
            taken[size_t(image[q])] = 0;
            image[q] = -1;
        }
        uint8_t c = f.next_candidate;
        while (c < n && (taken[c] || sig_to[c] != sig_from[q])) ++c;
        if (c == n) {
            stack.pop_back();
            continue;
        }
        f.next_candidate = uint8_t(c + 1);
        image[q] = c;
        taken[c] = 1;
        stack.push_back(Frame{f.depth + 1, 0});
    }
    return out;
}

// One role assignment of the premises.  `port_convex` asks of the selection
// in x what the prover asks of the sub-circuits it replaces; a cut without
// it is just as sound.
bool follows_in_order(const Circ& x, const Wires& wx, const Wires& wa, const Wires& wb, bool port_convex) {
    const Circ& a = wa.circuit();
    const Circ& b = wb.circuit();
    // |A| = |C| + |X| − |S| and |B| = |C| + |S| fix the selection's size.
    const int64_t twice = int64_t(b.len()) + int64_t(x.len()) - int64_t(a.len());
    if (twice <= 0 || twice % 2) return false;
    const size_t s = size_t(twice / 2);
    if (s > x.len() || s > b.len()) return false;

    // With free angles, the rule and the rewritten identity count up to
    // renaming of their variables.
    const uint8_t x_vars = var_mask_of(x.instrs), b_vars = var_mask_of(b.instrs);
    const bool free_angles = (x_vars | b_vars | var_mask_of(a.instrs)) != 0;

    // A block holds copies of the selected instructions, relabelled, and the
    // inverse of a block their adjoints: the gates, and so the key a block
    // is matched by, are known from the selection before it is cut out.
    // Only selections whose key some selection of the other side has can
    // meet, so only those are cut.  Keys are compared first by an
    // order-free sum of mixed gate keys, made without allocating; the exact
    // key is made only for selections whose sums meet.
    auto gate_sum = [](const Circ& c, uint64_t m, bool adjoint) {
        uint64_t sum = 0;
        for (; m; m &= m - 1) {
            const Instr32 i = c.instrs[size_t(std::countr_zero(m))];
            uint64_t z = gate_key(adjoint ? i.gate().adjoint() : i.gate()) + 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            sum += z ^ (z >> 31);
        }
        return sum;
    };
    struct Selection {
        uint64_t mask, sum;
        std::optional<std::vector<uint64_t>> key;  // made when first needed
    };
    auto key_of = [](const Circ& c, Selection& sel, bool adjoint) -> const std::vector<uint64_t>& {
        if (!sel.key) {
            std::vector<Instr32> picked;
            for (uint64_t m = sel.mask; m; m &= m - 1) {
                const Instr32 i = c.instrs[size_t(std::countr_zero(m))];
                picked.push_back(adjoint ? i.adjoint() : i);
            }
            sel.key = gate_key(picked);
        }
        return *sel.key;
    };
    std::vector<Selection> rule_selections, x_selections;
    for (uint64_t m : cyclic::connected_selections(wb, s)) rule_selections.push_back({m, gate_sum(b, m, false), {}});
    for (uint64_t m : cyclic::connected_selections(wx, s)) x_selections.push_back({m, gate_sum(x, m, true), {}});
    // Whether the two selections have the same key (sums first).
    auto same_key = [&](Selection& xs, Selection& rs) {
        return xs.sum == rs.sum && key_of(x, xs, true) == key_of(b, rs, false);
    };

    // The inverse of S inside the rule, with C as the rest of the rule: the
    // selections of the rule a selection of x can meet, each cut out when
    // first needed (the first rewrite found settles the question).
    std::vector<size_t> meeting;
    for (size_t r = 0; r < rule_selections.size(); ++r)
        if (std::any_of(x_selections.begin(), x_selections.end(),
                        [&](Selection& xs) { return same_key(xs, rule_selections[r]); }))
            meeting.push_back(r);
    if (meeting.empty()) return false;
    std::vector<std::optional<std::vector<Extraction>>> in_rule(rule_selections.size());

    // Whether x's cut `ex` (the inverse of its block is `inv`) meets the
    // rule's cut `eb`.
    auto meets = [&](const Extraction& ex, const Circ& inv, const Extraction& eb) {
        const size_t n = std::max(eb.block.nqubits(), inv.nqubits());
        // Labels of the rule's rest that C uses: where they go matters.
        uint32_t used = 0;
        for (Instr32 i : eb.rest.instrs) used |= i.qubit_mask32();
        for (size_t q = 0; q < eb.rest.nqubits(); ++q)
            if (eb.rest.perm.get(q) != q) used |= 1u << q;
        if (!free_angles) {
            for (Permut32 rho : relabellings(eb.block.instrs, inv.instrs, n, used)) {
                const Circ c = eb.rest.permut(rho);
                if (cyclic::equivalent(Wires(c + ex.rest), wa) && cyclic::equivalent(Wires(c + inv), wb)) return true;
            }
            return false;
        }
        // The rule renamed so that its S reads as x's: S's variables onto
        // the selection's, C's others onto variables x does not use (C
        // replaces S next to x's rest).
        for (const VarRenaming& sigma :
             renamings_onto(var_mask_of(eb.block.instrs), var_mask_of(inv.instrs), b_vars, x_vars)) {
            const Circ block = renamed(eb.block, sigma), rule_rest = renamed(eb.rest, sigma);
            const Wires rule(renamed(b, sigma));
            if (!rule.valid()) continue;
            for (Permut32 rho : relabellings(block.instrs, inv.instrs, n, used)) {
                const Circ c = rule_rest.permut(rho);
                if (equivalent_renamed(Wires(c + ex.rest), wa) && cyclic::equivalent(Wires(c + inv), rule))
                    return true;
            }
        }
        return false;
    };

    for (Selection& xs : x_selections) {
        bool any = false;
        for (size_t r : meeting) any = any || same_key(xs, rule_selections[r]);
        if (!any) continue;
        for (const Extraction& ex : cyclic::extractions(wx, xs.mask, port_convex)) {
            const Circ inv = ex.block.inverse();
            for (size_t r : meeting) {
                if (!same_key(xs, rule_selections[r])) continue;
                if (!in_rule[r]) in_rule[r] = cyclic::extractions(wb, rule_selections[r].mask, false);
                for (const Extraction& eb : *in_rule[r])
                    if (meets(ex, inv, eb)) return true;
            }
        }
    }
    return false;
}

// "0, 3, 7", or the first eight and a count of the rest: each entry on a long
// cycle gets this text, so it must stay short.
std::string join_positions(const std::vector<size_t>& v) {
    constexpr size_t kShown = 8;
    std::string out;
    for (size_t k = 0; k < v.size() && k < kShown; ++k) out += (k ? ", " : "") + std::to_string(v[k]);
    if (v.size() > kShown) out += " and " + std::to_string(v.size() - kShown) + " more";
    return out;
}

// The entries that lie on a cycle of references (strongly connected
// components with more than one entry, or an entry that refers to itself),
// found without recursion.
std::vector<std::vector<size_t>> cycles(const std::vector<std::vector<size_t>>& refs) {
    const size_t m = refs.size();
    std::vector<size_t> index(m, SIZE_MAX), low(m, 0), stack;
    std::vector<uint8_t> on_stack(m, 0);
    std::vector<std::vector<size_t>> out;
    size_t counter = 0;
    std::vector<std::pair<size_t, size_t>> calls;  // (entry, next reference to follow)
    for (size_t root = 0; root < m; ++root) {
        if (index[root] != SIZE_MAX) continue;
        auto enter = [&](size_t v) {
            index[v] = low[v] = counter++;
            stack.push_back(v);
            on_stack[v] = 1;
            calls.emplace_back(v, 0);
        };
        enter(root);
        while (!calls.empty()) {
            auto& [v, k] = calls.back();
            if (k < refs[v].size()) {
                const size_t w = refs[v][k++];
                if (index[w] == SIZE_MAX)
                    enter(w);
                else if (on_stack[w])
                    low[v] = std::min(low[v], index[w]);
                continue;
            }
            const size_t done = v;
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            if (low[done] != index[done]) continue;
            std::vector<size_t> component;
            size_t w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = 0;
                component.push_back(w);
            } while (w != done);
            const bool self = std::find(refs[done].begin(), refs[done].end(), done) != refs[done].end();
            if (component.size() > 1 || self) {
                std::sort(component.begin(), component.end());
                out.push_back(std::move(component));
            }
        }
    }
    return out;
}

// What this process has already established, so that the many proofs that
// share entries and steps (every proof of a collection rests on the same
// rules) check each fact once.  Results are pure functions of the
// circuits; the memo only saves repeating them.  It forgets everything once
// it grows past a bound.
class Memo {
public:
    template <class Compute>
    bool identity(const Circ& c, Compute&& compute) {
        return remembered(identities_, c, [&] { return c; }, compute);
    }
    template <class Compute>
    bool step(const Circ& x, const Circ& a, const Circ& b, Compute&& compute) {
        return remembered(steps_, StepRef{&x, &a, &b}, [&] { return Step{x, a, b}; }, compute);
    }

private:
    struct Step {
        Circ x, a, b;
    };
    // A step named by the circuits it is asked about, so that a look-up
    // copies nothing.
    struct StepRef {
        const Circ *x, *a, *b;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(const Circ& c) const { return CircHash{}(c); }
        size_t operator()(const StepRef& s) const {
            const CircHash h;
            return h(*s.x) ^ (h(*s.a) * 0x9E3779B97F4A7C15ull) ^ (h(*s.b) * 0xBF58476D1CE4E5B9ull);
        }
        size_t operator()(const Step& s) const { return (*this)(StepRef{&s.x, &s.a, &s.b}); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const Circ& p, const Circ& q) const { return p == q; }
        bool operator()(const StepRef& p, const StepRef& q) const {
            return *p.x == *q.x && *p.a == *q.a && *p.b == *q.b;
        }
        bool operator()(const Step& p, const Step& q) const { return (*this)(ref(p), ref(q)); }
        bool operator()(const Step& p, const StepRef& q) const { return (*this)(ref(p), q); }
        bool operator()(const StepRef& p, const Step& q) const { return (*this)(p, ref(q)); }
        static StepRef ref(const Step& s) { return StepRef{&s.x, &s.a, &s.b}; }
    };
    static constexpr size_t kMaxEntries = size_t(1) << 20;

    // `own()` makes the key to store from `ref`, only when it is stored.
    template <class Map, class Ref, class Own, class Compute>
    bool remembered(Map& map, const Ref& ref, Own&& own, Compute& compute) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (auto it = map.find(ref); it != map.end()) return it->second;
        }
        const bool value = compute();
        std::lock_guard<std::mutex> guard(lock_);
        if (map.size() >= kMaxEntries) map.clear();
        map.emplace(own(), value);
        return value;
    }

    std::mutex lock_;
    std::unordered_map<Circ, bool, Hash, Equal> identities_;
    std::unordered_map<Step, bool, Hash, Equal> steps_;
};

Memo& memo() {
    static Memo m;
    return m;
}

}  // namespace

bool follows_by_rewrite(const Circ& x0, const Circ& rewritten0, const Circ& rule0, bool port_convex) {
    if (!well_formed(x0) || !well_formed(rewritten0) || !well_formed(rule0)) return false;
    // Swap gates read as relabellings, as in every canonical identity.
    const Circ x = x0.remove_swaps();
    const Wires wx(x), wa(rewritten0.remove_swaps()), wb(rule0.remove_swaps());
    if (!wx.valid() || !wa.valid() || !wb.valid()) return false;
    return follows_in_order(x, wx, wa, wb, port_convex);
}

namespace {

// Whether x follows from entries ca and cb by one rewrite.  Either entry may
// be the rule, and a rule may be used either way round (its inverse is the
// same equation read backwards).  Read backwards, the selection in x is where
// the replacement landed: it is a cut of x, but need not enter and leave each
// qubit label once in the labelling x is written in (it may straddle the end
// of x, where the permutation renames wires).
//
// A rewrite is also symmetric: x comes from the other entry y by replacing a
// selection of y with a circuit equivalent to it, and that circuit need not
// be connected in x (a rule may pair a connected circuit with one that acts
// on separate wires).  So x also follows when y follows from x and the rule
// with the selection in y.
bool one_step(const Circ& x, const Circ& ca, const Circ& cb) {
    auto backwards = [&](const Circ& rewritten, const Circ& rule) {
        return well_formed(rule) && follows_by_rewrite(x, rewritten, rule.inverse(), false);
    };
    return backwards(ca, cb) || follows_by_rewrite(x, ca, cb) || follows_by_rewrite(x, cb, ca) ||
           backwards(cb, ca) || follows_by_rewrite(ca, x, cb) || follows_by_rewrite(cb, x, ca);
}

}  // namespace

namespace {

// The given assumptions, looked up by hash: a proof may hold thousands of
// assumption entries, and a batch of proofs reads one list.
class Assumptions {
public:
    explicit Assumptions(const std::vector<IdentityCirc>& list) {
        set_.reserve(list.size());
        for (const IdentityCirc& a : list) set_.insert(a.inner());
    }
    bool contains(const IdentityCirc& c) const { return set_.count(c.inner()) != 0; }

private:
    std::unordered_set<Circ, CircHash> set_;
};

std::vector<std::pair<size_t, std::string>> check_one(const Proof& proof, const Assumptions* assumptions,
                                                      Console& console) {
    const auto& entries = proof.entries;
    const size_t m = entries.size();
    if (m == 0) return {{0, "the proof has no entries"}};
    std::vector<std::optional<std::string>> reason(m);

    // References inside the proof.
    std::vector<std::vector<size_t>> refs(m);
    for (size_t i = 0; i < m; ++i) {
        if (!entries[i].second) continue;
        for (size_t j : {entries[i].second->first, entries[i].second->second}) {
            if (j < m) {
                refs[i].push_back(j);
            } else if (!reason[i]) {
                reason[i] = "refers to entry " + std::to_string(j) + ", but the proof has only " + std::to_string(m) +
                            " entries";
            }
        }
    }
    for (const auto& cycle : cycles(refs)) {
        const std::string text = "lies on a cycle of references through entries " + join_positions(cycle);
        for (size_t i : cycle)
            if (!reason[i]) reason[i] = text;
    }

    // Each entry on its own.
    for (size_t i = 0; i < m; ++i) {
        console.poll();
        if (reason[i]) continue;
        const Circ& c = entries[i].first.inner();
        if (!well_formed(c)) {
            reason[i] = "is malformed: " + entries[i].first.display();
            continue;
        }
        if (!memo().identity(c, [&] { return verify_identity(c); })) {
            reason[i] = "is not an identity";
            continue;
        }
        const bool trivial = c.instrs.empty() && c.perm.is_identity();
        if (!entries[i].second && assumptions && !trivial && !assumptions->contains(entries[i].first))
            reason[i] = "is marked as an assumption but is not among the given assumptions";
    }

    // Each derived entry from its premises.
    for (size_t i = 0; i < m; ++i) {
        if (reason[i] || !entries[i].second) continue;
        console.poll();
        const auto [a, b] = *entries[i].second;
        const Circ& x = entries[i].first.inner();
        const Circ& ca = entries[a].first.inner();
        const Circ& cb = entries[b].first.inner();
        if (!memo().step(x, ca, cb, [&] { return one_step(x, ca, cb); }))
            reason[i] = "does not follow from entries " + std::to_string(a) + " and " + std::to_string(b) +
                        " by one rewrite";
    }

    std::vector<std::pair<size_t, std::string>> out;
    for (size_t i = 0; i < m; ++i)
        if (reason[i]) out.emplace_back(i, std::move(*reason[i]));
    return out;
}

}  // namespace

std::vector<std::pair<size_t, std::string>> check_proof(const Proof& proof,
                                                        const std::vector<IdentityCirc>* assumptions,
                                                        Console& console) {
    if (!assumptions) return check_one(proof, nullptr, console);
    const Assumptions set(*assumptions);
    return check_one(proof, &set, console);
}

std::vector<std::vector<std::pair<size_t, std::string>>> check_proofs(std::span<const Proof> proofs,
                                                                      const std::vector<IdentityCirc>* assumptions,
                                                                      Console& console) {
    std::optional<Assumptions> set;
    if (assumptions) set.emplace(*assumptions);
    // Workers do not poll: the calling thread does, between proofs.
    return par_map<std::vector<std::pair<size_t, std::string>>>(
        proofs.size(), [&](size_t k) { return check_one(proofs[k], set ? &*set : nullptr, null_console()); },
        console);
}

}  // namespace borvane
