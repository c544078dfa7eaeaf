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
    return assumed;
}

std::pair<IdentitySet, bool> IdentityProver::search_inner(const IdentityCirc& start, size_t a, size_t limit,
                                                          Console& console, ProverJournal* j) {
    const size_t len0 = start.len(), max_size = len0 + a;
    GrowthQueues queues(a);
    queues.push(0, start);
    IdentitySet visited{start};
    size_t counter = 0;
    for (;;) {
        std::optional<IdentityCirc> x = queues.pop();
        if (!x) break;
        console.poll();
        // What ends the search at a rewrite: a shorter identity (settled
        // first, recursively), a proved one, or the count limit.
        enum class End { none, shorter, proved, limit } end = End::none;
        std::optional<IdentityCirc> shorter;
        apply_rules_until(*x, max_size - x->len(), [&](IdentityCirc& y) {
            check_length(y, max_size);
            auto [pos, inserted] = visited.insert(y);
            if (!inserted) return false;
            if (pos->len() < len0) {
                shorter = *pos;
                end = End::shorter;
                return true;
            }
            if (proved.count(*pos)) {
                end = End::proved;
                return true;
            }
            queues.push(pos->len() - len0, *pos);
            if (++counter > limit) {
                end = End::limit;
                return true;
            }
            return false;
        });
        if (end == End::shorter) {
            bool assumed = add_identity_inner(*shorter, a, limit, console, j);
            return {std::move(visited), assumed};
        }
        if (end == End::proved) return {std::move(visited), false};
        if (end == End::limit) break;
    }
    // Not derivable within the limits: the identity becomes an assumption.
    assume.push_back(start);
    assumed_index.insert(start);
    return {std::move(visited), true};
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    const IdentityCirc& start, size_t a, size_t limit, Console& console) const {
    const size_t len0 = start.len(), max_size = len0 + a;
    GrowthQueues queues(a);
    queues.push(0, start);
    IdentitySet visited{start};
    for (;;) {
        std::optional<IdentityCirc> x = queues.pop();
        if (!x) return {start, std::move(visited)};
        console.poll();
        enum class End { none, shorter, proved, limit } end = End::none;
        std::optional<IdentityCirc> shorter;
        apply_rules_until(*x, max_size - x->len(), [&](IdentityCirc& y) {
            check_length(y, max_size);
            auto [pos, inserted] = visited.insert(y);
            if (!inserted) return false;
            if (pos->len() < len0) {
                shorter = *pos;
                end = End::shorter;
                return true;
            }
            if (proved.count(*pos)) {
                end = End::proved;
                return true;
            }
            queues.push(pos->len() - len0, *pos);
            // The starting identity counts: this search gives up one queued
            // identity earlier than add_identity_search for the same limit.
            if (visited.size() > limit) {
                end = End::limit;
                return true;
            }
            return false;
        });
        if (end == End::shorter) {
            auto [r, v] = prove_identity_with_visited(*shorter, a, limit, console);
            visited.merge(v);
            return {std::move(r), std::move(visited)};
        }
        if (end == End::proved) return {std::nullopt, std::move(visited)};
        if (end == End::limit) return {start, std::move(visited)};
    }
}

}  // namespace borvane
