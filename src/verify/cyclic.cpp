#include "verify/cyclic.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace borvane::cyclic {

namespace {

// Labels of the qubits an instruction touches, as a bit mask.
uint32_t labels(Instr32 i) { return i.qubit_mask32(); }

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

// --- wire links ---------------------------------------------------------------------------

Wires::Wires(Circ c) : c_(std::move(c)) {
    const size_t n = c_.instrs.size(), nq = c_.nqubits();
    if (!c_.perm.is_valid() || n > kMaxLen) return;
    uint32_t touched = 0;
    for (Instr32 i : c_.instrs) {
        for (unsigned a = 0; a < i.nqubits(); ++a)
            if (i.qargs()[a] >= nq) return;
        touched |= labels(i);
    }
    // A qubit that the permutation moves but no instruction touches has no
    // wire to follow.
    for (size_t q = 0; q < nq; ++q)
        if (c_.perm.get(q) != q && !(touched >> q & 1)) return;
    const Permut32 id = Permut32::identity(nq);
    powers_.push_back(id);
    for (Permut32 p = c_.perm; p != id; p = c_.perm * p) powers_.push_back(p);

    next_.resize(n);
    prev_.resize(n);
    neighbours_.assign(n, 0);
    // A wire's content returns to its label after at most σ's order of
    // periods, where the same instruction touches it again.
    const int64_t horizon = int64_t(n * powers_.size());
    for (size_t i = 0; i < n; ++i) {
        const QArgs16 qs = c_.instrs[i].qargs();
        for (unsigned a = 0; a < qs.count(); ++a) {
            for (int dir : {1, -1}) {
                bool found = false;
                for (int64_t step = 1; step <= horizon && !found; ++step) {
                    const int64_t p = int64_t(i) + dir * step;
                    const int64_t t = floor_div(p, int64_t(n));
                    const size_t j = size_t(p - t * int64_t(n));
                    const QArgs16 cq = copy(j, t).qargs();
                    for (unsigned b = 0; b < cq.count(); ++b)
                        if (cq[b] == qs[a]) {
                            (dir > 0 ? next_ : prev_)[i][a] = WireLink{uint32_t(j), uint8_t(b), int32_t(t)};
                            neighbours_[i] |= j == i ? 0 : uint64_t(1) << j;
                            found = true;
                            break;
                        }
                }
                if (!found) return;
            }
        }
    }
    valid_ = true;
}

Permut32 Wires::power(int64_t k) const {
    const int64_t order = int64_t(powers_.size());
    return powers_[size_t(((k % order) + order) % order)];
}

Instr32 Wires::copy(size_t i, int64_t t) const {
    // Most identities fix every label, and then every period reads alike.
    if (powers_.size() == 1) return c_.instrs[i];
    return c_.instrs[i].apply_permutation(power(-t));
}

// --- equivalence --------------------------------------------------------------------------

bool equivalent(const Wires& a, const Wires& b) {
    if (!a.valid() || !b.valid() || a.len() != b.len()) return false;
    const size_t n = a.len();
    const auto& ia = a.circuit().instrs;
    const auto& ib = b.circuit().instrs;
    std::vector<int64_t> f(n, -1), g(n, 0);  // a's instruction -> b's, and its period shift
    std::vector<uint8_t> used(n, 0);         // b's instructions already matched
    std::vector<size_t> component, queue;
    for (size_t root = 0; root < n; ++root) {
        if (f[root] >= 0) continue;
        bool matched = false;
        for (size_t v = 0; v < n && !matched; ++v) {
            if (used[v] || ib[v].gate() != ia[root].gate() || ib[v].nqubits() != ia[root].nqubits()) continue;
            // Follow a's wires from the root and b's from v in step.
            component.assign(1, root);
            queue.assign(1, root);
            f[root] = int64_t(v);
            g[root] = 0;
            used[v] = 1;
            bool ok = true;
            for (size_t head = 0; head < queue.size() && ok; ++head) {
                const size_t u = queue[head];
                for (unsigned arg = 0; arg < ia[u].nqubits() && ok; ++arg) {
                    const WireLink& la = a.next(u, arg);
                    const WireLink& lb = b.next(size_t(f[u]), arg);
                    const int64_t shift = g[u] + lb.periods - la.periods;
                    if (la.arg != lb.arg || ia[la.instr].gate() != ib[lb.instr].gate()) {
                        ok = false;
                    } else if (f[la.instr] < 0) {
                        if (used[lb.instr]) {
                            ok = false;
                        } else {
                            f[la.instr] = lb.instr;
                            g[la.instr] = shift;
                            used[lb.instr] = 1;
                            component.push_back(la.instr);
                            queue.push_back(la.instr);
                        }
                    } else if (f[la.instr] != int64_t(lb.instr) || g[la.instr] != shift) {
                        ok = false;
                    }
                }
            }
            if (ok) {
                matched = true;
            } else {
                for (size_t u : component) {
                    used[size_t(f[u])] = 0;
                    f[u] = -1;
                }
            }
        }
        if (!matched) return false;
    }
    return true;
}

// --- selections -----------------------------------------------------------------------------

namespace {

// Extends the connected set `s` (least member `v`) by members of `ext`, each
// connected set being produced once.
void grow(const Wires& w, uint64_t s, uint64_t ext, uint64_t closed, size_t v, size_t size,
          std::vector<uint64_t>& out) {
    if (size_t(std::popcount(s)) == size) {
        out.push_back(s);
        return;
    }
    const uint64_t above = v + 1 >= 64 ? 0 : ~uint64_t(0) << (v + 1);
    while (ext) {
        const size_t x = size_t(std::countr_zero(ext));
        ext &= ext - 1;
        const uint64_t fresh = w.neighbours(x) & ~closed & above;
        grow(w, s | uint64_t(1) << x, ext | fresh, closed | w.neighbours(x) | uint64_t(1) << x, v, size, out);
    }
}

std::optional<Extraction> cut(const Wires& w, uint64_t mask, const int64_t* t) {
    const int64_t n = int64_t(w.len());
    const Circ& c = w.circuit();
    int64_t lo = INT64_MAX, hi = INT64_MIN;  // first and last position of the selected copies
    for (int64_t i = 0; i < n; ++i)
        if (mask >> i & 1) {
            lo = std::min(lo, t[size_t(i)] * n + i);
            hi = std::max(hi, t[size_t(i)] * n + i);
        }
    // Positions lo .. hi + n, relative to lo, in scratch arrays this thread
    // keeps: a proof check cuts out selections by the million.
    const size_t span = size_t(hi + n - lo + 1);
    thread_local std::vector<uint32_t> lab;
    thread_local std::vector<uint8_t> flags;
    lab.resize(span);
    flags.assign(5 * span, 0);
    uint8_t* const selected = flags.data();
    uint8_t* const up = selected + span;
    uint8_t* const down = up + span;
    uint8_t* const seed = down + span;
    uint8_t* const below = seed + span;
    auto at = [&](int64_t p) { return size_t(p - lo); };
    for (int64_t p = lo; p <= hi + n; ++p) {
        const int64_t tp = floor_div(p, n);
        lab[at(p)] = labels(w.copy(size_t(p - tp * n), tp));
    }
    for (int64_t i = 0; i < n; ++i)
        if (mask >> i & 1) selected[at(t[size_t(i)] * n + i)] = 1;
    // Everything at or after a selected copy, and at or before one.
    uint32_t m = 0;
    for (int64_t p = lo; p <= hi; ++p)
        if (selected[at(p)] || (lab[at(p)] & m)) {
            up[at(p)] = 1;
            m |= lab[at(p)];
        }
    m = 0;
    for (int64_t p = hi; p >= lo; --p)
        if (selected[at(p)] || (lab[at(p)] & m)) {
            down[at(p)] = 1;
            m |= lab[at(p)];
        }
    // Convex: nothing unselected lies between two selected copies.
    for (int64_t p = lo; p <= hi; ++p)
        if (!selected[at(p)] && up[at(p)] && down[at(p)]) return std::nullopt;
    // The cut must hold every earlier copy of a selected instruction, so none
    // of those may lie after a selected copy.
    for (int64_t i = 0; i < n; ++i)
        if (mask >> i & 1)
            for (int64_t p = t[size_t(i)] * n + i - n; p >= lo; p -= n) {
                if (up[at(p)]) return std::nullopt;
                seed[at(p)] = 1;
            }
    // The cut: everything before the first selected copy, everything below
    // a selected copy that is not selected, and everything at or below an
    // earlier copy of a selected instruction.
    m = 0;
    for (int64_t p = hi; p >= lo; --p)
        if (seed[at(p)] || (lab[at(p)] & m)) {
            below[at(p)] = 1;
            m |= lab[at(p)];
        }
    auto in_cut = [&](int64_t p) {
        if (p < lo) return true;
        if (p > hi) return false;
        return (down[at(p)] && !selected[at(p)]) || below[at(p)];
    };
    // The period above the cut: copies outside it whose previous copy is inside.
    thread_local std::vector<Instr32> block, rest;
    block.clear();
    rest.clear();
    uint64_t seen = 0;
    for (int64_t p = lo; p <= hi + n; ++p) {
        if (in_cut(p) || !in_cut(p - n)) continue;
        const int64_t tp = floor_div(p, n);
        const size_t j = size_t(p - tp * n);
        if (seen >> j & 1) return std::nullopt;
        seen |= uint64_t(1) << j;
        (selected[at(p)] ? block : rest).push_back(w.copy(j, tp));
    }
    if (std::popcount(seen) != n || block.size() != size_t(std::popcount(mask))) return std::nullopt;
    return Extraction{Circ::create(block, Permut32::identity(c.nqubits())), Circ::create(rest, c.perm)};
}

}  // namespace

std::vector<uint64_t> connected_selections(const Wires& w, size_t size) {
    std::vector<uint64_t> out;
    if (!w.valid() || size == 0 || size > w.len()) return out;
    for (size_t v = 0; v < w.len(); ++v) {
        const uint64_t above = v + 1 >= 64 ? 0 : ~uint64_t(0) << (v + 1);
        grow(w, uint64_t(1) << v, w.neighbours(v) & above, w.neighbours(v) | uint64_t(1) << v, v, size, out);
    }
    return out;
}

std::vector<Extraction> extractions(const Wires& w, uint64_t mask, bool port_convex) {
    std::vector<Extraction> out;
    const size_t n = w.len();
    if (!w.valid() || mask == 0 || (n < 64 && mask >> n)) return out;
    const auto& instrs = w.circuit().instrs;
    size_t sel[kMaxLen], nsel = 0;
    for (size_t i = 0; i < n; ++i)
        if (mask >> i & 1) sel[nsel++] = i;
    // Connected through wires.
    uint64_t reach = uint64_t(1) << sel[0];
    for (uint64_t grown = 0; grown != reach;) {
        grown = reach;
        for (size_t i = 0; i < n; ++i)
            if (grown >> i & 1) reach |= w.neighbours(i) & mask;
    }
    if (reach != mask) return out;
    if (port_convex) {
        // Each qubit label is entered at most once and left at most once.
        uint32_t entered = 0, left = 0;
        for (size_t k = 0; k < nsel; ++k) {
            const size_t i = sel[k];
            for (unsigned a = 0; a < instrs[i].nqubits(); ++a) {
                const uint32_t q = uint32_t(1) << instrs[i].qargs()[a];
                const size_t p = w.prev(i, a).instr, x = w.next(i, a).instr;
                if (p == i || !(mask >> p & 1)) {
                    if (entered & q) return out;
                    entered |= q;
                }
                if (x == i || !(mask >> x & 1)) {
                    if (left & q) return out;
                    left |= q;
                }
            }
        }
    }
    // Which copy of each selected instruction goes into the block: those in
    // one rotation's period, and those reached along wires from each member.
    // Choices are rows of n periods, kept in one array this thread reuses.
    thread_local std::vector<int64_t> choices;
    choices.clear();
    size_t nchoices = 0;
    int64_t t[kMaxLen];
    auto add_choice = [&] {
        int64_t least = INT64_MAX;
        for (size_t k = 0; k < nsel; ++k) least = std::min(least, t[sel[k]]);
        for (size_t k = 0; k < nsel; ++k) t[sel[k]] -= least;
        for (size_t i = 0; i < n; ++i)
            if (!(mask >> i & 1)) t[i] = 0;
        for (size_t c = 0; c < nchoices; ++c)
            if (std::equal(t, t + n, choices.begin() + long(c * n))) return;
        choices.insert(choices.end(), t, t + n);
        ++nchoices;
    };
    for (size_t k = 0; k < n; ++k) {
        std::fill(t, t + n, 0);
        for (size_t j = 0; j < nsel; ++j) t[sel[j]] = sel[j] < k ? 1 : 0;
        add_choice();
    }
    for (size_t r = 0; r < nsel; ++r) {
        const size_t root = sel[r];
        std::fill(t, t + n, 0);
        uint64_t placed = uint64_t(1) << root;
        size_t queue[kMaxLen], nqueue = 0;
        queue[nqueue++] = root;
        for (size_t head = 0; head < nqueue; ++head) {
            const size_t u = queue[head];
            for (unsigned a = 0; a < instrs[u].nqubits(); ++a)
                for (const WireLink* l : {&w.next(u, a), &w.prev(u, a)})
                    if ((mask >> l->instr & 1) && !(placed >> l->instr & 1)) {
                        placed |= uint64_t(1) << l->instr;
                        t[l->instr] = t[u] + l->periods;
                        queue[nqueue++] = l->instr;
                    }
        }
        add_choice();
    }
    for (size_t c = 0; c < nchoices; ++c)
        if (auto e = cut(w, mask, choices.data() + c * n); e && std::find(out.begin(), out.end(), *e) == out.end())
            out.push_back(std::move(*e));
    return out;
}

bool trace_equal(const std::vector<Instr32>& a, const std::vector<Instr32>& b) {
    if (a.size() != b.size()) return false;
    // Equal when the instructions on every wire come in the same order, and
    // the instructions without qubits are the same.
    uint32_t wires = 0;
    std::vector<uint16_t> free_a, free_b;
    for (Instr32 i : a) {
        wires |= labels(i);
        if (i.nqubits() == 0) free_a.push_back(i.gate().raw());
    }
    for (Instr32 i : b) {
        wires |= labels(i);
        if (i.nqubits() == 0) free_b.push_back(i.gate().raw());
    }
    std::sort(free_a.begin(), free_a.end());
    std::sort(free_b.begin(), free_b.end());
    if (free_a != free_b) return false;
    for (; wires; wires &= wires - 1) {
        const uint32_t q = wires & -wires;
        size_t x = 0, y = 0;
        for (;;) {
            while (x < a.size() && !(labels(a[x]) & q)) ++x;
            while (y < b.size() && !(labels(b[y]) & q)) ++y;
            if (x == a.size() || y == b.size()) {
                if (x != a.size() || y != b.size()) return false;
                break;
            }
            if (a[x] != b[y]) return false;
            ++x;
            ++y;
        }
    }
    return true;
}

}  // namespace borvane::cyclic
