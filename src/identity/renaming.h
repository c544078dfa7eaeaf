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

// Creates every gate a renaming can make of `g` and of its adjoint, in a
// fixed order, so that work spread over threads later creates none: the
// order in which gates enter the table decides how gates with free angles
// compare, and with it which canonical forms lead.
void create_renamed_gates(Gate16 g);

}  // namespace borvane
