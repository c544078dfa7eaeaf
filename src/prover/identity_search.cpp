// The prover's bounded searches: best first by growth over the start, first
// in first out within one growth, stopping at the first proved or shorter
// identity, or at a limit.
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "prover/prover.h"
#include "utils/errors.h"
#include "utils/parallel.h"

namespace borvane {

namespace {

// One queue per growth 0 .. a over the starting identity.  The queues hold
// the identities where the search's visited set keeps them: elements of an
// unordered set stay in place when it rehashes.
class GrowthQueues {
public:
    explicit GrowthQueues(size_t additional_size) : queues_(additional_size + 1) {}
    void push(size_t growth, const IdentityCirc* id) { queues_.at(growth).push_back(id); }
    const IdentityCirc* pop() {
        for (auto& q : queues_)
            if (!q.empty()) {
                const IdentityCirc* id = q.front();
                q.pop_front();
                return id;
            }
        return nullptr;
    }
    // What pop would hand out now, without taking it.
    const IdentityCirc* front() const {
        for (const auto& q : queues_)
            if (!q.empty()) return q.front();
        return nullptr;
    }
    // Up to `n` identities in the order pop would hand them out now.
    std::vector<const IdentityCirc*> peek(size_t n) const {
        std::vector<const IdentityCirc*> out;
        for (const auto& q : queues_)
            for (size_t k = 0; k < q.size() && out.size() < n; ++k) out.push_back(q[k]);
        return out;
    }

private:
    std::vector<std::deque<const IdentityCirc*>> queues_;
};

void check_length(Rewrite& r, size_t max_size) {
    if (r.len() > max_size) {
        const IdentityCirc y = r.take_identity();
        throw InternalError("assertion failed: a rewritten identity of " + std::to_string(y.len()) +
                            " instructions exceeds the bound of " + std::to_string(max_size) + ": " + y.display());
    }
}

}  // namespace

void IdentityProver::rollback(const ProverJournal& j) {
    for (const IdentityCirc& id : j.added_to_proved) {
        justifications.erase(id.hash_value());
        proved.erase(id);
    }
    proved_shrank();
    while (assume.size() > j.assume_len) {
        assumed_index.erase(assume.back());
        assume.pop_back();
    }
}

bool IdentityProver::add_identity(const IdentityCirc& id, size_t additional_size, size_t count_limit,
                                  Console& console) {
    ProverJournal j{assume.size(), {}};
    try {
        return add_identity_inner(id, additional_size, count_limit, console, &j);
    } catch (...) {
        rollback(j);
        throw;
    }
}

std::pair<IdentitySet, bool> IdentityProver::add_identity_search(const IdentityCirc& id, size_t additional_size,
                                                                 size_t count_limit, Console& console) {
    ProverJournal j{assume.size(), {}};
    try {
        SearchOutcome out = search_inner(id, additional_size, count_limit, console, &j);
        return {std::move(out.visited), out.assumed};
    } catch (...) {
        rollback(j);
        throw;
    }
}

namespace {

// The justification of every identity a search visited, read off its tree:
// the identities on the path from the start to the identity that settled the
// search point along the path towards it, the others to their parent; the
// start, when the search adopted it, is an assumption.
class TreeJustifier {
public:
    TreeJustifier(const std::vector<TreeEdge>& tree, uint64_t start, uint64_t settled_by) {
        parent_.reserve(tree.size());
        for (const TreeEdge& e : tree) parent_.emplace(e.identity, std::make_pair(e.parent, e.rule));
        start_ = start;
        if (settled_by == 0) return;
        for (uint64_t c = settled_by; c != start;) {
            auto it = parent_.find(c);
            if (it == parent_.end()) throw InternalError("search tree: the settling identity does not reach the start");
            towards_.emplace(it->second.first, Justification{false, c, it->second.second});
            c = it->second.first;
        }
    }
    Justification operator()(uint64_t h) const {
        if (auto it = towards_.find(h); it != towards_.end()) return it->second;
        if (auto it = parent_.find(h); it != parent_.end()) return Justification{false, it->second.first, it->second.second};
        if (h == start_) return Justification{true, 0, 0};
        throw InternalError("search tree: a visited identity has no justification");
    }

private:
    std::unordered_map<uint64_t, std::pair<uint64_t, uint64_t>> parent_;
    std::unordered_map<uint64_t, Justification> towards_;
    uint64_t start_ = 0;
};

}  // namespace

bool IdentityProver::add_identity_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console,
                                        ProverJournal* j) {
    if (id.len() == 0 || proved.count(id)) return false;
    SearchOutcome out = search_inner(id, a, limit, console, j);
    const TreeJustifier justify(out.tree, id.hash_value(), out.settled_by);
    std::lock_guard<std::mutex> guard(proved_index.lock);
    bool indexed = proved_index_current();
    // Every visited identity not proved already, with its stable hash.  A
    // search stops at the first proved identity it meets and starts from
    // one that is not, so only the identity that settled it can be proved
    // already, unless a reduction's own search added others meanwhile.
    std::vector<IdentitySet::node_type> nodes;
    nodes.reserve(out.visited.size());
    for (auto it = out.visited.begin(); it != out.visited.end();) {
        auto node = out.visited.extract(it++);
        if (out.reduced ? proved.count(node.value()) != 0 : &node.value() == out.settling) continue;
        nodes.push_back(std::move(node));
    }
    std::vector<uint64_t> hashes(nodes.size());
    std::vector<const IdentityCirc*> where(nodes.size());
    auto hash_at = [&](size_t i) {
        where[i] = &nodes[i].value();
        hashes[i] = where[i]->hash_value();
    };
    // Searches that visited this many identities file them on two threads.
    constexpr size_t kShareFiling = 1024;
    const bool share = nodes.size() >= kShareFiling && parallel_num_threads() > 1;
    if (share)
        par_for_each(nodes.size(), hash_at);
    else
        for (size_t i = 0; i < nodes.size(); ++i) hash_at(i);
    if (j)
        for (const auto& node : nodes) j->added_to_proved.push_back(node.value());
    // `proved` on one side, the justifications and the index on the other:
    // different containers, so two threads can fill them at once.  A node
    // keeps its address as it moves into `proved`, and the other side reads
    // only the hashes and addresses taken above.
    auto file_proved = [&] {
        for (auto& node : nodes) proved.insert(std::move(node));
    };
    auto file_justifications = [&] {
        for (size_t i = 0; i < hashes.size(); ++i) {
            justifications[hashes[i]] = justify(hashes[i]);
            if (indexed) indexed = proved_index.add(hashes[i], where[i]);
        }
    };
    if (share) {
        par_for_each(2, [&](size_t side) { side == 0 ? file_justifications() : file_proved(); });
    } else {
        file_justifications();
        file_proved();
    }
    proved_grew();
    if (indexed) proved_index.stamp = proved_change_stamp;
    return out.assumed;
}

