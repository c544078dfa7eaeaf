// Proof tracking: a second search over an AND/OR graph that records how an
// identity follows from the assumptions.  An identity is settled when it is
// an assumption, or when both identities of one of its transition pairs (the
// rewritten identity and the rule that licenses the rewrite) are settled;
// settlement propagates to the identities waiting on it.  The sub-graph that
// settled the target is exported as a Proof.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <queue>
#include <unordered_map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "identity/idcircuit.h"
#include "prover/proof_dag.h"
#include "prover/prover.h"
#include "utils/console.h"
#include "utils/hash_table64.h"

namespace borvane {

using HashPair = std::pair<uint64_t, uint64_t>;

// The proof state of one identity.
struct ProofWaiting {
    // (partner, waiter): once this identity is settled, try to settle the
    // waiter from this identity and the partner.
    std::vector<HashPair> notify;
    // The identity's transition pairs have been generated.
    bool expanded = false;
};
// Settled: nothing for an assumption, else the two identities it follows from.
using ProofResult = std::optional<HashPair>;
using ProofFuture = std::variant<ProofWaiting, ProofResult>;

// The transition pairs of an identity as the tracker reads them: every
// candidate of every matching selection within the length bound, in order,
// each rewritten identity put in canonical form when first needed.  They
// depend only on the identity, the bound and the prover's map, and the
// proofs of one collection expand the same identities again and again, so
// each list is made once per thread and map (forgotten past a bound).
class Expansion {
public:
    struct Item {
        Item(const Candidates* c, size_t slot, const Circ* k_, const FlatCirc& r)
            : candidates(c), k(slot), key(k_), rest(r) {}
        const Candidates* candidates;
        size_t k;
        const Circ* key;
        FlatCirc rest;
        const IdentityCirc& rewritten() const;
        mutable uint64_t rewritten_hash = 0;  // set with rewritten()
        uint64_t rule_hash() const;
        // Whether the rewritten identity is in `proved`, remembered until
        // `proved` changes.
        bool proved(const IdentityProver& prover) const;

    private:
        mutable std::optional<IdentityCirc> rewritten_;
        mutable uint64_t rule_hash_ = 0;
        mutable uint64_t proved_stamp_ = 0;
        mutable bool in_proved_ = false;
    };
    static const std::vector<Item>& of(const IdentityProver& prover, const IdentityCirc& x, size_t additional_size);

private:
    // About 250 bytes an item: a bound of some 65 MB a thread.
    static constexpr size_t kMaxItems = size_t(1) << 18;
    struct Cache {
        uint64_t map_id = 0;
        size_t items = 0;
        std::unordered_map<IdentityCirc, std::vector<std::pair<size_t, std::vector<Item>>>, IdentityHash> lists;
    };
};

class ProofTracker {
public:
    using Queue = std::priority_queue<std::pair<size_t, uint64_t>, std::vector<std::pair<size_t, uint64_t>>,
                                      std::greater<>>;

    // Settles `id` if the search can; `filter` admits identities besides the
    // proved ones.  Prints progress, and the limit message when the table
    // outgrows `count_limit`.
    bool prove(const IdentityCirc& id, const IdentityProver& prover, size_t additional_size, size_t count_limit,
               const IdentitySet& filter, Console& console);
    void expand(uint64_t key, size_t max_size, Queue& queue, const IdentityProver& prover, const IdentitySet& filter);
    // Registers (partner, waiter) on `id`'s state, adding it when absent; true
    // when `id` still has to be expanded.
    bool wait(const IdentityCirc& id, uint64_t partner, uint64_t waiter);
    // The same, with id.hash_value() known.
    bool wait(const IdentityCirc& id, uint64_t h, uint64_t partner, uint64_t waiter);
    // Settles `key` from `first` and `second` when both are settled and `key`
    // is waiting, then propagates to what waited on `key`.  True when `key`
    // was settled.
    bool notify(uint64_t first, uint64_t second, uint64_t key);
    // True when `target` is reachable from `key` through waiting links.
    bool check_reach(uint64_t key, uint64_t target, std::unordered_set<uint64_t>& visited) const;
    bool prune(uint64_t key, uint64_t target) const;
    Proof export_proof_dag(uint64_t target) const;

    HashTable64<IdentityCirc, ProofFuture>& table() { return table_; }
    const HashTable64<IdentityCirc, ProofFuture>& table() const { return table_; }

private:
    HashTable64<IdentityCirc, ProofFuture> table_;
};

// The proof of `id` under the prover, or nothing when the quick search cannot
// derive it within the limits.
std::optional<Proof> export_proof(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size,
                                  size_t count_limit, Console& console);

}  // namespace borvane
