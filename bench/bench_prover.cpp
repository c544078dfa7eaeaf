// The prover: one rewriting step on fixed identities against the split
// enumeration alone, and building provers for a ladder of collections.
//
// Usage: bench_prover [max_rung]   (rungs 1..5; default 4; the fifth takes minutes)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"
#include "identity/subcircuit.h"
#include "prover/proof.h"
#include "prover/prover.h"
#include "search/drivers.h"
#include "search/simplify.h"
#include "utils/parallel.h"

using namespace borvane;

namespace {

ECCs collection(std::vector<Gate16> gates, size_t size) {
    NullConsole quiet;
    Evaluator ev = Evaluator::create(3);
    return simplify(generate(ev, std::move(gates), size, quiet).map);
}

// An identity of exactly `len` instructions from the collection's list.
const IdentityCirc* identity_of_length(const std::vector<IdentityCirc>& ids, size_t len) {
    for (const auto& id : ids)
        if (id.len() == len) return &id;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int max_rung = argc > 1 ? std::atoi(argv[1]) : 4;
    NullConsole quiet;
    std::printf("threads: %zu\n", parallel_num_threads());

    // 1. par_apply_rules against the split enumeration alone, on identities
    //    of 6, 9 and 12 instructions, with a prover built from 3 qubits over
    //    h, x, s, t, cx of size 3.
    {
        const ECCs eccs = collection({gates::H, gates::X, gates::S, gates::T, gates::CX}, 3);
        const IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        std::vector<IdentityCirc> ids;
        for (const auto& [id, a, b] : collection({gates::H, gates::X, gates::S, gates::T, gates::CX}, 5)
                                          .to_identity_circuits())
            ids.push_back(id);
        std::vector<IdentityCirc> fixed;
        for (size_t len : {6u, 9u}) {
            const IdentityCirc* id = identity_of_length(ids, len);
            if (id) fixed.push_back(*id);
        }
        // 12 instructions: a circuit followed by its inverse.
        const Circ half = Circ::create({Instr32::create(gates::H, {0}), Instr32::create(gates::CX, {0, 1}),
                                        Instr32::create(gates::T, {1}), Instr32::create(gates::CX, {1, 2}),
                                        Instr32::create(gates::S, {2}), Instr32::create(gates::X, {0})},
                                       Permut32::identity(3));
        fixed.push_back(IdentityCirc::rotate_representative(half + half.inverse()));
        for (const IdentityCirc& id : fixed) {
            size_t nrw = 0, nsplit = 0;
            const double t_rules = bench::time_per_call([&] { nrw = prover.par_apply_rules(id, 3).size(); }, 0.1, 5);
            const double t_split = bench::time_per_call([&] { nsplit = par_subcircuit_splits(id).size(); }, 0.1, 5);
            std::printf("par_apply_rules, %2zu instructions: %8.1f us (%zu rewrites); splits alone %6.1f us (%zu splits)\n",
                        id.len(), t_rules * 1e6, nrw, t_split * 1e6, nsplit);
            char what[96];
            std::snprintf(what, sizeof what, "  ratio to the split enumeration, %zu instructions", id.len());
            bench::report(what, t_rules / t_split, "x", 2.0);
        }
    }

    // 2. build_from_eccs for a ladder of collections.
    struct Rung {
        const char* name;
        std::vector<Gate16> gates;
        size_t size;
        double goal_ms;
    };
    const std::vector<Rung> rungs = {
        {"{h, x, s, t, cx} size 3", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 3, 50},
        {"{h, s, t, cx} size 4", {gates::H, gates::S, gates::T, gates::CX}, 4, 1000},
        {"{h, x, t, cx} size 5", {gates::H, gates::X, gates::T, gates::CX}, 5, 1000},
        {"{h, x, s, t, cx} size 5", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 5, 10000},
        {"{h, x, t, cx} size 6", {gates::H, gates::X, gates::T, gates::CX}, 6, 60000},
    };
    for (int r = 0; r < max_rung && r < int(rungs.size()); ++r) {
        const Rung& rung = rungs[size_t(r)];
        const ECCs eccs = collection(rung.gates, rung.size);
        const std::vector<IdentityCirc> identities = IdentityProver::rules_and_identities(eccs.eccs, quiet).second;
        double start = bench::now_seconds();
        IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        double secs = bench::now_seconds() - start;
        std::printf("build_from_eccs, 3 qubits %s: %zu identities, %zu assumptions, %zu identities proved\n",
                    rung.name, identities.size(), prover.assume.size(), prover.proved.size());
        char what[160];
        std::snprintf(what, sizeof what, "  build_from_eccs, %s", rung.name);
        bench::report(what, secs * 1e3, "ms", rung.goal_ms);
        if (r == 1) {
            // 3. Every proof of this collection (the {h, s, t, cx} size-4 rung).
            std::vector<size_t> sizes;
            size_t states = 0;
            double t0 = bench::now_seconds();
            for (const IdentityCirc& id : identities) {
                auto proof = export_proof(prover, id, 3, 50000000, quiet);
                if (proof) sizes.push_back(proof->entries.size());
            }
            double t = bench::now_seconds() - t0;
            std::sort(sizes.begin(), sizes.end());
            std::printf("export_proof of every identity of %s: %zu proofs, median %zu entries, largest %zu\n",
                        rung.name, sizes.size(), sizes.empty() ? 0 : sizes[sizes.size() / 2],
                        sizes.empty() ? 0 : sizes.back());
            bench::report("  every proof of that collection", t * 1e3, "ms", 50);
            // Tracker states per proof, counted on a second pass.
            for (const IdentityCirc& id : identities) {
                auto [r, visited] = prover.prove_identity_with_visited(id, 3, 50000000, quiet);
                if (r || prover.is_assumed(id)) continue;
                ProofTracker tracker;
                tracker.prove(id, prover, 3, 50000000, visited, quiet);
                states += tracker.table().size();
            }
            std::printf("  tracker states per proof: %.1f\n", double(states) / double(std::max<size_t>(1, sizes.size())));
        }
    }
    return 0;
}
