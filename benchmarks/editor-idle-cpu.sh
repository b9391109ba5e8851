#!/usr/bin/env bash
# Measures the CPU share of the standalone app while it sits idle with the editor on screen,
# repainting at 30 Hz: the whole app, its message thread (where painting happens) apart from
# its other threads (the framework's timer thread among them), and the X server's share when
# the script started its own. Usage: benchmarks/editor-idle-cpu.sh [SECONDS] (default 10).
# Needs a built tree (scripts/run.sh or scripts/test.sh) and Xvfb; uses $DISPLAY if set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUARN_BUILD_DIR:-$ROOT/build}"
APP="$BUILD_DIR/source/Quarn_artefacts/Release/Standalone/Tessoly QUARN"
SECONDS_TO_MEASURE="${1:-10}"

if [ "${1:-}" = "--help" ] || ! [[ "$SECONDS_TO_MEASURE" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [SECONDS]"
    [ "${1:-}" = "--help" ]; exit $?
fi
[ -x "$APP" ] || { echo "editor-idle-cpu: build the app first ($APP missing)" >&2; exit 1; }

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

XVFB_PID=""
if [ -z "${DISPLAY:-}" ]; then
    # The first free display number, so that runs side by side do not share a server.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
    XVFB_PID=$!
    PIDS+=("$XVFB_PID")
    for _ in $(seq 100); do
        [ -s "$WORK/display" ] && break
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$WORK/display")"
fi

# A private settings folder, so the measurement neither reads nor writes the user's settings.
HOME="$WORK" "$APP" >/dev/null 2>&1 &
APP_PID=$!
PIDS+=("$APP_PID")
sleep 3

# CPU time in seconds of a process (all its threads) or of one thread. The scheduler's own
# account in nanoseconds where the kernel keeps one: user and system ticks are samples taken
# 100 times a second, and a process that wakes in step with its timers can fall between them.
cputime() { # pid [tid]
    local files
    if [ -n "${2:-}" ]; then files=("/proc/$1/task/$2/schedstat"); else files=("/proc/$1"/task/*/schedstat); fi
    if [ -r "${files[0]}" ]; then
        awk '{ ns += $1 } END { printf "%.6f\n", ns / 1e9 }' "${files[@]}"
    else
        local stat="/proc/$1/stat"
        [ -n "${2:-}" ] && stat="/proc/$1/task/$2/stat"
        awk -v hz="$(getconf CLK_TCK)" '{ printf "%.6f\n", ($14 + $15) / hz }' "$stat"
    fi
}
app0="$(cputime "$APP_PID")"
main0="$(cputime "$APP_PID" "$APP_PID")"
x0=0; [ -n "$XVFB_PID" ] && x0="$(cputime "$XVFB_PID")"
t0="$(date +%s.%N)"
sleep "$SECONDS_TO_MEASURE"
app1="$(cputime "$APP_PID")"
main1="$(cputime "$APP_PID" "$APP_PID")"
x1=0; [ -n "$XVFB_PID" ] && x1="$(cputime "$XVFB_PID")"
t1="$(date +%s.%N)"

awk -v a0="$app0" -v a1="$app1" -v m0="$main0" -v m1="$main1" -v x0="$x0" -v x1="$x1" \
    -v own="${XVFB_PID:+1}" -v t0="$t0" -v t1="$t1" 'BEGIN {
    wall = t1 - t0; app = a1 - a0; main = m1 - m0;
    printf "standalone idle, editor open: %.2f s CPU in %.2f s = %.1f%% of one core\n", app, wall, 100 * app / wall
    printf "  message thread %.1f%%, other threads %.1f%%\n", 100 * main / wall, 100 * (app - main) / wall
    if (own) printf "  X server (Xvfb) %.1f%%\n", 100 * (x1 - x0) / wall }'
