/*
 * Proofs are printed and ordered here, and a second search finds how an identity follows from the
 * assumptions. export_proof first runs the prover's quick search, whose visited set becomes the
 * filter, then ProofTracker::prove pops hashes shortest first and expands each through the
 * per-thread Expansion cache. expand registers waits on both identities of every admitted
 * transition pair, and notify settles an identity once both are settled and passes that on to its
 * waiters. All state lives in table_, which maps each hash to its identity and either a
 * ProofWaiting or a ProofResult; export_proof_dag reads the settled results back as a Proof.
 */
#include "prover/proof.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "utils/errors.h"

namespace borvane {

// --- Proof ------------------------------------------------------------------------------

std::string Proof::display() const {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [id, from] = entries[i];
        // Each line gives the entry's position, then its identity, then either the positions of
        // its two sources or ASSUME, e.g. "2: <id> <- 3, 4".
        out += std::to_string(i) + ": " + id.display() + " <- ";
        if (from)
            out += std::to_string(from->first) + ", " + std::to_string(from->second) + "\n";
        else
            out += "ASSUME\n";
    }
    return out;
}

// Entries are compared one by one: identity first, then sources. When one proof is a prefix of the
// other, the shorter one is less.
std::strong_ordering operator<=>(const Proof& a, const Proof& b) {
    const size_t n = std::min(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < n; ++i) {
        const auto& [ia, pa] = a.entries[i];
        const auto& [ib, pb] = b.entries[i];
        if (auto c = ia <=> ib; c != 0) return c;
        // No pair before any pair; pairs lexicographically.
        if (pa.has_value() != pb.has_value()) return pa.has_value() ? std::strong_ordering::greater
                                                                    : std::strong_ordering::less;
        if (pa) {
            if (auto c = *pa <=> *pb; c != 0) return c;
        }
    }
    return a.entries.size() <=> b.entries.size();
}

// --- tracker ------------------------------------------------------------------------------

