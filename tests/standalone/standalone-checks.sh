#!/usr/bin/env bash
# Runs the standalone app under the test display, with a private HOME so that a user's settings
# are never touched, and checks what it keeps in its settings file.
#   standalone-checks.sh first-run|restart|corrupt|unwritable|signals|instances|state-files|jack|lost-display|no-display APP HOST RENDERER
# HOST is the test host (quarn_host): it stores and reads "filterState", lists the app's windows
# and closes them as a window manager's close button does. RENDERER writes state files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

check="$1"
app="$2"
host="$3"
renderer="$4"

export HOME="$(mktemp -d)"
settings="$HOME/.config/Tessoly QUARN.settings"
# No JACK server unless a check starts its own; the app must then still start, without a device.
export JACK_DEFAULT_SERVER="quarn_none_$$"
export JACK_NO_START_SERVER=1
pids=()
jackd_pid=""
hold_pid=""
xvfb_pid=""
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$hold_pid" ] && kill "$hold_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$HOME"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$settings" ] && cat "$settings"; exit 1; }

# The framework looks up the window manager's atoms only if they exist when it starts; keep them.
"$host" hold 0 >"$HOME/hold.log" 2>&1 &
hold_pid=$!
for _ in $(seq 50); do
    grep -q holding "$HOME/hold.log" && break
    sleep 0.1
done

start() {
    # As from a terminal or a desktop launcher: a script's background job starts ignoring INT.
    env --default-signal=INT "$app" >>"$HOME/app.log" 2>&1 &
    pids+=($!)
    local pid=$!
    for _ in $(seq 100); do
        "$host" windows "$pid" >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || fail "the app exited at start-up"
        sleep 0.1
    done
    fail "no window within 10 s"
}

ends_within_10s() { # pid
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

close_all() { # [SIGNAL]: through each window's close button, or by that signal
    local signal="${1:-}" asked="its window closing"
    [ -n "$signal" ] && asked="SIG$signal"
    for p in "${pids[@]}"; do
        local status=0
        # A second signal ends the app at once, so a signal goes once.
        [ -n "$signal" ] && kill -s "$signal" "$p"
        # A close request that arrives while the app is still starting up can go unanswered, so
        # ask again every second, as an impatient user would click again.
        for i in $(seq 100); do
            [ -z "$signal" ] && [ $((i % 10)) -eq 1 ] && { "$host" close "$p" >/dev/null || true; }
            kill -0 "$p" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$p" 2>/dev/null && fail "the app did not quit within 10 s of $asked"
        wait "$p" || status=$?
        [ "$status" -eq 0 ] || fail "the app exited with status $status on $asked"
    done
    pids=()
}

run_once() {
    start
    close_all
    [ -f "$settings" ] || fail "no settings file at \$HOME/.config/Tessoly QUARN.settings"
}

# A display of this check's own, where no other check's window covers the app's.
own_display() {
    start_xvfb
    xvfb_pid=$XVFB_PID
}

# The position and size of the first window with this title: x y w h.
window() {
    xwininfo -root -tree | awk -v t="\"$1\": (" 'index($0, t) {
        split($(NF-1), s, "[x+]"); split($NF, p, "+"); print p[2], p[3], s[1], s[2]; f = 1; exit }
        END { exit !f }'
}

# choose N TITLE: the Nth item after the first of the app's "Options" menu, then the file that
# the dialog it opens offers (the last state file) taken with Return, an overwrite accepted too.
# Typing into the dialog is not reliable under xdotool: a name is given through the settings.
choose() {
    local x y w h
    read -r x y w h < <(window "Tessoly QUARN") || fail "no app window"
    # The options button sits at the left of the title bar.
    xdotool mousemove $((x + 38)) $((y + 12)) click 1
    sleep 0.5
    for _ in $(seq "$1"); do xdotool key Down; done
    xdotool key Return
    for _ in $(seq 50); do
        window "$2" >/dev/null && break
        sleep 0.1
    done
    window "$2" >/dev/null || fail "no \"$2\" dialog"
    sleep 0.5
    for _ in $(seq 4); do
        window "$2" >/dev/null || break
        xdotool key Return
        sleep 0.5
    done
    window "$2" >/dev/null && fail "the \"$2\" dialog is still open"
    sleep 0.5
}

# last_state_file PATH: what the app's file dialogs offer at its next start.
last_state_file() {
    mkdir -p "$HOME/.config"
    [ -f "$settings" ] || printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n</PROPERTIES>\n' >"$settings"
    sed -i '/name="lastStateFile"/d' "$settings"
    sed -i "s|^</PROPERTIES>|  <VALUE name=\"lastStateFile\" val=\"$1\"/>\n</PROPERTIES>|" "$settings"
}

