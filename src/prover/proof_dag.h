// Proof: a proof DAG of one identity, as exported by the proof tracker or
// read off the prover's justifications.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "identity/idcircuit.h"

namespace borvane {

// Entry 0 is the proved identity; an entry without a pair is an assumption,
// one with (i, j) follows from entries i and j.
struct Proof {
    using Entry = std::pair<IdentityCirc, std::optional<std::pair<size_t, size_t>>>;
    std::vector<Entry> entries;

    // One line per entry: "i: <identity> <- a, b" or "i: <identity> <- ASSUME".
    std::string display() const;
    friend bool operator==(const Proof&, const Proof&) = default;
    friend std::strong_ordering operator<=>(const Proof& a, const Proof& b);
};

// The proof DAG of `target` over identities named by their stable hashes:
// node(h) gives the identity under h (a reference that stays valid) and
// its sources, none for an assumption or the hashes of the two identities it
// follows from.  Positions in depth-first pre-order, the target at 0: an
// entry, then the entries under its first source, then those under its
// second.  Walked without recursion, so long chains are safe.
namespace proof_dag_detail {

// Stable hash -> position in the proof: open addressing over a table that
// doubles when half full (proofs have tens of entries; the hashes are well
// mixed already).
class Positions {
public:
    Positions() : slots_(64) {}
    // The position under h, or SIZE_MAX.
    size_t find(uint64_t h) const {
        for (size_t s = size_t(h) & (slots_.size() - 1);; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s].position == SIZE_MAX) return SIZE_MAX;
            if (slots_[s].hash == h) return slots_[s].position;
        }
    }
    void insert(uint64_t h, size_t position) {
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            used_ = 0;
            for (const Slot& e : old)
                if (e.position != SIZE_MAX) insert(e.hash, e.position);
        }
        size_t s = size_t(h) & (slots_.size() - 1);
        while (slots_[s].position != SIZE_MAX) s = (s + 1) & (slots_.size() - 1);
        slots_[s] = Slot{h, position};
        ++used_;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        size_t position = SIZE_MAX;
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace proof_dag_detail

template <class Node>
Proof proof_dag(uint64_t target, Node&& node) {
    using Sources = std::optional<std::pair<uint64_t, uint64_t>>;
    proof_dag_detail::Positions position;
    std::vector<std::pair<const IdentityCirc*, Sources>> order;
    struct Frame {
        size_t entry;
        int stage;  // 0: first source next, 1: second source next, 2: done
    };
    std::vector<Frame> stack;
    auto visit = [&](uint64_t h) {
        position.insert(h, order.size());
        auto [identity, sources] = node(h);
        order.emplace_back(&identity, sources);
        stack.push_back(Frame{order.size() - 1, 0});
    };
    visit(target);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Sources from = order[f.entry].second;
        if (!from || f.stage == 2) {
            stack.pop_back();
            continue;
        }
        const uint64_t h = f.stage == 0 ? from->first : from->second;
        ++f.stage;
        if (position.find(h) == SIZE_MAX) visit(h);
    }
    Proof proof;
    proof.entries.reserve(order.size());
    for (const auto& [identity, from] : order) {
        std::optional<std::pair<size_t, size_t>> pair;
        if (from) pair = std::make_pair(position.find(from->first), position.find(from->second));
        proof.entries.emplace_back(*identity, pair);
    }
    return proof;
}

}  // namespace borvane
