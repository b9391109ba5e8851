#!/usr/bin/env bash
# Measures the CPU share of the standalone app while it sits idle with the editor on screen,
# repainting at 30 Hz: the whole app, its message thread (where painting happens) apart from
# its other threads (the framework's timer thread among them), and the X server's share when
# the script started its own. Each round then measures the framework's floor the same way
# (quarn_idle_floor: a window of the editor's size repainted at 30 Hz with one fill), and the
# script ends with the medians of both and what the editor adds to the floor.
# Usage: benchmarks/editor-idle-cpu.sh [SECONDS [ROUNDS]] (defaults 10 and 1).
# Needs a built tree (scripts/run.sh or scripts/test.sh) and Xvfb; uses $DISPLAY if set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUARN_BUILD_DIR:-$ROOT/build}"
APP="$BUILD_DIR/source/Quarn_artefacts/Release/Standalone/Tessoly QUARN"
FLOOR="$BUILD_DIR/benchmarks/quarn_idle_floor_artefacts/Release/quarn_idle_floor"
SECONDS_TO_MEASURE="${1:-10}"
ROUNDS="${2:-1}"

if [ "${1:-}" = "--help" ] || ! [[ "$SECONDS_TO_MEASURE" =~ ^[0-9]+$ && "$ROUNDS" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS [ROUNDS]]"
    [ "${1:-}" = "--help" ]; exit $?
fi
[ -x "$APP" ] || { echo "editor-idle-cpu: build the app first ($APP missing)" >&2; exit 1; }
# The floor is built on demand: nothing else needs it.
cmake --build "$BUILD_DIR" --target quarn_idle_floor >/dev/null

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

# Prints "whole message X-server" in percent of one core for one program left idle.
measure() { # program
    # A private settings folder, so the measurement neither reads nor writes the user's settings.
    HOME="$WORK" "$1" >/dev/null 2>&1 &
    local pid=$!
    PIDS+=("$pid")
    sleep 3
    local a0 m0 x0=0 t0 a1 m1 x1=0 t1
    a0="$(cputime "$pid")"; m0="$(cputime "$pid" "$pid")"
    [ -n "$XVFB_PID" ] && x0="$(cputime "$XVFB_PID")"
    t0="$(date +%s.%N)"
    sleep "$SECONDS_TO_MEASURE"
    a1="$(cputime "$pid")"; m1="$(cputime "$pid" "$pid")"
    [ -n "$XVFB_PID" ] && x1="$(cputime "$XVFB_PID")"
    t1="$(date +%s.%N)"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v a0="$a0" -v a1="$a1" -v m0="$m0" -v m1="$m1" -v x0="$x0" -v x1="$x1" -v t0="$t0" \
        -v t1="$t1" 'BEGIN { w = t1 - t0; printf "%.2f %.2f %.2f\n",
        100 * (a1 - a0) / w, 100 * (m1 - m0) / w, 100 * (x1 - x0) / w }'
}

report() { # label whole message x-server
    printf "  %-34s %5.2f%% of one core: message thread %.2f%%, other threads %.2f%%" \
        "$1" "$2" "$3" "$(awk -v a="$2" -v m="$3" 'BEGIN { print a - m }')"
    [ -n "$XVFB_PID" ] && printf "; Xvfb %.2f%%" "$4"
    printf "\n"
}

for round in $(seq "$ROUNDS"); do
    echo "round $round, ${SECONDS_TO_MEASURE} s each:"
    read -r app main x < <(measure "$APP")
    report "standalone idle, editor open" "$app" "$main" "$x"
    read -r floor fmain fx < <(measure "$FLOOR")
    report "framework floor (one fill, 30 Hz)" "$floor" "$fmain" "$fx"
    echo "$app $floor" >>"$WORK/rounds"
done

# The median of one column of the rounds.
median() { # column
    sort -n -k"$1,$1" "$WORK/rounds" | awk -v c="$1" '{ v[NR] = $c }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
awk -v app="$(median 1)" -v floor="$(median 2)" -v n="$ROUNDS" 'BEGIN {
    printf "median of %d: standalone idle, editor open %.2f%% of one core; framework floor %.2f%%; the editor adds %+.2f%%\n",
        n, app, floor, app - floor }'
