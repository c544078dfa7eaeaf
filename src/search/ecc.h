// Finished equivalence classes.  An entry is (instructions in circuit order,
// trailing permutation): those instructions followed by that qubit
// relabelling.  All entries of a class implement the same operation up to
// global phase.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "utils/console.h"

namespace borvane {

using EccEntry = std::pair<std::vector<Instr32>, Permut32>;

struct ECC {
    std::vector<EccEntry> entries;

    // Each entry's instructions followed by the SWAPs of unit * P, where unit
    // is the inverse of the first entry's permutation (so the first entry
    // gets none).
    std::vector<std::vector<Instr32>> circuits() const;
    // Each entry (I, P) becomes (I, unit * P): the first permutation becomes
    // the identity.
    ECC simplify_permute() &&;
    // "ECC {\n\t<circuit>,\n...}"
    std::string display() const;

    friend bool operator==(const ECC&, const ECC&) = default;
};

// The order of classes: lexicographic over the entry lists, entries compared
// by instruction list (a proper prefix first) and then permutation word.
std::strong_ordering class_order(const ECC& a, const ECC& b);
// The order of entries inside a class: instruction count first.
std::strong_ordering entry_order(const EccEntry& a, const EccEntry& b);

// The classes of a collection, stored flat: every instruction of every
// entry in one array, each entry's start in it and its permutation, and each
// class's first entry.  A search keeps millions of classes, and a heap block
// per circuit would cost more than the circuit.  The layout is canonical
// (classes and entries contiguous, in order), so equal lists have equal
// arrays.  Reading a class by position gives a copy of it as an `ECC`; the
// entry accessors read in place.
class EccList {
public:
    using value_type = ECC;

    // Iteration yields copies, so `for (const ECC& c : list)` reads as it
    // would over a vector.
    class iterator {
    public:
        using value_type = ECC;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const EccList* list, size_t c) : list_(list), c_(c) {}
        ECC operator*() const { return (*list_)[c_]; }
        iterator& operator++() {
            ++c_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++c_;
            return old;
        }
        friend bool operator==(const iterator&, const iterator&) = default;

    private:
        const EccList* list_ = nullptr;
        size_t c_ = 0;
    };

    size_t size() const noexcept { return class_start_.size(); }
    bool empty() const noexcept { return class_start_.empty(); }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }
    // A copy of class `c` (which must exist).
    ECC operator[](size_t c) const;

    size_t entry_count(size_t c) const { return entry_end(c) - class_start_[c]; }
    // Entry `k` of class `c`, in place.
    std::span<const Instr32> instrs(size_t c, size_t k) const {
        const size_t e = class_start_[c] + k;
        return std::span<const Instr32>(instrs_).subspan(entry_start_[e], instr_end(e) - entry_start_[e]);
    }
    Permut32 perm(size_t c, size_t k) const { return perms_[class_start_[c] + k]; }

    size_t total_entries() const noexcept { return perms_.size(); }
    size_t total_instrs() const noexcept { return instrs_.size(); }

    // Building: classes are appended one at a time, each followed by its
    // entries.
    void reserve(size_t classes, size_t entries, size_t instrs);
    void begin_class();
    void add_entry(std::span<const Instr32> instrs, Permut32 perm);
    void push_back(const ECC& c);
    // Appends a copy of class `c` of `other`.
    void append_class(const EccList& other, size_t c);
    // Appends every class of `other`.
    void append(const EccList& other);

    // Copies of every class: for code that takes a list of classes.
    operator std::vector<ECC>() const;

    // Bytes held by the four arrays.
    size_t memory_bytes() const;

    friend bool operator==(const EccList&, const EccList&) = default;

private:
    size_t entry_end(size_t c) const { return c + 1 < class_start_.size() ? class_start_[c + 1] : perms_.size(); }
    size_t instr_end(size_t e) const { return e + 1 < entry_start_.size() ? entry_start_[e + 1] : instrs_.size(); }

    std::vector<Instr32> instrs_;
    std::vector<uint64_t> entry_start_;  // per entry, into instrs_
    std::vector<Permut32> perms_;        // per entry
    std::vector<uint32_t> class_start_;  // per class, into the entries
};

struct ECCs {
    EccList eccs;
    size_t nqubits = 0;

    // Copies of the classes whose circuits do not all reach the same state
    // from one fresh random state.
    std::vector<ECC> check(Console& console = null_console()) const;
    ECCs filter_single() const;
    // For each class and each entry after the first: (canonical identity of
    // first-inverse followed by the entry, first-inverse, entry), sorted.
    std::vector<std::tuple<IdentityCirc, Circ, Circ>> to_identity_circuits(Console& console = null_console()) const;
    // The classes with at least two entries, joined by " & ".
    std::string display() const;

    friend bool operator==(const ECCs&, const ECCs&) = default;
};

}  // namespace borvane
