#include "search/drivers.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "state/kernels.h"
#include "utils/errors.h"
#include "utils/parallel.h"

namespace borvane {

namespace {

void progress_line(Console& console, const SearchCounters& c, const std::vector<Instr32>& working, size_t queued,
                   size_t buckets) {
    console.out_line("#" + std::to_string(c[0]) + " Exploring " + display_instrs(working, " ") + " (" +
                     std::to_string(queued) + " queued, " + std::to_string(buckets) + " ECCs, " + std::to_string(c[1]) +
                     " circs, " + std::to_string(c[2]) + " circs perm)");
}

// The breadth-first loop shared by both searches.  `prepare` is told each
// dequeued circuit before it is extended; `offer` files one working circuit
// (whose last instruction, instruction k of the list, was just appended) and
// returns the new list when it opened a bucket.
template <class Prepare, class Offer>
SearchResult run_search(const Evaluator& ev, std::span<const Instr32> instrs, size_t max_size, Console& console,
                        Prepare&& prepare, Offer&& offer) {
    SearchResult r{RawECCs::create(ev), {0, 0, 0}};
    std::deque<AliasList> queue{AliasList{}};
    std::vector<Instr32> working;
    SearchCounters& c = r.counters;
    const std::vector<uint8_t> masks = variable_masks(instrs);
    while (!queue.empty()) {
        // One poll per dequeued circuit: each costs a fresh evaluation of
        // every extension, so this stays far from per-circuit overhead.
        console.poll();
        AliasList l = queue.front();
        queue.pop_front();
        r.map.arena().to_circuit_order(l, working);
        if (c[0] % 400 == 0) progress_line(console, c, working, queue.size(), r.map.bucket_count());
        prepare(r.map, working);
        const uint8_t used = variables_used(working);
        for (size_t k = 0; k < instrs.size(); ++k) {
            if (masks[k] & used) continue;
            working.push_back(instrs[k]);
            std::optional<AliasList> opened = offer(r.map, l, working, k, c);
            if (opened && working.size() < max_size) queue.push_back(*opened);
            working.pop_back();
            ++c[1];
        }
        ++c[0];
    }
    return r;
}

SearchResult search_serial(const Evaluator& ev, std::span<const Instr32> instrs, size_t max_size, Console& console) {
    // Every working circuit is the dequeued prefix plus one instruction: the
    // prefix is decoded and run forward once, and all its extensions are
    // evaluated before any is filed, so that the map's memory for each key
    // can be fetched while the next circuits are evaluated.  They are filed
    // in the same order as one by one.
    EvalPrefix prefix;
    std::vector<uint64_t> keys(instrs.size());
    std::vector<std::vector<PermPair>> pairs(instrs.size());
    return run_search(ev, instrs, max_size, console,
                      [&](const RawECCs& map, const std::vector<Instr32>& p) {
                          ev.prepare(p, prefix);
                          ev.keys_extended(prefix, instrs, keys, pairs);
                          for (size_t k = 0; k < instrs.size(); ++k) map.prefetch_slot(keys[k]);
                      },
                      [&](RawECCs& map, AliasList tail, const std::vector<Instr32>& working, size_t k,
                          SearchCounters& c) {
                          if (k + 1 < keys.size()) map.prefetch_bucket(keys[k + 1]);
                          const uint64_t key = keys[k];
                          std::optional<AliasList> opened;
                          // Every pair is offered; the first opens the bucket, later
                          // ones join it only when their surfaces avoid its gates.
                          for (PermPair p : pairs[k]) {
                              auto l = map.add_entry(key, p.front_perm, p.back_perm, tail, working);
                              if (l && !opened) opened = l;
                              ++c[2];
                          }
                          return opened;
                      });
}

// The search on the worker pool.  The queue is taken a block of circuits at
// a time from its front.  On every thread, each circuit of the block is
// extended and evaluated, and each extension is tested against the map as it
// stood when the block began: the bucket its key finds, and whether its
// surfaces meet those of the bucket's members then.  The calling thread then
// files the block in queue order, exactly as the serial loop does; it only
// has to test each admission against the members that joined during the
// block.  A circuit's admission depends only on the members under its own
// key, so this replays the serial search: the same buckets, members, lists,
// counters and progress lines.
SearchResult search_blocks(const Evaluator& ev, std::span<const Instr32> instrs, size_t max_size,
                           Console& console) {
    constexpr uint32_t kAbsent = 0xFFFFFFFFu;
    // One offer that may still be admitted, as the map stood when the block
    // began: an extension's key under one of its permutation pairs, the
    // bucket the key found then and that bucket's member count, none of
    // whose members the offer's surfaces meet.  The offers the block's first
    // members turned away are not kept.
    struct LiveOffer {
        uint64_t key;
        uint32_t bucket;  // or kAbsent
        uint32_t seen;
        PermPair pair;
        uint32_t k;  // the extension: instruction k
    };
    // What the calling thread files for one dequeued circuit, in one array
    // it reads front to back.
    struct Item {
        uint32_t length;     // of the dequeued circuit
        uint32_t extended;   // extensions made
        uint32_t offers;     // all offers, turned away or not
        std::vector<LiveOffer> live;
    };
    struct Worker {
        std::vector<Instr32> working;
        EvalPrefix prefix;
        std::vector<uint64_t> keys;
        std::vector<std::vector<PermPair>> pairs;
        RawECCs::SurfaceScratch surfaces;
    };
    // About 2k evaluations a block per thread: enough to keep every thread
    // busy for a millisecond, few enough that the records the calling thread
    // files from are still in its cache.
    const size_t evaluations = 2048 * std::max<size_t>(2, parallel_num_threads());
    const size_t block = std::max<size_t>(16, evaluations / std::max<size_t>(1, instrs.size()));
    std::vector<Item> items(block);
    const std::vector<uint8_t> masks = variable_masks(instrs);

    SearchResult r{RawECCs::create(ev), {0, 0, 0}};
    RawECCs& map = r.map;
    SearchCounters& c = r.counters;
    std::deque<AliasList> queue{AliasList{}};
    std::vector<Instr32> working;
    RawECCs::SurfaceScratch surfaces;
    while (!queue.empty()) {
        const size_t n = std::min(block, queue.size());
        par_for_each(
            n,
            [&](size_t j) {
                thread_local Worker w;
                Item& it = items[j];
                map.arena().to_circuit_order(queue[j], w.working);
                it.length = uint32_t(w.working.size());
                it.live.clear();
                ev.prepare(w.working, w.prefix);
                // All keys first, so that their slots are fetched while the
                // rest of the batch is looked at.
                w.keys.resize(instrs.size());
                w.pairs.resize(instrs.size());
                ev.keys_extended(w.prefix, instrs, w.keys, w.pairs);
                const uint8_t used = variables_used(w.working);
                uint32_t offers = 0, extended = 0;
                for (size_t k = 0; k < instrs.size(); ++k) {
                    if (masks[k] & used) continue;
                    map.prefetch_slot(w.keys[k]);
                    offers += uint32_t(w.pairs[k].size());
                    ++extended;
                }
                it.offers = offers;
                it.extended = extended;
                for (size_t k = 0; k < instrs.size(); ++k) {
                    if (masks[k] & used) continue;
                    const uint64_t key = w.keys[k];
                    if (k + 1 < instrs.size()) map.prefetch_bucket(w.keys[k + 1]);
                    auto b = map.find(key);
                    if (!b) {
                        for (PermPair q : w.pairs[k]) it.live.push_back(LiveOffer{key, kAbsent, 0, q, uint32_t(k)});
                        continue;
                    }
                    w.working.push_back(instrs[k]);
                    for (PermPair q : w.pairs[k]) {
                        RawECCs::frame_surfaces(w.working, q.front_perm, q.back_perm, w.surfaces);
                        size_t members = 0;
                        if (!map.collides(*b, 0, w.surfaces, &members))
                            it.live.push_back(LiveOffer{key, *b, uint32_t(members), q, uint32_t(k)});
                    }
                    w.working.pop_back();
                }
            },
            console);
        const auto filing = std::chrono::steady_clock::now();
        for (size_t j = 0; j < n; ++j) {
            console.poll();
            const AliasList l = queue.front();
            queue.pop_front();
            if (c[0] % 400 == 0) {
                map.arena().to_circuit_order(l, working);
                progress_line(console, c, working, queue.size(), map.bucket_count());
            }
            const Item& it = items[j];
            const size_t size = it.length + 1;
            // The records and slots of the circuits filed next: the records
            // were written on other threads.
            if (j + 6 < n) __builtin_prefetch(&items[j + 6]);
            if (j + 4 < n) {
                const std::vector<LiveOffer>& ahead = items[j + 4].live;
                for (size_t o = 0; o < ahead.size(); o += 2) __builtin_prefetch(&ahead[o]);
            }
            if (j + 2 < n)
                for (const LiveOffer& o : items[j + 2].live)
                    if (o.bucket == kAbsent) map.prefetch_slot(o.key);
            c[1] += it.extended;
            c[2] += it.offers;
            // Offers of one extension are adjacent; the queue takes the list
            // that opened a bucket once the extension's offers are filed.
            std::optional<AliasList> opened;
            for (size_t o = 0; o < it.live.size(); ++o) {
                const LiveOffer& offer = it.live[o];
                const uint32_t k = offer.k;
                const PermPair q = offer.pair;
                uint32_t b = offer.bucket;
                size_t skip = offer.seen;
                bool filed = false;
                if (b == kAbsent) {
                    // Absent when the block began: opened since, or opened now.
                    auto now = map.find(offer.key);
                    if (!now) {
                        AliasList cell = map.open_bucket(offer.key, size, q.front_perm, q.back_perm, l, instrs[k]);
                        if (!opened) opened = cell;
                        filed = true;
                    } else {
                        b = *now;
                        skip = 0;
                    }
                }
                if (!filed) {
                    bool admitted = true;
                    if (map.member_count(b) > skip) {
                        map.arena().to_circuit_order(l, working);
                        working.push_back(instrs[k]);
                        RawECCs::frame_surfaces(working, q.front_perm, q.back_perm, surfaces);
                        admitted = !map.collides(b, skip, surfaces);
                    }
                    if (admitted) map.join_bucket(b, q.front_perm, q.back_perm, l, instrs[k]);
                }
                if (o + 1 == it.live.size() || it.live[o + 1].k != k) {
                    if (opened && size < max_size) queue.push_back(*opened);
                    opened.reset();
                }
            }
            ++c[0];
        }
        r.serial_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - filing).count();
    }
    return r;
}

}  // namespace

