#!/usr/bin/env bash
# The LV2 plug-ins in Ardour 7, headless, as a user would use them: a session made with Ardour's
# Lua interpreter and the Dummy backend, its export measured, its controls read back after a
# reload in a fresh process. What each step does is told in ardour-session.lua.
#   ardour-check.sh [BUNDLE_FOLDER]   (default: build/lv2)
# Needs Debian's ardour package (ardour7-lua, ardour7-export).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
folder="$(cd "${1:-$here/../../build/lv2}" && pwd)"
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$folder/tessoly-quarn.lv2/manifest.ttl" ] || fail "no tessoly-quarn.lv2 in $folder"
for tool in ardour7-lua ardour7-export; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian package ardour)"
done

# Only our bundle on the search path; Ardour's own settings, caches and session in a folder of
# this run, nothing of the user's.
export LV2_PATH="$folder"
work="$(mktemp -d)"
# Kept when a check fails: the session, the exports and Ardour's logs.
trap '[ "$failed" -eq 0 ] && rm -rf "$work" || echo "kept: $work"' EXIT
failed=0
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
session="$work/session"
name=quarn
lua="$here/ardour-session.lua"

# Ardour talks a lot: of its output only the checks' lines are shown, the rest when a step fails.
report() { # log, status, what
    grep -E '^(ok|FAIL|info): ' "$1" || true
    if [ "$2" -ne 0 ]; then
        failed=1
        if ! grep -q '^FAIL: ' "$1"; then
            echo "FAIL: $3 ended with status $2"
            sed 's/^/    /' "$1"
        fi
    fi
}
step() { # log, command...
    local log="$work/$1.log" status=0
    shift
    timeout -k 5 120 "$@" >"$log" 2>&1 || status=$?
    report "$log" "$status" "$*"
    return "$status"
}

# ardour7-export 7.3 now and then aborts in freeing its export graph (AudioGrapher's Normalizer
# and Limiter, with no plug-in in the session as well), or begins its export late: a few tries.
measure() { # range (bar1 | offbar), snapshot
    local wav="$work/$2.wav" log="$work/edges-$1.log" try status
    for try in 1 2 3 4 5 6; do
        if ! timeout -k 5 120 ardour7-export -b float -o "$wav" "$session" "$2" \
            >"$work/export-$2.log" 2>&1; then
            echo "note: ardour7-export of $2 failed (try $try):" \
                "$(grep -ao 'Exporting Audio[^*]*' "$work/export-$2.log" | tail -n 1 | sed 's/.*%  *//')"
            continue
        fi
        status=0
        timeout -k 5 120 ardour7-lua "$lua" edges "$wav" "$1" >"$log" 2>&1 || status=$?
        if [ "$status" -eq 99 ]; then
            echo "note: $(sed -n 's/^retry: //p' "$log") (try $try)"
            continue
        fi
        report "$log" "$status" "the edges of $2"
        return
    done
    echo "FAIL: no whole export of $2 in $try tries"
    sed 's/^/    /' "$work/export-$2.log"
    failed=1
}

ardour7-lua --version | head -n 1
# A failed check goes on to the next step as long as there is a session.
step create ardour7-lua "$lua" create "$session" "$name" ||
    [ -f "$session/$name-offbar.ardour" ] || exit 1
step reopen ardour7-lua "$lua" reopen "$session" "$name" || true
# The exports, each a fresh process with its own engine: bars 1 to 8, then from bar 3 beat 2.5.
measure bar1 "$name"
measure offbar "$name-offbar"
[ "$failed" -eq 0 ] && echo "Ardour check passed" || echo "Ardour check FAILED"
exit "$failed"
