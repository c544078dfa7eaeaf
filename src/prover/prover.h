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
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "identity/subcircuit.h"
#include "prover/proof_dag.h"
#include "search/ecc.h"
#include "utils/console.h"
#include "utils/parallel.h"

namespace borvane {

// CircHash for identities.  Deliberately not noexcept: the standard sets then
// keep each element's hash beside it, so a rehash does not read every
// identity again and a lookup compares hashes before instructions.  That
// matters for the searches' large sets, whose identities live all over the heap.
//
// Also transparent: a rewritten identity held inline (a FormRef, hashed on
// the thread that made it) is looked up without building an IdentityCirc.
struct FormRef {
    const FlatCirc* form;
    size_t hash;  // circ_hash of the form
};
struct IdentityHash {
    using is_transparent = void;
    size_t operator()(const IdentityCirc& c) const { return CircHash{}(c.inner()); }
    size_t operator()(const FormRef& f) const { return f.hash; }
};
struct IdentityEq {
    using is_transparent = void;
    bool operator()(const IdentityCirc& a, const IdentityCirc& b) const { return a == b; }
    bool operator()(const FormRef& f, const IdentityCirc& c) const {
        const Circ& x = c.inner();
        return f.form->len == x.instrs.size() && f.form->perm == x.perm &&
               std::equal(x.instrs.begin(), x.instrs.end(), f.form->instrs.data());
    }
    bool operator()(const IdentityCirc& c, const FormRef& f) const { return (*this)(f, c); }
};

using IdentitySet = std::unordered_set<IdentityCirc, IdentityHash, IdentityEq>;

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
    // rotate_representative(circs[k] + key.inverse()); thread-safe.
    const IdentityCirc& rule(size_t k, const Circ& key) const;
    // Its hash_value(), kept with it.
    uint64_t rule_hash(size_t k, const Circ& key) const;
    // Whether that rule is in `proved`, remembered per slot: a yes holds
    // until `proved` loses members (shrink_stamp changes), a no until it
    // changes at all (change_stamp changes).  Thread-safe.
    bool rule_proved(size_t k, const Circ& key, const IdentitySet& proved, uint64_t change_stamp,
                     uint64_t shrink_stamp) const;

    friend bool operator==(const Candidates& a, const Candidates& b) { return a.circs_ == b.circs_; }

private:
    struct Slot {
        std::atomic<uint8_t> state{0};  // 0 empty, 1 being filled, 2 ready
        IdentityCirc value;
        uint64_t hash = 0;  // value.hash_value(), set with it
        std::atomic<uint64_t> proved_tag{0};  // stamp << 1 | in proved; 0: not known
    };
    std::vector<Circ> circs_;
    std::unique_ptr<Slot[]> slots_;
};

using CircMap = std::unordered_map<Circ, Candidates, CircHash>;

// A set of gate signatures (below), asked once per selection of every
// rewriting step: open addressing over the signatures themselves, which are
// well mixed already.  There are few of them (one per multiset of gates), so
// the table stays in the nearest cache.
class SignatureSet {
public:
    void clear() {
        slots_.assign(16, 0);
        count_ = 0;
        has_zero_ = false;
    }
    void insert(uint64_t sig);
    bool contains(uint64_t sig) const {
        if (sig == 0) return has_zero_;
        if (slots_.empty()) return false;
        const size_t mask = slots_.size() - 1;
        for (size_t s = size_t(sig) & mask;; s = (s + 1) & mask) {
            if (slots_[s] == sig) return true;
            if (slots_[s] == 0) return false;
        }
    }

private:
    std::vector<uint64_t> slots_;  // 0: empty (zero itself is has_zero_)
    size_t count_ = 0;
    bool has_zero_ = false;
};

// The multiset of non-SWAP gates, as an order-free sum of mixed gate values.
// Canonical forms keep it (they relabel, reorder and fold SWAPs away), so
// circuits with different signatures are never equal in canonical form.
uint64_t gate_value(Gate16 g);
uint64_t gate_signature(const std::vector<Instr32>& instrs);

// One rewrite of an identity: the rewritten identity, and the candidate
// (slot k of the entry under `key`) whose rule licenses it.  Most rewrites
// of a search are met before, so the identity is held inline with its hash
// when it can be (`form`, `form_hash`): a duplicate then costs neither an
// allocation nor a hash on the thread that files it.  Otherwise (SWAPs,
// free angles, very long identities) `identity` holds it.
struct Rewrite {
    bool is_inline = false;
    FlatCirc form;
    size_t form_hash = 0;
    IdentityCirc identity;
    const Candidates* candidates = nullptr;
    size_t k = 0;
    const Circ* key = nullptr;