SearchResult search(const Evaluator& ev, std::span<const Instr32> instrs, size_t max_size, Console& console) {
    if (parallel_num_threads() == 1) return search_serial(ev, instrs, max_size, console);
    return search_blocks(ev, instrs, max_size, console);
}

SearchResult search_naive(const Evaluator& ev, std::span<const Instr32> instrs, size_t max_size, Console& console) {
    const Permut32 id = Permut32::identity(ev.nqubits());
    StateVec state;
    return run_search(ev, instrs, max_size, console, [](const RawECCs&, const std::vector<Instr32>&) {},
                      [&](RawECCs& map, AliasList tail, const std::vector<Instr32>& working, size_t,
                          SearchCounters& c) {
                          state.assign(ev.initial_state());
                          for (Instr32 i : working) state.apply(i);
                          state.normalize_arg();
                          ++c[2];
                          return map.add_entry(state.hash_value(), id, id, tail, working);
                      });
}

std::vector<uint8_t> variable_masks(std::span<const Instr32> instrs) {
    std::vector<uint8_t> m(instrs.size());
    for (size_t k = 0; k < instrs.size(); ++k) m[k] = instrs[k].gate().var_mask();
    return m;
}

uint8_t variables_used(std::span<const Instr32> circuit) {
    uint8_t m = 0;
    for (Instr32 i : circuit) m |= i.gate().var_mask();
    return m;
}

