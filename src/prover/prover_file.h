// The binary dump of a prover: `assume` (list of identities), `proved` (map
// from identity to the empty value) and `circ_map` (map from circuit to list
// of circuits), each circuit as its instructions and packed permutation.
#pragma once

#include <string>

#include "io/postcard.h"
#include "prover/prover.h"

namespace borvane {

void encode(Encoder& e, const Circ& c);
// Refuses a circuit that no operation could build: a value that is not a
// permutation of at most 8 qubits, or an instruction that does not fit its
// gate or the permutation's qubits.
void decode(Decoder& d, Circ& c);
void encode(Encoder& e, const IdentityCirc& id);
void decode(Decoder& d, IdentityCirc& id);
void encode(Encoder& e, const IdentityProver& p);
void decode(Decoder& d, IdentityProver& p);

// Both poll `console` as they go (see write_postcard_file and
// read_postcard_file): an interrupted dump leaves the target untouched.
void dump_prover(const IdentityProver& p, const std::string& path, Console& console = null_console());
IdentityProver prover_from_postcard(const std::string& path, Console& console = null_console());

}  // namespace borvane