state() { "$host" show-state "$settings" || true; }

expect_state() { # id=value ...
    local shown
    shown="$(state)"
    for pair in "$@"; do
        grep -qx "${pair}\(\.0\)\?" <<<"$shown" || fail "filterState has no $pair: $(echo $shown)"
    done
}

defaults=(shape=0 rate=2 pan=0 filter=0 cutoff=20000 mix=1 host=1 tempo=120)

case "$check" in
first-run)
    run_once
    for key in audioSetup shouldMuteInput filterState windowX windowY; do
        grep -q "name=\"$key\"" "$settings" || fail "no \"$key\" in the settings file"
    done
    grep -q 'name="shouldMuteInput" val="1"' "$settings" || fail "input not muted on a first run"
    expect_state "${defaults[@]}"
    grep -q "could not save the settings" "$HOME/app.log" && fail "a saved run says its settings were not saved"
    echo "ok: a first run writes the settings file with its keys and the default state"
    ;;

restart)
    "$renderer" --shape GATE --rate "1/16" --tempo 133 --cutoff 800 --save-state "$HOME/gate.state"
    mkdir -p "$HOME/.config"
    "$host" put-state "$settings" "$HOME/gate.state"
    run_once
    expect_state shape=3 rate=4 tempo=133 cutoff=800
    run_once
    expect_state shape=3 rate=4 tempo=133 cutoff=800
    echo "ok: a state saved in \"filterState\" survives two restarts"
    ;;

corrupt)
    mkdir -p "$HOME/.config"
    head -c 3000 /dev/urandom >"$settings"
    run_once
    expect_state "${defaults[@]}"
    echo "ok: a corrupt settings file gives the defaults"
    for garbage in "12.abcdefghijkl" "not base64 at all" "$(printf '%0500d' 7)"; do
        printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' \
            "$garbage" >"$settings"
        run_once
        expect_state "${defaults[@]}"
    done
    # A well-formed state with a value out of range is refused as a whole.
    "$renderer" --shape GATE --save-state "$HOME/gate.state"
    sed 's/id="tempo" value="120.0"/id="tempo" value="999.0"/' "$HOME/gate.state" >"$HOME/bad.state"
    "$host" put-state "$settings" "$HOME/bad.state"
    run_once
    expect_state "${defaults[@]}"
    echo "ok: a garbage or invalid \"filterState\" gives the defaults"
    ;;

unwritable)
    # The app's line when its settings could not be saved as it quit, once per quit.
    told_unsaved() {
        local told
        told=$(grep -c "^tessoly-quarn: could not save the settings to $settings; " "$HOME/app.log")
        [ "$told" -eq 1 ] || { cat "$HOME/app.log"; fail "the unsaved settings were told $told times"; }
        : >"$HOME/app.log"
    }
    # The settings folder cannot be made: ".config" is a file (permissions would not stop root).
    printf 'keep me\n' >"$HOME/.config"
    start
    close_all
    [ "$(cat "$HOME/.config")" = "keep me" ] || fail "the file in the way of the settings folder changed"
    told_unsaved
    # The settings file itself is a folder, with something of the user's inside.
    rm "$HOME/.config"
    mkdir -p "$settings"
    printf 'keep me\n' >"$settings/note"
    start
    close_all
    [ "$(cat "$settings/note")" = "keep me" ] || fail "the folder in the way of the settings file changed"
    told_unsaved
    echo "ok: with nowhere to keep its settings the app starts, quits cleanly, says so and touches nothing"
    ;;

signals)
    # Ctrl-C in the terminal that started it, or TERM and HUP as a logout sends them: the app
    # quits as through its window, and keeps its state.
    for sig in INT TERM HUP; do
        rm -f "$settings"
        start
        close_all "$sig"
        [ -f "$settings" ] || fail "no settings file after SIG$sig"
        expect_state "${defaults[@]}"
    done
    echo "ok: INT, TERM and HUP quit the app as its window does, with its state kept"
    # Started under nohup, the app leaves HUP ignored: a closed terminal leaves it running.
    rm -f "$settings"
    trap '' HUP
    start
    trap - HUP
    kill -HUP "${pids[0]}"
    sleep 1
    kill -0 "${pids[0]}" 2>/dev/null || fail "the app quit on a HUP it was started to ignore"
    close_all TERM
    expect_state "${defaults[@]}"
    echo "ok: started with HUP ignored (nohup), the app keeps running through a HUP"
    ;;

