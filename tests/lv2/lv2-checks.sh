#!/usr/bin/env bash
# Checks the built LV2 bundle with LV2's own tools and live in jalv under a private JACK server.
#   lv2-checks.sh info|turtle|validate|jalv BUNDLE PROBE
set -euo pipefail

check="$1"
bundle="$(cd "$2" && pwd)"
probe="$3"
uri="https://tessoly.com/plugins/quarn"
# (Here-strings rather than pipes into grep -q: with pipefail, an early exit would fail the pipe.)
# Only this bundle, and nothing installed for the user, is on the search path.
export LV2_PATH="$(dirname "$bundle")"
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

case "$check" in
info)
    out="$(lv2info "$uri")" || fail "lv2info does not know $uri"
    grep -q "Name: *Tessoly QUARN" <<<"$out" || fail "lv2info shows no name"
    for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out; do
        grep -q "Symbol: *$port\$" <<<"$out" || fail "lv2info lists no port $port"
    done
    echo "ok: lv2info lists the plug-in and its ports"
    ;;

turtle)
    # The nine parameters as statements (N-Triples), whatever the Turtle's layout.
    triples="$(sordi -o ntriples "file://$bundle/dsp.ttl" 2>/dev/null)"
    lv2="http://lv2plug.in/ns/lv2core#"
    value() { # parameter, property -> the value's lexical form
        grep -F "<$uri:$1> <$2>" <<<"$triples" | sed -E 's/.*> "?([^"]*)"?(\^\^<[^>]*>)? \.$/\1/' | sed -n 1p
    }
    # id, label, minimum, maximum, default
    while read -r id label minimum maximum default; do
        label="${label//_/ }"
        grep -qF "<$uri:$id> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <${lv2}Parameter>" <<<"$triples" \
            || fail "$id is not an lv2:Parameter"
        [ "$(value "$id" http://www.w3.org/2000/01/rdf-schema#label)" = "$label" ] || fail "$id label"
        for p in minimum:$minimum maximum:$maximum default:$default; do
            got="$(value "$id" "$lv2${p%%:*}")"
            awk -v a="$got" -v b="${p#*:}" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }' \
                || fail "$id ${p%%:*} is '$got', not ${p#*:}"
        done
        grep -qF "<${uri}> <http://lv2plug.in/ns/ext/patch#writable> <$uri:$id>" <<<"$triples" \
            || fail "$id is not writable"
        echo "ok: $id \"$label\" $minimum..$maximum, default $default"
    done <<'TABLE'
shape Shape 0 5 0
rate Rate 0 7 2
volume VOLUME 0 1 0.85
pan PAN 0 1 0
filter FILTER 0 1 0
cutoff Cutoff_Hz 40 20000 20000
mix Mix 0 1 1
host Host_sync 0 1 1
tempo Manual_BPM 30 300 120
TABLE
    # Choices offer their names at their plain values, the index.
    grep -q '"S&H"' <<<"$triples" || fail "no scale point S&H"
    ;;

validate)
    lv2="http://lv2plug.in/ns/lv2core#"
    # The schemas lv2-dev installs, wherever this system keeps them.
    mapfile -t schemas < <(dpkg -L lv2-dev 2>/dev/null | grep '\.ttl$' || true)
    if [ ${#schemas[@]} -eq 0 ]; then
        # Not a Debian package database: the LV2 vocabulary bundles beside lv2core's own.
        core="$(find /usr/lib /usr/local/lib -maxdepth 4 -type d -name core.lv2 -path '*/lv2/*' 2>/dev/null | sed -n 1p)"
        [ -n "$core" ] && mapfile -t schemas < <(ls "$(dirname "$core")"/{atom,buf-size,core,data-access,dynmanifest,event,instance-access,log,midi,morph,options,parameters,patch,port-groups,port-props,presets,resize-port,schemas,state,time,ui,units,urid,uri-map,worker}.lv2/*.ttl 2>/dev/null)
    fi
    [ ${#schemas[@]} -gt 0 ] || fail "no LV2 schemas found (is lv2-dev installed?)"
    report="$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1 || true)"
    # Hosts (the framework's own among them) read lv2:enumeration and lv2:toggled on parameters,
    # though the schema defines lv2:portProperty for ports only: those four are kept on purpose.
    errors="$(awk '
        /^error:/ { if (block != "") print block; block = $0; next }
        block != "" && /^ / { block = block " " $1; next }
        END { if (block != "") print block }' <<<"$report" \
        | grep -v -E "^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> $uri:(shape|rate|host) ${lv2}portProperty ${lv2}(enumeration|toggled)$" || true)"
    tail -n 1 <<<"$report"
    [ -z "$errors" ] || { echo "$errors"; fail "sord_validate found errors"; }
    echo "ok: sord_validate finds no error beyond the parameters' port properties"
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
    # that it is whole even when jalv has to be killed.
    mkfifo "$HOME/commands"
    # The plug-in wants no display here, yet its framework opens one, ":0.0" when none is set, and
    # an X server going away under it (another test run's, say) ends jalv. No name that starts
    # with a slash opens one.
    export DISPLAY="$HOME/no-display"
    stdbuf -oL jalv -n quarn "$uri" <"$HOME/commands" >"$HOME/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 3>"$HOME/commands"
    # Host tempo 90 BPM against the plug-in's "Manual BPM" default of 120.
    status=0
    timeout 40 "$probe" quarn 90 3 || status=$?
    if [ "$status" -ne 0 ]; then
        [ "$status" -ne 124 ] || echo "probe: no answer within 40 s (held up in a JACK call)"
        logs
        fail "the live run in jalv (the probe's message above says what went wrong)"
    fi
    ;;

*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
