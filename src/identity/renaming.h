// Renamings of the angle variables t0 .. t7.  A statement about circuits
// with free angles holds for every value of the variables, so it holds just
// as well after any consistent renaming of them: rz(t0) rz(t1) = rz(t0+t1)
// says the same as rz(t2) rz(t3) = rz(t2+t3).  Identities are therefore kept
// canonical under renaming as well as under qubit relabelling, and rules are
// matched up to renaming.
//
// A renaming here is always a permutation of t0 .. t7, so it is injective
// and can be undone.  The canonical forms try every bijection of the
// variables a circuit uses onto t0 .. t(k-1) (k of them, k! bijections); the
// variables it does not use follow in increasing order.  Circuits without
// free angles take none of these paths.
//
// Rewriting: when a sub-circuit S of an identity matches a rule's key up to
// a renaming r (r(S) is the key), the prover renames the whole identity by
// r instead of renaming the replacement back; the rewritten identity is
// canonical under renaming, so the result is the same.  Because r is a
// permutation, the variables of the rest that S does not use stay apart
// from the key's.  A rewrite does not promise that each variable occurs
// once: identities already use their variables twice (a circuit followed by
// the inverse of an equivalent one).  Soundness needs only that the rule is
// applied under one consistent substitution, which holds for every value
// of the variables and so for any substitution; a permutation is one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "circ/angle.h"
#include "circ/gate.h"
#include "circ/instr.h"
#include "groups/permutation.h"
#include "identity/circuit.h"

namespace borvane {

// t_k becomes t_{to[k]}; always a permutation of 0 .. 7.
using VarRenaming = std::array<uint8_t, kMaxVars>;

VarRenaming identity_renaming();
bool is_identity_renaming(const VarRenaming& r);
VarRenaming inverse_renaming(const VarRenaming& r);

// The variables the instructions use (bit k for t_k); 0 when no gate has free angles.
uint8_t var_mask_of(const Instr32* instrs, size_t n);
inline uint8_t var_mask_of(const std::vector<Instr32>& instrs) { return var_mask_of(instrs.data(), instrs.size()); }

// The gate with its variables renamed (the same family and name); a gate
// without free angles is returned as it is.  Thread-safe; creates the gate
// on first use.
Gate16 renamed_gate(Gate16 g, const VarRenaming& r);
void rename_in_place(Instr32* instrs, size_t n, const VarRenaming& r);
Circ renamed(const Circ& c, const VarRenaming& r);

// Every renaming that takes the variables of `mask` onto t0 .. t(k-1), in
// every order, the other variables following in increasing order; in a
// fixed order (lexicographic in the images of the used variables).
const std::vector<VarRenaming>& canonical_renamings(uint8_t mask);

// Circ::representative_with_perm, also least over canonical_renamings: the
// representative, the relabelling and the renaming that take `c` to it
// (the representative is renamed(c, renaming) relabelled as
// representative_with_perm relabels).  Without free angles exactly
// representative_with_perm with the identity renaming.
std::tuple<Circ, Permut32, VarRenaming> representative_with_renaming(Circ c);

// Gates with free angles enter the gate table in whatever order a process
// first meets them, so their handles say nothing lasting.  Canonical forms
// of circuits with free angles therefore order those gates by family and
// expression instead: for the length of one computation the gates are
// replaced by stand-in handles (0xF000 and up, in that order), which only
// ever get compared, and put back afterwards.  Fixed gates keep their
// handles and order before every gate with free angles.
// That order, for two gates with free angles.
bool stable_gate_less(Gate16 a, Gate16 b);

class StableRanks {
public:
    // Ranks for every gate with free angles among the instructions.
    StableRanks(const Instr32* instrs, size_t n);
    // False when the stand-ins could meet real handles (a table of more than
    // 0xF000 gates): callers then keep the handle order.
    bool usable() const { return usable_; }
    void to_ranks(Instr32* instrs, size_t n) const;
    void from_ranks(Instr32* instrs, size_t n) const;

private:
    static constexpr uint16_t kBase = 0xF000;
    std::vector<Gate16> gates_;  // in rank order
    bool usable_ = true;
};

// Circuits in their usual order (length, instructions, permutation), except
// that gates with free angles compare in the stable order, after every
// fixed gate: an order that does not depend on the history of the process.
// Exactly operator< when neither circuit has free angles.
bool stable_less(const Circ& a, const Circ& b);

// Creates every gate a renaming can make of `g` and of its adjoint, in a
// fixed order, so that work spread over threads later creates none: the
// order in which gates enter the table decides how gates with free angles
// compare, and with it which canonical forms lead.
void create_renamed_gates(Gate16 g);

}  // namespace borvane
