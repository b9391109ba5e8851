#!/usr/bin/env bash
# The plug-ins' presets in Ardour 7, headless, as a user picks and saves them: the LV2 factory
# presets, and a preset of the user's own from each LV2 plug-in and from the VST3, saved in one
# process and loaded in a fresh one with a fresh session. What each step does is told in
# ardour-presets.lua.
#   ardour-presets.sh LV2_FOLDER VST3_BUNDLE
# Needs Debian's ardour package (ardour7-lua and its VST3 scanner).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() { echo "FAIL: $*"; exit 1; }
source "$here/ardour-vst3.sh"
[ "$#" -eq 2 ] || fail "usage: ardour-presets.sh LV2_FOLDER VST3_BUNDLE"
lv2="$(cd "$1" && pwd)"
vst3="$2"
[ -f "$lv2/tessoly-quarn.lv2/manifest.ttl" ] || fail "no tessoly-quarn.lv2 in $lv2"
[ -d "$vst3" ] || fail "no VST3 bundle $vst3"
command -v ardour7-lua >/dev/null || fail "ardour7-lua is missing (Debian package ardour)"
[ -x "$ardourVst3Scanner" ] || fail "$ardourVst3Scanner is missing (Debian package ardour)"

# Ardour's settings, caches and the user's presets in a folder of this run, nothing of the user's.
work="$(mktemp -d)"
failed=0
trap '[ "$failed" -eq 0 ] && rm -rf "$work" || echo "kept: $work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The user's presets are found where a user's are: ~/.lv2, which Ardour searches by default.
export LV2_PATH="$HOME/.lv2:$lv2"

ardour_know_vst3 "$vst3"

# A preset that a user saved before the plug-ins had their enable port: the nine controls alone,
# as the user's settings in ardour-presets.lua.
old="$HOME/.lv2/quarn-before-enabled.lv2"
mkdir -p "$old"
cat >"$old/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<stereo.ttl> a pset:Preset ; lv2:appliesTo <https://tessoly.com/plugins/quarn> ; rdfs:seeAlso <stereo.ttl> .
<mono.ttl> a pset:Preset ; lv2:appliesTo <https://tessoly.com/plugins/quarn#mono> ; rdfs:seeAlso <mono.ttl> .
TTL
for variant in stereo mono; do
    uri="https://tessoly.com/plugins/quarn"
    [ "$variant" = mono ] && uri="$uri#mono"
    {
        echo '@prefix lv2: <http://lv2plug.in/ns/lv2core#> .'
        echo '@prefix pset: <http://lv2plug.in/ns/ext/presets#> .'
        echo '@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .'
        echo "<> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:label \"QUARN before enabled\" ; lv2:port"
        echo '[ lv2:symbol "shape" ; pset:value 3.0 ] , [ lv2:symbol "rate" ; pset:value 6.0 ] ,'
        echo '[ lv2:symbol "volume" ; pset:value 0.37 ] , [ lv2:symbol "pan" ; pset:value 0.42 ] ,'
        echo '[ lv2:symbol "filter" ; pset:value 0.61 ] , [ lv2:symbol "cutoff" ; pset:value 1234.0 ] ,'
        echo '[ lv2:symbol "mix" ; pset:value 0.55 ] , [ lv2:symbol "host" ; pset:value 0.0 ] ,'
        echo '[ lv2:symbol "tempo" ; pset:value 97.5 ] .'
    } >"$old/$variant.ttl"
done

# Ardour talks a lot: of its output only the checks' lines are shown, the rest when a step fails.
# A step that hangs (Ardour 7.3 did, loading a VST3 preset) is ended and fails.
step() { # name
    local log="$work/$1.log" status=0
    timeout -k 5 90 ardour7-lua "$here/ardour-presets.lua" "$1" "$work/$1" >"$log" 2>&1 || status=$?
    grep -E '^(ok|FAIL): ' "$log" || true
    if [ "$status" -ne 0 ]; then
        failed=1
        if [ "$status" -eq 124 ]; then
            echo "FAIL: ardour7-lua $1 hung (ended after 90 s)"
        elif ! grep -q '^FAIL: ' "$log"; then
            echo "FAIL: ardour7-lua $1 ended with status $status"
            sed 's/^/    /' "$log"
        fi
    fi
}

ardour7-lua --version | head -n 1
step save
step load
[ "$failed" -eq 0 ] && echo "Ardour presets check passed" || echo "Ardour presets check FAILED"
exit "$failed"
