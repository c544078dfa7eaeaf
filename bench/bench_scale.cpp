// Scale: the whole pipeline (generate, simplify, both class files) over
// [h, x, s, t, cx] at 3 qubits size 7 and at 4 qubits size 6, on 1 and on 2
// threads, each run in a fresh process so that its memory peaks are its own;
// then a pipeline row: the job the command line runs at 3 qubits size 6, with
// the prover, its justified proofs and their checks.
//
//   bench_scale                     the sweep, every figure next to its goal
//   bench_scale QUBITS SIZE         one run on the pool size BORVANE_NUM_THREADS
//                                   gives (one line of key=value figures)
//   bench_scale pipeline QUBITS SIZE  one pipeline run (one line of figures)
//   bench_scale shards QUBITS SIZE    the search in key shards, one per thread
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "io/postcard.h"
#include "prover/proof.h"
#include "prover/prover.h"
#include "prover/prover_file.h"
#include "search/drivers.h"
#include "search/level_shard.h"
#include "search/quartz.h"
#include "search/simplify.h"
#include "utils/parallel.h"
#include "verify/proof_check.h"

using namespace borvane;

namespace {

int one_run(unsigned nqubits, size_t size) {
    const std::vector<Gate16> gates{gates::H, gates::X, gates::S, gates::T, gates::CX};
    Evaluator ev = Evaluator::create(nqubits, uint64_t(1));
    NullConsole quiet;
    // The process-wide tables and the pool first, so that the peaks below
    // are the pipeline's own.
    simplify(generate(ev, gates, 2, quiet).map);
    const size_t base = bench::peak_rss_bytes();
    const std::string stem = "/tmp/borvane_bench_scale_" + std::to_string(getpid());

    double t0 = bench::now_seconds();
    SearchResult r = generate(ev, gates, size, quiet);
    double t1 = bench::now_seconds();
    const size_t after_generate = bench::peak_rss_bytes();
    ECCs eccs = simplify(r.map, quiet);
    double t2 = bench::now_seconds();
    const size_t after_simplify = bench::peak_rss_bytes();
    dump_quartz(eccs, stem + ".json", quiet);
    dump_postcard(eccs, stem + ".postcard", quiet);
    double t3 = bench::now_seconds();
    const size_t after_dumps = bench::peak_rss_bytes();
    std::remove((stem + ".json").c_str());
    std::remove((stem + ".postcard").c_str());

    const double stored = double(r.map.stored_circuits());
    std::printf("threads=%zu generate=%.4f serial=%.4f simplify=%.4f dumps=%.4f evaluated=%llu stored=%zu classes=%zu "
                "mem_generate=%.1f mem_simplify=%.1f mem_dumps=%.1f\n",
                parallel_num_threads(), t1 - t0, r.serial_seconds, t2 - t1, t3 - t2, (unsigned long long)r.counters[1],
                r.map.stored_circuits(), eccs.eccs.size(), double(after_generate - base) / stored,
                double(after_simplify - base) / stored, double(after_dumps - base) / stored);
    return 0;
}

// The command line's job, natively: generate, simplify, build the prover,
// the justified proof of every identity and its check, and the files.
int pipeline_run(unsigned nqubits, size_t size) {
    const std::vector<Gate16> gates{gates::H, gates::X, gates::S, gates::T, gates::CX};
    Evaluator ev = Evaluator::create(nqubits, uint64_t(1));
    NullConsole quiet;
    const std::string stem = "/tmp/borvane_bench_pipeline_" + std::to_string(getpid());
    const double t0 = bench::now_seconds();
    ECCs eccs = simplify(generate(ev, gates, size, quiet).map, quiet);
    const double t1 = bench::now_seconds();
    auto [rules, identities] = IdentityProver::rules_and_identities(eccs.eccs, quiet);
    (void)rules;
    const IdentityProver prover = IdentityProver::build(eccs.eccs, quiet);
    const double t2 = bench::now_seconds();
    size_t failed = 0;
    std::vector<Proof> proofs;
    for (const IdentityCirc& id : identities) {
        auto proof = prover.justified_proof(id);
        if (proof)
            proofs.push_back(std::move(*proof));
        else
            ++failed;
    }
    // Checked on every core, as the command line checks them.
    for (const auto& problems : check_proofs(proofs, &prover.assume, quiet)) failed += !problems.empty();
    const double t3 = bench::now_seconds();
    dump_quartz(eccs, stem + ".json", quiet);
    dump_postcard(eccs, stem + ".postcard", quiet);
    dump_prover(prover, stem + ".prover.postcard");
    const double t4 = bench::now_seconds();
    for (const char* suffix : {".json", ".postcard", ".prover.postcard"}) std::remove((stem + suffix).c_str());
    std::printf("generate=%.4f prove=%.4f proofs=%.4f files=%.4f total=%.4f identities=%zu failed=%zu\n", t1 - t0,
                t2 - t1, t3 - t2, t4 - t3, t4 - t0, identities.size(), failed);
    return 0;
}

// The search in key shards, level by level, one shard per thread of the
// pool: the steps a cluster's workers run, with the messages passed in
// memory.  Times the search with its classes merged, and the part the
// calling thread runs alone (numbering each level, merging the classes).
int sharded_run(unsigned nqubits, size_t size) {
    const std::vector<Gate16> gates{gates::H, gates::X, gates::S, gates::T, gates::CX};
    Evaluator ev = Evaluator::create(nqubits, uint64_t(1));
    NullConsole quiet;
    const uint32_t shards = uint32_t(parallel_num_threads());
    const std::vector<Instr32> instrs = generate_instructions(gates, nqubits);
    const double t0 = bench::now_seconds();
    double serial = 0;
    std::vector<LevelShard> s;
    for (uint32_t i = 0; i < shards; ++i) s.emplace_back(ev, instrs, size, i, shards);
    uint64_t begin = 0, end = 1, evaluated = 0;
    for (size_t level = 0;; ++level) {
        std::vector<LevelShard::Expanded> ex(shards);
        par_for_each(shards, [&](size_t i) { ex[i] = s[i].expand(begin, end, quiet); });
        std::vector<std::string> opened(shards);
        par_for_each(shards, [&](size_t j) {
            std::vector<std::string_view> messages;
            for (const auto& e : ex) messages.push_back(e.messages[j]);
            opened[j] = s[j].file(messages, quiet);
        });
        for (const auto& e : ex) evaluated += e.extended;
        const double m0 = bench::now_seconds();
        std::vector<std::string_view> views(opened.begin(), opened.end());
        LevelShard::Merged merged = LevelShard::merge_level(views, end, {});
        serial += bench::now_seconds() - m0;
        par_for_each(shards, [&](size_t j) { s[j].number(merged.numbers[j]); });
        if (level + 1 >= size || merged.opened == 0) break;
        begin = end;
        end += merged.opened;
    }
    std::vector<std::string> parts(shards);
    par_for_each(shards, [&](size_t i) { parts[i] = s[i].classes(quiet); });
    const double m0 = bench::now_seconds();
    std::vector<std::string_view> views(parts.begin(), parts.end());
    const ECCs eccs = LevelShard::merge_classes(views, quiet);
    const double t1 = bench::now_seconds();
    serial += t1 - m0;
    std::printf("threads=%zu sharded=%.4f serial=%.4f evaluated=%llu classes=%zu\n", parallel_num_threads(), t1 - t0,
                serial, (unsigned long long)evaluated, eccs.eccs.size());
    return 0;
}

using Figures = std::map<std::string, double>;

// One run in a child process with the given pool size: the best of `repeat`
// runs for times, the last run's memory.
Figures child_run(const char* self, unsigned nqubits, size_t size, unsigned threads, int repeat,
                  const std::string& mode = "") {
    Figures best;
    for (int k = 0; k < repeat; ++k) {
        std::string cmd = "BORVANE_NUM_THREADS=" + std::to_string(threads) + " '" + self + "' " + mode +
                          std::to_string(nqubits) + " " + std::to_string(size);
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) std::exit(1);
        char line[1024];
        Figures f;
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            size_t pos = 0;
            while (pos < s.size()) {
                size_t eq = s.find('=', pos), end = s.find_first_of(" \n", pos);
                if (eq == std::string::npos || end == std::string::npos || eq > end) break;
                f[s.substr(pos, eq - pos)] = std::atof(s.substr(eq + 1, end - eq - 1).c_str());
                pos = end + 1;
            }
        }
        if (pclose(p) != 0 || f.empty()) {
            std::fprintf(stderr, "bench_scale: a child run failed\n");
            std::exit(1);
        }
        for (auto& [name, v] : f)
            if (!best.count(name) || name.rfind("mem_", 0) == 0 || v < best[name]) best[name] = v;
    }
    return best;
}

