#include "prover/prover.h"

#include <array>
#include <algorithm>
#include <bit>

#include "identity/renaming.h"
#include "identity/subcircuit.h"
#include "utils/errors.h"
#include "utils/huge_pages.h"
#include "utils/parallel.h"

namespace borvane {

uint64_t gate_value(Gate16 g) {
    if (g == gates::SWAP) return 0;
    // splitmix64 of the handle: sums of a few of these do not collide by
    // accident.  A gate with free angles is worth what its renamings are
    // worth (its family and the multiset of its coefficients), so that a
    // sub-circuit and its renamings have one signature.
    uint64_t word = g.raw();
    if (g.raw() >= gates::kBuiltinCount && g.is_symbolic()) {
        std::array<int8_t, kMaxVars> c = g.angle().coeff;
        std::sort(c.begin(), c.end());
        word = uint64_t(g.family()) + 1;
        for (int8_t x : c) word = word << 6 ^ uint64_t(uint8_t(x + 32));
        word = ~word;
    }
    uint64_t z = word + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t gate_signature(const std::vector<Instr32>& instrs) {
    uint64_t s = 0;
    for (Instr32 i : instrs) s += gate_value(i.gate());
    return s;
}

void SignatureSet::insert(uint64_t sig) {
    if (sig == 0) {
        has_zero_ = true;
        return;
    }
    if (contains(sig)) return;
    if (slots_.empty() || 2 * (count_ + 1) > slots_.size()) {
        // At most half full, so that a miss ends within a slot or two.
        std::vector<uint64_t> old(std::max<size_t>(16, slots_.size() * 2), 0);
        old.swap(slots_);
        count_ = 0;
        for (uint64_t v : old)
            if (v) insert(v);
    }
    const size_t mask = slots_.size() - 1;
    size_t s = size_t(sig) & mask;
    while (slots_[s]) s = (s + 1) & mask;
    slots_[s] = sig;
    ++count_;
}

// --- candidates -----------------------------------------------------------------------

Candidates::Candidates(std::vector<Circ> circs)
    : circs_(std::move(circs)), slots_(circs_.empty() ? nullptr : new Slot[circs_.size()]) {}

Candidates::Candidates(const Candidates& o)
    : circs_(o.circs_), slots_(circs_.empty() ? nullptr : new Slot[circs_.size()]) {
    for (size_t k = 0; k < circs_.size(); ++k)
        if (o.slots_[k].state.load(std::memory_order_acquire) == 2) {
            slots_[k].value = o.slots_[k].value;
            slots_[k].hash = o.slots_[k].hash;
            slots_[k].state.store(2, std::memory_order_relaxed);
        }
}

Candidates& Candidates::operator=(const Candidates& o) {
    if (this != &o) *this = Candidates(o);
    return *this;
}

const IdentityCirc& Candidates::rule(size_t k, const Circ& key) const {
    Slot& s = slots_[k];
    if (s.state.load(std::memory_order_acquire) == 2) return s.value;
    uint8_t expected = 0;
    if (s.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        try {
            s.value = IdentityCirc::rotate_representative(circs_[k] + key.inverse());
            s.hash = s.value.hash_value();
        } catch (...) {
            // Not cached: a later use recomputes it and fails the same way.
            s.state.store(0, std::memory_order_release);
            throw;
        }
        s.state.store(2, std::memory_order_release);
        return s.value;
    }
    // Another worker is filling the slot.  The value is a pure function of
    // the map, so computing it here as well gives the same result; thread-
    // local storage keeps the reference valid until this thread's next call.
    thread_local IdentityCirc local;
    local = IdentityCirc::rotate_representative(circs_[k] + key.inverse());
    return local;
}

uint64_t Candidates::rule_hash(size_t k, const Circ& key) const {
    const IdentityCirc& r = rule(k, key);
    const Slot& s = slots_[k];
    return &r == &s.value ? s.hash : r.hash_value();
}

bool Candidates::rule_proved(size_t k, const Circ& key, const IdentitySet& proved, uint64_t change_stamp,
                             uint64_t shrink_stamp) const {
    Slot& s = slots_[k];
    const uint64_t tag = s.proved_tag.load(std::memory_order_relaxed);
    if (tag != 0) {
        const bool yes = tag & 1;
        if ((tag >> 1) == (yes ? shrink_stamp : change_stamp)) return yes;
    }
    const bool yes = proved.count(rule(k, key)) != 0;
    s.proved_tag.store((yes ? shrink_stamp : change_stamp) << 1 | uint64_t(yes), std::memory_order_relaxed);
    return yes;
}

// --- construction ---------------------------------------------------------------------

std::pair<IdentityProver, std::vector<IdentityCirc>> IdentityProver::rules_and_identities(std::vector<ECC> eccs,
                                                                                          Console& console) {
    IdentityProver prover;
    std::vector<IdentityCirc> identities;
    console.err_line("Building identity prover from " + std::to_string(eccs.size()) + " ECCs");
    // What one class gives: an entry of circ_map per member, in member
    // order, and the identities relating the members to the first.
    struct FromClass {
        std::vector<std::pair<Circ, std::vector<Circ>>> entries;
        std::vector<IdentityCirc> identities;
    };
    auto from_class = [&](size_t idx) {
        FromClass out;
        const ECC ecc = std::move(eccs[idx]).simplify_permute();
        const auto& members = ecc.entries;
        for (const auto& [c, p] : members) {
            // Keys are canonical under renaming of the variables too, and
            // the candidates follow the key's renaming.
            auto [c_rep, perm, renaming] = representative_with_renaming(Circ::new_no_perm(c));
            const bool renames = !is_identity_renaming(renaming);
            const Permut32 p_inv = p.inv();
            std::vector<Circ> candidates;
            for (const auto& [c2, p2] : members) {
                if (c2 == c) continue;
                Circ cand = Circ::create(c2, p_inv * p2).permut(perm);
                if (renames) cand = renamed(cand, renaming);
                candidates.push_back(std::move(cand));
            }
            out.entries.emplace_back(std::move(c_rep), std::move(candidates));
        }
        const Circ initial = Circ::create(members.at(0).first, members.at(0).second).inverse();
        for (size_t k = 1; k < members.size(); ++k)
            out.identities.push_back(
                IdentityCirc::rotate_representative(Circ::create(members[k].first, members[k].second) + initial));
        return out;
    };
    {
        // Classes are worked out on every thread a block at a time, and
        // filed in class order, as one thread would file them: a later key
        // replaces an equal earlier one.
        constexpr size_t kBlock = 1024;
        ProgressBar bar(console, eccs.size());
        for (size_t begin = 0; begin < eccs.size(); begin += kBlock) {
            console.poll();
            const size_t n = std::min(kBlock, eccs.size() - begin);
            std::vector<FromClass> block = par_map<FromClass>(n, [&](size_t i) { return from_class(begin + i); }, console);
            for (size_t i = 0; i < n; ++i) {
                bar.set(begin + i + 1);
                for (auto& [key, candidates] : block[i].entries)
                    prover.circ_map.insert_or_assign(std::move(key), Candidates(std::move(candidates)));
                std::move(block[i].identities.begin(), block[i].identities.end(), std::back_inserter(identities));
            }
        }
    }
    prover.reindex();
    // The order in which identities are added decides which become
    // assumptions: it must not depend on the order gates were met in.
    std::stable_sort(identities.begin(), identities.end(),
                     [](const IdentityCirc& a, const IdentityCirc& b) { return stable_less(a.inner(), b.inner()); });
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
    return {std::move(prover), std::move(identities)};
}

IdentityProver IdentityProver::build(std::vector<ECC> eccs, Console& console) {
    auto [prover, identities] = rules_and_identities(std::move(eccs), console);
    console.err_line("Proving Identities");
    ProgressBar bar(console, identities.size());
    for (size_t i = 0; i < identities.size(); ++i) {
        bar.set(i + 1);
        prover.add_identity_inner(identities[i], 3, 50000000, console, nullptr);
    }
    return std::move(prover);
}

uint64_t InstanceId::next() noexcept {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

void IdentityProver::reindex() {
    map_id = InstanceId{};
    proved_shrank();
    assumed_index.clear();
    for (const IdentityCirc& a : assume) assumed_index.insert(a);
    max_key_len = 0;
    key_signatures.clear();
    std::vector<Gate16> symbolic;
    auto note_symbolic = [&](const Circ& c) {
        for (Instr32 i : c.instrs)
            if (i.gate().raw() >= gates::kBuiltinCount && i.gate().is_symbolic()) symbolic.push_back(i.gate());
    };
    for (const auto& entry : circ_map) {
        max_key_len = std::max(max_key_len, entry.first.len());
        const uint64_t sig = gate_signature(entry.first.instrs);
        key_signatures.insert(sig);
        note_symbolic(entry.first);
        for (const Circ& c : entry.second.circs()) note_symbolic(c);
    }
    // The rewrites rename these gates on worker threads; making every
    // renamed gate here, in an order that does not depend on the map's,
    // keeps the gate table the same whatever the number of threads (rz and
    // p of one expression are one gate, shown by the name it was made with).
    if (!symbolic.empty()) {
        // Repeats go first, by handle: the stable order is dearer to compare,
        // and distinct gates never tie in it.
        std::sort(symbolic.begin(), symbolic.end());
        symbolic.erase(std::unique(symbolic.begin(), symbolic.end()), symbolic.end());
        std::sort(symbolic.begin(), symbolic.end(), stable_gate_less);
        for (Gate16 g : symbolic) create_renamed_gates(g);
    }
}

// --- rewriting ------------------------------------------------------------------------


namespace {

// Portable popcount (std::popcount compiles to a library call without
// -mpopcnt, which the build does not assume).
size_t bit_count(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return size_t((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

uint32_t reverse_bits(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Scratch for ordering one identity's selections, kept per thread.
std::vector<uint32_t>& sort_keys() {
    thread_local std::vector<uint32_t> keys;
    return keys;
}

// A per-thread cache from a selection's sub-circuit to its circ_map entry.
// The same small sub-circuits come up again and again across the identities
// of one search, so their canonical form is computed once.  Open addressing
// over inline keys: a look-up allocates nothing.
class SubCache {
public:
    struct Found {
        const Circ* key = nullptr;  // null: no entry
        const Candidates* candidates = nullptr;
        Permut32 perm;
        // The renaming of the variables into the key's; `renames` false
        // when it is the identity (always without free angles).
        bool renames = false;
        VarRenaming renaming{};
    };
    static constexpr size_t kMaxKeyLen = 14;

    // The entry for `sub`, computed without the cache.
    static Found lookup(const IdentityProver& prover, const FlatCirc& sub) {
        Found out;
        auto [c1_rep, perm, renaming] = representative_with_renaming(sub.to_circ());
        auto it = prover.circ_map.find(c1_rep);
        if (it == prover.circ_map.end()) return out;
        out.key = &it->first;
        out.candidates = &it->second;
        out.perm = perm;
        out.renames = !is_identity_renaming(renaming);
        out.renaming = renaming;
        return out;
    }

    // The hash find() takes: asks the memory for the slot where it will
    // start, since the table is far larger than the caches, so a probe waits
    // for memory, and a few asked together wait once.
    uint64_t prefetch(const IdentityProver& prover, const FlatCirc& sub) const {
        const uint64_t h = hash_of(sub);
        if (sub.len <= kMaxKeyLen && owner_ == prover.map_id.value)
            __builtin_prefetch(&table_[size_t(h >> 40) & (table_.size() - 1)]);
        return h;
    }

    // The entry for `sub`, whose prefetch() gave `h`, or null when the
    // sub-circuit is too long to cache.  The pointer holds until the next call.
    const Found* find(const IdentityProver& prover, const FlatCirc& sub, uint64_t h) {
        if (sub.len > kMaxKeyLen) return nullptr;
        if (owner_ != prover.map_id.value) reset(prover.map_id.value);
        else if (used_ * 4 >= table_.size() * 3) {
            if (table_.size() < kMaxSlots) grow();
            else
                clear();
        }
        Key key{};
        key.len = uint16_t(sub.len);
        key.perm = sub.perm.raw();
        for (size_t i = 0; i < sub.len; ++i) key.instrs[i] = sub.instrs[i].raw();
        const size_t mask = table_.size() - 1;
        for (size_t slot = size_t(h >> 40) & mask;; slot = (slot + 1) & mask) {
            Entry& e = table_[slot];
            if (!e.filled) {
                e.filled = true;
                e.hash = h;
                e.key = key;
                ++used_;
                e.found = lookup(prover, sub);
                return &e.found;
            }
            if (e.hash == h && e.key == key) return &e.found;
        }
    }

private:
    static uint64_t hash_of(const FlatCirc& sub) {
        uint64_t h = 0x9E3779B97F4A7C15ull * (uint64_t(sub.perm.raw()) << 8 | uint16_t(sub.len));
        for (size_t i = 0; i < sub.len; ++i) {
            h ^= sub.instrs[i].raw();
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return h;
    }

    struct Key {
        uint16_t len;
        uint32_t perm;
        uint32_t instrs[kMaxKeyLen];
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        bool filled = false;
        uint64_t hash = 0;
        Key key;
        Found found;
    };
    // A table starts small, for the many short searches, and doubles as it
    // fills, up to a size past which it starts again empty instead.
    static constexpr size_t kFirstSlots = size_t(1) << 12, kMaxSlots = size_t(1) << 17;

    void reset(uint64_t owner) {
        table_.assign(kFirstSlots, Entry{});
        used_ = 0;
        owner_ = owner;
    }
    void clear() {
        for (Entry& e : table_) e.filled = false;
        used_ = 0;
    }
    void grow() {
        Table old(table_.size() * 2);
        old.swap(table_);
        const size_t mask = table_.size() - 1;
        for (const Entry& e : old)
            if (e.filled) {
                size_t slot = size_t(e.hash >> 40) & mask;
                while (table_[slot].filled) slot = (slot + 1) & mask;
                table_[slot] = e;
            }
    }

    using Table = std::vector<Entry, HugePageAllocator<Entry>>;
    Table table_;
    size_t used_ = 0;
    uint64_t owner_ = 0;
};

}  // namespace

Rewrites::Rewrites(const IdentityProver& prover, const IdentityCirc& id, size_t additional_size)
    : prover_(prover), additional_size_(additional_size) {
    const size_t n = id.len();
    check_enumerable(n);
    if (prover.circ_map.empty() || n == 0) return;
    graph_.emplace(id);
    uint64_t values[WireGraph::kMaxLen];
    bool has_swap = false;
    for (size_t i = 0; i < n; ++i) {
        values[i] = gate_value(id.at(i).gate());
        has_swap |= id.at(i).gate() == gates::SWAP;
    }
    // The table lists selections of up to n/2 + 1 instructions.  Selections
    // keep their instruction count and only SWAPs vanish from a canonical
    // form, so without SWAPs a selection longer than every key cannot match.
    size_t max_size = std::min(n, n / 2 + 1);
    if (!has_swap) max_size = std::min(max_size, prover.max_key_len);
    // The connected selections of 1 .. max_size instructions, each found
    // once by growing it from its least instruction (an extension takes
    // only neighbours of the newest instruction that no earlier member
    // touches), kept when they are convex and some key has their gates,
    // then put in the table's order: sizes ascending, index lists
    // lexicographic within a size.  (The empty selection never splits.)
    //
    // Convexity (IdentitySubcircuit::is_convex: no two input ports on one
    // qubit, nor two output ports) follows the growth: the ports are
    // counted per qubit, a byte each, and each new member adds its own and
    // closes those of members next to it on a wire.
    struct Ports {
        uint64_t in = 0, out = 0;
        bool convex() const { return ((in | out) & 0xFEFEFEFEFEFEFEFEull) == 0; }
    };
    // Per instruction and argument: the bit of the previous and the next
    // instruction on its wire (none when the wire holds only this one), and
    // the port counts of its own qubit and of theirs on that wire.
    struct WirePorts {
        uint32_t prev_bit, next_bit;
        uint64_t own, prev_port, next_port;
    };
    const WireGraph& g = *graph_;
    auto one = [](uint8_t qubit) { return uint64_t(1) << (8 * (qubit & 7)); };
    WirePorts wires[WireGraph::kMaxLen][2];
    for (size_t w = 0; w < n; ++w)
        for (size_t j = 0; j < g.nargs[w]; ++j) {
            const WireGraph::Arg& a = g.args[w][j];
            wires[w][j] = WirePorts{a.prev == w ? 0u : 1u << a.prev, a.next == w ? 0u : 1u << a.next, one(a.qubit),
                                    one(g.args[a.prev][a.prev_arg].qubit), one(g.args[a.next][a.next_arg].qubit)};
        }
    struct Grow {
        const IdentityProver& prover;
        const WireGraph& graph;
        const WirePorts (*wires)[2];
        const uint64_t* values;
        size_t max_size;
        std::vector<uint32_t>& out;
        // The ports of `mask` with instruction w added: its own, where the
        // wire leaves the selection, and it closes those of the members
        // next to it.
        Ports add(Ports pr, uint32_t mask, size_t w) const {
            for (size_t j = 0; j < graph.nargs[w]; ++j) {
                const WirePorts& a = wires[w][j];
                if (mask & a.prev_bit) pr.out -= a.prev_port;
                else
                    pr.in += a.own;
                if (mask & a.next_bit) pr.in -= a.next_port;
                else
                    pr.out += a.own;
            }
            return pr;
        }
        void extend(uint32_t mask, Ports ports, uint32_t touched, size_t size, uint32_t ext, uint32_t above,
                    uint64_t sig) {
            if (ports.convex() && prover.key_signatures.contains(sig)) out.push_back(mask);
            if (size == max_size) return;
            while (ext) {
                const uint32_t w = ext & (~ext + 1);
                ext &= ~w;
                const size_t wi = size_t(std::countr_zero(w));
                const uint32_t near = graph.neighbours[wi];
                extend(mask | w, add(ports, mask, wi), touched | near, size + 1, ext | (near & above & ~touched),
                       above, sig + values[wi]);
            }
        }
    };
    selections_.reserve(64);
    Grow grow{prover, g, wires, values, max_size, selections_};
    for (size_t v = 0; v < n && max_size > 0; ++v) {
        const uint32_t above = ((n >= 32 ? ~0u : (1u << n) - 1)) & ~((2u << v) - 1);
        const uint32_t near = g.neighbours[v] | (1u << v);
        grow.extend(1u << v, grow.add(Ports{}, 0, v), near, 1, near & above, above, values[v]);
    }
    // Within a size, the set holding the least index where two differ comes
    // first: with the bits reversed, that set is the larger number.  So one
    // integer key per selection orders them.  The selections go into one
    // range per size, then each range is sorted by insertion: the growth
    // already meets them by least instruction, so little is out of place.
    std::vector<uint32_t>& keys = sort_keys();
    keys.resize(selections_.size());
    size_t start[WireGraph::kMaxLen + 2] = {};
    for (uint32_t m : selections_) ++start[bit_count(m) + 1];
    for (size_t k = 1; k < WireGraph::kMaxLen + 2; ++k) start[k] += start[k - 1];
    size_t fill[WireGraph::kMaxLen + 1];
    std::copy(start, start + WireGraph::kMaxLen + 1, fill);
    for (uint32_t m : selections_) keys[fill[bit_count(m)]++] = ~reverse_bits(m);
    for (size_t size = 1; size <= WireGraph::kMaxLen; ++size)
        for (size_t i = start[size] + 1; i < start[size + 1]; ++i) {
            const uint32_t x = keys[i];
            size_t j = i;
            for (; j > start[size] && keys[j - 1] > x; --j) keys[j] = keys[j - 1];
            keys[j] = x;
        }
    for (size_t i = 0; i < keys.size(); ++i) selections_[i] = reverse_bits(~keys[i]);
}

namespace {

SubCache& sub_cache() {
    thread_local SubCache cache;
    return cache;
}

}  // namespace

bool Rewrites::split(uint32_t mask, Split& s) const {
    // Listed selections are convex.
    if (!IdentitySubcircuit{mask, &*graph_}.split_into(s.sub, s.rest)) return false;
    s.hash = sub_cache().prefetch(prover_, s.sub);
    return true;
}

bool Rewrites::match(uint32_t mask, Match& m) const {
    Split s;
    return split(mask, s) && match(s, m);
}

bool Rewrites::match(const Split& s, Match& m) const {
    const FlatCirc& sub = s.sub;
    const FlatCirc& rest = s.rest;
    const SubCache::Found* f = sub_cache().find(prover_, sub, s.hash);
    SubCache::Found uncached;
    if (!f) {
        uncached = SubCache::lookup(prover_, sub);
        f = &uncached;
    }
    if (!f->key) return false;
    m.key = f->key;
    m.candidates = f->candidates;
    m.rest = rest.permut(f->perm);
    // The rule matched up to a renaming of the variables: the rest follows
    // into the key's names, so that the candidates fit it as they stand.
    // The renaming is a permutation of every variable, so the rest's own
    // variables stay apart from the key's (see rules_and_identities).
    if (f->renames) rename_in_place(m.rest.instrs.data(), m.rest.len, f->renaming);
    return true;
}

std::vector<std::pair<IdentityCirc, IdentityCirc>> IdentityProver::par_transition_pairs(const IdentityCirc& id,
                                                                                        size_t additional_size) const {
    using Pair = std::pair<IdentityCirc, IdentityCirc>;
    const Rewrites rewrites(*this, id, additional_size);
    return rewrites.collect<Pair>(0, rewrites.selection_count(),
                                  [](std::vector<Pair>& out, const Candidates& cands, size_t k, const Circ& key,
                                     const FlatCirc& rest) {
                                      out.emplace_back(IdentityCirc::create(IdentityCirc::canonical_rotation(cands.circs()[k], rest)),
                                                       cands.rule(k, key));
                                  });
}

std::vector<Rewrite> IdentityProver::rewrite_list(const IdentityCirc& id, size_t additional_size, bool alone) const {
    const Rewrites rewrites(*this, id, additional_size);
    return rewrites.collect<Rewrite>(
        0, rewrites.selection_count(),
        [this](std::vector<Rewrite>& out, const Candidates& cands, size_t k, const Circ& key, const FlatCirc& rest) {
            if (!rule_proved(cands, k, key)) return;
            Rewrite& r = out.emplace_back();
            r.candidates = &cands;
            r.k = k;
            r.key = &key;
            r.is_inline = IdentityCirc::canonical_rotation_into(cands.circs()[k], rest, r.form);
            if (r.is_inline)
                r.form_hash = circ_hash(r.form.instrs.data(), r.form.len, r.form.perm);
            else
                r.identity = IdentityCirc::unchecked(IdentityCirc::canonical_rotation(cands.circs()[k], rest));
        }, alone);
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc& id, size_t additional_size) const {
    std::vector<IdentityCirc> out;
    for (Rewrite& r : rewrite_list(id, additional_size)) {
        out.push_back(r.take_identity());
        out.back().check();
    }
    return out;
}

}  // namespace borvane
