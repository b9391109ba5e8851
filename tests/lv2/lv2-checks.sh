#!/usr/bin/env bash
# Checks the built LV2 bundle with LV2's own tools, and in real hosts: lv2file and ecasound render
# a file through it, jalv runs it live under a private JACK server.
#   lv2-checks.sh CHECK BUNDLE CORE GENERATOR RENDERER LV2HOST PROBE
#     CHECK  info | turtle | validate | lv2file | ecasound | jalv
#     CORE   a folder holding lv2core's bundle, so that tools can name the plug-in's class
set -euo pipefail

check="$1"
bundle="$(cd "$2" && pwd)"
coreDir="$3"
generator="$4"
renderer="$5"
lv2host="$6"
probe="$7"
stereo="https://tessoly.com/plugins/quarn"
mono="https://tessoly.com/plugins/quarn#mono"
# (Here-strings rather than pipes into grep -q: with pipefail, an early exit would fail the pipe.)
# Only this bundle and lv2core are on the search path, nothing installed on the machine.
export LV2_PATH="$(dirname "$bundle"):$coreDir"
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Every parameter away from its default: shape GATE, rate 1/8 D, volume, pan, filter, cutoff,
# mix, host sync on (these hosts send no transport, so it runs at the manual tempo), tempo.
symbols=(shape rate volume pan filter cutoff mix host tempo)
values=(3 6 0.9 0.7 0.5 800 0.8 1 100)
# Blocks these hosts run; the renderer is told the same.
block=256

# The test signal, and what quarn-render makes of it with the same settings.
reference() { # channels
    sox -n -r 48000 -c "$1" -b 32 -e floating-point "$HOME/in$1.wav" synth 2 pinknoise vol 0.5
    local options=()
    for i in "${!symbols[@]}"; do options+=("--${symbols[$i]}" "${values[$i]}"); done
    "$renderer" --block "$block" "${options[@]}" "$HOME/in$1.wav" "$HOME/expected$1.wav"
}

case "$check" in
info)
    for uri in "$stereo" "$mono"; do
        out="$(lv2info "$uri")" || fail "lv2info does not know $uri"
        [ "$uri" = "$stereo" ] && name="Tessoly QUARN" || name="Tessoly QUARN Mono"
        grep -q "Name: *$name\$" <<<"$out" || fail "lv2info shows no name $name"
        grep -q "Class: *Modulator Plugin\$" <<<"$out" || fail "lv2info shows no class Modulator"
        [ "$uri" = "$stereo" ] && audio="in_left in_right out_left out_right" || audio="in out"
        for port in "${symbols[@]}" phase bpm locked control $audio; do
            grep -q "Symbol: *$port\$" <<<"$out" || fail "lv2info lists no port $port for $uri"
        done
        for preset in "Default" "Sidechain Pump" "Trance Gate" "Slow Auto-Pan" "Filter Sweep" \
            "Dotted Chop" "Random Steps"; do
            grep -q "^[[:space:]]*$preset\$" <<<"$out" || fail "lv2info lists no preset $preset for $uri"
        done
        echo "ok: lv2info shows $name, class Modulator Plugin, its ports and seven presets"
    done
    ;;

turtle)
    # The bundle holds what hosts need and nothing else, and its Turtle is what the generator
    # writes from today's tables: never edited by hand, never left over from an older build.
    for f in manifest.ttl quarn.ttl presets.ttl quarn.so; do
        [ -f "$bundle/$f" ] || fail "the bundle has no $f"
    done
    fresh="$HOME/fresh"
    mkdir "$fresh"
    "$generator" "$fresh"
    for f in manifest.ttl quarn.ttl presets.ttl; do
        cmp -s "$fresh/$f" "$bundle/$f" || fail "$f differs from what the tables give now"
    done
    echo "ok: the bundle's Turtle is what the generator writes from the tables"
    ;;

