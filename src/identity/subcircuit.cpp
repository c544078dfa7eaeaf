#include "identity/subcircuit.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "utils/errors.h"
#include "utils/parallel.h"

namespace borvane {

WireGraph::WireGraph(const IdentityCirc& id) : circuit(&id), len(id.len()) {
    if (len > kMaxLen)
        throw InternalError("A selection covers at most " + std::to_string(kMaxLen) + " instructions, got " +
                            std::to_string(len));
    // The wire neighbours of qargs_forward / qargs_backward, found by one
    // scan per instruction without building the rotated circuits: going
    // forwards, the instructions up to g wrap around and are read through
    // the inverse permutation; going backwards, those from g on are read
    // through the permutation.
    const Circ& c = id.inner();
    const Permut32 perm = c.perm, inv = perm.inv();
    for (size_t g = 0; g < len; ++g) {
        unrolled[g] = c.instrs[g];
        unrolled[len + g] = c.instrs[g].apply_permutation(inv);
    }
    constexpr uint8_t kUnset = 0xFF;
    for (size_t g = 0; g < len; ++g) {
        const Instr32 x = c.instrs[g];
        const unsigned k = x.nqubits();
        const uint8_t q[2] = {x.qargs().q0, x.qargs().q1};
        nargs[g] = uint8_t(k);
        neighbours[g] = 0;
        for (int forward = 1; forward >= 0; --forward) {
            uint8_t found[2] = {kUnset, kUnset}, found_arg[2] = {0, 0};
            unsigned unset = k;
            for (size_t step = 0; step < len && unset > 0; ++step) {
                size_t idx;
                Instr32 y;
                if (forward) {
                    idx = (g + 1 + step) % len;
                    y = idx <= g ? c.instrs[idx].apply_permutation(inv) : c.instrs[idx];
                } else {
                    idx = (g + len - 1 - step) % len;
                    y = idx >= g ? c.instrs[idx].apply_permutation(perm) : c.instrs[idx];
                }
                const QArgs16 ya = y.qargs();
                for (unsigned t = 0; t < y.nqubits(); ++t) {
                    const uint8_t a = ya[t];
                    for (unsigned j = 0; j < k; ++j)
                        if (found[j] == kUnset && a == q[j]) {
                            found[j] = uint8_t(idx);
                            found_arg[j] = uint8_t(t);
                            --unset;
                            break;
                        }
                }
            }
            if (unset > 0) {
                // The neighbour queries name the fault.
                if (forward) id.qargs_forward(g); else id.qargs_backward(g);
                throw InternalError("a wire of instruction " + std::to_string(g) + " has no neighbour in " +
                                    id.display());
            }
            for (unsigned j = 0; j < k; ++j) {
                if (forward) {
                    args[g][j].qubit = q[j];
                    args[g][j].next = found[j];
                    args[g][j].next_arg = found_arg[j];
                } else {
                    args[g][j].prev = found[j];
                    args[g][j].prev_arg = found_arg[j];
                }
                neighbours[g] |= 1u << found[j];
            }
        }
    }
}

namespace {

// Ports of a selection: arguments whose previous (or next) instruction on the
// wire is the instruction itself or lies outside the selection.
template <class F>
void for_each_port(const IdentitySubcircuit& s, bool input, F&& f) {
    for (uint32_t m = s.gates; m; m &= m - 1) {
        size_t i = size_t(std::countr_zero(m));
        const auto& args = s.graph->args[i];
        for (size_t j = 0; j < s.graph->nargs[i]; ++j) {
            size_t p = input ? args[j].prev : args[j].next;
            if (p == i || !(s.gates & (1u << p))) f(Port{i, j, args[j].qubit});
        }
    }
}

// A bounded double-ended sequence of instructions on the stack.
struct Deque {
    Scratch<Instr32, 2 * WireGraph::kMaxLen> buf;
    size_t head = WireGraph::kMaxLen, tail = WireGraph::kMaxLen;
    void push_back(Instr32 i) { buf[tail++] = i; }
    void push_front(Instr32 i) { buf[--head] = i; }
    bool disjoint_from(Instr32 x) const {
        for (size_t k = head; k < tail; ++k)
            if (!buf[k].disjoint(x)) return false;
        return true;
    }
};

}  // namespace

std::vector<Port> IdentitySubcircuit::inputs() const {
    std::vector<Port> out;
    for_each_port(*this, true, [&](const Port& p) { out.push_back(p); });
    return out;
}

std::vector<Port> IdentitySubcircuit::outputs() const {
    std::vector<Port> out;
    for_each_port(*this, false, [&](const Port& p) { out.push_back(p); });
    return out;
}

bool IdentitySubcircuit::is_convex() const {
    // The input ports' qubits pairwise distinct, and the output ports'; one
    // pass over the selection tests both.
    uint32_t in = 0, out = 0;
    for (uint32_t m = gates; m; m &= m - 1) {
        const size_t i = size_t(std::countr_zero(m));
        const WireGraph::Arg* args = graph->args[i];
        for (size_t j = 0; j < graph->nargs[i]; ++j) {
            const uint32_t q = 1u << (args[j].qubit & 31);
            if (args[j].prev == i || !(gates >> args[j].prev & 1)) {
                if (in & q) return false;
                in |= q;
            }
            if (args[j].next == i || !(gates >> args[j].next & 1)) {
                if (out & q) return false;
                out |= q;
            }
        }
    }
    return true;
}

bool IdentitySubcircuit::is_connected() const {
    if (gates == 0) return true;
    // Breadth-first closure from the lowest selected instruction.
    uint32_t reached = gates & (~gates + 1), frontier = reached;
    while (frontier) {
        uint32_t next = 0;
        for (uint32_t m = frontier; m; m &= m - 1) next |= graph->neighbours[size_t(std::countr_zero(m))];
        next &= gates & ~reached;
        reached |= next;
        frontier = next;
    }
    return reached == gates;
}

std::optional<std::pair<Circ, Circ>> IdentitySubcircuit::split() const {
    FlatCirc sub, rest;
    if (!split_into(sub, rest)) return std::nullopt;
    return std::make_pair(sub.to_circ(), rest.to_circ());
}

bool IdentitySubcircuit::split_into(FlatCirc& sub, FlatCirc& rest) const {
    if (gates == 0) return false;
    const Circ& whole = graph->circuit->inner();
    const Permut32 perm = whole.perm, inv = perm.inv();
    // C is c[head .. head + m), with F's bit i set when C[i] is selected,
    // and E the extracted instructions; E, then C, then the permutation
    // always form an identity.  Rotations move the unselected end of C to
    // the other end, so C lives in a buffer with room on both sides.
    constexpr size_t kCap = 4 * WireGraph::kMaxLen;
    Scratch<Instr32, kCap> c;
    size_t head = 2 * WireGraph::kMaxLen, m = graph->len;
    Deque e;
    // Start at the first selected instruction: C = whole rotated by a.
    const size_t a = size_t(std::countr_zero(gates));
    std::copy(graph->unrolled + a, graph->unrolled + a + m, c.data() + head);
    uint32_t f = a == 0 ? gates : (gates >> a) | (gates << (m - a));
    if (m < 32) f &= (1u << m) - 1;
    // Moves C to the middle of the buffer when an end runs out of room.
    auto recentre = [&]() {
        const size_t to = (kCap - m) / 2;
        std::memmove(c.data() + to, c.data() + head, m * sizeof(Instr32));
        head = to;
    };
    // Front phase.
    bool done = false;
    for (;;) {
        if (f == 0) {
            done = true;
            break;
        }
        const size_t j = size_t(std::countr_zero(f));
        if (j == 0) {
            e.push_back(c[head]);
            ++head;
            --m;
            f >>= 1;
            continue;
        }
        if (c[head + j - 1].disjoint(c[head + j])) {
            std::swap(c[head + j - 1], c[head + j]);
            f ^= 3u << (j - 1);
            continue;
        }
        bool prefix_free = true;
        for (size_t k = 0; k < j && prefix_free; ++k) prefix_free = e.disjoint_from(c[head + k]);
        if (!prefix_free) break;
        // The unselected prefix moves to the end through the inverse
        // permutation.
        if (head + m + j > kCap) recentre();
        for (size_t k = 0; k < j; ++k) c[head + m + k] = c[head + k].apply_permutation(inv);
        head += j;
        f >>= j;
    }
    // Back phase.
    while (!done && f != 0) {
        const size_t j = size_t(31 - std::countl_zero(f));
        if (j == m - 1) {
            e.push_front(c[head + m - 1].permut(perm));
            --m;
            f &= ~(1u << m);
            continue;
        }
        if (c[head + j].disjoint(c[head + j + 1])) {
            std::swap(c[head + j], c[head + j + 1]);
            f ^= 3u << j;
            continue;
        }
        bool suffix_free = true;
        for (size_t k = j + 1; k < m && suffix_free; ++k) suffix_free = e.disjoint_from(c[head + k].permut(perm));
        if (!suffix_free) return false;
        // Rotate right by m-1-j: the unselected suffix moves to the front
        // through the permutation.
        const size_t r = m - 1 - j;
        if (head < r) recentre();
        for (size_t k = 0; k < r; ++k) c[head - r + k] = c[head + m - r + k].apply_permutation(perm);
        head -= r;
        f <<= r;
    }
    sub.len = e.tail - e.head;
    std::copy(e.buf.data() + e.head, e.buf.data() + e.tail, sub.instrs.data());
    sub.perm = Permut32::identity(perm.len());
    rest.len = m;
    std::copy(c.data() + head, c.data() + head + m, rest.instrs.data());
    rest.perm = perm;
    return true;
}

void check_enumerable(size_t n) {
    if (n >= kCombinationEntries)
        throw InternalError("Sub-circuits can only be enumerated for identities of fewer than 20 instructions, got " +
                            std::to_string(n));
}

const std::vector<uint32_t>& combinations(size_t n) {
    check_enumerable(n);
    static const std::vector<std::vector<uint32_t>> COMBINATIONS = [] {
        std::vector<std::vector<uint32_t>> t(kCombinationEntries);
        for (size_t len = 0; len < kCombinationEntries; ++len) {
            const size_t max_size = std::min(len, len / 2 + 1);
            for (size_t k = 0; k <= max_size; ++k) {
                // Index lists of size k in lexicographic order.
                std::vector<size_t> idx(k);
                for (size_t i = 0; i < k; ++i) idx[i] = i;
                for (;;) {
                    uint32_t mask = 0;
                    for (size_t i : idx) mask |= 1u << i;
                    t[len].push_back(mask);
                    long i = long(k) - 1;
                    while (i >= 0 && idx[size_t(i)] == len - k + size_t(i)) --i;
                    if (i < 0) break;
                    ++idx[size_t(i)];
                    for (size_t q = size_t(i) + 1; q < k; ++q) idx[q] = idx[q - 1] + 1;
                }
            }
        }
        return t;
    }();
    return COMBINATIONS[n];
}

std::vector<std::pair<Circ, Circ>> par_subcircuit_splits(const IdentityCirc& id, Console& console) {
    const std::vector<uint32_t>& subsets = combinations(id.len());
    const WireGraph graph(id);
    // The cheap connectivity test first, then convexity, then extraction.
    return par_filter_map<std::pair<Circ, Circ>>(subsets.size(), [&](size_t k) -> std::optional<std::pair<Circ, Circ>> {
        IdentitySubcircuit s{subsets[k], &graph};
        if (!s.is_connected() || !s.is_convex()) return std::nullopt;
        return s.split();
    }, console);
}

}  // namespace borvane
