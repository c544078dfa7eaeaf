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
    auto adopt = [&] {
        assume.push_back(start);
        assumed_index.insert(start);
        return std::make_pair(std::move(visited), true);
    };
    for (;;) {
        std::optional<IdentityCirc> x = queues.pop();
        if (!x) return adopt();
        console.poll();
        std::vector<IdentityCirc> ys = par_apply_rules(*x, max_size - x->len());
        for (IdentityCirc& y : ys) {
            check_length(y, max_size);
            auto [pos, inserted] = visited.insert(y);
            if (!inserted) continue;
            const IdentityCirc& yv = *pos;
            if (yv.len() < len0) {
                const IdentityCirc shorter = yv;
                bool assumed = add_identity_inner(shorter, a, limit, console, j);
                return {std::move(visited), assumed};
            }
            if (proved.count(yv)) return {std::move(visited), false};
            queues.push(yv.len() - len0, yv);
            ++counter;
            if (counter > limit) return adopt();
        }
    }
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
        std::vector<IdentityCirc> ys = par_apply_rules(*x, max_size - x->len());
        for (IdentityCirc& y : ys) {
            check_length(y, max_size);
            auto [pos, inserted] = visited.insert(y);
            if (!inserted) continue;
            const IdentityCirc& yv = *pos;
            if (yv.len() < len0) {
                auto [r, v] = prove_identity_with_visited(IdentityCirc(yv), a, limit, console);
                visited.merge(v);
                return {std::move(r), std::move(visited)};
            }
            if (proved.count(yv)) return {std::nullopt, std::move(visited)};
            queues.push(yv.len() - len0, yv);
            if (visited.size() > limit) return {start, std::move(visited)};
        }
    }
}

}  // namespace borvane
