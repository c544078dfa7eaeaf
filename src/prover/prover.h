// IdentityProver: the rule-based prover.  Built from a collection of
// equivalence classes, it holds the circuits that may replace each other
// (circ_map), the identities it adopted as assumptions, and every identity
// known to follow from them (proved).  Its rewriting steps replace one
// connected, convex sub-circuit of an identity by an equivalent circuit; its
// bounded searches decide whether an identity follows from what is known.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "identity/subcircuit.h"
#include "search/ecc.h"
#include "utils/console.h"
#include "utils/parallel.h"

namespace borvane {

// Hashes for the containers that live within one run: a fast mix of the
// packed words under a per-process random key (their iteration order is
// unspecified, and hostile inputs cannot aim at one bucket).
struct CircHash {
    size_t operator()(const Circ& c) const noexcept;
};
struct IdentityHash {
    size_t operator()(const IdentityCirc& c) const noexcept { return CircHash{}(c.inner()); }
};

using IdentitySet = std::unordered_set<IdentityCirc, IdentityHash>;

// The candidates that may replace a canonical circuit, with the rule
// identity of each (candidate followed by the inverse of the key, in
// canonical form).  Rules depend only on the map, so each is computed once,
// on first use, by whichever worker needs it first.
class Candidates {
public:
    Candidates() = default;
    explicit Candidates(std::vector<Circ> circs);
    Candidates(const Candidates& o);
    Candidates& operator=(const Candidates& o);
    Candidates(Candidates&&) noexcept = default;
    Candidates& operator=(Candidates&&) noexcept = default;

    const std::vector<Circ>& circs() const { return circs_; }
    // rotate_representative(circs[k] + key_inverse); thread-safe.
    const IdentityCirc& rule(size_t k, const Circ& key_inverse) const;

    friend bool operator==(const Candidates& a, const Candidates& b) { return a.circs_ == b.circs_; }

private:
    struct Slot {
        std::atomic<uint8_t> state{0};  // 0 empty, 1 being filled, 2 ready
        IdentityCirc value;
    };
    std::vector<Circ> circs_;
    std::unique_ptr<Slot[]> slots_;
};

using CircMap = std::unordered_map<Circ, Candidates, CircHash>;

// The multiset of non-SWAP gates, as an order-free sum of mixed gate values.
// Canonical forms keep it (they relabel, reorder and fold SWAPs away), so
// circuits with different signatures are never equal in canonical form.
uint64_t gate_value(Gate16 g);
uint64_t gate_signature(const std::vector<Instr32>& instrs);

// What a mutating call changed, so that an interrupted or failed call can put
// the prover back as it was.
struct ProverJournal {
    size_t assume_len = 0;
    std::vector<IdentityCirc> added_to_proved;
};

// A number that names one prover object for caches outside it: a copy gets a
// new number (its map's entries live elsewhere), a move keeps it.
struct InstanceId {
    uint64_t value = next();
    InstanceId() = default;
    InstanceId(const InstanceId&) : value(next()) {}
    InstanceId& operator=(const InstanceId&) {
        value = next();
        return *this;
    }
    // The moved-from object is left with a number of its own.
    InstanceId(InstanceId&& o) noexcept : value(o.value) { o.value = next(); }
    InstanceId& operator=(InstanceId&& o) noexcept {
        value = o.value;
        o.value = next();
        return *this;
    }
    static uint64_t next() noexcept;
};

class IdentityProver {
public:
    // The assumptions, in the order they were adopted.
    std::vector<IdentityCirc> assume;
    // Every identity known to follow from the assumptions (assumptions included).
    IdentitySet proved;
    // Canonical circuit -> the circuits equivalent to it, in its labelling.
    CircMap circ_map;
    // Derived data, rebuilt by reindex() after the fields are set directly:
    // the members of `assume` as a set (kept in step by every change), and
    // the length of the longest circ_map key.
    IdentitySet assumed_index;
    size_t max_key_len = 0;
    // gate_signature of every circ_map key: a sub-circuit whose signature is
    // not here cannot have an entry, so its canonical form is never computed.
    std::unordered_set<uint64_t> key_signatures;
    // A bit per value of a signature's top 16 bits: most misses end here.
    std::vector<uint64_t> key_signature_bits;
    // Names this prover's circ_map for the per-thread cache of sub-circuit
    // look-ups; renewed by reindex().
    InstanceId map_id;

    // The first phase of construction: circ_map filled, assume and proved
    // empty, and the sorted, de-duplicated identities of every class.
    static std::pair<IdentityProver, std::vector<IdentityCirc>> rules_and_identities(std::vector<ECC> eccs,
                                                                                      Console& console);
    // Both phases: every identity is added with additional size 3 and count
    // limit 50 000 000.
    static IdentityProver build(std::vector<ECC> eccs, Console& console);

    // (identity with one sub-circuit replaced, rule identity licensing it), for
    // every split and every candidate within the length bound, in split order
    // and candidate order.
    std::vector<std::pair<IdentityCirc, IdentityCirc>> par_transition_pairs(const IdentityCirc& id,
                                                                            size_t additional_size) const;
    // The rewritten identities whose rule identity is proved, in the same order.
    std::vector<IdentityCirc> par_apply_rules(const IdentityCirc& id, size_t additional_size) const;