    size_t len() const { return is_inline ? form.len : identity.len(); }
    // The rewritten identity, taken out of the rewrite.
    IdentityCirc take_identity() {
        return is_inline ? IdentityCirc::unchecked(form.to_circ()) : std::move(identity);
    }
    const IdentityCirc& rule() const { return candidates->rule(k, *key); }
    uint64_t rule_hash() const { return candidates->rule_hash(k, *key); }
};

// Why an identity is in `proved`: it is an assumption, or it follows from
// the identity `from` (the other end of one rewrite) and the rule identity
// `rule` that licenses that rewrite, both named by their stable hashes.
struct Justification {
    bool assumption = false;
    uint64_t from = 0, rule = 0;
    friend bool operator==(const Justification&, const Justification&) = default;
};

// One edge of a search tree: `identity` was produced from `parent` by a
// rewrite licensed by `rule` (stable hashes).
struct TreeEdge {
    uint64_t identity, parent, rule;
};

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
    // One justification for every member of `proved`, keyed by its stable
    // hash; `justified` is false for a prover read from a file that holds
    // none, whose proofs then come from a search.
    std::unordered_map<uint64_t, Justification> justifications;
    bool justified = true;
    // Stable hash -> member of `proved` and its justification, for justified
    // proofs: open addressing over a dense list.  A build keeps it up to date
    // as it adds identities (it hashes each one anyway); otherwise it is
    // built from `proved` when a justified proof is first asked for, and
    // again after `proved` changes (scanning a million identities costs more
    // than all their proofs).
    struct ProvedIndex {
        struct Record {
            uint64_t hash;
            const IdentityCirc* identity;
            const Justification* why;  // found in `justifications` when first needed
        };
        std::mutex lock;
        uint64_t stamp = 0;  // proved_change_stamp when it matched `proved`
        std::vector<Record> records;
        std::vector<uint32_t> slots;  // 1 + position in records; 0 empty
        Record* find(uint64_t h) {
            if (slots.empty()) return nullptr;
            const size_t mask = slots.size() - 1;
            for (size_t s = size_t(h) & mask;; s = (s + 1) & mask) {
                if (!slots[s]) return nullptr;
                Record& r = records[slots[s] - 1];
                if (r.hash == h) return &r;
            }
        }
        // Adds a member; false (nothing added) when another has its hash.
        bool add(uint64_t h, const IdentityCirc* identity);
        ProvedIndex() = default;
        ProvedIndex(const ProvedIndex&) {}
        ProvedIndex& operator=(const ProvedIndex&) { return *this; }
        // A move goes with the prover's: the members of a moved set keep
        // their addresses.
        ProvedIndex(ProvedIndex&& o) noexcept { *this = std::move(o); }
        ProvedIndex& operator=(ProvedIndex&& o) noexcept {
            stamp = std::exchange(o.stamp, 0);
            records = std::move(o.records);
            slots = std::move(o.slots);
            o.records.clear();
            o.slots.clear();
            return *this;
        }
    };
    mutable ProvedIndex proved_index;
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
    SignatureSet key_signatures;
    // Names this prover's circ_map for the per-thread cache of sub-circuit
    // look-ups; renewed by reindex().
    InstanceId map_id;
    // Renewed whenever `proved` changes (change) and whenever it loses
    // members (shrink), so that answers remembered about it can be trusted.
    uint64_t proved_change_stamp = InstanceId::next();
    uint64_t proved_shrink_stamp = proved_change_stamp;
    void proved_grew() { proved_change_stamp = InstanceId::next(); }
    void proved_shrank() { proved_change_stamp = proved_shrink_stamp = InstanceId::next(); }
    bool rule_proved(const Candidates& cands, size_t k, const Circ& key) const {
        return cands.rule_proved(k, key, proved, proved_change_stamp, proved_shrink_stamp);
    }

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

    // The rewrites of par_apply_rules(id, additional_size), in the same
    // order, each with the rule that licenses it; the rewritten identities
    // are in canonical form but not yet checked.  `alone`: the caller has
    // nothing else for the pool to do meanwhile, so even a few selections
    // are shared out.
    std::vector<Rewrite> rewrite_list(const IdentityCirc& id, size_t additional_size, bool alone = false) const;

    // The proof of a proved identity, read off the justifications: entry 0 is
    // the identity, and each derived entry follows from its two entries by
    // one rewrite.  None when the identity is not proved or the prover holds
    // no justifications.
    std::optional<Proof> justified_proof(const IdentityCirc& id) const;

    bool is_assumed(const IdentityCirc& id) const { return assumed_index.count(id) != 0; }
    void reindex();

