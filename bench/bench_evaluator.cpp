// Evaluator throughput: evaluate_multiple on 5-instruction circuits mixing
// h, t and cx whose forward state separates all qubits (one candidate); and
// the search's time per circuit against evaluating each of its circuits the
// straightforward way.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "bench_common.h"
#include "search/drivers.h"
#include "search/evaluator.h"
#include "state/order_info.h"

using namespace borvane;

namespace {

std::vector<std::vector<Instr32>> one_candidate_circuits(const Evaluator& ev, unsigned n, size_t count) {
    std::mt19937 rng(12345);
    std::vector<std::vector<Instr32>> out;
    EvalResult r;
    while (out.size() < count) {
        std::vector<Instr32> c;
        for (int k = 0; k < 5; ++k) {
            unsigned kind = rng() % 3, a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
            if (kind == 0) c.push_back(Instr32::unchecked(gates::H, uint8_t(a)));
            if (kind == 1) c.push_back(Instr32::unchecked(gates::T, uint8_t(a)));
            if (kind == 2) c.push_back(Instr32::unchecked(gates::CX, uint8_t(a), uint8_t(b)));
        }
        ev.evaluate_multiple(c, r);
        if (r.forward.get_orderinfo().as_bits().first == 0) out.push_back(std::move(c));
    }
    return out;
}

void run(unsigned n, double goal_ns) {
    Evaluator ev = Evaluator::create(n);
    auto circuits = one_candidate_circuits(ev, n, 1024);
    EvalResult r;
    size_t next = 0;
    uint64_t sink = 0;
    double per_call = bench::time_per_call([&] {
        ev.evaluate_multiple(circuits[next++ & 1023], r);
        sink += r.pairs.size();
    });
    char what[96];
    std::snprintf(what, sizeof what, "evaluate_multiple, %u qubits, 5 instructions", n);
    bench::report(what, per_call * 1e9, "ns", goal_ns);

    const StateVec& probe = r.back;
    per_call = bench::time_per_call([&] { sink += probe.hash_value(); });
    std::snprintf(what, sizeof what, "  (hash of the back state alone), %u qubits", n);
    std::printf("%-58s %10.1f ns\n", what, per_call * 1e9);

    std::vector<PermPair> pairs;
    per_call = bench::time_per_call([&] { sink += ev.key(circuits[next++ & 1023], pairs); });
    std::snprintf(what, sizeof what, "  (key + pairs, as the search uses it), %u qubits", n);
    std::printf("%-58s %10.1f ns\n", what, per_call * 1e9);
    if (sink == 42) std::printf(" ");
}

// The circuits a search evaluates, in its order: every dequeued prefix
// followed by each instruction of the list.
struct SearchCircuits {
    std::vector<Instr32> instrs;
    std::vector<std::vector<Instr32>> prefixes;
    size_t count() const { return prefixes.size() * instrs.size(); }
};

// The search's breadth-first loop (drivers.cpp) replayed on the calling
// thread with whole-circuit keys, recording the prefixes it extends.  Keys
// and pairs are the search's own, so it opens the same buckets and extends
// the same circuits.
SearchCircuits replay_search(const Evaluator& ev, std::vector<Instr32> instrs, size_t max_size) {
    SearchCircuits out{std::move(instrs), {}};
    RawECCs map = RawECCs::create(ev);
    std::deque<AliasList> queue{AliasList{}};
    std::vector<Instr32> working;
    std::vector<PermPair> pairs;
    while (!queue.empty()) {
        AliasList l = queue.front();
        queue.pop_front();
        map.arena().to_circuit_order(l, working);
        out.prefixes.push_back(working);
        for (Instr32 instr : out.instrs) {
            working.push_back(instr);
            const uint64_t key = ev.key(working, pairs);
            std::optional<AliasList> opened;
            for (PermPair p : pairs) {
                auto o = map.add_entry(key, p.front_perm, p.back_perm, l, working);
                if (o && !opened) opened = o;
            }
            if (opened && working.size() < max_size) queue.push_back(*opened);
            working.pop_back();
        }
    }
    return out;
}

// The key of `c` computed the straightforward way, step by step from the
// evaluation algorithm on StateVec: the forward run with the run-time
// kernels, the candidates from OrderInfo, and for each a fresh copy of the
// backtrack state relabelled, run backwards, normalised and put in its own
// order; the least one's hash.  This is the yardstick the search's rate is
// held against: it does the arithmetic every evaluation needs and nothing
// clever, and it does not get faster when the evaluator does.
uint64_t straightforward_key(const Evaluator& ev, const std::vector<Instr32>& c) {
    StateVec forward = ev.initial_state();
    for (Instr32 i : c) forward.apply(i);
    forward.normalize_arg();
    StateVec best;
    bool have = false;
    for (Permut32 x : forward.get_orderinfo().as_perms()) {
        StateVec b = ev.backtrack_state();
        b.apply_permutation(x);
        for (size_t k = c.size(); k-- > 0;) b.apply(Instr32::unchecked(c[k].gate().adjoint(), c[k].qargs()));
        b.normalize_arg();
        b.apply_permutation(b.get_orderinfo().as_bits().second.inv());
        if (!have || b < best) {
            best = std::move(b);
            have = true;
        }
    }
    return best.hash_value();
}

// The search's time per evaluated circuit over the straightforward time per
// circuit (straightforward_key on each circuit the search evaluates), both
// on one core.  For comparison: the optimised evaluator on each circuit from
// scratch (key), and the search's own evaluations (prepare + keys_extended)
// without filing into the map.
void search_against_straightforward(size_t max_size, double goal) {
    Evaluator ev = Evaluator::create(3, 0x5eed);
    NullConsole quiet;
    const std::vector<Gate16> gates{gates::H, gates::X, gates::S, gates::T, gates::CX};
    const SearchCircuits sc = replay_search(ev, generate_instructions(gates, 3), max_size);

    uint64_t sink = 0;
    size_t evaluated = 0;
    const double search_s = bench::time_per_call(
        [&] {
            SearchResult r = search(ev, sc.instrs, max_size, quiet);
            evaluated = r.counters[1];
        },
        0.2, 5);
    if (evaluated != sc.count()) {
        std::printf("replayed %zu circuits, the search evaluated %zu\n", sc.count(), evaluated);
        std::exit(1);
    }

    // Every circuit of the search, from scratch, through `key_of`.
    std::vector<Instr32> working;
    auto each_circuit = [&](auto&& key_of) {
        for (const std::vector<Instr32>& p : sc.prefixes) {
            working = p;
            for (Instr32 instr : sc.instrs) {
                working.push_back(instr);
                sink += key_of(working);
                working.pop_back();
            }
        }
    };
    std::vector<PermPair> pairs;
    // The yardstick must compute the evaluator's keys.
    each_circuit([&](const std::vector<Instr32>& c) {
        if (straightforward_key(ev, c) != ev.key(c, pairs)) {
            std::printf("straightforward key differs for %s\n", display_instrs(c, " ").c_str());
            std::exit(1);
        }
        return 0;
    });
    const double plain_s =
        bench::time_per_call([&] { each_circuit([&](const auto& c) { return straightforward_key(ev, c); }); }, 0.2, 5);
    const double key_s = bench::time_per_call([&] { each_circuit([&](const auto& c) { return ev.key(c, pairs); }); },
                                              0.2, 5);
    EvalPrefix prefix;
    std::vector<uint64_t> keys(sc.instrs.size());
    std::vector<std::vector<PermPair>> batch_pairs(sc.instrs.size());
    const double shared_s = bench::time_per_call(
        [&] {
            for (const std::vector<Instr32>& p : sc.prefixes) {
                ev.prepare(p, prefix);
                ev.keys_extended(prefix, sc.instrs, keys, batch_pairs);
                sink += keys[0];
            }
        },
        0.2, 5);

    const double n = double(sc.count());
    std::printf("search [h, x, s, t, cx] on 3 qubits, size %zu: %zu circuits evaluated, per circuit:\n", max_size,
                sc.count());
    std::printf("  %-56s %10.1f ns\n", "the search", search_s / n * 1e9);
    std::printf("  %-56s %10.1f ns\n", "straightforward evaluation from scratch", plain_s / n * 1e9);
    std::printf("  %-56s %10.1f ns\n", "key() from scratch", key_s / n * 1e9);
    std::printf("  %-56s %10.1f ns\n", "prepare + keys_extended, without filing", shared_s / n * 1e9);
    bench::report("search time / straightforward time, per circuit", search_s / plain_s, "x", goal, true, 3);
    if (sink == 42) std::printf(" ");
}

}  // namespace

int main() {
    // The search runs on the calling thread today; should it ever use the
    // worker pool, keep the figures single-core.
    setenv("BORVANE_NUM_THREADS", "1", 1);
    run(3, 150);
    run(5, 400);
    search_against_straightforward(5, 0.5);
    return 0;
}
