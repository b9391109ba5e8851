#!/usr/bin/env bash
# The LV2 UI as a binary and live in real hosts, each under a private JACK server with the dummy
# driver, on an X display of its own (private-display.sh):
#   lv2-ui-checks.sh CHECK BUNDLE CORE [SCREENSHOT]
#     exports  the UI binary offers hosts lv2ui_descriptor and nothing else
#     jalv     embedded in jalv.gtk3: host values and presets reach the editor, a click on the
#              editor reaches the DSP; SCREENSHOT gets a picture of jalv's window
#     show     in console jalv, which has no window to embed in: the UI's own window
#     CORE     a folder holding lv2core's bundle, so that hosts can name the plug-in's class
set -euo pipefail

check="$1"
bundle="$(cd "$2" && pwd)"
core="$(cd "$3" && pwd)"
shot="${4:-}"
uri="https://tessoly.com/plugins/quarn"
export LV2_PATH="$(dirname "$bundle"):$core"
# GTK's accessibility bridge would look for a session bus that a test machine does not have.
export NO_AT_BRIDGE=1
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

if [ "$check" = exports ]; then
    exported="$(nm -D --defined-only "$bundle/quarn_ui.so" | awk '$2 ~ /^[TtDdBbVvWwiu]$/ { print $3 }' \
        | grep -v -x -E '_edata|_end|__bss_start|_init|_fini' || true)"
    [ "$exported" = lv2ui_descriptor ] || fail "the UI binary exports: $exported"
    echo "ok: the UI binary exports lv2ui_descriptor alone"
    exit 0
fi

# Editor geometry, in pixels from its top-left corner.
button() { echo $((28 + 112 * $1 + 10)) 300; } # inside shape button $1, left of its text
bpmMinimum=(476 484)                             # the BPM slider's left end: 30 BPM

export JACK_DEFAULT_SERVER="quarn_ui_test_$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$HOME/jackd.log" 2>&1 &
jackd_pid=$!
jalv_pid=""
transport_pid=""
end() { # pid, signals...: sends them in turn while it runs, then insists; its exit status
    local pid="$1" status=0
    shift
    (
        for signal in "$@"; do
            kill -"$signal" "$pid" 2>/dev/null || exit 0
            sleep 1
        done
        sleep 3
        kill -KILL "$pid" 2>/dev/null
    ) &
    local sender=$!
    wait "$pid" 2>/dev/null || status=$?
    kill "$sender" 2>/dev/null || true
    wait "$sender" 2>/dev/null || true
    return "$status"
}
cleanup() {
    # The host first: a server stopping under an active client waits seconds for it, or hangs.
    [ -z "$jalv_pid" ] || end "$jalv_pid" TERM TERM || true
    [ -z "$transport_pid" ] || end "$transport_pid" TERM || true
    end "$jackd_pid" TERM || true
    rm -rf "$HOME"
}
trap cleanup EXIT
logs() {
    echo "--- jalv:"; grep -v -E '^(phase|bpm|locked) = ' "$HOME/jalv.log" 2>/dev/null || true
    echo "--- jackd:"; cat "$HOME/jackd.log"
    echo "--- windows:"; xwininfo -root -tree | grep -i -E 'quarn|jalv' || true
    if [ -n "$shot" ]; then
        import -window root "${shot%.png}-failed.png" && echo "--- the screen: ${shot%.png}-failed.png"
    fi
}
SECONDS=0
until timeout 5 jack_lsp >/dev/null 2>&1; do
    if [ "$SECONDS" -ge 10 ] || ! kill -0 "$jackd_pid" 2>/dev/null; then
        logs
        fail "jackd did not start"
    fi
    sleep 0.1
done