namespace {

// How a bounded search ended; `shorter` is set when it reduced to a shorter
// identity, and `settling` is the identity that ended it (the proved or
// shorter one, in the search's visited set), `settled_by` its stable hash.
struct SearchEnd {
    enum Kind { exhausted, reduced, proved, limit } kind;
    std::optional<IdentityCirc> shorter;
    const IdentityCirc* settling = nullptr;
    uint64_t settled_by = 0;
};

// The checks of the identities one round of a search produces.  The merging
// thread hands each new identity over here instead of checking it itself,
// and every thread short of work takes checks; after the round, the first
// failure in merge order is the one reported, as when the merge checks each
// identity as it goes.  Items live in chunks that never move, so other
// threads read them while the merging thread adds more.
class RoundChecks {
public:
    // Merging thread: one more identity to check.
    void add(const IdentityCirc* id) {
        const size_t n = count_;
        if (n % kChunk == 0) {
            if (n / kChunk == chunks_.size()) throw InternalError("a round of a search produced too many identities");
            if (!chunks_[n / kChunk]) chunks_[n / kChunk].reset(new Item[kChunk]);
        }
        chunks_[n / kChunk][n % kChunk] = Item{id, nullptr};
        count_ = n + 1;
        published_.store(n + 1, std::memory_order_release);
    }
    // Any thread: runs one waiting check; false when none is waiting.
    bool run_one() {
        size_t i = claimed_.load(std::memory_order_relaxed);
        while (i < published_.load(std::memory_order_acquire))
            if (claimed_.compare_exchange_weak(i, i + 1, std::memory_order_acq_rel)) {
                Item& item = chunks_[i / kChunk][i % kChunk];
                try {
                    item.id->check();
                } catch (...) {
                    item.failure = std::current_exception();
                }
                return true;
            }
        return false;
    }
    // Merging thread: no more identities this round.
    void close() { closed_.store(true, std::memory_order_release); }
    bool closed() const { return closed_.load(std::memory_order_acquire); }
    // Once every thread is done: the first failure, then ready for a new round.
    void finish() {
        std::exception_ptr first;
        for (size_t i = 0; i < count_ && !first; ++i) first = chunks_[i / kChunk][i % kChunk].failure;
        count_ = 0;
        published_.store(0, std::memory_order_relaxed);
        claimed_.store(0, std::memory_order_relaxed);
        closed_.store(false, std::memory_order_relaxed);
        if (first) std::rethrow_exception(first);
    }

private:
    struct Item {
        const IdentityCirc* id;
        std::exception_ptr failure;
    };
    static constexpr size_t kChunk = 1024;
    std::array<std::unique_ptr<Item[]>, 4096> chunks_{};
    size_t count_ = 0;
    std::atomic<size_t> published_{0}, claimed_{0};
    std::atomic<bool> closed_{false};
};

// The search both callers share: best first by growth, stopping at the first
// shorter or proved rewrite, when the queues run dry, or when
// `over_limit()`, asked after each queued identity, says so.  `visited`
// holds the start and every identity produced; `tree`, when given, receives
// (identity, parent, rule) as hashes for every identity produced, in order.
//
// The rewrite list of an identity depends only on it and on the prover,
// which the search does not change, so lists may be computed ahead, on any
// thread, and each consumed in pop order exactly as if it had been computed
// then.  On one thread each list is computed when its identity is popped.
// On the pool the search goes in rounds, each computing the lists of the
// next identities in pop order: every thread takes those lists one at a
// time, and one of them also merges them, in pop order, as they become ready
// (computing others while it waits).  Its merge stops when it meets an
// identity queued since the round began in front of the round's own; the
// merging thread then helps compute the lists left, which wait for the next
// round.  When the search ends, no further list of the round is started.
template <class OverLimit>
SearchEnd bounded_search(const IdentityProver& prover, const IdentityCirc& start, size_t a, IdentitySet& visited,
                         Console& console, OverLimit&& over_limit, std::vector<TreeEdge>* tree) {
    const size_t len0 = start.len(), max_size = len0 + a;
    GrowthQueues queues(a);
    queues.push(0, &*visited.insert(start).first);
    // Files the rewrites of x's list; an end of the search when one settles it.
    // New identities are checked once, when first produced, here or, given
    // `checks`, by whichever thread takes them there.
    auto merge = [&](const IdentityCirc* x, std::vector<Rewrite>& list,
                     RoundChecks* checks) -> std::optional<SearchEnd> {
        uint64_t x_hash = 0;
        for (Rewrite& r : list) {
            check_length(r, max_size);
            IdentitySet::iterator pos;
            if (r.is_inline) {
                // Most rewrites were met before: look them up as they stand.
                if (visited.find(FormRef{&r.form, r.form_hash}) != visited.end()) continue;
                pos = visited.insert(r.take_identity()).first;
            } else {
                bool inserted;
                std::tie(pos, inserted) = visited.insert(std::move(r.identity));
                if (!inserted) continue;
            }
            if (checks) checks->add(&*pos);
            else
                pos->check();
            if (tree) {
                if (!x_hash) x_hash = x->hash_value();
                tree->push_back(TreeEdge{pos->hash_value(), x_hash, r.rule_hash()});
            }
            if (pos->len() < len0) return SearchEnd{SearchEnd::reduced, *pos, &*pos, pos->hash_value()};
            if (prover.proved.count(*pos)) return SearchEnd{SearchEnd::proved, std::nullopt, &*pos, pos->hash_value()};
            queues.push(pos->len() - len0, &*pos);
            if (over_limit(visited)) return SearchEnd{SearchEnd::limit, std::nullopt};
        }
        return std::nullopt;
    };

    if (parallel_num_threads() == 1) {
        for (;;) {
            const IdentityCirc* x = queues.pop();
            if (!x) return {SearchEnd::exhausted, std::nullopt};
            console.poll();
            std::vector<Rewrite> list = prover.rewrite_list(*x, max_size - x->len());
            if (auto end = merge(x, list, nullptr)) return std::move(*end);
        }
    }

    // Lists computed ahead and not yet merged, by the identity (in
    // `visited`) they belong to.  Identities stay in place in `visited`
    // while the merge adds others.
    std::unordered_map<const IdentityCirc*, std::vector<Rewrite>> ahead;
    // Enough lists that every thread has several to take; no more, since a
    // search often ends within a few tens of identities and the lists
    // computed past its end are lost.
    const size_t threads = parallel_num_threads(), per_round = std::min<size_t>(8 * threads, 64);
    std::vector<const IdentityCirc*> batch;
    std::vector<std::vector<Rewrite>> lists;
    RoundChecks checks;
    for (;;) {
        console.poll();
        if (!queues.front()) return {SearchEnd::exhausted, std::nullopt};
        // The round's lists: the next identities in pop order not already ahead.
        batch.clear();
        for (const IdentityCirc* next : queues.peek(2 * per_round))
            if (!ahead.count(next) && batch.size() < per_round) batch.push_back(next);
        lists.assign(batch.size(), {});
        std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[batch.size()]);
        for (size_t i = 0; i < batch.size(); ++i) ready[i].store(false, std::memory_order_relaxed);
        std::atomic<size_t> claimed{0};
        if (batch.size() == 1) {
            // One list (a search's first round, typically): its selections
            // are shared out instead, so that no thread waits for it idle.
            lists[0] = prover.rewrite_list(*batch[0], max_size - batch[0]->len(), true);
            ready[0].store(true, std::memory_order_relaxed);
            claimed.store(1, std::memory_order_relaxed);
        }
        std::atomic<bool> merger_taken{false};
        std::atomic<bool> failed{false};
        std::exception_ptr failure;
        std::mutex failure_lock;
        // Computes the next unclaimed list of the round; false when none is left.
        auto compute_next = [&] {
            const size_t i = claimed.fetch_add(1);
            if (i >= batch.size()) return false;
            try {
                lists[i] = prover.rewrite_list(*batch[i], max_size - batch[i]->len());
            } catch (...) {
                std::lock_guard<std::mutex> guard(failure_lock);
                if (!failure) failure = std::current_exception();
                failed.store(true);
            }
            ready[i].store(true, std::memory_order_release);
            return true;
        };
        std::optional<SearchEnd> end;
        bool exhausted = false;
        size_t merged = 0;  // batch lists the merge took
        par_for_each(
            threads,
            [&](size_t) {
                // The first to start merges; the others compute lists, then
                // take checks until the merge is over and none is left.  Not
                // index 0: a Ctrl-C may skip any index not yet started, and
                // the others must not wait for a merge that never runs.
                if (merger_taken.exchange(true)) {
                    while (compute_next()) {
                    }
                    for (;;) {
                        if (checks.run_one()) continue;
                        if (checks.closed()) {
                            while (checks.run_one()) {
                            }
                            return;
                        }
                        std::this_thread::yield();
                    }
                }
                // The merge; the checks close as it ends, however it ends.
                struct CloseOnExit {
                    RoundChecks& checks;
                    ~CloseOnExit() { checks.close(); }
                };
                for (CloseOnExit close_on_exit{checks};;) {
                    const IdentityCirc* x = queues.front();
                    if (!x) {
                        exhausted = true;
                        break;
                    }
                    std::vector<Rewrite> list;
                    if (auto found = ahead.find(x); found != ahead.end()) {
                        list = std::move(found->second);
                        ahead.erase(found);
                    } else if (merged < batch.size() && batch[merged] == x) {
                        // Wait for it, computing other lists or checks meanwhile.
                        while (!ready[merged].load(std::memory_order_acquire))
                            if (!compute_next() && !checks.run_one()) std::this_thread::yield();
                        if (failed.load()) break;
                        list = std::move(lists[merged++]);
                    } else {
                        // A new identity queued in front of the round's: the next round.
                        break;
                    }
                    queues.pop();
                    if ((end = merge(x, list, &checks))) break;
                }
                if (end || exhausted || failed.load()) {
                    // Lists not yet started would be lost: none is.
                    claimed.store(batch.size());
                } else {
                    // The round's remaining lists are wanted soon after the
                    // new identity's: help the others finish them.
                    while (compute_next()) {
                    }
                }
                while (checks.run_one()) {
                }
            },
            console);
        // Every thread is done: failed checks come first, since one thread
        // would have met them before anything computed past them.
        checks.finish();
        if (failure) std::rethrow_exception(failure);
        if (end) return std::move(*end);
        if (exhausted) return {SearchEnd::exhausted, std::nullopt};
        for (size_t i = merged; i < batch.size(); ++i) ahead.emplace(batch[i], std::move(lists[i]));
    }
}

}  // namespace

