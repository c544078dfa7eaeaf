#include "prover/prover_file.h"

#include "verify/certify.h"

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

namespace {

void encode_u64(Encoder& e, uint64_t v) {
    for (int i = 0; i < 8; ++i) e.byte(uint8_t(v >> (8 * i)));
}
uint64_t decode_u64(Decoder& d) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(d.byte()) << (8 * i);
    return v;
}

}  // namespace

void encode(Encoder& e, const IdentityProver& p) {
    encode(e, p.assume);
    encode_set(e, p.proved);
    e.length(p.circ_map.size());
    for (const auto& [key, cands] : p.circ_map) encode_fields(e, key, cands.circs());
    // The justifications follow as a trailing section, which readers of the
    // three-field layout never look at: a count, then per entry the
    // identity's hash, a tag (0 assumption, 1 derived) and, when derived,
    // the hashes of the identity and the rule it follows from; hashes as 8
    // bytes, least significant first.  A prover without justifications, or
    // with nothing proved, writes none, so its file keeps the three-field
    // layout.
    if (!p.justified || p.justifications.empty()) return;
    e.length(p.justifications.size());
    for (const auto& [h, j] : p.justifications) {
        encode_u64(e, h);
        e.byte(j.assumption ? 0 : 1);
        if (!j.assumption) {
            encode_u64(e, j.from);
            encode_u64(e, j.rule);
        }
    }
}

void decode(Decoder& d, IdentityProver& p) {
    decode(d, p.assume);
    // An assumption is taken as true without proof: one that is not an
    // identity would make the prover derive falsehoods.  Certification is
    // exact for the gates it knows, and takes microseconds an identity.
    for (size_t k = 0; k < p.assume.size(); ++k) {
        d.console().poll();
        if (!verify_identity(p.assume[k].inner()))
            Decoder::fail("assumption " + std::to_string(k) + ", " + p.assume[k].inner().display() +
                          ", is not an identity");
    }
    decode_set(d, p.proved);
    p.circ_map.clear();
    decode_map_entries<Circ, std::vector<Circ>>(
        d, [&](Circ&& k, std::vector<Circ>&& v) { p.circ_map.insert_or_assign(std::move(k), Candidates(std::move(v))); });
    p.justifications.clear();
    // Without the section, a prover that proved nothing has nothing to
    // justify; any other has no justifications.
    const bool section = !d.at_end();
    p.justified = section || p.proved.empty();
    if (section) {
        const size_t n = d.length();
        for (size_t k = 0; k < n; ++k) {
            const uint64_t h = decode_u64(d);
            const uint8_t tag = d.byte();
            Justification j;
            if (tag == 0) j.assumption = true;
            else if (tag == 1) {
                j.from = decode_u64(d);
                j.rule = decode_u64(d);
            } else
                Decoder::fail("justification tag " + std::to_string(tag) + " is neither 0 nor 1");
            if (!p.justifications.emplace(h, j).second) Decoder::fail("two justifications for one identity");
        }
        if (p.justifications.size() != p.proved.size())
            Decoder::fail(std::to_string(p.justifications.size()) + " justifications for " +
                          std::to_string(p.proved.size()) + " proved identities");
    }
    p.reindex();
}

void dump_prover(const IdentityProver& p, const std::string& path, Console& console) {
    dump_postcard_file(p, path, console);
}
IdentityProver prover_from_postcard(const std::string& path, Console& console) {
    return load_postcard_file<IdentityProver>(path, console);
}

}  // namespace borvane
