// The prover's bounded searches: best first by growth over the start, first
// in first out within one growth, stopping at the first proved or shorter
// identity, or at a limit.
#include <deque>

#include "prover/prover.h"
#include "utils/errors.h"

namespace borvane {

namespace {

// One queue per growth 0 .. a over the starting identity.
class GrowthQueues {
public:
    explicit GrowthQueues(size_t additional_size) : queues_(additional_size + 1) {}
    void push(size_t growth, IdentityCirc id) { queues_.at(growth).push_back(std::move(id)); }
    std::optional<IdentityCirc> pop() {
        for (auto& q : queues_)
            if (!q.empty()) {
                IdentityCirc id = std::move(q.front());
                q.pop_front();
                return id;
            }
        return std::nullopt;
    }

private:
    std::vector<std::deque<IdentityCirc>> queues_;
};

void check_length(const IdentityCirc& y, size_t max_size) {
    if (y.len() > max_size)
        throw InternalError("assertion failed: a rewritten identity of " + std::to_string(y.len()) +
                            " instructions exceeds the bound of " + std::to_string(max_size) + ": " + y.display());
}

}  // namespace

void IdentityProver::rollback(const ProverJournal& j) {
    for (const IdentityCirc& id : j.added_to_proved) proved.erase(id);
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
        return search_inner(id, additional_size, count_limit, console, &j);
    } catch (...) {
        rollback(j);
        throw;
    }
}

bool IdentityProver::add_identity_inner(const IdentityCirc& id, size_t a, size_t limit, Console& console,
                                        ProverJournal* j) {
    if (id.len() == 0 || proved.count(id)) return false;
    auto [visited, assumed] = search_inner(id, a, limit, console, j);
    for (auto it = visited.begin(); it != visited.end();) {
        auto node = visited.extract(it++);
        if (j && !proved.count(node.value())) j->added_to_proved.push_back(node.value());
        proved.insert(std::move(node));
    }
    proved_grew();
    return assumed;
}

namespace {

// How a bounded search ended; `shorter` is set when it reduced to a shorter
// identity.
struct SearchEnd {
    enum Kind { exhausted, reduced, proved, limit } kind;
    std::optional<IdentityCirc> shorter;
};

// The search both callers share: best first by growth, stopping at the first
// shorter or proved rewrite, when the queues run dry, or when
// `over_limit()`, asked after each queued identity, says so.  `visited`
// holds the start and every identity produced.
template <class OverLimit>
SearchEnd bounded_search(const IdentityProver& prover, const IdentityCirc& start, size_t a, IdentitySet& visited,
                         Console& console, OverLimit&& over_limit) {
    const size_t len0 = start.len(), max_size = len0 + a;
    GrowthQueues queues(a);
    queues.push(0, start);
    visited.insert(start);
    for (;;) {
        std::optional<IdentityCirc> x = queues.pop();
        if (!x) return {SearchEnd::exhausted, std::nullopt};
        console.poll();
        SearchEnd end{SearchEnd::exhausted, std::nullopt};
        bool stopped = false;
        prover.apply_rules_until(*x, max_size - x->len(), [&](IdentityCirc& y) {
            check_length(y, max_size);
            auto [pos, inserted] = visited.insert(y);
            if (!inserted) return false;
            // Checked once, when first produced.
            pos->check();
            if (pos->len() < len0)
                end = {SearchEnd::reduced, *pos};
            else if (prover.proved.count(*pos))
                end = {SearchEnd::proved, std::nullopt};
            else {
                queues.push(pos->len() - len0, *pos);
                if (!over_limit(visited)) return false;
                end = {SearchEnd::limit, std::nullopt};
            }
            stopped = true;
            return true;
        });
        if (stopped) return end;
    }
}

}  // namespace

std::pair<IdentitySet, bool> IdentityProver::search_inner(const IdentityCirc& start, size_t a, size_t limit,
                                                          Console& console, ProverJournal* j) {
    IdentitySet visited;
    size_t counter = 0;  // queued identities
    SearchEnd end = bounded_search(*this, start, a, visited, console,
                                   [&](const IdentitySet&) { return ++counter > limit; });
    if (end.kind == SearchEnd::reduced) {
        // The shorter identity is settled first; its outcome is this one's.
        bool assumed = add_identity_inner(*end.shorter, a, limit, console, j);
        return {std::move(visited), assumed};
    }
    if (end.kind == SearchEnd::proved) return {std::move(visited), false};
    // Not derivable within the limits: the identity becomes an assumption.
    assume.push_back(start);
    assumed_index.insert(start);
    return {std::move(visited), true};
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    const IdentityCirc& start, size_t a, size_t limit, Console& console) const {
    IdentitySet visited;
    // The starting identity counts: this search gives up one queued identity
    // earlier than add_identity_search for the same limit.
    SearchEnd end = bounded_search(*this, start, a, visited, console,
                                   [&](const IdentitySet& v) { return v.size() > limit; });
    if (end.kind == SearchEnd::reduced) {
        auto [r, v] = prove_identity_with_visited(*end.shorter, a, limit, console);
        visited.merge(v);
        return {std::move(r), std::move(visited)};
    }
    if (end.kind == SearchEnd::proved) return {std::nullopt, std::move(visited)};
    return {start, std::move(visited)};
}

}  // namespace borvane
