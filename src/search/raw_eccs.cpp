/*
 * Maps fingerprint keys to buckets of equivalent circuits and files new circuits into them. A
 * circuit is stored as its last instruction consed onto a shared tail list in the arena, plus the
 * two permutations that relabel it into its bucket's frame. A filed circuit either opens a bucket
 * under an absent key or joins an existing one. It joins only if its front and back surface gates,
 * relabelled into that frame, match none of the members' surfaces. Surfaces are never stored and
 * are recomputed from the member lists whenever admission is tested or a bucket record is built.
 * Maps rebuilt by re-keying go through put_bucket, which replaces any bucket already under the key
 * and marks the old one dead instead of freeing it.
 */
#include "search/raw_eccs.h"

#include <algorithm>

#include "utils/errors.h"
#include "utils/fmt_join.h"

namespace borvane {

// An instruction counts only if none of its qubits was touched by an earlier one in scan order.
// For example, scanning h0, cx0 1, x1 from the front yields just h0, because cx marks qubit 1 and
// x1 then finds it touched.
void circuit_get_surface_gates(std::span<const Instr32> instrs, bool from_end, std::vector<Instr32>& out) {
    out.clear();
    uint32_t touched = 0;
    const size_t n = instrs.size();
    for (size_t k = 0; k < n; ++k) {
        Instr32 i = instrs[from_end ? n - 1 - k : k];
        const uint32_t m = i.qubit_mask32();
        if ((m & touched) == 0) out.push_back(i);
        touched |= m;
    }
}

RawECCs::RawECCs(size_t nqubits, std::shared_ptr<InstrArena> arena) : nqubits_(nqubits), arena_(std::move(arena)) {}

RawECCs RawECCs::create(const Evaluator& ev) { return create(ev, std::make_shared<InstrArena>()); }

RawECCs RawECCs::create(const Evaluator& ev, std::shared_ptr<InstrArena> arena) {
    RawECCs map(ev.nqubits(), std::move(arena));
    Permut32 id = Permut32::identity(ev.nqubits());
    // The root holds the empty circuit under the evaluator's initial key, with size 0, identity
    // frames and an empty list that owns no arena cell.
    map.put_bucket(ev.initial_key(), 0, {CircTriple{id, AliasList{}, id}});
    return map;
}

uint32_t RawECCs::new_bucket(uint64_t key, size_t size, const CircTriple& first) {
    // kNone is the end-of-chain marker for member indices, so indices must stay below it. stored_
    // counts the representative held inline.
    if (buckets_.size() >= kNone - 1) throw InternalError("RawECCs: too many buckets");
    ++stored_;
    return uint32_t(buckets_.push_back(Bucket{key, uint32_t(size), first, kNone, kNone}));
}

void RawECCs::append_triple(Bucket& b, const CircTriple& t) {
    if (triples_.size() >= kNone) throw InternalError("RawECCs: too many stored circuits");
    uint32_t idx = uint32_t(triples_.push_back(TripleNode{t, kNone}));
    // Keeping a tail index makes each append O(1) and preserves admission order for
    // for_each_triple's walk from more_head.
    if (b.more_head == kNone)
        b.more_head = idx;
    else
        triples_[b.more_tail].next = idx;
    b.more_tail = idx;
    ++stored_;
}

void RawECCs::member_surfaces(const CircTriple& t, std::vector<Instr32>& c, std::vector<Instr32>& front,
                              std::vector<Instr32>& back) const {
    // Walking the list visits the circuit from its last instruction: that is
    // the back surface's scan order, so it is found during the walk; the
    // front surface scans the walked instructions in reverse.
    c.clear();
    back.clear();
    uint32_t touched = 0;
    const Permut32 bp = t.back_perm;
    arena_->walk(t.circ, [&](Instr32 i) {
        c.push_back(i);
        const uint32_t m = i.qubit_mask32();
        if ((m & touched) == 0) back.push_back(i.apply_permutation(bp));
        touched |= m;
    });
    front.clear();
    touched = 0;
    // The front surface is taken back to the bucket's input through the inverse of front_perm.
    // This matches frame_surfaces, so candidates and members are compared in the same frame.
    const Permut32 inv = t.front_perm.inv();
    for (size_t k = c.size(); k-- > 0;) {
        const Instr32 i = c[k];
        const uint32_t m = i.qubit_mask32();
        if ((m & touched) == 0) front.push_back(i.apply_permutation(inv));
        touched |= m;
    }
}

void RawECCs::frame_surfaces(std::span<const Instr32> instrs, Permut32 front_perm, Permut32 back_perm,
                             SurfaceScratch& s) {
    // The front surface at the bucket's input, the back one at its output
    // after the trailing permutation.
    circuit_get_surface_gates(instrs, false, s.front);
    circuit_get_surface_gates(instrs, true, s.back);
    const Permut32 front_inv = front_perm.inv();
    for (Instr32& g : s.front) g = g.apply_permutation(front_inv);
    for (Instr32& g : s.back) g = g.apply_permutation(back_perm);
}

bool RawECCs::collides(BucketId b, size_t skip, SurfaceScratch& s, size_t* members) const {
    auto contains = [](const std::vector<Instr32>& v, Instr32 g) { return std::find(v.begin(), v.end(), g) != v.end(); };
    size_t seen = 0;
    bool hit = false;
    for_each_triple(b, [&](const CircTriple& t) {
        // seen counts every visited member, skipped ones included. After a hit, later members are
        // ignored without being counted.
        if (hit || seen++ < skip) return;
        member_surfaces(t, s.member_circ, s.member_front, s.member_back);
        for (Instr32 g : s.front) hit = hit || contains(s.member_front, g);
        for (Instr32 g : s.back) hit = hit || contains(s.member_back, g);
    });
    // On success, seen is the full member count. Passing it as `skip` to a later call tests only
    // the members appended since then.
    if (!hit && members) *members = seen;
    return hit;
}

AliasList RawECCs::open_bucket(uint64_t key, size_t size, Permut32 front_perm, Permut32 back_perm, AliasList tail,
                               Instr32 last) {
    // Only one cell is allocated: the new circuit shares every earlier instruction with `tail`.
    AliasList cell = arena_->cons(tail, last);
    table_.insert_or_assign(key, new_bucket(key, size, CircTriple{front_perm, cell, back_perm}), key_of_fn());
    return cell;
}

void RawECCs::join_bucket(BucketId b, Permut32 front_perm, Permut32 back_perm, AliasList tail, Instr32 last) {
    append_triple(buckets_[b], CircTriple{front_perm, arena_->cons(tail, last), back_perm});
}

std::optional<AliasList> RawECCs::add_entry(uint64_t key, Permut32 front_perm, Permut32 back_perm, AliasList tail,
                                            std::span<const Instr32> instrs) {
    // The last instruction becomes the new list cell, so a circuit must have at least one.
    if (instrs.empty()) throw InternalError("add_entry: a circuit with no instructions cannot be filed");
    const Instr32 last = instrs.back();
    const uint32_t found = table_.find(key, key_of_fn());
    // When the key is absent, the circuit opens a bucket with no surface test, and its length
    // becomes the bucket's size.
    if (found == KeyTable::kAbsent) return open_bucket(key, instrs.size(), front_perm, back_perm, tail, last);
    // Admitted only when its surfaces avoid every member's.
    frame_surfaces(instrs, front_perm, back_perm, scratch_);
    // A rejected circuit is dropped silently: joining and rejecting both return nullopt, so only
    // opening yields a list.
    if (!collides(found, 0, scratch_)) join_bucket(found, front_perm, back_perm, tail, last);
    return std::nullopt;
}

void RawECCs::prefetch_bucket(uint64_t key) const {
    // The key lambda prefetches each bucket the table probes while it compares keys.
    uint32_t b = table_.find(key, [this](uint32_t r) {
        __builtin_prefetch(&buckets_[r]);
        return buckets_[r].key;
    });
    // The root's empty list has no cell to prefetch.
    if (b != KeyTable::kAbsent && !buckets_[b].first.circ.empty()) __builtin_prefetch(&arena_->cell(buckets_[b].first.circ));
}

std::optional<RawECCs::BucketId> RawECCs::find(uint64_t key) const {
    uint32_t b = table_.find(key, key_of_fn());
    if (b == KeyTable::kAbsent) return std::nullopt;
    return b;
}

CircuitECC RawECCs::bucket(BucketId id) const {
    CircuitECC out;
    out.size = buckets_[id].size;
    for_each_triple(id, [&](const CircTriple& t) { out.circuits.push_back(t); });
    // Re-keyed maps return their members with empty gate sets.
    if (!has_gate_sets_) return out;
    // The union of the members' surfaces, in admission order.
    std::vector<Instr32> c, f, b;
    auto add = [](std::vector<Instr32>& set, const std::vector<Instr32>& gates) {
        for (Instr32 g : gates)
            if (std::find(set.begin(), set.end(), g) == set.end()) set.push_back(g);
    };
    for (const CircTriple& t : out.circuits) {
        if (t.circ.empty()) continue;  // the root's empty circuit has no surface
        member_surfaces(t, c, f, b);
        add(out.front_gates, f);
        add(out.back_gates, b);
    }
    return out;
}

std::optional<RawECCs::Replaced> RawECCs::put_bucket(uint64_t key, size_t size, const std::vector<CircTriple>& triples) {
    check(!triples.empty(), "put_bucket: a bucket needs at least one circuit");
    // The new bucket exists before the table is updated, so insert_or_assign can hand back the id
    // of the bucket it displaces.
    uint32_t id = new_bucket(key, size, triples.front());
    for (size_t k = 1; k < triples.size(); ++k) append_triple(buckets_[id], triples[k]);
    uint32_t old = table_.insert_or_assign(key, id, key_of_fn());
    if (old == KeyTable::kAbsent) return std::nullopt;
    // The old size and record are read before kDead overwrites the size. The dead bucket stays in
    // buckets_, and for_each_bucket skips it. For example, replacing a 3-member bucket lowers
    // stored_ by 3.
    Replaced r{buckets_[old].size, bucket(old)};
    size_t members = r.record.circuits.size();
    stored_ -= members;
    buckets_[old].size = kDead;
    return r;
}

std::pair<std::vector<Instr32>, Permut32> RawECCs::simplify(const CircTriple& t) const {
    // Sized first, so that each view is one exact allocation.
    std::vector<Instr32> instrs(arena_->length(t.circ));
    const Permut32 inv = t.front_perm.inv();
    size_t k = instrs.size();
    // The walk visits the last instruction first, so filling downward from the list length puts
    // the circuit in order. A three-instruction list visited c, b, a lands at positions 2, 1, 0.
    arena_->walk(t.circ, [&](Instr32 i) { instrs[--k] = i.apply_permutation(inv); });
    // After relabelling by the inverse of front_perm, the circuit and this composed permutation
    // describe the member from the bucket's input frame.
    return {std::move(instrs), t.back_perm * t.front_perm};
}

std::string RawECCs::display(const CircTriple& t) const {
    auto [instrs, perm] = simplify(t);
    return display_instrs(instrs, " ") + " " + perm.display();
}

std::string RawECCs::debug(const CircTriple& t) const {
    // Unlike display, this shows the stored frames and the unrelabelled circuit.
    return t.front_perm.display() + " " + display_instrs(circuit(t.circ), " ") + " " + t.back_perm.display();
}

std::string RawECCs::display(const CircuitECC& c) const {
    return "CircuitECC {" + fmt_join(c.circuits, ", ", [&](std::string& o, const CircTriple& t) { o += display(t); }) +
           "}";
}

std::string RawECCs::debug(const CircuitECC& c) const {
    auto triples = fmt_join(c.circuits, ", ", [&](std::string& o, const CircTriple& t) { o += debug(t); });
    return "CircuitECC { size: " + std::to_string(c.size) + ", front_gates: [" + display_instrs(c.front_gates, ", ") +
           "], back_gates: [" + display_instrs(c.back_gates, ", ") + "], circuits: [" + triples + "] }";
}

size_t RawECCs::memory_bytes() const {
    // The arena's cells are all counted, including those written through any other map that shares
    // the same arena.
    return table_.memory_bytes() + buckets_.capacity_bytes() + triples_.capacity_bytes() +
           arena_->size() * sizeof(InstrArena::Cell);
}

}  // namespace borvane
