// A reference evaluator, written step by step from the evaluation algorithm
// with the plain run-time kernels, OrderInfo and in-place relabelling, to
// check the optimised evaluator bit for bit.
#include <algorithm>
#include <random>
#include <string>

#include "py/convert.h"
#include "py/entry.h"
#include "search/drivers.h"
#include "search/evaluator.h"
#include "search/simplify.h"
#include "state/order_info.h"
#include "state/state_vec.h"
#include "testing/ecc_forms.h"
#include "testing/hooks.h"
#include "utils/cpu.h"
#include "utils/errors.h"

namespace borvane::py {

namespace {

struct Reference {
    StateVec back;
    std::vector<PermPair> pairs;
    StateVec forward;
};

Reference reference_evaluate(const Evaluator& ev, const std::vector<Instr32>& c) {
    Reference r;
    r.forward = ev.initial_state();
    for (Instr32 i : c) r.forward.apply(i);
    r.forward.normalize_arg();
    OrderInfo oi = r.forward.get_orderinfo();
    bool have = false;
    for (Permut32 x : oi.as_perms()) {
        PermPair pair;
        pair.back_perm = x.inv();
        StateVec b = ev.backtrack_state();
        b.apply_permutation(x);
        for (size_t k = c.size(); k-- > 0;) b.apply(Instr32::unchecked(c[k].gate().adjoint(), c[k].qargs()));
        b.normalize_arg();
        auto [m, front] = b.get_orderinfo().as_bits();
        if (m != 0) throw InternalError("Non-deterministic front permutation detected during evaluation");
        pair.front_perm = front;
        b.apply_permutation(front.inv());
        if (!have || b < r.back) {
            r.back = b;
            r.pairs = {pair};
            have = true;
        } else if (b == r.back) {
            r.pairs.push_back(pair);
        }
    }
    return r;
}

bool same_bits(const StateVec& a, const StateVec& b) {
    if (a.len() != b.len()) return false;
    for (size_t i = 0; i < a.len(); ++i)
        if (std::bit_cast<uint64_t>(a.re()[i]) != std::bit_cast<uint64_t>(b.re()[i]) ||
            std::bit_cast<uint64_t>(a.im()[i]) != std::bit_cast<uint64_t>(b.im()[i]))
            return false;
    return true;
}

// Random circuits over `gates` (built-in handles) on a fresh evaluator of
// `nqubits`: the optimised results (full evaluation, key, key of the prefix
// plus the last instruction) must equal the reference's exactly.  Returns
// the number of circuits checked.
Ref evaluator_reference_check(PyObject*, const Args& a) {
    static constexpr Signature<4> sig{"evaluator_reference_check", {"nqubits", "gates", "circuits", "seed"}};
    auto [pn, pg, pc, ps] = sig.parse(a);
    const uint32_t n = arg<uint32_t>(pn, "nqubits");
    const auto handles = arg<std::vector<uint16_t>>(pg, "gates");
    const uint32_t count = arg<uint32_t>(pc, "circuits");
    std::mt19937 rng(arg<uint32_t>(ps, "seed"));
    Evaluator ev = Evaluator::create(n);
    EvalResult fast;
    std::vector<PermPair> pairs;
    EvalPrefix prefix;
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<Instr32> c;
        const size_t len = rng() % 8;
        for (size_t i = 0; i < len; ++i) {
            Gate16 g(handles[rng() % handles.size()]);
            uint8_t q0 = uint8_t(rng() % n), q1 = uint8_t((q0 + 1 + rng() % (n > 1 ? n - 1 : 1)) % n);
            c.push_back(g.nqargs() == 2 && n > 1 ? Instr32::unchecked(g, q0, q1) : Instr32::unchecked(g, q0));
            if (g.nqargs() == 2 && n < 2) c.pop_back();
        }
        Reference ref = reference_evaluate(ev, c);
        ev.evaluate_multiple(c, fast);
        auto where = [&](const char* what) {
            return std::string(what) + " differs for the circuit " + display_instrs(c, " ");
        };
        if (!same_bits(ref.forward, fast.forward)) throw InternalError(where("the forward state"));
        if (!same_bits(ref.back, fast.back)) throw InternalError(where("the back state"));
        if (ref.pairs != fast.pairs) throw InternalError(where("the pair list"));
        if (ev.key(c, pairs) != ref.back.hash_value() || pairs != ref.pairs) throw InternalError(where("key()"));
        if (ref.back.hash_value() != hash_value_streamed(ref.back.re().data(), ref.back.im().data(), ref.back.len()))
            throw InternalError(where("the word-wise hash"));
        if (!c.empty()) {
            ev.prepare(std::span<const Instr32>(c).first(c.size() - 1), prefix);
            if (ev.key_extended(prefix, c.back(), pairs) != ref.back.hash_value() || pairs != ref.pairs)
                throw InternalError(where("key_extended()"));
        }
    }
    return to_py(count);
}

// The search's batched path: random prefixes over `gates` (built-in handles)
// on an evaluator seeded with `seed`, each extended by every placement of the
// gates.  keys_extended must give, key for key and pair for pair, what key()
// gives for each whole circuit.  With `avx2` 0 the portable routines run even
// on an AVX2 machine.  Returns every key, in order, so that runs with and
// without AVX2 can be compared.
Ref evaluator_batch_check(PyObject*, const Args& a) {
    static constexpr Signature<5> sig{"evaluator_batch_check", {"nqubits", "gates", "prefixes", "seed", "avx2"}};
    auto [pn, pg, pp, ps, pa] = sig.parse(a);
    const uint32_t n = arg<uint32_t>(pn, "nqubits");
    const auto handles = arg<std::vector<uint16_t>>(pg, "gates");
    const uint32_t count = arg<uint32_t>(pp, "prefixes");
    const uint32_t seed = arg<uint32_t>(ps, "seed");
    const bool avx2 = arg<uint32_t>(pa, "avx2") != 0;
    std::vector<Gate16> gates;
    for (uint16_t h : handles) gates.push_back(Gate16(h));
    const std::vector<Instr32> lasts = generate_instructions(gates, n);
    const Evaluator ev = Evaluator::create(n, seed);
    std::mt19937 rng(seed);
    EvalPrefix prefix;
    std::vector<uint64_t> keys(lasts.size()), all;
    std::vector<std::vector<PermPair>> pairs(lasts.size());
    std::vector<PermPair> expected;
    struct Restore {
        ~Restore() { cpu::set_avx2_allowed(true); }
    } restore;
    cpu::set_avx2_allowed(avx2);
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<Instr32> c(rng() % 7);
        for (Instr32& i : c) i = lasts[rng() % lasts.size()];
        ev.prepare(c, prefix);
        ev.keys_extended(prefix, lasts, keys, pairs);
        for (size_t j = 0; j < lasts.size(); ++j) {
            c.push_back(lasts[j]);
            if (ev.key(c, expected) != keys[j] || expected != pairs[j])
                throw InternalError("keys_extended differs from key() for the circuit " + display_instrs(c, " "));
            c.pop_back();
            all.push_back(keys[j]);
        }
    }
    return to_py(all);
}

