// IdentityProver: the rule-based prover.  Built from a collection of
// equivalence classes, it holds the circuits that may replace each other
// (circ_map), the identities it adopted as assumptions, and every identity
// known to follow from them (proved).  Its rewriting steps replace one
// connected, convex sub-circuit of an identity by an equivalent circuit; its
// bounded searches decide whether an identity follows from what is known.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "search/ecc.h"
#include "utils/console.h"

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

// What a mutating call changed, so that an interrupted or failed call can put
// the prover back as it was.
struct ProverJournal {
    size_t assume_len = 0;
    std::vector<IdentityCirc> added_to_proved;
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

    bool is_assumed(const IdentityCirc& id) const { return assumed_index.count(id) != 0; }
    void reindex();

private:
    bool add_identity_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console, ProverJournal* j);
    std::pair<IdentitySet, bool> search_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console,
                                              ProverJournal* j);
    void rollback(const ProverJournal& j);
};

}  // namespace borvane