IdentityProver::SearchOutcome IdentityProver::search_inner(const IdentityCirc& start, size_t a, size_t limit,
                                                          Console& console, ProverJournal* j) {
    SearchOutcome out;
    size_t counter = 0;  // queued identities
    SearchEnd end = bounded_search(*this, start, a, out.visited, console,
                                   [&](const IdentitySet&) { return ++counter > limit; }, &out.tree);
    out.settling = end.settling;
    out.settled_by = end.settled_by;
    if (end.kind == SearchEnd::reduced) {
        // The shorter identity is settled first; its outcome is this one's.
        out.reduced = true;
        out.assumed = add_identity_inner(*end.shorter, a, limit, console, j);
        return out;
    }
    if (end.kind == SearchEnd::proved) return out;
    // Not derivable within the limits: the identity becomes an assumption.
    assume.push_back(start);
    assumed_index.insert(start);
    out.assumed = true;
    return out;
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    const IdentityCirc& start, size_t a, size_t limit, Console& console) const {
    IdentitySet visited;
    // The starting identity counts: this search gives up one queued identity
    // earlier than add_identity_search for the same limit.
    SearchEnd end = bounded_search(*this, start, a, visited, console,
                                   [&](const IdentitySet& v) { return v.size() > limit; }, nullptr);
    if (end.kind == SearchEnd::reduced) {
        auto [r, v] = prove_identity_with_visited(*end.shorter, a, limit, console);
        visited.merge(v);
        return {std::move(r), std::move(visited)};
    }
    if (end.kind == SearchEnd::proved) return {std::nullopt, std::move(visited)};
    return {start, std::move(visited)};
}

}  // namespace borvane