    // Adds the identity, deriving it when possible; true when it was adopted
    // as an assumption.  An interrupted or failed call leaves the prover
    // unchanged.
    bool add_identity(const IdentityCirc& id, size_t additional_size, size_t count_limit, Console& console);
    // The bounded search behind add_identity: (visited, assumed).  May append
    // to `assume`, and to `proved` only through the reduction to a shorter
    // identity.  An interrupted or failed call leaves the prover unchanged.
    std::pair<IdentitySet, bool> add_identity_search(const IdentityCirc& id, size_t additional_size,
                                                     size_t count_limit, Console& console);
    // (the identity when it was not shown derivable, visited); read-only.
    std::pair<std::optional<IdentityCirc>, IdentitySet> prove_identity_with_visited(const IdentityCirc& id,
                                                                                   size_t additional_size,
                                                                                   size_t count_limit,
                                                                                   Console& console) const;

    // Calls visit(y) for each identity of par_apply_rules(id, additional_size)
    // in order, until visit returns true; the rewrites after that point are
    // never computed.
    template <class Visit>
    void apply_rules_until(const IdentityCirc& id, size_t additional_size, Visit&& visit) const;

    bool is_assumed(const IdentityCirc& id) const { return assumed_index.count(id) != 0; }
    void reindex();

private:
    bool add_identity_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console, ProverJournal* j);
    std::pair<IdentitySet, bool> search_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console,
                                              ProverJournal* j);
    void rollback(const ProverJournal& j);
};

// The rewrites of one identity: for every split (in the table order of the
// sub-circuit enumeration) whose sub-circuit has an entry in circ_map, every
// candidate of that entry within the length bound, in list order.  They are
// produced for a range of subsets at a time, on the worker pool, so a caller
// that stops at the first useful rewrite does not pay for the others.
class Rewrites {
public:
    Rewrites(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size);
    // The subsets worth looking at: a prefix of the table, since it is
    // ordered by size and no key is longer than the longest one.
    size_t subset_count() const { return count_; }

    // For subsets [begin, end), in order: emit(out, candidate, rule identity,
    // rest relabelled into the key's labelling), where the rewritten identity
    // is rotate_representative(candidate + rest).  `emit` runs on workers and
    // must only read shared data.
    template <class T, class Emit>
    std::vector<T> collect(size_t begin, size_t end, Emit&& emit) const {
        if (!graph_ || begin >= end) return {};
        auto per_subset = [&](size_t i) {
            std::vector<T> out;
            std::optional<Split> s = match(begin + i);
            if (!s) return out;
            const size_t bound = s->key->len() + additional_size_;
            std::optional<Circ> key_inverse;
            const std::vector<Circ>& circs = s->candidates->circs();
            for (size_t j = 0; j < circs.size(); ++j) {
                if (circs[j].len() > bound) continue;
                if (!key_inverse) key_inverse = s->key->inverse();
                emit(out, circs[j], s->candidates->rule(j, *key_inverse), s->rest);
            }
            return out;
        };
        const size_t n = end - begin;
        if (n < kInlineSubsets || parallel_num_threads() == 1) {
            std::vector<T> out;
            for (size_t i = 0; i < n; ++i) {
                std::vector<T> part = per_subset(i);
                std::move(part.begin(), part.end(), std::back_inserter(out));
            }
            return out;
        }
        return par_flat_map<T>(n, per_subset);
    }

private:
    // Fewer subsets than this run on the calling thread.  A smaller loop costs
    // about as much to share as to run, and on a machine whose other core is
    // busy it waits for a descheduled worker more often than it gains
    // (measured: 512 beat 48 by 1.5-2x on a loaded 2-core machine and
    // running every loop inline by 10%).  The results are the same either way.
    static constexpr size_t kInlineSubsets = 512;

    struct Split {
        const Circ* key;
        const Candidates* candidates;
        Circ rest;  // relabelled into the key's labelling
    };
    std::optional<Split> match(size_t k) const;

    const IdentityProver& prover_;
    const IdentityCirc& id_;
    size_t additional_size_;
    std::vector<uint64_t> gate_values_;  // gate_value of each instruction
    const std::vector<uint32_t>& subsets_;
    size_t count_ = 0;
    std::optional<WireGraph> graph_;  // absent when circ_map is empty
};

template <class Visit>
void IdentityProver::apply_rules_until(const IdentityCirc& id, size_t additional_size, Visit&& visit) const {
    const Rewrites rewrites(*this, id, additional_size);
    const size_t n = rewrites.subset_count();
    // Small batches first: a search usually stops within the first splits.
    size_t batch = 64;
    for (size_t begin = 0; begin < n; begin += batch, batch *= 2) {
        std::vector<IdentityCirc> ys = rewrites.collect<IdentityCirc>(
            begin, std::min(n, begin + batch),
            [this](std::vector<IdentityCirc>& out, const Circ& c, const IdentityCirc& rule, const Circ& rest) {
                if (proved.count(rule)) out.push_back(IdentityCirc::rotate_representative(c + rest));
            });
        for (IdentityCirc& y : ys)
            if (visit(y)) return;
    }
}

}  // namespace borvane
