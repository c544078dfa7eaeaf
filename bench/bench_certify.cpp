// Certification: verifying every class of the 3-qubit {h, x, s, t, cx}
// collections of size 5 and 6 (all exact), one class after another on the
// calling thread; the same for 3-qubit collections with free angles, over
// polynomials in the angles; then every proof of a small collection.
//
// Usage: bench_certify [max_size]   (5 or 6; default 6)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.h"
#include "prover/proof.h"
#include "prover/prover.h"
#include "search/drivers.h"
#include "search/simplify.h"
#include "verify/certify.h"
#include "verify/proof_check.h"

using namespace borvane;

namespace {

ECCs collection(std::vector<Gate16> gates, size_t size) {
    NullConsole quiet;
    Evaluator ev = Evaluator::create(3);
    return simplify(generate(ev, std::move(gates), size, quiet).map);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t max_size = argc > 1 ? size_t(std::atoi(argv[1])) : 6;
    NullConsole quiet;
    const std::vector<Gate16> gates = {gates::H, gates::X, gates::S, gates::T, gates::CX};

    // 1. ECCs.verify on one core: verify_eccs never uses the worker pool.
    for (size_t size = 5; size <= max_size; ++size) {
        const ECCs eccs = collection(gates, size);
        size_t circuits = 0;
        for (const ECC& c : eccs.eccs) circuits += c.entries.size();
        const double start = bench::now_seconds();
        const EccsVerdict v = verify_eccs(eccs, quiet);
        const double secs = bench::now_seconds() - start;
        size_t exact = 0;
        for (CertifyMethod m : v.methods) exact += m == CertifyMethod::Exact;
        char what[160];
        std::snprintf(what, sizeof what, "verify 3q {h,x,s,t,cx} size %zu (%zu classes, %zu circuits, %zu exact)",
                      size, eccs.eccs.size(), circuits, exact);
        bench::report(what, secs * 1e3, "ms", size == 5 ? 1000.0 : 10000.0);
        if (!v.failing.empty()) std::printf("  %zu entries FAILED verification\n", v.failing.size());
    }

    // 2. The same with free angles (a seeded evaluator, so every run
    // verifies the same classes).
    for (size_t size = 5; size <= max_size; ++size) {
        std::vector<Gate16> angle_gates = {gates::H, gates::X, gates::CX};
        for (const char* text : {"rz(t0)", "rz(t1)", "rz(t0+t1)"}) angle_gates.push_back(*Gate16::from_symbolic_text(text));
        Evaluator ev = Evaluator::create(3, 20261213);
        const ECCs eccs = simplify(generate(ev, angle_gates, size, quiet).map);
        size_t circuits = 0;
        for (const ECC& c : eccs.eccs) circuits += c.entries.size();
        const double start = bench::now_seconds();
        const EccsVerdict v = verify_eccs(eccs, quiet);
        const double secs = bench::now_seconds() - start;
        size_t exact = 0;
        for (CertifyMethod m : v.methods) exact += m == CertifyMethod::Exact;
        char what[200];
        std::snprintf(what, sizeof what,
                      "verify 3q {h,x,cx,rz(t0),rz(t1),rz(t0+t1)} size %zu (%zu classes, %zu circuits, %zu exact)", size,
                      eccs.eccs.size(), circuits, exact);
        bench::report(what, secs * 1e3, "ms", size == 5 ? 3000.0 : 20000.0);
        if (!v.failing.empty()) std::printf("  %zu entries FAILED verification\n", v.failing.size());
    }

    // 3. Every proof of a small collection: checking a proof should cost no
    // more than exporting it.
    {
        const ECCs eccs = collection({gates::H, gates::S, gates::T, gates::CX}, 3);
        const IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
        std::vector<Proof> proofs;
        size_t entries = 0;
        const double t0 = bench::now_seconds();
        for (const auto& [id, a, b] : eccs.to_identity_circuits())
            if (auto p = export_proof(prover, id, 3, 50000000, quiet)) {
                entries += p->entries.size();
                proofs.push_back(std::move(*p));
            }
        const double t_export = bench::now_seconds() - t0;
        size_t failing = 0;
        const double t1 = bench::now_seconds();
        for (const Proof& p : proofs) failing += check_proof(p, &prover.assume, quiet).size();
        const double t_check = bench::now_seconds() - t1;
        char what[160];
        std::snprintf(what, sizeof what, "Proof.verify of %zu proofs (%zu entries, %.1f ms) / export",
                      proofs.size(), entries, t_check * 1e3);
        bench::report(what, t_check / t_export, "x", 1.0);
        if (failing) std::printf("  %zu entries FAILED verification\n", failing);
    }
    return 0;
}
