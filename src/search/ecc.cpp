/*
 * Stores finished equivalence classes and works on them. EccList keeps every class in four flat
 * arrays: one for instructions, one for entry starts, one for permutations and one for class
 * starts. It is built one class at a time, by begin_class followed by that class's add_entry
 * calls, and indexing it copies a class out as an ECC. ECC writes each entry's trailing
 * permutation as SWAPs taken relative to the first entry. ECCs simulates a random state to check
 * its classes, drops classes with fewer than two entries, and turns each class into identity
 * circuits paired with its first entry.
 */
#include "search/ecc.h"

#include <algorithm>
#include <functional>

#include "state/state_vec.h"
#include "utils/errors.h"

namespace borvane {

namespace {

// Every path that needs entry 0 raises this same error when a class is empty.
[[noreturn]] void no_first_entry() { throw InternalError("An ECC with no circuits has no first entry"); }

const EccEntry& first_entry(const ECC& c) {
    if (c.entries.empty()) no_first_entry();
    return c.entries.front();
}

}  // namespace

// --- the flat list ----------------------------------------------------------------

ECC EccList::operator[](size_t c) const {
    // This bounds check is needed because entry_count and the accessors index class_start_ without
    // any check.
    if (c >= size()) throw InternalError("ECC list index " + std::to_string(c) + " out of range");
    ECC out;
    const size_t n = entry_count(c);
    out.entries.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const std::span<const Instr32> is = instrs(c, k);
        out.entries.emplace_back(std::vector<Instr32>(is.begin(), is.end()), perm(c, k));
    }
    return out;
}

void EccList::reserve(size_t classes, size_t entries, size_t instrs) {
    class_start_.reserve(classes);
    entry_start_.reserve(entries);
    perms_.reserve(entries);
    instrs_.reserve(instrs);
}

void EccList::begin_class() {
    // Class starts are 32-bit: a search cannot store more circuits than that.
    if (perms_.size() > 0xFFFFFFFFu) throw ValueError("a collection holds at most 4294967295 circuits");
    // A class's start is the index the next entry will take, so the entries added after this call
    // belong to it. A class given no entries gets the same start as the next class, and so its
    // entry_count is 0.
    class_start_.push_back(uint32_t(perms_.size()));
}

void EccList::add_entry(std::span<const Instr32> instrs, Permut32 perm) {
    // Refusing here means class_start_ is never empty while entries exist, which entry_end and
    // perm rely on.
    if (class_start_.empty()) throw InternalError("an entry added before its class");
    // No lengths are stored: an entry ends where the next entry starts, or at the end of instrs_.
    entry_start_.push_back(instrs_.size());
    perms_.push_back(perm);
    instrs_.insert(instrs_.end(), instrs.begin(), instrs.end());
}

void EccList::push_back(const ECC& c) {
    begin_class();
    for (const auto& [instrs, perm] : c.entries) add_entry(instrs, perm);
}

void EccList::append_class(const EccList& other, size_t c) {
    begin_class();
    for (size_t k = 0, n = other.entry_count(c); k < n; ++k) add_entry(other.instrs(c, k), other.perm(c, k));
}

void EccList::append(const EccList& other) {
    // The combined size is checked before anything is changed, so a refused append leaves this
    // list as it was.
    if (total_entries() + other.total_entries() > 0xFFFFFFFFu)
        throw ValueError("a collection holds at most 4294967295 circuits");
    // The other list's offsets are rebased on this list's counts, taken before its arrays are
    // appended. For example, with 10 entries here, a class of other starting at entry 3 becomes
    // entry 13.
    const uint32_t entries = uint32_t(perms_.size());
    const uint64_t instrs = instrs_.size();
    for (uint32_t s : other.class_start_) class_start_.push_back(entries + s);
    for (uint64_t s : other.entry_start_) entry_start_.push_back(instrs + s);
    perms_.insert(perms_.end(), other.perms_.begin(), other.perms_.end());
    instrs_.insert(instrs_.end(), other.instrs_.begin(), other.instrs_.end());
}

EccList::operator std::vector<ECC>() const {
    std::vector<ECC> out;
    out.reserve(size());
    for (size_t c = 0; c < size(); ++c) out.push_back((*this)[c]);
    return out;
}

size_t EccList::memory_bytes() const {
    // This uses capacity rather than size, so reserved but unused space is counted.
    return instrs_.capacity() * sizeof(Instr32) + entry_start_.capacity() * sizeof(uint64_t) +
           perms_.capacity() * sizeof(Permut32) + class_start_.capacity() * sizeof(uint32_t);
}

// --- classes -----------------------------------------------------------------------

std::vector<std::vector<Instr32>> ECC::circuits() const {
    // Throws on an empty class. For the first entry, unit * perm is the identity, so it gets no
    // swaps.
    const Permut32 unit = first_entry(*this).second.inv();
    std::vector<std::vector<Instr32>> out;
    out.reserve(entries.size());
    for (const auto& [instrs, perm] : entries) {
        std::vector<Instr32> c = instrs;
        for (Instr32 s : (unit * perm).generate_swaps()) c.push_back(s);
        out.push_back(std::move(c));
    }
    return out;
}

ECC ECC::simplify_permute() && {
    // Relabels in place and moves the class out, which is why only an rvalue may call it.
    const Permut32 unit = first_entry(*this).second.inv();
    for (auto& e : entries) e.second = unit * e.second;
    return std::move(*this);
}