instances)
    start
    start
    start
    [ ${#pids[@]} -eq 3 ] || fail "not three instances"
    close_all
    echo "ok: three instances ran at once and quit cleanly"
    ;;

state-files)
    # "Options" -> "Load a saved state..." and "Save current state..." through the app's file
    # dialog, driven from the keyboard, in a folder whose name has a space and a non-ASCII letter;
    # then a save over that file that cannot be written (a full disk; here a file size limit of
    # 0, with the signal that would end the app ignored): the file keeps its bytes and the app
    # says so.
    # A display of its own, without the window manager's atoms: TERM quits the app as its close
    # button does.
    own_display
    trap '' XFSZ
    folder="$HOME/my présets"
    mkdir -p "$folder"
    gate="$folder/gate é.state"
    saved="$folder/saved.state"
    "$renderer" --shape GATE --rate "1/16" --tempo 133 --cutoff 800 --save-state "$gate"
    last_state_file "$gate"
    start
    choose 2 "Load a saved state"
    close_all TERM
    expect_state shape=3 rate=4 tempo=133 cutoff=800
    last_state_file "$saved"
    start
    choose 1 "Save current state"
    for _ in $(seq 50); do
        [ -s "$saved" ] && break
        sleep 0.1
    done
    cmp "$gate" "$saved" || fail "the saved state differs from the one loaded: $(ls "$folder")"
    prlimit --pid "${pids[0]}" --fsize=0
    choose 1 "Save current state"
    cmp "$gate" "$saved" || fail "a save that could not be written changed the file"
    window "Error whilst saving" >/dev/null || fail "no alert on a save that could not be written"
    close_all TERM
    echo "ok: a state file loads and saves back byte for byte; a failed save keeps the file and says so"
    ;;

jack)
    export JACK_DEFAULT_SERVER="quarn_test_$$"
    unset JACK_NO_START_SERVER
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$HOME/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 50); do
        jack_lsp >/dev/null 2>&1 && break
        sleep 0.1
    done
    # JACK chosen in the audio settings, as a user would; the server is the dummy one.
    mkdir -p "$HOME/.config"
    cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML
    start
    ports=""
    for _ in $(seq 50); do
        ports="$(jack_lsp 2>/dev/null)"
        grep -q "^Tessoly QUARN:" <<<"$ports" && break
        sleep 0.1
    done
    grep -q "^Tessoly QUARN:" <<<"$ports" || fail "no JACK ports of the app (ports: $ports)"
    # The server quits under the running app: it carries on, and quits as usual with its state.
    kill "$jackd_pid"
    ends_within_10s "$jackd_pid" || kill -KILL "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
    jackd_pid=""
    sleep 1
    kill -0 "${pids[0]}" 2>/dev/null || fail "the app ended when the JACK server quit"
    close_all
    grep -q 'deviceType="JACK"' "$settings" || fail "the JACK device was not kept in \"audioSetup\""
    expect_state "${defaults[@]}"
    echo "ok: the app runs on JACK's dummy server, registers its ports, outlives the server and keeps the device"
    ;;

lost-display)
    # The X server goes away under the running app (a logout that ends it first, a remote session
    # that drops): what was changed in the app is kept. It runs on a display of its own here.
    own_display
    start
    # The editor fills the window's bottom, inside its border: a click on S&H.
    read -r x y w h < <(window "Tessoly QUARN") || fail "no app window"
    border=$(((w - 720) / 2))
    xdotool mousemove $((x + border + 28 + 112 * 5 + 52)) $((y + h - border - 590 + 300)) click 1
    sleep 1
    kill "$xvfb_pid"
    ends_within_10s "${pids[0]}" || fail "the app still runs 10 s after its display went away"
    pids=()
    expect_state shape=5
    echo "ok: the app keeps its state when its display goes away"
    ;;

no-display)
    # Started where no X server answers (a login without one, or DISPLAY left naming one that is
    # gone): a line that says so and status 1, not a crash.
    n=1000
    while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    status=0
    DISPLAY=":$n" timeout 20 "$app" >"$HOME/app.log" 2>&1 || status=$?
    [ "$status" -eq 1 ] || { cat "$HOME/app.log"; fail "the app exited with status $status without a display"; }
    grep -q "^tessoly-quarn: cannot open the display :$n" "$HOME/app.log" ||
        { cat "$HOME/app.log"; fail "no message on the missing display"; }
    echo "ok: without a display the app says so and exits with status 1"
    ;;

*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
