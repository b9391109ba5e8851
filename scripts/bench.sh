#!/usr/bin/env bash
# Builds and runs the benchmarks; each program ends with the ratios measured in its own run.
# Extra arguments go to both programs (e.g. --benchmark_filter=SINE).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build -DQUARN_BUILD_BENCHMARKS=ON >/dev/null
REPEAT=(--benchmark_repetitions="${QUARN_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true)
"$BUILD_DIR/benchmarks/quarn_engine_benchmarks" "${REPEAT[@]}" "$@"
"$BUILD_DIR/benchmarks/quarn_processor_benchmarks" "${REPEAT[@]}" "$@"