std::string ECC::display() const {
    std::string out = "ECC {\n";
    for (const auto& c : circuits()) out += "\t" + display_instrs(c, " ") + ",\n";
    return out + "}";
}

std::strong_ordering entry_order(const EccEntry& a, const EccEntry& b) {
    // Shorter lists come first. Lists of equal length are compared instruction by instruction,
    // then by permutation.
    if (a.first.size() != b.first.size()) return a.first.size() <=> b.first.size();
    auto c = compare_instrs(a.first.data(), a.first.size(), b.first.data(), b.first.size());
    if (c != 0) return c;
    return a.second <=> b.second;
}

std::strong_ordering class_order(const ECC& a, const ECC& b) {
    // Entries are compared in pairs. If every shared entry is equal, the class with fewer entries
    // comes first.
    const size_t n = std::min(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < n; ++i) {
        const EccEntry &x = a.entries[i], &y = b.entries[i];
        auto c = compare_instrs(x.first.data(), x.first.size(), y.first.data(), y.first.size());
        if (c != 0) return c;
        if (x.second != y.second) return x.second <=> y.second;
    }
    return a.entries.size() <=> b.entries.size();
}

std::vector<ECC> ECCs::check(Console& console) const {
    // Each call seeds from the OS, so the random start state and angles differ from one call to
    // the next.
    Rng rng = Rng::from_os();
    const StateVec start = StateVec::from_random(rng, uint32_t(nqubits));
    // Gates with free angles are taken at random values, drawn after the state.
    const VarValues values = draw_angle_values(rng);
    std::vector<ECC> failing;
    StateVec s;
    for (size_t ci = 0; ci < eccs.size(); ++ci) {
        console.poll();
        const size_t n = eccs.entry_count(ci);
        // A trailing permutation that repeats a qubit has no swaps that
        // realise it: refuse it as verify does, rather than check whatever
        // swaps it happens to generate.
        for (size_t k = 0; k < n; ++k)
            if (!eccs.perm(ci, k).is_valid())
                throw InternalError("ECCs.check: class " + std::to_string(ci) + ", entry " + std::to_string(k) +
                                    ": the trailing permutation " + eccs.perm(ci, k).display() +
                                    " is not a permutation");
        // Reached only after the permutation check, so an empty class throws here.
        if (n == 0) no_first_entry();
        // Each entry is run in place, followed by the swaps of its circuit
        // (ECC::circuits): those of unit * P.
        const Permut32 unit = eccs.perm(ci, 0).inv();
        bool fails = false;
        uint64_t want = 0;
        // Entry 0's hash is the target. States are compared by hash_value after normalize_arg, not
        // amplitude by amplitude.
        for (size_t k = 0; k < n; ++k) {
            s.assign(start);
            for (Instr32 i : eccs.instrs(ci, k)) s.apply(i, &values);
            for (Instr32 i : (unit * eccs.perm(ci, k)).generate_swaps()) s.apply(i, &values);
            s.normalize_arg();
            const uint64_t h = s.hash_value();
            if (k == 0)
                want = h;
            else if (h != want)
                fails = true;
        }
        if (fails) failing.push_back(eccs[ci]);
    }
    return failing;
}

ECCs ECCs::filter_single() const {
    ECCs out;
    out.nqubits = nqubits;
    // The first pass adds up the sizes of the kept classes, so the reserve below matches the copy
    // exactly.
    size_t classes = 0, entries = 0, instrs = 0;
    for (size_t c = 0; c < eccs.size(); ++c) {
        const size_t n = eccs.entry_count(c);
        if (n < 2) continue;
        ++classes;
        entries += n;
        for (size_t k = 0; k < n; ++k) instrs += eccs.instrs(c, k).size();
    }
    out.eccs.reserve(classes, entries, instrs);
    for (size_t c = 0; c < eccs.size(); ++c) {
        const size_t n = eccs.entry_count(c);
        if (n < 2) continue;
        out.eccs.append_class(eccs, c);
    }
    return out;
}

std::vector<std::tuple<IdentityCirc, Circ, Circ>> ECCs::to_identity_circuits(Console& console) const {
    using Triple = std::tuple<IdentityCirc, Circ, Circ>;
    std::vector<Triple> out;
    for (size_t c = 0; c < eccs.size(); ++c) {
        console.poll();
        // Entries are read in place: a class is not copied to be paired.
        auto entry = [&](size_t k) {
            const std::span<const Instr32> instrs = eccs.instrs(c, k);
            return Circ::create(std::vector<Instr32>(instrs.begin(), instrs.end()), eccs.perm(c, k));
        };
        const size_t n = eccs.entry_count(c);
        if (n == 0) no_first_entry();
        // The inverse is computed once per class. A class with a single entry adds no triples.
        const Circ c0i = entry(0).inverse();
        for (size_t k = 1; k < n; ++k) {
            Circ ck = entry(k);
            out.emplace_back(IdentityCirc::rotate_representative(c0i + ck), c0i, std::move(ck));
        }
    }
    // polling_less polls the console inside the comparator, so a long sort still responds.
    std::stable_sort(out.begin(), out.end(), polling_less(std::less<Triple>(), console));
    return out;
}

std::string ECCs::display() const {
    std::string out;
    bool first = true;
    for (size_t c = 0; c < eccs.size(); ++c) {
        // Single-entry classes are skipped. The first flag puts the separator only between classes
        // that are printed.
        if (eccs.entry_count(c) < 2) continue;
        if (!first) out += " & ";
        out += eccs[c].display();
        first = false;
    }
    return out;
}

}  // namespace borvane
