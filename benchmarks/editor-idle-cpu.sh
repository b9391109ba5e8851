#!/usr/bin/env bash
# Measures the CPU share of the standalone app while it sits idle with the editor on screen,
# repainting at 30 Hz. Usage: benchmarks/editor-idle-cpu.sh [SECONDS] (default 10).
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

if [ -z "${DISPLAY:-}" ]; then
    Xvfb :89 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    export DISPLAY=:89
    sleep 1
fi

# A private settings folder, so the measurement neither reads nor writes the user's settings.
HOME="$WORK" "$APP" >/dev/null 2>&1 &
APP_PID=$!
PIDS+=("$APP_PID")
sleep 3

ticks() { awk '{ print $14 + $15 }' "/proc/$APP_PID/stat"; }
HZ="$(getconf CLK_TCK)"
start="$(ticks)"
t0="$(date +%s.%N)"
sleep "$SECONDS_TO_MEASURE"
end="$(ticks)"
t1="$(date +%s.%N)"

awk -v a="$start" -v b="$end" -v hz="$HZ" -v t0="$t0" -v t1="$t1" 'BEGIN {
    cpu = (b - a) / hz; wall = t1 - t0;
    printf "standalone idle, editor open: %.2f s CPU in %.2f s = %.1f%% of one core\n", cpu, wall, 100 * cpu / wall }'
