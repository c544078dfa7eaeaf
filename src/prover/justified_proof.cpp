// Proofs read off the justifications the prover records while it grows: no
// search, one step per entry.
#include <unordered_map>

#include "prover/prover.h"
#include "utils/errors.h"

namespace borvane {

namespace {

// The identity with no instructions on k qubits (k = 0 .. 8): trivially
// true, it is never added to `proved`, yet a search may settle on it.
const std::vector<IdentityCirc>& empty_identities() {
    static const std::vector<IdentityCirc> all = [] {
        std::vector<IdentityCirc> v;
        for (size_t k = 0; k <= Permut32::kMaxLen; ++k)
            v.push_back(IdentityCirc::unchecked(Circ::create({}, Permut32::identity(k))));
        return v;
    }();
    return all;
}

}  // namespace

std::optional<Proof> IdentityProver::justified_proof(const IdentityCirc& id) const {
    // An assumption, and the identity with no instructions (true as it
    // stands, never added to `proved`), are their own proofs.
    if (is_assumed(id) || (id.len() == 0 && id.inner().perm.is_identity())) return Proof{{{id, std::nullopt}}};
    if (!justified || !proved.count(id)) return std::nullopt;
    std::lock_guard<std::mutex> guard(proved_index.lock);
    auto& by_hash = proved_index.by_hash;
    if (proved_index.stamp != proved_change_stamp || by_hash.empty()) {
        by_hash.clear();
        by_hash.reserve(proved.size());
        for (const IdentityCirc& p : proved)
            if (!by_hash.emplace(p.hash_value(), &p).second)
                throw InternalError("Hash collision detected among proved identities: " + p.display());
        proved_index.stamp = proved_change_stamp;
    }
    auto identity_of = [&](uint64_t h) -> const IdentityCirc& {
        if (auto it = by_hash.find(h); it != by_hash.end()) return *it->second;
        for (const IdentityCirc& e : empty_identities())
            if (e.hash_value() == h) return e;
        throw InternalError("justified proof: no proved identity under hash " + std::to_string(h));
    };
    auto justification_of = [&](uint64_t h, const IdentityCirc& x) -> Justification {
        if (x.len() == 0) return Justification{true, 0, 0};  // trivially true
        if (auto it = justifications.find(h); it != justifications.end()) return it->second;
        throw InternalError("justified proof: no justification recorded for " + x.display());
    };
    // Positions in depth-first pre-order: an entry, then the entries of the
    // identity it follows from, then those of its rule.
    std::unordered_map<uint64_t, size_t> position;
    std::vector<std::pair<const IdentityCirc*, Justification>> order;
    struct Frame {
        size_t entry;
        int stage;  // 0: `from` next, 1: `rule` next, 2: done
    };
    std::vector<Frame> stack;
    auto visit = [&](uint64_t h) {
        const IdentityCirc& x = identity_of(h);
        position.emplace(h, order.size());
        order.emplace_back(&x, justification_of(h, x));
        stack.push_back(Frame{order.size() - 1, 0});
    };
    visit(id.hash_value());
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Justification j = order[f.entry].second;
        if (j.assumption || f.stage == 2) {
            stack.pop_back();
            continue;
        }
        const uint64_t h = f.stage == 0 ? j.from : j.rule;
        ++f.stage;
        if (!position.count(h)) visit(h);
    }
    Proof proof;
    proof.entries.reserve(order.size());
    for (const auto& [x, j] : order) {
        std::optional<std::pair<size_t, size_t>> from;
        if (!j.assumption) from = std::make_pair(position.at(j.from), position.at(j.rule));
        proof.entries.emplace_back(*x, from);
    }
    return proof;
}

}  // namespace borvane
