#include "search/quartz_orderings.h"

#include <algorithm>
#include <set>

#include "verify/certify.h"

namespace borvane {

namespace {

// A circuit's graph as one sequence: at each step, of the gates whose earlier
// neighbours on every qubit are taken, the one least in instruction order.
// Two orderings have the same graph exactly when their forms are equal.
std::vector<Instr32> graph_form(const std::vector<Instr32>& c) {
    const size_t n = c.size();
    std::vector<bool> taken(n, false);
    std::vector<Instr32> out;
    out.reserve(n);
    for (size_t step = 0; step < n; ++step) {
        size_t best = n;
        for (size_t j = 0; j < n; ++j) {
            if (taken[j]) continue;
            bool ready = true;
            for (size_t i = 0; i < j && ready; ++i) ready = taken[i] || c[i].disjoint(c[j]);
            if (ready && (best == n || c[j] < c[best])) best = j;
        }
        taken[best] = true;
        out.push_back(c[best]);
    }
    return out;
}

// Sequences visited per entry, at most: far above the 6! orderings of the
// largest circuits the export meets, and a bound on the work for others.
constexpr size_t kMaxSequences = 40320;

// Every order of `c` in which each gate comes after the gates `before[j]`
// (a mask over positions) must follow, by graph form, into `forms`.
void orderings(const std::vector<Instr32>& c, const std::vector<uint64_t>& before, uint64_t placed,
               std::vector<Instr32>& seq, std::set<std::vector<Instr32>>& forms, size_t& budget) {
    if (budget == 0) return;
    if (seq.size() == c.size()) {
        --budget;
        forms.insert(graph_form(seq));
        return;
    }
    for (size_t j = 0; j < c.size(); ++j) {
        if ((placed >> j & 1) || (before[j] & ~placed)) continue;
        seq.push_back(c[j]);
        orderings(c, before, placed | uint64_t(1) << j, seq, forms, budget);
        seq.pop_back();
    }
}

}  // namespace

bool CommutedOrderings::commute(Instr32 a, Instr32 b, Console& console) {
    const auto key = std::make_pair(a.raw(), b.raw());
    if (auto it = commute_.find(key); it != commute_.end()) return it->second;
    const Permut32 id = Permut32::identity(nqubits_);
    ECCs pair;
    pair.nqubits = nqubits_;
    ECC cls;
    cls.entries.emplace_back(std::vector<Instr32>{a, b}, id);
    cls.entries.emplace_back(std::vector<Instr32>{b, a}, id);
    pair.eccs.push_back(std::move(cls));
    const bool result = verify_eccs(pair, console).failing.empty();
    commute_.emplace(key, result);
    return result;
}

std::vector<EccEntry> CommutedOrderings::added(const ECC& ecc, Console& console) {
    std::map<std::vector<Instr32>, std::vector<Permut32>> seen;
    for (const auto& [instrs, perm] : ecc.entries) seen[graph_form(instrs)].push_back(perm);
    auto known = [&](const std::vector<Instr32>& form, Permut32 perm) {
        auto it = seen.find(form);
        return it != seen.end() && std::find(it->second.begin(), it->second.end(), perm) != it->second.end();
    };

    std::vector<EccEntry> out;
    for (const auto& [instrs, perm] : ecc.entries) {
        console.poll();
        const size_t n = instrs.size();
        if (n < 2 || n > 64) continue;
        // Gate j must follow gate i < j when they share a qubit and do not
        // commute; any order that keeps these is reached by exchanges of
        // adjacent commuting gates, and is equal to the entry.
        std::vector<uint64_t> before(n, 0);
        bool any = false;
        for (size_t j = 0; j < n; ++j)
            for (size_t i = 0; i < j; ++i) {
                if (instrs[i].disjoint(instrs[j])) continue;
                if (commute(instrs[i], instrs[j], console))
                    any = true;
                else
                    before[j] |= uint64_t(1) << i;
            }
        if (!any) continue;
        std::set<std::vector<Instr32>> forms;
        std::vector<Instr32> seq;
        size_t budget = kMaxSequences;
        orderings(instrs, before, 0, seq, forms, budget);
        for (const std::vector<Instr32>& form : forms) {
            if (known(form, perm)) continue;
            seen[form].push_back(perm);
            out.emplace_back(form, perm);
        }
    }
    if (out.empty()) return out;

    // Certified like the class: each ordering against the class's first entry.
    ECCs check;
    check.nqubits = nqubits_;
    ECC cls;
    cls.entries.push_back(ecc.entries.front());
    cls.entries.insert(cls.entries.end(), out.begin(), out.end());
    check.eccs.push_back(std::move(cls));
    const EccsVerdict verdict = verify_eccs(check, console);
    std::vector<bool> failed(out.size(), false);
    for (const auto& [c, e] : verdict.failing)
        if (e > 0) failed[e - 1] = true;
    std::vector<EccEntry> kept;
    for (size_t k = 0; k < out.size(); ++k)
        if (!failed[k]) kept.push_back(std::move(out[k]));
    return kept;
}

}  // namespace borvane
