#include "prover/prover_file.h"

namespace borvane {

namespace {

// What any checked constructor would have refused, described for the
// "Failed to read postcard data: " message.
void check_loaded(const Circ& c) {
    if (!c.perm.is_valid()) Decoder::fail("packed value " + std::to_string(c.perm.raw()) + " is not a permutation");
    const size_t n = c.perm.len();
    for (Instr32 i : c.instrs) {
        const QArgs16 q = i.qargs();
        const unsigned arity = i.gate().nqargs();
        const bool ok = (arity == 1 && q.q0 != QArgs16::kEmpty && q.q1 == QArgs16::kEmpty && q.q0 < n) ||
                        (arity == 2 && q.q0 != QArgs16::kEmpty && q.q1 != QArgs16::kEmpty && q.q0 != q.q1 &&
                         q.q0 < n && q.q1 < n);
        if (!ok)
            Decoder::fail("instruction " + i.display() + " does not fit its gate or a circuit of " + std::to_string(n) +
                          " qubits");
    }
}

}  // namespace

void encode(Encoder& e, const Circ& c) { encode_fields(e, c.instrs, c.perm); }
void decode(Decoder& d, Circ& c) {
    decode_fields(d, c.instrs, c.perm);
    check_loaded(c);
}

void encode(Encoder& e, const IdentityCirc& id) { encode(e, id.inner()); }
void decode(Decoder& d, IdentityCirc& id) {
    Circ c;
    decode(d, c);
    id = IdentityCirc::unchecked(std::move(c));
}

void encode(Encoder& e, const IdentityProver& p) {
    encode(e, p.assume);
    encode_set(e, p.proved);
    e.length(p.circ_map.size());
    for (const auto& [key, cands] : p.circ_map) encode_fields(e, key, cands.circs());
}

void decode(Decoder& d, IdentityProver& p) {
    decode(d, p.assume);
    decode_set(d, p.proved);
    p.circ_map.clear();
    decode_map_entries<Circ, std::vector<Circ>>(
        d, [&](Circ&& k, std::vector<Circ>&& v) { p.circ_map.insert_or_assign(std::move(k), Candidates(std::move(v))); });
    p.reindex();
}

void dump_prover(const IdentityProver& p, const std::string& path) { dump_postcard_file(p, path); }
IdentityProver prover_from_postcard(const std::string& path) { return load_postcard_file<IdentityProver>(path); }

}  // namespace borvane
