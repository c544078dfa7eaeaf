// Proof: a proof DAG of one identity, as exported by the proof tracker or
// read off the prover's justifications.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identity/idcircuit.h"

namespace borvane {

// Entry 0 is the proved identity; an entry without a pair is an assumption,
// one with (i, j) follows from entries i and j.
struct Proof {
    using Entry = std::pair<IdentityCirc, std::optional<std::pair<size_t, size_t>>>;
    std::vector<Entry> entries;

    // One line per entry: "i: <identity> <- a, b" or "i: <identity> <- ASSUME".
    std::string display() const;
    friend bool operator==(const Proof&, const Proof&) = default;
    friend std::strong_ordering operator<=>(const Proof& a, const Proof& b);
};

}  // namespace borvane
