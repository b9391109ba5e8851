#!/usr/bin/env bash
# Runs the test suite under AddressSanitizer + UndefinedBehaviorSanitizer (with the fuzzers
# replaying their corpora), the thread test under ThreadSanitizer, and each fuzzer for a short
# bounded time. Each sanitizer has its own build folder next to the normal one.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
ensure_display

ASAN_DIR="${QUARN_ASAN_BUILD_DIR:-$ROOT/build-asan}"
TSAN_DIR="${QUARN_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
FUZZ_SECONDS="${QUARN_FUZZ_SECONDS:-20}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_sanitized "$ASAN_DIR" address -DQUARN_BUILD_FUZZERS=ON
cmake --build "$ASAN_DIR" -j "$JOBS" --target quarn_all_tests
# A plug-in format loaded into an uninstrumented host cannot run under a sanitizer.
ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$JOBS" -LE formats

echo "== ThreadSanitizer"
configure_sanitized "$TSAN_DIR" thread
cmake --build "$TSAN_DIR" -j "$JOBS" --target quarn_stress_tests
QUARN_STRESS_SECONDS="${QUARN_STRESS_SECONDS:-5}" \
    ctest --test-dir "$TSAN_DIR" --output-on-failure -R Concurrency

echo "== Fuzzing, ${FUZZ_SECONDS} s each"
for fuzzer in StateLoader AudioPath RenderState InputHeader; do
    scratch="$(mktemp -d)"
    # The state fuzzers mutate with the words of the saved format.
    extra=()
    case "$fuzzer" in StateLoader | RenderState) extra=(-dict="$ROOT/tests/fuzz/state.dict") ;; esac
    # New finds go to the scratch folder; the committed corpus is only read.
    if ! "$ASAN_DIR/tests/fuzz/${fuzzer}Fuzzer" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/" "${extra[@]}" \
        "$scratch" "$ROOT/tests/fuzz/corpus/$fuzzer" >"$scratch/log" 2>&1; then
        tail -n 60 "$scratch/log"
        echo "$fuzzer: fault found; the input is in $scratch"
        exit 1
    fi
    echo "$fuzzer: $(grep -E '^stat::number_of_executed_units' "$scratch/log"), $(grep -oE 'cov: [0-9]+' "$scratch/log" | tail -n 1)"
    rm -rf "$scratch"
done
