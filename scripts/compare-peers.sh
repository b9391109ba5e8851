#!/usr/bin/env bash
# Runs one generated 60 s stereo 48 kHz file through our LV2 (every shape, the filter off; and
# everything moving) and through peer LFO effects from Debian's packages, all in the same offline
# host (benchmarks/PeerHost.cpp, on lilv and LADSPA), at 512-frame and 16-frame blocks. Prints per
# plug-in the median processing time of several runs and the instructions per frame counted by
# callgrind, both also net of a pass-through baseline at the same block size, each peer's net
# cost as a ratio to ours, and the net cost per frame at 16-frame blocks over that at 512.
# Not part of CI: it installs the peers and takes a few minutes.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
QUARN_PACKAGES+=("${QUARN_PEER_PACKAGES[@]}")
install_packages
configure_and_build -DQUARN_BUILD_PEER_HOST=ON >/dev/null

HOST="$BUILD_DIR/benchmarks/quarn_peer_host"
RUNS="${QUARN_PEER_RUNS:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
INPUT="$WORK/input.wav"
sox -n -r 48000 -c 2 -b 32 -e floating-point "$INPUT" synth 60 pinknoise vol 0.5

# Our bundle, the peers' and lv2core, and nothing else that is installed: no other copy of ours.
mkdir "$WORK/lv2"
for bundle in core calf eg-amp; do ln -s "/usr/lib/lv2/$bundle.lv2" "$WORK/lv2/"; done
export LV2_PATH="$BUILD_DIR/lv2:$WORK/lv2"

QUARN=https://tessoly.com/plugins/quarn
# Host sync off: an offline host has no transport. Rate 2 is "1/4", a 2 Hz cycle at 120 BPM.
OURS="--set|host=0|--set|tempo=120|--set|rate=2|--set|volume=1|--set|mix=1"
# Label, then the host's arguments, all separated by "|". Every LFO runs a 2 Hz cycle at full depth.
PEERS=(
    "baseline: eg-amp at 0 dB (mono)|--lv2|http://lv2plug.in/plugins/eg-amp|--set|gain=0"
    "QUARN PUMP, filter off|--lv2|$QUARN|$OURS|--set|shape=0|--set|filter=0"
    "QUARN SINE, filter off|--lv2|$QUARN|$OURS|--set|shape=1|--set|filter=0"
    "QUARN SQUARE, filter off|--lv2|$QUARN|$OURS|--set|shape=2|--set|filter=0"
    "QUARN GATE, filter off|--lv2|$QUARN|$OURS|--set|shape=3|--set|filter=0"
    "QUARN TRANCE, filter off|--lv2|$QUARN|$OURS|--set|shape=4|--set|filter=0"
    "QUARN S&H, filter off|--lv2|$QUARN|$OURS|--set|shape=5|--set|filter=0"
    "QUARN SQUARE, filter off (mono)|--lv2|$QUARN#mono|$OURS|--set|shape=2|--set|filter=0"
    "QUARN SINE, pan 0.5, filter 0.5|--lv2|$QUARN|$OURS|--set|shape=1|--set|pan=0.5|--set|filter=0.5|--set|cutoff=4000"
    "Calf Pulsator (stereo)|--lv2|http://calf.sourceforge.net/plugins/Pulsator|--set|mode=0|--set|timing=2|--set|hz=2|--set|amount=1"
    "TAP Tremolo (mono)|--ladspa|/usr/lib/ladspa/tap_tremolo.so|--set|Frequency [Hz]=2|--set|Depth [%]=100"
)

measure() { # block -> one line per plug-in: label, ns/frame, instructions/frame
    local block="$1" peer line frames ns ir
    for peer in "${PEERS[@]}"; do
        IFS='|' read -r -a fields <<<"$peer"
        args=("${fields[@]:1}")
        line="$("$HOST" "${args[@]}" --block "$block" --input "$INPUT" --runs "$RUNS" 2>>"$WORK/log")" ||
            { cat "$WORK/log" >&2; echo "failed: ${fields[0]}" >&2; exit 1; }
        frames="$(sed -E 's/.*frames=([0-9]+).*/\1/' <<<"$line")"
        ns="$(sed -E 's/.*ns_per_frame=([0-9.]+).*/\1/' <<<"$line")"
        valgrind --tool=callgrind --toggle-collect=quarn_peer_process \
            --callgrind-out-file="$WORK/callgrind.out" \
            "$HOST" "${args[@]}" --block "$block" --input "$INPUT" --runs 1 >/dev/null 2>>"$WORK/log"
        ir="$(awk '/^(summary|totals):/ { print $2; exit }' "$WORK/callgrind.out")"
        printf '%s|%s|%s\n' "${fields[0]}" "$ns" "$(awk -v ir="$ir" -v f="$frames" 'BEGIN { printf "%.2f", ir / f }')"
    done
}

printf 'Measuring %d plug-ins at 512 and 16-frame blocks (%s timed runs each, one under callgrind)...\n' \
    "${#PEERS[@]}" "$RUNS"
measure 512 >"$WORK/512"
measure 16 >"$WORK/16"

# Row 1 is the baseline; ratios to ours are against the fullest setting of ours (the last QUARN
# row), the 16/512 column is each plug-in's own.
awk -F'|' '
    FNR == NR { small[FNR] = $3; next }
    { label[FNR] = $1; ns[FNR] = $2; ir[FNR] = $3; n = FNR; if ($1 ~ /^QUARN/) ours = FNR }
    END {
        printf "\n60 s of stereo at 48 kHz in 512-frame blocks; the last column compares 16-frame blocks\n";
        printf "%-34s %8s %8s %9s %9s %8s %8s %11s\n", "plug-in", "ns/fr", "net ns", "instr/fr",
               "net instr", "time/us", "instr/us", "16/512 instr";
        for (i = 1; i <= n; ++i) {
            netT = ns[i] - ns[1]; netI = ir[i] - ir[1]; netSmall = small[i] - small[1];
            printf "%-34s %8.2f %8.2f %9.1f %9.1f %8s %8s %11s\n", label[i], ns[i],
                   i == 1 ? 0 : netT, ir[i], i == 1 ? 0 : netI,
                   i == 1 ? "" : sprintf("%.2fx", netT / (ns[ours] - ns[1])),
                   i == 1 ? "" : sprintf("%.2fx", netI / (ir[ours] - ir[1])),
                   i == 1 ? sprintf("(%.1f)", small[i] / ir[i]) : sprintf("%.2fx", netSmall / netI);
        }
        printf "\nnet = minus the pass-through baseline at the same block size; ratios to ours are net";
        printf " costs, peer / ours (%s);\n16/512 instr = net instructions per frame at 16-frame", label[ours];
        printf " blocks over those at 512 (the baseline row: its own, gross).\n";
    }' "$WORK/16" "$WORK/512"
