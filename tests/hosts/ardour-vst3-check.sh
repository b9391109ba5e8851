#!/usr/bin/env bash
# The VST3 in Ardour 7 headless on a mono and a stereo track: both must sound.
#   ardour-vst3-check.sh VST3_BUNDLE
# Needs Debian's ardour package (ardour7-lua and its VST3 scanner).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bundle="$(cd "$1" && pwd)"
fail() { echo "FAIL: $*"; exit 1; }
source "$here/ardour-vst3.sh"
command -v ardour7-lua >/dev/null && [ -x "$ardourVst3Scanner" ] ||
    fail "ardour7-lua or $ardourVst3Scanner is missing"

# Ardour's settings, caches and session in a folder of this run; only our bundle in its search.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export LV2_PATH="$work/none"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
ardour_know_vst3 "$bundle"

status=0
timeout -k 5 120 ardour7-lua "$here/ardour-vst3-tracks.lua" "$work/session" >"$work/lua.log" 2>&1 ||
    status=$?
grep -E '^(ok|FAIL): ' "$work/lua.log" || true
if [ "$status" -ne 0 ]; then
    # Ardour's own talk only when no check says what went wrong.
    grep -q '^FAIL: ' "$work/lua.log" || sed 's/^/    /' "$work/lua.log"
    fail "ardour7-lua ended with status $status"
fi
