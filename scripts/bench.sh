#!/usr/bin/env bash
# Builds and runs the benchmarks; each program ends with the ratios measured in its own run. The
# engine's run twice: as built here (-O3, Release) and at -O2 (RelWithDebInfo, as distribution
# packages build), from a second build folder of the engine alone. With valgrind installed it
# then counts the engine's instructions per frame in both builds, which a busy machine does not
# disturb. Extra arguments go to the benchmark programs (e.g. --benchmark_filter=SINE).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build -DQUARN_BUILD_BENCHMARKS=ON >/dev/null
O2_DIR="${QUARN_BENCH_O2_DIR:-$BUILD_DIR-o2}"
cmake -S "$ROOT" -B "$O2_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_DSP_ONLY=ON \
    -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$O2_DIR" -j "$JOBS" >/dev/null

REPEAT=(--benchmark_repetitions="${QUARN_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true)
echo "== Engine, -O3"
"$BUILD_DIR/benchmarks/quarn_engine_benchmarks" "${REPEAT[@]}" "$@"
echo "== Engine, -O2"
"$O2_DIR/benchmarks/quarn_engine_benchmarks" "${REPEAT[@]}" "$@"
"$BUILD_DIR/benchmarks/quarn_processor_benchmarks" "${REPEAT[@]}" "$@"

command -v valgrind >/dev/null || exit 0
# Instructions per frame of one case: the counted blocks only (countedEngine / countedLimit).
frames=$((470 * 512))
instructions() {
    local out
    out="$(mktemp)"
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*counted*' \
        "$1/benchmarks/quarn_engine_benchmarks" --count="$2" >/dev/null 2>&1
    callgrind_annotate "$out" | awk -v f="$frames" '/PROGRAM TOTALS/ { gsub(",", "", $1); printf "%.1f", $1 / f }'
    rm -f "$out"
}
echo
echo "Instructions per frame (callgrind), engine and library calls together:"
printf "%-28s %10s %10s\n" case -O3 -O2
for c in Literal/SQUARE/off/stereo Engine/SQUARE/off/stereo Literal/SQUARE/off/mono \
    Engine/SQUARE/off/mono Engine/GATE/off/stereo Engine/TRANCE/off/stereo Engine/S\&H/off/stereo \
    Limit/PUMP/stereo Engine/PUMP/moving/stereo Limit/SINE/stereo Engine/SINE/moving/stereo \
    Limit/PUMP/mono Engine/PUMP/moving/mono Limit/SINE/mono Engine/SINE/moving/mono; do
    printf "%-28s %10s %10s\n" "$c" "$(instructions "$BUILD_DIR" "$c")" "$(instructions "$O2_DIR" "$c")"
done
