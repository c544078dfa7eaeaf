// Fuzz target: the reader of prover files (IdentityProver.from_postcard).
// A prover that loads must write and read back to the same fields, and is
// then used as a caller would: searched, rewritten and asked for proofs,
// with small limits.
#include "postcard_target.h"
#include "prover/proof.h"
#include "prover/prover_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace borvane;
    IdentityProver prover;
    try {
        prover = fuzz::decode_from_bytes<IdentityProver>(data, size);
    } catch (const ValueError&) {
        return 0;
    } catch (const InternalError&) {
        return 0;  // a gate text that names no gate
    }
    // Map order is the table's, so the bytes may differ; the fields may not.
    const std::vector<uint8_t> bytes = fuzz::encode_to_bytes(prover);
    const IdentityProver again = fuzz::decode_from_bytes<IdentityProver>(bytes.data(), bytes.size());
    if (again.assume != prover.assume || again.proved != prover.proved || again.circ_map != prover.circ_map ||
        again.justified != prover.justified || again.justifications != prover.justifications)
        std::abort();
    NullConsole quiet;
    for (size_t k = 0; k < prover.assume.size() && k < 2; ++k) {
        const IdentityCirc& id = prover.assume[k];
        try {
            (void)prover.par_apply_rules(id, 1);
            (void)prover.prove_identity_with_visited(id, 1, 20, quiet);
            (void)export_proof(prover, id, 1, 20, quiet);
            (void)prover.justified_proof(id);
            IdentityProver copy = prover;
            (void)copy.add_identity(id, 1, 20, quiet);
        } catch (const ValueError&) {
        } catch (const InternalError&) {
        }
    }
    return 0;
}
