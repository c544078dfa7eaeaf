#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build/fuzz) and runs each one
# for SECONDS on its seed corpus, then prints how many inputs each ran.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
#
# New inputs that reach new code are kept in build/fuzz/corpus/<target>/, so
# a later run starts from there; crashes are written to build/fuzz/findings/.
# Needs clang and its runtime (Debian: clang, libclang-rt-14-dev), the
# Python headers and NumPy; PYTHON names the interpreter to build against.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
# Every target has a seed folder named after it.
mapfile -t all < <(ls fuzz/corpus)
targets=("${@:-${all[@]}}")
python="$(command -v "${PYTHON:-python3}")"

cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBORVANE_BUILD_FUZZ=ON -DBORVANE_BUILD_TESTING_MODULE=OFF -DPython_EXECUTABLE="$python" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"

mkdir -p build/fuzz/findings
summary=()
for t in "${targets[@]}"; do
    work="build/fuzz/corpus/$t"
    mkdir -p "$work"
    options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
             -artifact_prefix="build/fuzz/findings/$t-")
    [[ -f "fuzz/$t.dict" ]] && options+=(-dict="fuzz/$t.dict")
    # The embedded interpreter keeps its objects until the process ends.
    leaks=1
    [[ "$t" == fuzz_dict_forms ]] && leaks=0
    echo "== $t: $seconds s"
    log="build/fuzz/$t.log"
    if ! ASAN_OPTIONS="detect_leaks=$leaks${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
            "build/fuzz/fuzz/$t" "${options[@]}" -detect_leaks="$leaks" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$t: FAILED (log: $log, inputs: build/fuzz/findings/)"
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    summary+=("$t: $runs executions in $seconds s, corpus $(ls "$work" | wc -l) inputs")
done
printf '%s\n' "${summary[@]}"