// hash_values_x4 against hash_value on four states cut from `values` (4 *
// len of them, state k being values[k * len, (k + 1) * len), re and im
// equal), with or without AVX2.  Returns the four hashes.
Ref hash_values_check(PyObject*, const Args& a) {
    static constexpr Signature<3> sig{"hash_values_check", {"values", "len", "avx2"}};
    auto [pv, pl, pa] = sig.parse(a);
    const auto values = arg<std::vector<double>>(pv, "values");
    const uint32_t len = arg<uint32_t>(pl, "len");
    if (values.size() != 4 * size_t(len)) throw InternalError("hash_values_check: need 4 * len values");
    const double* x[4];
    for (size_t k = 0; k < 4; ++k) x[k] = values.data() + k * len;
    struct Restore {
        ~Restore() { cpu::set_avx2_allowed(true); }
    } restore;
    cpu::set_avx2_allowed(arg<uint32_t>(pa, "avx2") != 0);
    std::vector<uint64_t> out(4);
    hash_values_x4(x, x, 4, len, out.data());
    for (size_t k = 0; k < 4; ++k)
        if (out[k] != hash_value(x[k], x[k], len)) throw InternalError("hash_values_x4 differs from hash_value");
    return to_py(out);
}

// The angle values of the evaluator seeded with `seed`, so that tests can
// build gates that agree with others at exactly those values.
Ref evaluator_angle_values(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"evaluator_angle_values", {"nqubits", "seed"}};
    auto [pn, ps] = sig.parse(a);
    const Evaluator ev = Evaluator::create(arg<uint32_t>(pn, "nqubits"), arg<uint64_t>(ps, "seed"));
    return to_py(std::vector<double>(ev.values().begin(), ev.values().end()));
}

// The classes of a search over `gates` (display names) with the states of
// the evaluator seeded with `seed` and the angles at `values`, in the form of
// ecc_forms.h: tests choose values at which different circuits coincide.
Ref generate_at_values(PyObject*, const Args& a) {
    static constexpr Signature<5> sig{"generate_at_values", {"nqubits", "gates", "size", "seed", "values"}};
    auto [pn, pg, ps, pseed, pv] = sig.parse(a);
    const Evaluator seeded = Evaluator::create(arg<uint32_t>(pn, "nqubits"), arg<uint64_t>(pseed, "seed"));
    const auto given = arg<std::vector<double>>(pv, "values");
    if (given.size() != kMaxVars) throw InternalError("generate_at_values: need one value per variable");
    VarValues values;
    std::copy(given.begin(), given.end(), values.begin());
    const Evaluator ev(seeded.initial_state(), seeded.backtrack_state(), values);
    std::vector<Gate16> gates;
    for (const std::string& name : arg<std::vector<std::string>>(pg, "gates")) gates.push_back(Gate16::from_stored_name(name));
    NullConsole quiet;
    return testing::eccs_to_py(simplify(generate(ev, gates, arg<size_t>(ps, "size"), quiet).map));
}

PyMethodDef methods[] = {
    {"generate_at_values", method_ptr<generate_at_values>(), kMethod,
     "generate_at_values(nqubits, gates, size, seed, values)\n--\n\n"},
    {"evaluator_angle_values", method_ptr<evaluator_angle_values>(), kMethod,
     "evaluator_angle_values(nqubits, seed)\n--\n\n"},
    {"hash_values_check", method_ptr<hash_values_check>(), kMethod, "hash_values_check(values, len, avx2)\n--\n\n"},
    {"evaluator_batch_check", method_ptr<evaluator_batch_check>(), kMethod,
     "evaluator_batch_check(nqubits, gates, prefixes, seed, avx2)\n--\n\n"},
    {"evaluator_reference_check", method_ptr<evaluator_reference_check>(), kMethod,
     "evaluator_reference_check(nqubits, gates, circuits, seed)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

const borvane::testing::RegisterHooks registered(methods);

}  // namespace

}  // namespace borvane::py
