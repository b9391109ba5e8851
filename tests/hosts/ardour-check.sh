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
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
session="$work/session"
name=quarn
lua="$here/ardour-session.lua"

failed=0
# Ardour talks a lot; its lines go to a log shown only when a step fails.
step() { # log, command...
    local log="$work/$1.log" status=0
    shift
    timeout -k 5 120 "$@" >"$log" 2>&1 || status=$?
    grep -E '^(ok|FAIL|info): ' "$log" || true
    if [ "$status" -ne 0 ]; then
        failed=1
        if ! grep -q '^FAIL: ' "$log"; then
            echo "FAIL: $* ended with status $status"
            sed 's/^/    /' "$log"
        fi
    fi
    return "$status"
}

ardour7-lua --version | head -n 1
# A failed check goes on to the next step as long as there is a session.
step create ardour7-lua "$lua" create "$session" "$name" ||
    [ -f "$session/$name-offbar.ardour" ] || exit 1
step reopen ardour7-lua "$lua" reopen "$session" "$name" || true
# The exports, each a fresh process with its own engine: bars 1 to 8, then from bar 3 beat 2.5.
# ardour7-export 7.3 aborts now and then in freeing its export graph (AudioGrapher's Normalizer
# and Limiter), with or without any plug-in in the session: a few tries.
export_session() { # snapshot, wav
    local try
    for try in 1 2 3 4; do
        timeout -k 5 120 ardour7-export -b float -o "$2" "$session" "$1" >"$work/export-$1.log" 2>&1 &&
            return 0
        echo "note: ardour7-export of $1 failed (try $try):" \
            "$(grep -ao 'Exporting Audio[^*]*' "$work/export-$1.log" | tail -n 1 | sed 's/.*%  *//')"
    done
    echo "FAIL: ardour7-export of $1"
    sed 's/^/    /' "$work/export-$1.log"
    return 1
}
for range in bar1 offbar; do
    [ "$range" = bar1 ] && snapshot="$name" || snapshot="$name-offbar"
    wav="$work/$snapshot.wav"
    if export_session "$snapshot" "$wav"; then
        step "edges-$range" ardour7-lua "$lua" edges "$wav" "$range" || true
    else
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "Ardour check passed" || echo "Ardour check FAILED"
exit "$failed"
