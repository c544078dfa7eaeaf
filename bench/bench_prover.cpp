// The prover: one rewriting step on fixed identities against the split
// enumeration alone, and building provers for a ladder of collections.
//
// Usage: bench_prover [max_rung]   (rungs 1..5; default 4, the fifth takes minutes)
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

    // 1. par_apply_rules against the split enumeration alone.
    {
        const ECCs eccs = collection({gates::H, gates::X, gates::S, gates::T, gates::CX}, 3);
        IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        // Longer identities: rotations of concatenated assumptions are not
        // canonical, so build them from a circuit and its inverse.
        std::vector<IdentityCirc> ids;
        for (const auto& [id, a, b] : eccs.to_identity_circuits()) ids.push_back(id);
        std::vector<IdentityCirc> fixed;
        for (size_t len : {6u, 9u, 12u}) {
            const IdentityCirc* id = identity_of_length(ids, len);
            if (!id) {
                // c + c.inverse() for a circuit of len/2 instructions.
                std::vector<Instr32> c;
                const Instr32 pool[] = {Instr32::create(gates::H, {0}), Instr32::create(gates::CX, {0, 1}),
                                        Instr32::create(gates::T, {1}), Instr32::create(gates::CX, {1, 2}),
                                        Instr32::create(gates::S, {2}), Instr32::create(gates::X, {0})};
                for (size_t i = 0; i < len / 2; ++i) c.push_back(pool[i % 6]);
                Circ circ = Circ::create(c, Permut32::identity(3));
                fixed.push_back(IdentityCirc::rotate_representative(circ + circ.inverse()));
                if (len % 2) fixed.back() = fixed.back();  // even lengths only from this recipe
            } else {
                fixed.push_back(*id);
            }
        }
        for (const IdentityCirc& id : fixed) {
            size_t nrw = 0, nsplit = 0;
            double t_rules = bench::time_per_call([&] { nrw = prover.par_apply_rules(id, 3).size(); }, 0.1, 5);
            double t_split = bench::time_per_call([&] { nsplit = par_subcircuit_splits(id).size(); }, 0.1, 5);
            char what[128];
            std::snprintf(what, sizeof what, "par_apply_rules, %zu-instr identity (%zu splits, %zu rewrites): us",
                          id.len(), nsplit, nrw);
            bench::report(what, t_rules * 1e6, "us", 1e300);
            std::snprintf(what, sizeof what, "  ratio to split enumeration (%.1f us)", t_split * 1e6);
            bench::report(what, t_rules / t_split, "x", 2.0);
        }
    }

    // 2. build_from_eccs for a ladder of collections.
    struct Rung {
        const char* name;
        std::vector<Gate16> gates;
        size_t size;
        double goal;
    };
    const std::vector<Rung> rungs = {
        {"{h, x, s, t, cx} size 3", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 3, 0.05},
        {"{h, s, t, cx} size 4", {gates::H, gates::S, gates::T, gates::CX}, 4, 1.0},
        {"{h, x, t, cx} size 5", {gates::H, gates::X, gates::T, gates::CX}, 5, 1.0},
        {"{h, x, s, t, cx} size 5", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 5, 10.0},
        {"{h, x, t, cx} size 6", {gates::H, gates::X, gates::T, gates::CX}, 6, 60.0},
    };
    for (int r = 0; r < max_rung && r < int(rungs.size()); ++r) {
        const Rung& rung = rungs[size_t(r)];
        const ECCs eccs = collection(rung.gates, rung.size);
        auto [unused, identities] = IdentityProver::rules_and_identities(eccs.eccs, quiet);
        double start = bench::now_seconds();
        IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        double secs = bench::now_seconds() - start;
        char what[160];
        std::snprintf(what, sizeof what, "build_from_eccs 3 qubits %s: %zu identities, %zu assumptions; s", rung.name,
                      identities.size(), prover.assume.size());
        bench::report(what, secs, "s", rung.goal);
        if (r == 1) {
            // 3. Every proof of this collection.
            std::vector<size_t> sizes;
            double t0 = bench::now_seconds();
            for (const auto& [id, a, b] : eccs.to_identity_circuits()) {
                auto proof = export_proof(prover, id, 3, 50000000, quiet);
                if (proof) sizes.push_back(proof->entries.size());
            }
            double t = bench::now_seconds() - t0;
            std::sort(sizes.begin(), sizes.end());
            std::snprintf(what, sizeof what, "export_proof of all %zu identities (median %zu, largest %zu entries); s",
                          sizes.size(), sizes.empty() ? 0 : sizes[sizes.size() / 2], sizes.empty() ? 0 : sizes.back());
            bench::report(what, t, "s", 0.05);
        }
    }
    return 0;
}
