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
