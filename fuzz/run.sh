#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build/fuzz) and runs each one
# for SECONDS on its seed corpus, then prints how many inputs each ran.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
#
# A TARGET may also be "native" (every C++ target) or "python" (every Python
# target).  The Python targets (fuzz/<name>.py for fuzz_<name>) fuzz the
# readers written in Python with atheris, against the borvane installed for
# PYTHON; they need no build.
#
# New inputs that reach new code are kept in build/fuzz/corpus/<target>/, so
# a later run starts from there; crashes are written to build/fuzz/findings/.
# Needs clang and its runtime (Debian: clang, libclang-rt-14-dev), the
# Python headers and NumPy; PYTHON names the interpreter to build against,
# and the one that runs the Python targets (with atheris installed).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
# Every target has a seed folder named after it.
mapfile -t all < <(ls fuzz/corpus)
is_python() { [[ -f "fuzz/${1#fuzz_}.py" ]]; }
targets=()
for t in "${@:-${all[@]}}"; do
    case "$t" in
        native) for a in "${all[@]}"; do is_python "$a" || targets+=("$a"); done ;;
        python) for a in "${all[@]}"; do is_python "$a" && targets+=("$a"); done ;;
        *) targets+=("$t") ;;
    esac
done
python="$(command -v "${PYTHON:-python3}")"

native=()
for t in "${targets[@]}"; do is_python "$t" || native+=("$t"); done
if ((${#native[@]})); then
    cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DBORVANE_BUILD_FUZZ=ON -DBORVANE_BUILD_TESTING_MODULE=OFF -DPython_EXECUTABLE="$python" >/dev/null
    cmake --build build/fuzz -j "$(nproc)" --target "${native[@]}"
fi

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
    if is_python "$t"; then
        command=("$python" "fuzz/${t#fuzz_}.py")
    else
        command=("build/fuzz/fuzz/$t" -detect_leaks="$leaks")
    fi
    if ! ASAN_OPTIONS="detect_leaks=$leaks${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
            "${command[@]}" "${options[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$t: FAILED (log: $log, inputs: build/fuzz/findings/)"
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    summary+=("$t: $runs executions in $seconds s, corpus $(ls "$work" | wc -l) inputs")
done
printf '%s\n' "${summary[@]}"
