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
    return proof_dag(id.hash_value(), [&](uint64_t h) {
        const IdentityCirc& x = identity_of(h);
        using Sources = std::optional<std::pair<uint64_t, uint64_t>>;
        if (x.len() == 0) return std::pair<const IdentityCirc&, Sources>(x, std::nullopt);  // trivially true
        auto it = justifications.find(h);
        if (it == justifications.end())
            throw InternalError("justified proof: no justification recorded for " + x.display());
        const Justification& j = it->second;
        return std::pair<const IdentityCirc&, Sources>(
            x, j.assumption ? Sources{} : Sources{std::make_pair(j.from, j.rule)});
    });
}

}  // namespace borvane