validate)
    # The schemas lv2-dev installs, wherever this system keeps them.
    mapfile -t schemas < <(dpkg -L lv2-dev 2>/dev/null | grep '^/usr/lib/lv2/.*\.ttl$' || true)
    if [ ${#schemas[@]} -eq 0 ]; then
        # Not a Debian package database: the LV2 vocabulary bundles beside lv2core's own.
        core="$(readlink -f "$coreDir/core.lv2")"
        mapfile -t schemas < <(ls "$(dirname "$core")"/{atom,buf-size,core,data-access,dynmanifest,event,instance-access,log,midi,morph,options,parameters,patch,port-groups,port-props,presets,resize-port,schemas,state,time,ui,units,urid,uri-map,worker}.lv2/*.ttl 2>/dev/null)
    fi
    [ ${#schemas[@]} -gt 0 ] || fail "no LV2 schemas found (is lv2-dev installed?)"
    status=0
    report="$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1)" || status=$?
    tail -n 1 <<<"$report"
    if [ "$status" -ne 0 ] || grep -q -E '^(error|warning):' <<<"$report"; then
        echo "$report"
        fail "sord_validate found errors or warnings"
    fi
    echo "ok: sord_validate finds no error and no warning"
    ;;

lv2file)
    # lv2file reads and writes float WAV as it is, so nothing is rounded on the way.
    for channels in 2 1; do
        [ "$channels" = 2 ] && uri="$stereo" || uri="$mono"
        reference "$channels"
        parameters=()
        for i in "${!symbols[@]}"; do parameters+=(-p "${symbols[$i]}:${values[$i]}"); done
        lv2file -b "$block" "${parameters[@]}" -i "$HOME/in$channels.wav" \
            -o "$HOME/out$channels.wav" "$uri" >"$HOME/lv2file.log" 2>&1 ||
            { cat "$HOME/lv2file.log"; fail "lv2file could not run $uri"; }
        "$lv2host" compare "$HOME/out$channels.wav" "$HOME/expected$channels.wav" ||
            fail "lv2file's output through $uri differs from quarn-render's"
    done
    ;;

ecasound)
    # ecasound takes the control inputs in port order, and offers the plug-in no feature at all:
    # no URI map, so no transport, and the effect runs at its manual tempo.
    for channels in 2 1; do
        [ "$channels" = 2 ] && uri="$stereo" || uri="$mono"
        reference "$channels"
        status=0
        ecasound -q -b:"$block" -f:f32_le,"$channels",48000 -i "$HOME/in$channels.wav" \
            -o "$HOME/out$channels.wav" -elv2:"$uri,$(IFS=,; echo "${values[*]}")" \
            >"$HOME/ecasound.log" 2>&1 || status=$?
        if [ "$status" -ne 0 ] || [ ! -s "$HOME/out$channels.wav" ]; then
            cat "$HOME/ecasound.log"
            fail "ecasound could not run $uri (status $status)"
        fi
        "$lv2host" compare "$HOME/out$channels.wav" "$HOME/expected$channels.wav" ||
            fail "ecasound's output through $uri differs from quarn-render's"
    done
    ;;

jalv)
    # A private JACK server with the dummy driver; this test starts and stops everything it uses.
    # Synchronous, it waits for every client each cycle rather than dropping a late one's: on a
    # busy machine the dropped cycles bent the recorded cycle out of shape.
    export JACK_DEFAULT_SERVER="quarn_test_$$"
    jackd --no-realtime --sync --timeout 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 \
        >"$HOME/jackd.log" 2>&1 &
    jackd_pid=$!
    jalv_pid=""
    stop() { # pid: asks it to end, and insists after a few seconds
        kill "$1" 2>/dev/null || return 0
        for _ in $(seq 30); do
            kill -0 "$1" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    }
    cleanup() {
        # The host first: a server stopping under an active client waits seconds for it, or hangs.
        [ -z "$jalv_pid" ] || stop "$jalv_pid"
        stop "$jackd_pid"
        rm -rf "$HOME"
    }
    trap cleanup EXIT
    logs() {
        echo "--- jalv:"; cat "$HOME/jalv.log" 2>/dev/null || true
        echo "--- jackd:"; cat "$HOME/jackd.log"
    }
    SECONDS=0
    until timeout 5 jack_lsp >/dev/null 2>&1; do
        if [ "$SECONDS" -ge 10 ] || ! kill -0 "$jackd_pid" 2>/dev/null; then
            logs
            fail "jackd did not start"
        fi
        sleep 0.1
    done
    # jalv reads commands from its input and ends at its end: a pipe this shell holds open keeps it
    # running, and ends it should this shell die without cleaning up. Its log is line-buffered so
    # that it is whole even when jalv has to be killed. The plug-in opens no display: none is set.
    mkfifo "$HOME/commands"
    env -u DISPLAY stdbuf -oL jalv -n quarn -c shape=2 "$stereo" <"$HOME/commands" \
        >"$HOME/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 3>"$HOME/commands"
    # Host tempo 90 BPM against the plug-in's "Manual BPM" default of 120. jalv tells the plug-in
    # the bar and the beat in it; once the recording is done, and still rolling, jalv is asked
    # for the plug-in's display outputs.
    status=0
    timeout 40 "$probe" quarn 90 3 "echo monitors >&3 && sleep 1" || status=$?
    if [ "$status" -ne 0 ]; then
        [ "$status" -ne 124 ] || echo "probe: no answer within 40 s (held up in a JACK call)"
        logs
        fail "the live run in jalv (the probe's message above says what went wrong)"
    fi
    grep -q '^\(> \)*locked = 1\.0*$' "$HOME/jalv.log" || { logs; fail "the plug-in did not report itself locked"; }
    grep -q '^bpm = 90\.0*$' "$HOME/jalv.log" || { logs; fail "the plug-in did not report 90 BPM"; }
    echo "ok: the plug-in reports itself locked to the host, at 90 BPM"
    ;;

*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
