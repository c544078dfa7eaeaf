/*
 * Builds, inspects and prints compact instructions: create validates a gate's qubit list and packs
 * it through QArgs16::pack, and the other methods read the packed slots back, with unused slots
 * holding the empty marker 255 and skipped by nqubits-based loops. pass_mask grows a frontier over
 * qubits 0..7 one instruction at a time, and hash_into and display_into write into a caller's
 * hasher or string so that circuits can reuse them.
 */
#include "circ/instr.h"

#include <algorithm>
#include <bit>

#include "utils/fmt_join.h"
#include "utils/siphash.h"

namespace borvane {

QArgs16 QArgs16::pack(const std::vector<uint8_t>& qubits) {
    if (qubits.size() > 2)
        throw InternalError("A compact instruction holds at most two qubits, got " + std::to_string(qubits.size()));
    QArgs16 q;
    // Slots that are not filled keep the default kEmpty, so an empty list gives two empty slots.
    if (qubits.size() > 0) q.q0 = qubits[0];
    if (qubits.size() > 1) q.q1 = qubits[1];
    return q;
}

Instr32 Instr32::create(Gate16 gate, const std::vector<uint8_t>& qubits) {
    // 255 marks an empty slot: as a qubit it would silently drop an argument.
    const bool has_empty_marker = std::find(qubits.begin(), qubits.end(), QArgs16::kEmpty) != qubits.end();
    if (qubits.size() != gate.nqargs() || has_empty_marker)
        throw InternalError("Number of qubit arguments does not match gate arity");
    for (size_t i = 0; i < qubits.size(); ++i)
        for (size_t j = i + 1; j < qubits.size(); ++j)
            if (qubits[i] == qubits[j]) throw InternalError("Qubit arguments must be unique");
    return Instr32(gate, QArgs16::pack(qubits));
}

std::vector<uint8_t> Instr32::qubits() const {
    std::vector<uint8_t> out;
    unsigned n = nqubits();
    for (unsigned i = 0; i < n; ++i) out.push_back(qargs_[i]);
    return out;
}

// Each used qubit must already be in the mask or be exactly its lowest clear bit, so new qubits
// enter in increasing order. With mask 0b0011, cx(1, 2) passes 1 as present, then 2 equals
// countr_one = 2, giving 0b0111; cx(3, 0) fails because 3 is not 2.
std::optional<uint8_t> Instr32::pass_mask(uint8_t mask) const {
    unsigned f = mask;
    unsigned n = nqubits();
    for (unsigned i = 0; i < n; ++i) {
        unsigned q = qargs_[i];
        if (q < 8 && (f & (1u << q))) continue;
        unsigned lowest_clear = unsigned(std::countr_one(f & 0xFFu));
        // A mask covers qubits 0..7: a qubit beyond that can never be brought in.
        if (q != lowest_clear || q >= 8) return std::nullopt;
        f |= 1u << q;
    }
    return uint8_t(f);
}

std::optional<unsigned> Instr32::position_of_qubit(uint8_t q) const {
    // The empty-marker checks make a query for 255 return nullopt rather than match an unused
    // slot.
    if (qargs_.q0 != QArgs16::kEmpty && qargs_.q0 == q) return 0;
    if (qargs_.q1 != QArgs16::kEmpty && qargs_.q1 == q) return 1;
    return std::nullopt;
}

void Instr32::hash_into(SipHasher13& h) const {
    h.write_u16(gate_.raw());
    // Both slot bytes are written, empty markers included, after a fixed length of 2.
    h.write_len(2);
    h.write_u8(qargs_.q0);
    h.write_u8(qargs_.q1);
}

uint64_t Instr32::hash_value() const {
    SipHasher13 h;
    hash_into(h);
    return h.finish();
}

void Instr32::display_into(std::string& out) const {
    out += gate_.display();
    out += "(";
    unsigned n = nqubits();
    for (unsigned i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += std::to_string(qargs_[i]);
    }
    out += ")";
}

std::string Instr32::display() const {
    std::string s;
    display_into(s);
    return s;
}

std::string display_instrs(const std::vector<Instr32>& instrs, const char* sep) {
    return fmt_join(instrs, sep, [](std::string& o, Instr32 i) { i.display_into(o); });
}

}  // namespace borvane
