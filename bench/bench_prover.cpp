// The prover: one rewriting step on fixed identities against the split
// enumeration alone, building provers for a ladder of collections, every
// proof of one collection by search, and every proof of a large one read off
// the justifications and checked.
//
// Usage: bench_prover [max_rung]   (rungs 1..6, default 6; 0 skips the ladder;
// rung 6 has gates with free angles)
//        bench_prover proofs       (only the proofs: every proof of rung 2 by
//                                   search, and the justified proofs)
//
// Collections come from a seeded evaluator and are saved beside the binary
// (collections/*.postcard) on first use, so that every run, before and after
// a change, measures the same work: an unseeded collection, and so the set
// of proved identities, changes from run to run.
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
#include "io/postcard.h"
#include "utils/parallel.h"
#include "verify/proof_check.h"

using namespace borvane;

namespace {

std::string collections_dir;

// The collection of 3 qubits over `gates` up to `size`, from the evaluator of
// seed 1, read from its saved file when there is one.
ECCs collection(const char* name, std::vector<Gate16> gates, size_t size) {
    const std::string path = collections_dir + "/" + name + ".postcard";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return eccs_from_postcard(path);
    }
    NullConsole quiet;
    Evaluator ev = Evaluator::create(3, uint64_t(1));
    ECCs eccs = simplify(generate(ev, std::move(gates), size, quiet).map);
    std::system(("mkdir -p '" + collections_dir + "'").c_str());
    dump_postcard(eccs, path);
    return eccs;
}

// An identity of exactly `len` instructions from the collection's list.
const IdentityCirc* identity_of_length(const std::vector<IdentityCirc>& ids, size_t len) {
    for (const auto& id : ids)
        if (id.len() == len) return &id;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool proofs_only = argc > 1 && std::string(argv[1]) == "proofs";
    const int max_rung = proofs_only ? 2 : argc > 1 ? std::atoi(argv[1]) : 6;
    {
        std::string self = argv[0];
        const size_t slash = self.rfind('/');
        collections_dir = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/collections";
    }
    NullConsole quiet;
    std::printf("threads: %zu\n", parallel_num_threads());

    // 1. par_apply_rules against the split enumeration alone, on identities
    //    of 6, 9 and 12 instructions, with a prover built from 3 qubits over
    //    h, x, s, t, cx of size 3.
    if (!proofs_only) {
        const ECCs eccs = collection("hxstcx3", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 3);
        const IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        std::vector<IdentityCirc> ids;
        for (const auto& [id, a, b] : collection("hxstcx5", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 5)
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
        const char* file;
        const char* name;
        std::vector<Gate16> gates;
        size_t size;
        double goal_ms;
    };
    const std::vector<Rung> rungs = {
        {"hxstcx3", "{h, x, s, t, cx} size 3", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 3, 30},
        {"hstcx4", "{h, s, t, cx} size 4", {gates::H, gates::S, gates::T, gates::CX}, 4, 250},
        {"hxtcx5", "{h, x, t, cx} size 5", {gates::H, gates::X, gates::T, gates::CX}, 5, 300},
        {"hxstcx5", "{h, x, s, t, cx} size 5", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 5, 1200},
        {"hxtcx6", "{h, x, t, cx} size 6", {gates::H, gates::X, gates::T, gates::CX}, 6, 12000},
        // Canonical forms under renaming of the variables and rules matched
        // up to renaming: about as many identities proved as {h, x, t, cx}
        // size 5, at a third more time.
        {"hxcxrz5", "{h, x, cx, rz(t0), rz(t1), rz(t0+t1)} size 5",
         {gates::H, gates::X, gates::CX, *Gate16::from_symbolic_text("rz(t0)"), *Gate16::from_symbolic_text("rz(t1)"),
          *Gate16::from_symbolic_text("rz(t0+t1)")},
         5, 400},
    };
    for (int r = 0; r < max_rung && r < int(rungs.size()); ++r) {
        const Rung& rung = rungs[size_t(r)];
        if (proofs_only && r != 1) continue;
        const ECCs eccs = collection(rung.file, rung.gates, rung.size);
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

    // 4. Every proof of 3 qubits {h, x, s, t, cx} size 6 read off the
    //    justifications, each checked by the proof checker.
    {
        const ECCs eccs = collection("hxstcx6", {gates::H, gates::X, gates::S, gates::T, gates::CX}, 6);
        const std::vector<IdentityCirc> identities = IdentityProver::rules_and_identities(eccs.eccs, quiet).second;
        double t0 = bench::now_seconds();
        const IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        const double build = bench::now_seconds() - t0;
        t0 = bench::now_seconds();
        size_t entries = 0, failed = 0;
        std::vector<Proof> proofs;
        proofs.reserve(identities.size());
        for (const IdentityCirc& id : identities) {
            auto proof = prover.justified_proof(id);
            if (!proof) {
                ++failed;
                continue;
            }
            entries += proof->entries.size();
            proofs.push_back(std::move(*proof));
        }
        // Checked as the pipeline checks them: a batch on every core.
        for (const auto& problems : check_proofs(proofs, &prover.assume, quiet)) failed += !problems.empty();
        const double secs = bench::now_seconds() - t0;
        std::printf("3 qubits {h, x, s, t, cx} size 6: %zu identities, built in %.2f s; %zu justified proofs with "
                    "%zu entries, %zu failing\n", identities.size(), build, identities.size(), entries, failed);
        bench::report("  justified proof and check of every identity", secs, "s", 2.0);
    }
    return 0;
}