private:
    struct SearchOutcome {
        IdentitySet visited;
        bool assumed = false;
        std::vector<TreeEdge> tree;
        // The proved or shorter identity that ended it (in `visited`) and
        // its stable hash; null and 0 when it was adopted as an assumption.
        const IdentityCirc* settling = nullptr;
        uint64_t settled_by = 0;
        bool reduced = false;  // it ended at a shorter identity, settled since
    };
    bool add_identity_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console, ProverJournal* j);
    // Whether proved_index matches `proved` (an empty one always does).
    bool proved_index_current() const;
    SearchOutcome search_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console, ProverJournal* j);
    void rollback(const ProverJournal& j);
};

// The rewrites of one identity: for every selection (in the table order of
// the sub-circuit enumeration) whose sub-circuit has an entry in circ_map,
// every candidate of that entry within the length bound, in list order.
// Only the selections that can match are listed: connected ones, no larger
// than the longest key, whose gates some key has.  They are processed a
// range at a time, so a caller that stops at the first useful rewrite does
// not pay for the others.
class Rewrites {
public:
    Rewrites(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size);
    size_t selection_count() const { return selections_.size(); }

    // For selections [begin, end), in order: emit(out, candidates, k, key,
    // rest), one call per candidate k within the length bound, where `rest`
    // is the rest of the identity relabelled into the key's labelling: the
    // rewritten identity is the canonical form of candidates.circs()[k]
    // followed by rest, and candidates.rule(k, key) licenses it.  `emit`
    // runs on workers and must only read shared data.  `alone` as for
    // IdentityProver::rewrite_list.
    template <class T, class Emit>
    std::vector<T> collect(size_t begin, size_t end, Emit&& emit, bool alone = false) const {
        if (begin >= end) return {};
        // Every candidate of a matched selection within the length bound.
        auto emit_all = [&](const Match& m, std::vector<T>& out) {
            const size_t bound = m.key->len() + additional_size_;
            const std::vector<Circ>& circs = m.candidates->circs();
            for (size_t j = 0; j < circs.size(); ++j)
                if (circs[j].len() <= bound) emit(out, *m.candidates, j, *m.key, m.rest);
        };
        auto per_selection = [&](size_t i, std::vector<T>& out) {
            Match m;
            if (match(selections_[begin + i], m)) emit_all(m, out);
        };
        const size_t n = end - begin;
        if (n < (alone ? kInlineSelectionsAlone : kInlineSelections) || parallel_num_threads() == 1) {
            // A few selections at a time: split them all (which asks the
            // memory for their cache slots), then look them up.
            std::vector<T> out;
            out.reserve(16);
            Split splits[kSplitGroup];
            bool ok[kSplitGroup];
            for (size_t g = 0; g < n; g += kSplitGroup) {
                const size_t count = std::min(kSplitGroup, n - g);
                for (size_t i = 0; i < count; ++i) ok[i] = split(selections_[begin + g + i], splits[i]);
                for (size_t i = 0; i < count; ++i) {
                    Match m;
                    if (ok[i] && match(splits[i], m)) emit_all(m, out);
                }
            }
            return out;
        }
        return par_flat_map<T>(n, [&](size_t i) {
            std::vector<T> out;
            per_selection(i, out);
            return out;
        });
    }

private:
    // Fewer selections than this run on the calling thread: a smaller loop
    // costs about as much to share as to run.  The results are the same
    // either way.
    static constexpr size_t kInlineSelections = 256;
    // The same when the pool would otherwise sit idle.
    static constexpr size_t kInlineSelectionsAlone = 8;

    struct Match {
        const Circ* key;
        const Candidates* candidates;
        FlatCirc rest;  // relabelled into the key's labelling
    };
    // A selection cut out of the identity: its sub-circuit and the rest,
    // and the sub-circuit's hash in the look-up cache.
    struct Split {
        FlatCirc sub, rest;
        uint64_t hash = 0;
    };
    static constexpr size_t kSplitGroup = 8;
    // Splits; false when the selection does not split.
    bool split(uint32_t mask, Split& s) const;
    // Whether the sub-circuit has an entry in circ_map, and which.
    bool match(const Split& s, Match& m) const;
    bool match(uint32_t mask, Match& m) const;

    const IdentityProver& prover_;
    size_t additional_size_;
    std::vector<uint32_t> selections_;
    std::optional<WireGraph> graph_;  // absent when circ_map is empty
};

}  // namespace borvane