void workload(const char* self, unsigned nqubits, size_t size, bool threads_goal) {
    std::printf("-- [h, x, s, t, cx] on %u qubits, size %zu\n", nqubits, size);
    Figures one = child_run(self, nqubits, size, 1, 5), two = child_run(self, nqubits, size, 2, 5);
    std::printf("  %.0f circuits evaluated, %.0f stored, %.0f classes\n", one["evaluated"], one["stored"],
                one["classes"]);
    for (auto [f, t] : {std::pair{&one, 1}, std::pair{&two, 2}})
        std::printf("  %d thread(s): generate %.2f s, simplify %.2f s, both files %.2f s\n", t, (*f)["generate"],
                    (*f)["simplify"], (*f)["dumps"]);
    char what[96];
    for (auto [f, t] : {std::pair{&one, 1}, std::pair{&two, 2}}) {
        std::snprintf(what, sizeof what, "simplify / generate, %d thread(s)", t);
        bench::report(what, (*f)["simplify"] / (*f)["generate"], "x", 0.3, true, 2);
    }
    const double speedup = one["generate"] / two["generate"];
    if (threads_goal) {
        bench::report("generate speed-up, 2 threads over 1", speedup, "x", 1.7, false, 2);
        // The serial fraction: the filing the calling thread does alone, as a
        // share of the one-thread time, and what Amdahl's law then predicts
        // for 64 cores; next to it the fraction the measured speed-up implies
        // (Karp-Flatt), which also counts every overhead of sharing the work.
        const double serial = two["serial"] / one["generate"], karp_flatt = 2.0 / speedup - 1.0;
        auto amdahl = [](double f, double p) { return 1.0 / (f + (1.0 - f) / p); };
        std::printf("  serial filing %.3f s = %.3f of the 1-thread time: 64 cores would give %.1fx\n", two["serial"],
                    serial, amdahl(serial, 64));
        std::printf("  serial fraction implied by the 2-thread speed-up: %.3f: 64 cores would give %.1fx\n",
                    karp_flatt, amdahl(std::clamp(karp_flatt, 0.0, 1.0), 64));
    } else {
        std::printf("  generate speed-up, 2 threads over 1: %.2fx\n", speedup);
    }
    if (threads_goal) {
        // The same search in key shards, one per thread; its time counts the
        // classes merged, so it stands next to generate + simplify.
        Figures s1 = child_run(self, nqubits, size, 1, 3, "shards "), s2 = child_run(self, nqubits, size, 2, 3, "shards ");
        std::printf("  in key shards: 1 thread %.2f s, 2 threads %.2f s (one process: generate + simplify %.2f s, "
                    "%.2f s)\n", s1["sharded"], s2["sharded"], one["generate"] + one["simplify"],
                    two["generate"] + two["simplify"]);
        bench::report("key shards speed-up, 2 threads over the 1-thread search", (one["generate"] + one["simplify"]) /
                      s2["sharded"], "x", 1.8, false, 2);
        std::printf("  serial part in key shards (numbering levels, merging classes): %.3f of the 1-thread time\n",
                    s2["serial"] / s1["sharded"]);
    }
    for (const char* stage : {"generate", "simplify", "dumps"}) {
        std::snprintf(what, sizeof what, "peak memory per stored circuit, through %s", stage);
        bench::report(what, std::max(one[std::string("mem_") + stage], two[std::string("mem_") + stage]), "B", 128);
    }
}

}  // namespace

void pipeline(const char* self, unsigned nqubits, size_t size) {
    Figures f = child_run(self, nqubits, size, 2, 1, "pipeline ");
    std::printf("-- pipeline, [h, x, s, t, cx] on %u qubits, size %zu, 2 threads: %.0f identities, %.0f proofs failing\n",
                nqubits, size, f["identities"], f["failed"]);
    std::printf("  generate and simplify %.2f s, prove %.2f s, justified proofs and checks %.2f s, files %.2f s\n",
                f["generate"], f["prove"], f["proofs"], f["files"]);
    bench::report("pipeline (the command line adds its JSON files)", f["total"], "s", 30);
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "pipeline")
        return pipeline_run(unsigned(std::atoi(argv[2])), size_t(std::atoi(argv[3])));
    if (argc == 4 && std::string(argv[1]) == "shards")
        return sharded_run(unsigned(std::atoi(argv[2])), size_t(std::atoi(argv[3])));
    if (argc == 3) return one_run(unsigned(std::atoi(argv[1])), size_t(std::atoi(argv[2])));
    workload(argv[0], 3, 7, true);
    workload(argv[0], 4, 6, false);
    pipeline(argv[0], 3, 6);
    return 0;
}