# "X Y" on the screen of a window's top-left corner, once it is mapped: the editor's (no class
# of its own) or jalv's.
window_at() {
    xwininfo -root -tree | awk -v name="$1" 'index($0, name) {
        split($NF, p, "+"); print p[2], p[3]; exit }'
}
editor='"Tessoly QUARN": ()  720x590'
jalv_window='"Tessoly QUARN": ("jalv.gtk3"'
shown() { [ -n "$(window_at "$editor")" ]; }
wait_for() { # seconds, description, command...
    local limit="$1" what="$2"
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        if [ "$SECONDS" -ge "$end" ]; then
            logs
            fail "$what"
        fi
        sleep 0.1
    done
}
# The green of a pixel on the screen.
green() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/^0,0: *([0-9]*,\([0-9]*\),.*/\1/p'; }
# Whether shape button $1 of the editor is lit (the accent) rather than dark. The editor's place
# is looked up each time: the host may still be laying out its window.
lit() {
    local ex ey x y g
    read -r ex ey < <(window_at "$editor")
    read -r x y < <(button "$1")
    g="$(green $((ex + x)) $((ey + y)))"
    [ "${g:-0}" -gt 200 ]
}
only_lit() { # shape
    for i in 0 1 2 3 4 5; do
        if [ "$i" = "$1" ]; then lit "$i" || return 1; else ! lit "$i" || return 1; fi
    done
}
click_editor() { # x y in the editor
    local ex ey
    read -r ex ey < <(window_at "$editor")
    xdotool mousemove $((ex + $1)) $((ey + $2)) click 1
}
reports() { grep -q -x "$1" "$HOME/jalv.log"; }

case "$check" in
jalv)
    # The host's own value at start: shape GATE, which no factory preset has.
    stdbuf -oL jalv.gtk3 --print-controls -c shape=3 "$uri" >"$HOME/jalv.log" 2>&1 &
    jalv_pid=$!
    wait_for 20 "jalv.gtk3 showed no editor" shown
    # The first picture waits for the framework's fonts, slow on a busy machine.
    wait_for 30 "the editor did not light GATE, the host's value" only_lit 3
    echo "ok: jalv.gtk3 embeds the editor at $(window_at "$editor"); it shows the host's shape"

    # The editor has one size. A host window the user can stretch passes the new size on to it,
    # and the editor then sits in a corner of a black frame: the host must offer no resizing,
    # which the window manager reads from the window's size hints.
    hints="$(xprop -id "$(xwininfo -root -tree | awk -v name="$jalv_window" 'index($0, name) {
        print $1; exit }')" WM_NORMAL_HINTS)"
    smallest="$(sed -n 's/.*minimum size: *\([0-9]* by [0-9]*\)/\1/p' <<<"$hints")"
    largest="$(sed -n 's/.*maximum size: *\([0-9]* by [0-9]*\)/\1/p' <<<"$hints")"
    [ -n "$smallest" ] && [ "$largest" = "$smallest" ] ||
        fail "jalv.gtk3's window can be resized (from ${smallest:-any size} to ${largest:-any size})"
    echo "ok: jalv.gtk3 keeps its window at the editor's size ($smallest)"

    # A click on the editor: the DSP runs at the tempo it was given and says so on its bpm port.
    click_editor "${bpmMinimum[@]}"
    wait_for 10 "the DSP did not report 30 BPM after the click" reports "bpm = 30[.,]000000"
    echo "ok: a click on the editor's BPM slider reaches the DSP (bpm = 30)"

    # A preset chosen in the host's menu, by the keyboard: the last one listed. The keys are
    # lost when the menu is not up yet, so a busy machine gets a few tries.
    read -r wx wy < <(window_at "$jalv_window")
    # (Its title gains the preset's name, so its size is taken now.)
    size="$(xwininfo -root -tree | awk -v name="$jalv_window" 'index($0, name) {
        split($(NF - 1), g, "+"); print g[1]; exit }')"
    lines_before="$(wc -l <"$HOME/jalv.log")"
    # jalv prints in the session's locale: "2,000000" where the decimal separator is a comma.
    preset_shape() { tail -n +"$((lines_before + 1))" "$HOME/jalv.log" | sed -n 's/^shape = \([0-9]\)[.,]0*$/\1/p' | tail -n 1; }
    applied() { [ -n "$(preset_shape)" ]; }
    for try in 1 2 3 4 5; do
        xdotool key Escape mousemove $((wx + 70)) $((wy + 12)) click 1
        sleep $((try))
        xdotool key Up
        sleep 0.2
        xdotool key Return
        for _ in $(seq 30); do
            applied && break 2
            sleep 0.1
        done
    done
    applied || { logs; fail "jalv applied no preset"; }
    shape="$(preset_shape)"
    [ "$shape" != 3 ] || fail "the preset chosen keeps shape 3; the check needs one that changes it"
    wait_for 10 "the editor did not follow the preset's shape $shape" only_lit "$shape"
    echo "ok: a preset applied by jalv reaches the editor (shape $shape)"

    # JACK's transport rolling at 90 BPM, with jack_transport its timebase master: jalv tells
    # the plug-in the bar and beat, and the editor shows the lock the DSP reports.
    mkfifo "$HOME/transport"
    jack_transport <"$HOME/transport" >"$HOME/transport.log" 2>&1 &
    transport_pid=$!
    exec 4>"$HOME/transport"
    printf 'master\ntempo 90\nplay\n' >&4
    wait_for 10 "the DSP did not report itself locked to JACK's transport" reports "locked = 1[.,]0*"
    wait_for 10 "the DSP did not report JACK's 90 BPM" reports "bpm = 90[.,]0*"
    echo "ok: with JACK's transport rolling at 90 BPM the DSP reports itself locked, at 90 BPM"

    if [ -n "$shot" ]; then
        # The editor's status line follows within a frame of its refresh.
        sleep 0.5
        import -window root -crop "$size+$wx+$wy" +repage "$shot"
        echo "ok: picture of jalv.gtk3 in $shot"
    fi

    status=0
    end "$jalv_pid" TERM || status=$?
    jalv_pid=""
    ! grep -q "X Error" "$HOME/jalv.log" || { logs; fail "X errors in jalv"; }
    [ "$status" = 0 ] || { logs; fail "jalv.gtk3 ended with status $status"; }
    echo "ok: jalv.gtk3 closes the UI and ends cleanly"
    ;;

show)
    # jalv's console host runs the UI through its show and idle interfaces; its input stays open.
    # It sends a shown UI no control values, so the editor shows its defaults: PUMP.
    mkfifo "$HOME/commands"
    stdbuf -oL jalv -s -p "$uri" <"$HOME/commands" >"$HOME/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 3>"$HOME/commands"
    wait_for 20 "console jalv showed no editor window" shown
    wait_for 30 "the editor did not paint its shape buttons" only_lit 0
    click_editor "${bpmMinimum[@]}"
    wait_for 10 "the DSP did not report 30 BPM after the click" reports "bpm = 30[.,]000000"
    echo "ok: console jalv shows the editor in a window of its own; a click reaches the DSP"
    # jalv 1.6's console loop takes the first signal to leave the UI and waits for a second.
    status=0
    end "$jalv_pid" TERM TERM || status=$?
    jalv_pid=""
    [ "$status" = 0 ] || { logs; fail "console jalv ended with status $status"; }
    echo "ok: console jalv hides the UI and ends cleanly"
    ;;

*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