namespace {

// Gives null both for a missing entry and for one that is already settled, so callers treat "not
// waiting" as one case.
ProofWaiting* waiting(HashTable64<IdentityCirc, ProofFuture>::Entry* e) {
    return e ? std::get_if<ProofWaiting>(&e->second) : nullptr;
}
bool is_result(const HashTable64<IdentityCirc, ProofFuture>::Entry* e) {
    return e && std::holds_alternative<ProofResult>(e->second);
}

// 17 bytes hold the 16 hex digits of any 64-bit value plus the terminator.
std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// --- expansions -------------------------------------------------------------------------

const IdentityCirc& Expansion::Item::rewritten() const {
    // rewritten_hash is set only here, so it must not be read before rewritten() has been called;
    // expand calls rewritten() first.
    if (!rewritten_) {
        rewritten_ = IdentityCirc::unchecked(IdentityCirc::canonical_rotation(candidates->circs()[k], rest));
        rewritten_hash = rewritten_->hash_value();
    }
    return *rewritten_;
}

uint64_t Expansion::Item::rule_hash() const {
    // Zero means not yet computed, so a rule whose hash really is 0 is recomputed on every call.
    if (!rule_hash_) rule_hash_ = candidates->rule(k, *key).hash_value();
    return rule_hash_;
}

bool Expansion::Item::proved(const IdentityProver& prover) const {
    // The answer is reused until the prover's proved_change_stamp moves, so lookups in `proved`
    // are not repeated while `proved` is unchanged.
    if (proved_stamp_ != prover.proved_change_stamp) {
        in_proved_ = prover.proved.count(rewritten()) != 0;
        proved_stamp_ = prover.proved_change_stamp;
    }
    return in_proved_;
}

const std::vector<Expansion::Item>& Expansion::of(const IdentityProver& prover, const IdentityCirc& x,
                                                  size_t additional_size) {
    // Each thread has its own cache. It is dropped whole when the prover's map changes or when the
    // item count has passed kMaxItems; the check comes before the new list is added, so the count
    // can overshoot by one list.
    thread_local Cache cache;
    if (cache.map_id != prover.map_id.value || cache.items > kMaxItems) {
        cache.lists.clear();
        cache.items = 0;
        cache.map_id = prover.map_id.value;
    }
    // Lists are kept per identity and per bound, and the few bounds of one identity are searched
    // linearly.
    auto& by_bound = cache.lists[x];
    for (const auto& [bound, items] : by_bound)
        if (bound == additional_size) return items;
    const Rewrites rewrites(prover, x, additional_size);
    std::vector<Item> items = rewrites.collect<Item>(
        0, rewrites.selection_count(),
        [](std::vector<Item>& out, const Candidates& cands, size_t k, const Circ& key, const FlatCirc& rest) {
            out.emplace_back(&cands, k, &key, rest);
        });
    // The +1 counts the list itself, so empty lists still add to the bound.
    cache.items += items.size() + 1;
    by_bound.emplace_back(additional_size, std::move(items));
    // The returned reference stays valid only until this thread's cache next clears or grows this
    // identity's bound list.
    return by_bound.back().second;
}

// --- tracker (cont.) ------------------------------------------------------------------

bool ProofTracker::prove(const IdentityCirc& id, const IdentityProver& prover, size_t additional_size,
                         size_t count_limit, const IdentitySet& filter, Console& console) {
    // An assumption is settled at once, with no search.
    if (prover.is_assumed(id)) {
        table_.insert(id, ProofResult{});
        return true;
    }
    const size_t max_size = id.len() + additional_size;
    const uint64_t initial = id.hash_value();
    Queue queue;
    // The queue is a min-heap on (length, hash), so shorter identities are expanded first and ties
    // go by hash.
    queue.emplace(id.len(), initial);
    table_.insert(id, ProofWaiting{});
    size_t counter = 0;
    while (!queue.empty()) {
        const auto [len, key] = queue.top();
        queue.pop();
        // table_ counts every identity that has been touched, not just the expanded ones, so the
        // limit caps memory.
        if (table_.size() > count_limit) {
            console.out_line("Proof search exceeded limit of " + std::to_string(count_limit) + " states.");
            return false;
        }
        // Only keys from which the target can still be reached through waiting links are expanded.
        // A key equal to the target always passes.
        if (prune(key, initial)) {
            console.poll();
            // The console is polled on every expansion, but progress is printed only once every 50
            // expansions.
            if (counter % 50 == 0) {
                const auto* e = table_.address(key);
                console.out_line("Exploring " + hex(key) + " " + std::to_string(len) + " " +
                                 (e ? e->first.display() : std::string()) + " (" + std::to_string(queue.size()) +
                                 " queued)");
            }
            expand(key, max_size, queue, prover, filter);
            ++counter;
        }
        // Checked after every pop, so the search stops as soon as the target settles.
        if (is_result(table_.address(initial))) return true;
    }
    return false;
}

void ProofTracker::expand(uint64_t key, size_t max_size, Queue& queue, const IdentityProver& prover,
                          const IdentitySet& filter) {
    auto* entry = table_.address_mut(key);
    ProofWaiting* w = waiting(entry);
    // An identity may be queued more than once. The expanded flag turns later pops into no-ops,
    // and settled entries are skipped.
    if (!w || w->expanded) return;
    w->expanded = true;
    // Held by value; `entry` is not used again once the loop starts adding to table_.
    const IdentityCirc x = entry->first;
    if (x.len() > max_size)
        throw InternalError("assertion failed: an identity of " + std::to_string(x.len()) +
                            " instructions exceeds the bound of " + std::to_string(max_size));
    // The transition pairs of x in order.  Only admitted pairs matter, so a
    // rewrite is put in canonical form only when its rule is admitted; an
    // admitted rewrite equals an identity already proved or visited, so it
    // needs no further check.  Most expansions settle their identity early
    // in the list, and the pairs after that are never looked at.
    for (const Expansion::Item& item : Expansion::of(prover, x, max_size - x.len())) {
        const IdentityCirc& rule = item.candidates->rule(item.k, *item.key);
        // A pair is admitted only when its rule is proved or in `filter`, and its rewritten
        // identity likewise.
        if (!prover.rule_proved(*item.candidates, item.k, *item.key) && !filter.count(rule)) continue;
        const IdentityCirc& id1 = item.rewritten();
        if (!item.proved(prover) && !filter.count(id1)) continue;
        const IdentityCirc& id2 = rule;
        const uint64_t h1 = item.rewritten_hash, h2 = item.rule_hash();
        // Each side of the pair is either settled at once, as an assumption, or waits with its
        // partner on behalf of x. It is queued only when it has not yet been expanded.
        if (prover.is_assumed(id1)) {
            table_.insert(id1, ProofResult{});
        } else if (wait(id1, h1, h2, key)) {
            // A pair must never depend on x itself, or x would wait on itself.
            check(h1 != key, "assertion failed: id1hash != key");
            queue.emplace(id1.len(), h1);
        }
        if (prover.is_assumed(id2)) {
            table_.insert(id2, ProofResult{});
        } else if (wait(id2, h2, h1, key)) {
            check(h2 != key, "assertion failed: id2hash != key");
            queue.emplace(id2.len(), h2);
        }
        // Once x settles, the remaining pairs are skipped.
        if (notify(h1, h2, key)) return;
    }
}

bool ProofTracker::wait(const IdentityCirc& id, uint64_t partner, uint64_t waiter) {
    return wait(id, id.hash_value(), partner, waiter);
}

bool ProofTracker::wait(const IdentityCirc& id, uint64_t h, uint64_t partner, uint64_t waiter) {
    // Most identities are in the table already: look before copying one in.
    auto* found = table_.address_mut(h);
    auto& entry = found ? *found : table_.address_or(h, {id, ProofWaiting{}});
    if (auto* w = std::get_if<ProofWaiting>(&entry.second)) {
        w->notify.emplace_back(partner, waiter);
        // An identity already expanded still gets the wait but is not queued again. A settled one
        // gets no wait, and false.
        return !w->expanded;
    }
    return false;
}

bool ProofTracker::notify(uint64_t first, uint64_t second, uint64_t key) {
    // Settles `key` from (first, second) when it can and hands back the
    // waiting list it held.
    auto settle = [&](uint64_t a, uint64_t b, uint64_t k) -> std::optional<std::vector<HashPair>> {
        // Both sources must be settled, and k must still be waiting, so the first result that
        // settles a key is the one kept.
        if (!is_result(table_.address(a)) || !is_result(table_.address(b))) return std::nullopt;
        auto* e = table_.address_mut(k);
        ProofWaiting* w = waiting(e);
        if (!w) return std::nullopt;
        // The list is moved out before the variant is overwritten, since the assignment destroys
        // the ProofWaiting.
        std::vector<HashPair> list = std::move(w->notify);
        e->second = ProofResult{HashPair{a, b}};
        return list;
    };
    auto list = settle(first, second, key);
    if (!list) return false;
    // Propagation, depth first in list order, with an explicit stack: a long
    // chain of waiting identities must not exhaust the native stack.
    struct Frame {
        uint64_t key;
        std::vector<HashPair> list;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{key, std::move(*list)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.list.size()) {
            stack.pop_back();
            continue;
        }
        // For each (partner, waiter) of the settled key, the waiter is tried from (settled,
        // partner). E.g. K settles with [(P, W)]; if P is settled and W waiting, W gets result (K,
        // P) and W's own list is pushed.
        const auto [partner, waiter] = f.list[f.next++];
        const uint64_t settled = f.key;
        if (auto more = settle(settled, partner, waiter)) stack.push_back(Frame{waiter, std::move(*more)});
    }
    return true;
}

bool ProofTracker::check_reach(uint64_t key, uint64_t target, std::unordered_set<uint64_t>& visited) const {
    if (key == target) return true;
    auto listed = [&](uint64_t k) -> const std::vector<HashPair>* {
        const auto* e = table_.address(k);
        if (!e) return nullptr;
        const auto* w = std::get_if<ProofWaiting>(&e->second);
        return w ? &w->notify : nullptr;
    };
    // Depth first in list order, with an explicit stack (see notify).
    struct Frame {
        const std::vector<HashPair>* list;
        size_t next;
    };
    std::vector<Frame> stack;
    if (const auto* l = listed(key)) stack.push_back(Frame{l, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.list->size()) {
            stack.pop_back();
            continue;
        }
        // Only the waiter is followed; partners are not links.
        const uint64_t waiter = (*f.list)[f.next++].second;
        if (!visited.insert(waiter).second) continue;
        if (waiter == target) return true;
        if (const auto* l = listed(waiter)) stack.push_back(Frame{l, 0});
    }
    return false;
}

// Seeding visited with key means a cycle back to key is never walked again.
bool ProofTracker::prune(uint64_t key, uint64_t target) const {
    std::unordered_set<uint64_t> visited{key};
    return check_reach(key, target, visited);
}

Proof ProofTracker::export_proof_dag(uint64_t target) const {
    return proof_dag(target, [&](uint64_t h) {
        const auto* e = table_.address(h);
        if (!e) throw InternalError("proof export: no tracked identity under hash " + hex(h));
        // An entry that is not settled is exported with no sources, like an assumption.
        const auto* r = std::get_if<ProofResult>(&e->second);
        return std::pair<const IdentityCirc&, ProofResult>(e->first, r ? *r : ProofResult{});
    });
}

std::optional<Proof> export_proof(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size,
                                  size_t count_limit, Console& console) {
    // An assumption is its own proof.  Asking the quick search first would
    // lose it: a short assumption such as h h rewrites to the empty identity,
    // which the search never counts as derivable.
    if (prover.is_assumed(id)) return Proof{{{id, std::nullopt}}};
    // The identities the quick search visited become the filter that admits transition pairs in
    // the tracker.
    auto [r, visited] = prover.prove_identity_with_visited(id, additional_size, count_limit, console);
    if (r) return std::nullopt;
    ProofTracker tracker;
    // The quick search succeeded by then, so a tracker failure points to inconsistent state and is
    // raised as an internal error.
    if (!tracker.prove(id, prover, additional_size, count_limit, visited, console))
        throw InternalError("Failed to export proof for proved identity");
    return tracker.export_proof_dag(id.hash_value());
}

}  // namespace borvane
