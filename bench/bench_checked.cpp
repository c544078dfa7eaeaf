// The cross-check of two maps: check_identity_subset of the 3-qubit
// {h, x, s, t, cx} map of size 4 against the map of size 5, next to the time
// of generating that size-5 map.  The check runs on the worker pool
// (BORVANE_NUM_THREADS sets its size), the generation on one thread.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_common.h"
#include "search/checked_equivalence.h"
#include "search/drivers.h"
#include "utils/parallel.h"

using namespace borvane;

int main() {
    const std::vector<Gate16> gates{gates::H, gates::X, gates::S, gates::T, gates::CX};
    Evaluator ev = Evaluator::create(3);
    NullConsole quiet;
    SearchResult small = generate(ev, gates, 4, quiet);
    SearchResult large = generate(ev, gates, 5, quiet);

    // Best of a few runs each: the least disturbed by other work on the machine.
    double generate_s = 1e300, check_s = 1e300;
    for (int k = 0; k < 5; ++k) {
        double t0 = bench::now_seconds();
        generate(ev, gates, 5, quiet);
        double t1 = bench::now_seconds();
        check_identity_subset(small.map, large.map, ev, quiet);
        double t2 = bench::now_seconds();
        generate_s = std::min(generate_s, t1 - t0);
        check_s = std::min(check_s, t2 - t1);
    }
    std::printf("check_identity_subset(size 4 in size 5), 3 qubits [h, x, s, t, cx]: %zu classes against %zu\n",
                small.map.bucket_count(), large.map.bucket_count());
    std::printf("  check on %zu threads: %.1f ms; generate(size 5): %.1f ms\n", parallel_num_threads(), check_s * 1e3,
                generate_s * 1e3);
    bench::report("check time, % of the size-5 generation time", 100 * check_s / generate_s, "%", 100);
    return 0;
}