std::vector<Instr32> generate_instructions(std::vector<Gate16> gates, unsigned n) {
    // 1. Missing adjoints, appended unless an equal gate is already listed.
    const size_t given = gates.size();
    for (size_t k = 0; k < given; ++k) {
        Gate16 adj = gates[k].adjoint();
        if (std::find(gates.begin(), gates.end(), adj) == gates.end()) gates.push_back(adj);
    }
    // 2. By (qubit count, handle).
    std::stable_sort(gates.begin(), gates.end(), [](Gate16 a, Gate16 b) {
        unsigned na = a.nqargs(), nb = b.nqargs();
        return na != nb ? na < nb : a.raw() < b.raw();
    });
    // 3. Every placement.
    std::vector<Instr32> out;
    for (Gate16 g : gates) {
        unsigned k = g.nqargs();
        if (k == 1) {
            for (unsigned i = 0; i < n; ++i) out.push_back(Instr32::unchecked(g, uint8_t(i)));
        } else if (k == 2) {
            for (unsigned i = 0; i < n; ++i)
                for (unsigned j = 0; j < n; ++j)
                    if (j != i) out.push_back(Instr32::unchecked(g, uint8_t(i), uint8_t(j)));
        } else {
            throw InternalError("Only 1 and 2 qubit instructions are supported");
        }
    }
    // 4. By largest qubit, so that circuits on fewer qubits come first.
    std::stable_sort(out.begin(), out.end(),
                     [](Instr32 a, Instr32 b) { return a.largest_qubit() < b.largest_qubit(); });
    return out;
}

SearchResult generate(const Evaluator& ev, std::vector<Gate16> gates, size_t max_size, Console& console) {
    std::vector<Instr32> instrs = generate_instructions(std::move(gates), ev.nqubits());
    return search(ev, instrs, max_size, console);
}

SearchResult generate_naive(const Evaluator& ev, std::vector<Gate16> gates, size_t max_size, Console& console) {
    std::vector<Instr32> instrs = generate_instructions(std::move(gates), ev.nqubits());
    return search_naive(ev, instrs, max_size, console);
}

std::optional<uint64_t> compute_next_key(const RawECCs& map, const Evaluator& ev, uint64_t current_key, Instr32 instr) {
    auto b = map.find(current_key);
    if (!b) return std::nullopt;
    std::vector<Instr32> c = map.circuit(map.representative(*b).circ);
    c.push_back(instr);
    PermPair first;
    uint64_t key = ev.key(c, first);
    if (!map.find(key)) return std::nullopt;
    return key;
}

std::optional<ECC> find_equivalents(const RawECCs& map, const Evaluator& ev, std::span<const Instr32> instrs) {
    PermPair fb;
    uint64_t key = ev.key(instrs, fb);
    auto b = map.find(key);
    if (!b) return std::nullopt;
    // Each member expressed in the frame of the queried circuit.
    const Permut32 f_inv = fb.front_perm.inv(), b_inv = fb.back_perm.inv();
    ECC out;
    map.for_each_triple(*b, [&](const CircTriple& t) {
        out.entries.push_back(map.simplify(CircTriple{t.front_perm * f_inv, t.circ, b_inv * t.back_perm}));
    });
    return out;
}

}  // namespace borvane
