// Test hooks for the hash-keyed table and the proof tracker's walks.
//
// hash_table64_ops drives a HashTable64 whose keys carry a hash chosen by the
// test, so that collisions can be made on purpose.  proof_chain builds a
// tracker holding a chain of waiting identities far deeper than the native
// stack could recurse through, then walks, settles and exports it.
#include <string>
#include <tuple>
#include <vector>

#include "circ/gate.h"
#include "prover/proof.h"
#include "prover/prover_file.h"
#include "py/convert.h"
#include "py/entry.h"
#include "testing/hooks.h"
#include "utils/hash_table64.h"

namespace borvane::py {

namespace {

// A key whose hash is whatever the test says.
struct FakeKey {
    uint64_t h = 0;
    std::string name;
    uint64_t hash_value() const { return h; }
    friend bool operator==(const FakeKey&, const FakeKey&) = default;
};

// ops: list of (op, hash, name, value) with op one of "insert", "address",
// "address_or", "len".  Returns one result per op: insert gives the previous
// value or None ("error: <message>" when it fails), address None or
// (name, value), address_or (name, value), len the entry count.
Ref hash_table64_ops(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"hash_table64_ops", {"ops"}};
    auto [po] = sig.parse(a);
    using Op = std::tuple<std::string, uint64_t, std::string, int64_t>;
    auto ops = arg<std::vector<Op>>(po, "ops");
    HashTable64<FakeKey, int64_t> table;
    Ref out = Ref::check(PyList_New(0));
    for (auto& [op, h, name, value] : ops) {
        Ref r;
        if (op == "insert") {
            try {
                r = to_py(table.insert(FakeKey{h, name}, value));
            } catch (const InternalError& e) {
                r = to_py(std::string("error: ") + e.what());
            }
        } else if (op == "address") {
            const auto* e = table.address(h);
            r = e ? to_py(std::make_tuple(e->first.name, e->second)) : Ref::borrow(Py_None);
        } else if (op == "address_or") {
            auto& e = table.address_or(h, {FakeKey{h, name}, value});
            r = to_py(std::make_tuple(e.first.name, e.second));
        } else if (op == "len") {
            r = to_py(uint64_t(table.size()));
        } else {
            raise(PyExc_ValueError, "unknown op " + op);
        }
        ensure(PyList_Append(out.get(), r.get()) == 0);
    }
    return out;
}

// n distinct (unchecked) identities: the digits of i in base 4 as gates on
// qubit 0.  The tracker never checks them; it only keys them by hash.
IdentityCirc numbered(size_t i) {
    static const Gate16 digits[4] = {gates::H, gates::X, gates::S, gates::T};
    std::vector<Instr32> instrs;
    do {
        instrs.push_back(Instr32::unchecked(digits[i % 4], 0));
        i /= 4;
    } while (i);
    return IdentityCirc::unchecked(Circ::create(std::move(instrs), Permut32::identity(1)));
}

// A chain e_0 <- e_1 <- ... <- e_n of waiting identities, where e_i waits for
// e_{i+1} with the assumption A as partner.  Returns (target reachable from
// e_n before settling, notify(A, A, e_n) settled e_n, state of e_0 settled,
// proof entries as (index, pair or None)).
Ref proof_chain(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"proof_chain", {"n"}};
    auto [pn] = sig.parse(a);
    const size_t n = arg<size_t>(pn, "n");
    ProofTracker t;
    const IdentityCirc assumption = numbered(0);
    const uint64_t ha = assumption.hash_value();
    t.table().insert(assumption, ProofResult{});
    std::vector<uint64_t> h(n + 1);
    for (size_t i = 0; i <= n; ++i) {
        IdentityCirc e = numbered(i + 1);
        h[i] = e.hash_value();
        t.table().insert(std::move(e), ProofWaiting{});
    }
    for (size_t i = 1; i <= n; ++i) t.wait(numbered(i + 1), ha, h[i - 1]);
    const bool reach = t.prune(h[n], h[0]);
    const bool settled = t.notify(ha, ha, h[n]);
    const auto* e0 = t.table().address(h[0]);
    const bool target_settled = e0 && std::holds_alternative<ProofResult>(e0->second);
    const Proof proof = t.export_proof_dag(h[0]);
    std::vector<std::optional<std::tuple<size_t, size_t>>> pairs;
    for (const auto& [id, from] : proof.entries)
        pairs.push_back(from ? std::optional(std::make_tuple(from->first, from->second)) : std::nullopt);
    return to_py(std::make_tuple(reach, settled, target_settled, pairs));
}

// Reads a prover file and writes it back in the layout of files written
// before justifications were recorded (assume, proved, circ_map only).
Ref prover_without_justifications(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"prover_without_justifications", {"source", "target"}};
    auto [ps, pt] = sig.parse(a);
    IdentityProver p = prover_from_postcard(arg<std::string>(ps, "source"));
    p.justified = false;
    p.justifications.clear();
    dump_prover(p, arg<std::string>(pt, "target"));
    return Ref::borrow(Py_None);
}

PyMethodDef methods[] = {
    {"prover_without_justifications", method_ptr<prover_without_justifications>(), kMethod,
     "prover_without_justifications(source, target)\n--\n\nRewrites a prover file without its justifications."},
    {"hash_table64_ops", method_ptr<hash_table64_ops>(), kMethod, "hash_table64_ops(ops)\n--\n\n"},
    {"proof_chain", method_ptr<proof_chain>(), kMethod, "proof_chain(n)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

const testing::RegisterHooks registered(methods);

}  // namespace

}  // namespace borvane::py
