#!/usr/bin/env bash
# The renderer links nothing of a GUI and renders with DISPLAY naming a display that does not
# exist, as on a server or in a terminal without a desktop.
set -euo pipefail
renderer="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bash "$here/../support/links-no-gui.sh" "$renderer"

sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 1 sine 220
DISPLAY=:4711 XAUTHORITY=/nonexistent "$renderer" --shape SQUARE --pan 1 "$work/in.wav" "$work/out.wav"
[ -s "$work/out.wav" ] || { echo "FAIL: no output"; exit 1; }
DISPLAY=:4711 "$renderer" --shape GATE --save-state "$work/gate.state"
[ -s "$work/gate.state" ] || { echo "FAIL: no state"; exit 1; }
echo "ok: rendered with DISPLAY pointing at no display"
