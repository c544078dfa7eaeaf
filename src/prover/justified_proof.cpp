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

bool IdentityProver::ProvedIndex::add(uint64_t h, const IdentityCirc* identity) {
    if (2 * (records.size() + 1) > slots.size()) {
        slots.assign(std::max<size_t>(64, 2 * slots.size()), 0);
        const size_t mask = slots.size() - 1;
        for (size_t k = 0; k < records.size(); ++k) {
            size_t s = size_t(records[k].hash) & mask;
            while (slots[s]) s = (s + 1) & mask;
            slots[s] = uint32_t(k + 1);
        }
    }
    const size_t mask = slots.size() - 1;
    size_t s = size_t(h) & mask;
    for (; slots[s]; s = (s + 1) & mask)
        if (records[slots[s] - 1].hash == h) return false;
    records.push_back(Record{h, identity, nullptr});
    slots[s] = uint32_t(records.size());
    return true;
}

bool IdentityProver::proved_index_current() const {
    if (proved.empty() && proved_index.stamp != proved_change_stamp) {
        proved_index.records.clear();
        proved_index.slots.clear();
        proved_index.stamp = proved_change_stamp;
    }
    return proved_index.stamp == proved_change_stamp;
}

std::optional<Proof> IdentityProver::justified_proof(const IdentityCirc& id) const {
    // An assumption, and the identity with no instructions (true as it
    // stands, never added to `proved`), are their own proofs.
    if (is_assumed(id) || (id.len() == 0 && id.inner().perm.is_identity())) return Proof{{{id, std::nullopt}}};
    if (!justified || !proved.count(id)) return std::nullopt;
    std::lock_guard<std::mutex> guard(proved_index.lock);
    if (!proved_index_current()) {
        proved_index.records.clear();
        proved_index.slots.clear();
        proved_index.records.reserve(proved.size());
        for (const IdentityCirc& p : proved)
            if (!proved_index.add(p.hash_value(), &p))
                throw InternalError("Hash collision detected among proved identities: " + p.display());
        proved_index.stamp = proved_change_stamp;
    }
    using Sources = std::optional<std::pair<uint64_t, uint64_t>>;
    return proof_dag(id.hash_value(), [&](uint64_t h) {
        ProvedIndex::Record* r = proved_index.find(h);
        if (!r) {
            for (const IdentityCirc& e : empty_identities())
                if (e.hash_value() == h) return std::pair<const IdentityCirc&, Sources>(e, std::nullopt);
            throw InternalError("justified proof: no proved identity under hash " + std::to_string(h));
        }
        const IdentityCirc& x = *r->identity;
        if (x.len() == 0) return std::pair<const IdentityCirc&, Sources>(x, std::nullopt);  // trivially true
        if (!r->why) {
            auto it = justifications.find(h);
            if (it == justifications.end())
                throw InternalError("justified proof: no justification recorded for " + x.display());
            r->why = &it->second;
        }
        const Justification& j = *r->why;
        return std::pair<const IdentityCirc&, Sources>(
            x, j.assumption ? Sources{} : Sources{std::make_pair(j.from, j.rule)});
    });
}

}  // namespace borvane
