// Prints everything the prover decides for a ladder of seeded collections, so
// that two builds can be compared byte for byte: the assumptions in order, a
// digest of the proved set, the rewrite lists of a sample of identities, and
// the proof of every identity (exported by search, then by justification).
//
// Usage: digest_prover max_rung [first_rung]   (output on standard output)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "prover/proof.h"
#include "prover/prover.h"
#include "search/drivers.h"
#include "search/simplify.h"
#include "verify/proof_check.h"
#include "utils/parallel.h"

using namespace borvane;

namespace {

// One rung of the ladder: a gate set on nqubits qubits, searched up to the given size.
struct Rung {
    const char* name;
    unsigned nqubits;
    std::vector<Gate16> gates;
    size_t size;
};

// Prints the lines a call writes to standard output, indented.
class PrintConsole final : public Console {
public:
    // The "  | " prefix keeps lines written by export_proof apart from the digest's own lines, and
    // err_line output is dropped.
    void out_line(std::string_view line) override { std::printf("  | %.*s\n", int(line.size()), line.data()); }
    void err_line(std::string_view) override {}
};

// Folds the eight bytes of v, lowest first, into h in FNV-1a fashion: XOR each byte, then multiply
// by the 64-bit FNV prime.
uint64_t fnv(uint64_t h, uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    // Rungs run over [first_rung, max_rung), capped at the ladder's length. With no arguments,
    // rungs 0 to 2 are run.
    const int max_rung = argc > 1 ? std::atoi(argv[1]) : 3;
    const int first_rung = argc > 2 ? std::atoi(argv[2]) : 0;
    // Setting DIGEST_NO_PROOFS to any value skips proof export for every rung.
    const bool proofs = std::getenv("DIGEST_NO_PROOFS") == nullptr;
    NullConsole quiet;
    const std::vector<Rung> rungs = {
        {"1q {h, t} size 6", 1, {gates::H, gates::T}, 6},
        {"2q {h, s, cx} size 4", 2, {gates::H, gates::S, gates::CX}, 4},
        {"3q {h, x, s, t, cx} size 3", 3, {gates::H, gates::X, gates::S, gates::T, gates::CX}, 3},
        {"3q {h, s, t, cx} size 4", 3, {gates::H, gates::S, gates::T, gates::CX}, 4},
        {"3q {h, x, t, cx} size 5", 3, {gates::H, gates::X, gates::T, gates::CX}, 5},
        {"3q {h, x, s, t, cx} size 5", 3, {gates::H, gates::X, gates::S, gates::T, gates::CX}, 5},
        {"3q {h, x, t, cx} size 6", 3, {gates::H, gates::X, gates::T, gates::CX}, 6},
    };
    for (int r = first_rung; r < max_rung && r < int(rungs.size()); ++r) {
        const Rung& rung = rungs[size_t(r)];
        Evaluator ev = Evaluator::create(rung.nqubits, 7);
        const ECCs eccs = simplify(generate(ev, rung.gates, rung.size, quiet).map);
        // The identities and the prover are built separately from the same simplified classes.
        const std::vector<IdentityCirc> identities = IdentityProver::rules_and_identities(eccs.eccs, quiet).second;
        IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        std::printf("== %s: %zu classes, %zu identities\n", rung.name, eccs.eccs.size(), identities.size());
        for (const IdentityCirc& a : prover.assume) std::printf("assume %s\n", a.display().c_str());
        std::vector<uint64_t> hashes;
        // The hashes are sorted before folding, so the digest does not depend on the order of
        // prover.proved.
        for (const IdentityCirc& p : prover.proved) hashes.push_back(p.hash_value());
        std::sort(hashes.begin(), hashes.end());
        // The FNV-1a 64-bit offset basis.
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint64_t v : hashes) h = fnv(h, v);
        std::printf("proved %zu digest %016llx\n", hashes.size(), (unsigned long long)h);
        // The step is max(1, n/12). With 30 identities the step is 2, giving 15 samples. With 5
        // the step is 1, so all of them are sampled.
        for (size_t k = 0; k < identities.size(); k += std::max<size_t>(1, identities.size() / 12)) {
            const IdentityCirc& id = identities[k];
            std::printf("rewrites of %s\n", id.display().c_str());
            for (const auto& [a, b] : prover.par_transition_pairs(id, 2))
                std::printf("  pair %s | %s\n", a.display().c_str(), b.display().c_str());
            for (const IdentityCirc& y : prover.par_apply_rules(id, 2)) std::printf("  rule %s\n", y.display().c_str());
        }
        // When proofs are off, this skips the exports, the justified checks and the flush below.
        if (!proofs) continue;
        for (const IdentityCirc& id : identities) {
            PrintConsole out;
            // Each export's own output lines are echoed indented through PrintConsole, and "none"
            // is printed when no proof is returned.
            auto proof = export_proof(prover, id, 3, 50000000, out);
            std::printf("proof of %s\n%s", id.display().c_str(), proof ? proof->display().c_str() : "none\n");
        }
        // Justified proofs are new: they are checked here, not compared.
        if (std::getenv("DIGEST_JUSTIFIED")) {
            size_t bad = 0, missing = 0, entries = 0;
            for (const IdentityCirc& id : identities) {
                auto proof = prover.justified_proof(id);
                if (!proof) {
                    ++missing;
                    continue;
                }
                entries += proof->entries.size();
                auto problems = check_proof(*proof, &prover.assume, quiet);
                // A proof is bad if check_proof reports a problem or its first entry is not the
                // identity being proved.
                if (!problems.empty() || !(proof->entries[0].first == id)) {
                    // Every failure is counted, but only the first three are printed in full.
                    if (++bad <= 3)
                        std::fprintf(stderr, "justified proof of %s fails at %zu: %s\n%s", id.display().c_str(),
                                     problems.empty() ? 0 : problems[0].first,
                                     problems.empty() ? "entry 0" : problems[0].second.c_str(), proof->display().c_str());
                }
            }
            // Goes to standard error so the standard-output digest stays comparable byte for byte.
            std::fprintf(stderr, "%s: %zu justified proofs, %zu entries, %zu fail, %zu missing\n", rung.name,
                         identities.size() - missing, entries, bad, missing);
        }
        // Flushing after each rung keeps finished rungs on standard output even if a later rung
        // runs long or stops.
        std::fflush(stdout);
    }
    return 0;
}
