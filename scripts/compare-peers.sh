#!/usr/bin/env bash
# Runs one generated 60 s stereo 48 kHz file through our LV2 and through peer LFO effects from
# Debian's packages, all in the same offline host (512-frame blocks), and prints per plug-in the
# median processing time of several runs and the instructions per frame counted by callgrind,
# both also minus a pass-through baseline, and each peer's cost as a ratio to ours.
# Not part of CI: it installs the peers and takes a few minutes.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
QUARN_PACKAGES+=("${QUARN_PEER_PACKAGES[@]}")
install_packages
configure_and_build -DQUARN_BUILD_PEER_HOST=ON >/dev/null

HOST="$BUILD_DIR/benchmarks/quarn_peer_host_artefacts/Release/quarn_peer_host"
export LV2_PATH="$BUILD_DIR/source/Quarn_artefacts/Release/LV2${LV2_PATH:+:$LV2_PATH}"
RUNS="${QUARN_PEER_RUNS:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
INPUT="$WORK/input.wav"
sox -n -r 48000 -c 2 -b 16 "$INPUT" synth 60 pinknoise vol 0.5

# Choices go in as the framework's 0..1 values (index / (count - 1)): SINE is 1 of 0..5 and
# "1/4" is 2 of 0..7; the LV2 labels of choices do not map back to the same values.
QUARN=(--lv2 https://tessoly.com/plugins/quarn --set "Host sync=Off" --set "Manual BPM=120"
    --set-normalised Rate=0.2857143 --set-normalised Shape=0.2 --set VOLUME=1 --set Mix=1)
# Label, then the host's arguments. Every LFO runs a 2 Hz sine at full depth.
PEERS=(
    "baseline: eg-amp at 0 dB (mono)|--lv2|http://lv2plug.in/plugins/eg-amp|--set|Gain=0"
    "QUARN: volume, pan 0.5, filter 0.5|${QUARN[*]}|--set|PAN=0.5|--set|FILTER=0.5|--set|Cutoff Hz=4000"
    "QUARN: volume only|${QUARN[*]}|--set|PAN=0|--set|FILTER=0|--set|Cutoff Hz=20000"
    "Calf Pulsator (stereo)|--lv2|http://calf.sourceforge.net/plugins/Pulsator|--set|Mode=Sine|--set|Timing=Hz|--set|Frequency=2|--set|Modulation=1"
    "TAP Tremolo (mono)|--ladspa|/usr/lib/ladspa/tap_tremolo.so|--set|Frequency [Hz]=2|--set|Depth [%]=100"
)

# One field per host argument; QUARN's shared arguments are split on the array's own spaces.
host_args() {
    local IFS='|'
    read -r -a fields <<<"$1"
    ARGS=()
    for f in "${fields[@]:1}"; do
        if [[ "$f" == --lv2\ https://tessoly.com/* ]]; then ARGS+=("${QUARN[@]}"); else ARGS+=("$f"); fi
    done
}

printf 'Measuring %d plug-ins (%s timed runs each, then one run under callgrind)...\n' \
    "${#PEERS[@]}" "$RUNS"
declare -a LABELS NS IR
for peer in "${PEERS[@]}"; do
    host_args "$peer"
    line="$("$HOST" "${ARGS[@]}" --input "$INPUT" --runs "$RUNS" 2>>"$WORK/log" | tail -n 1)"
    [[ "$line" == plugin=* ]] || { cat "$WORK/log" >&2; echo "failed: ${peer%%|*}" >&2; exit 1; }
    frames="$(sed -E 's/.*frames=([0-9]+).*/\1/' <<<"$line")"
    ns="$(sed -E 's/.*ns_per_frame=([0-9.]+).*/\1/' <<<"$line")"
    valgrind --tool=callgrind --toggle-collect=quarn_peer_process \
        --callgrind-out-file="$WORK/callgrind.out" \
        "$HOST" "${ARGS[@]}" --input "$INPUT" --runs 1 >/dev/null 2>>"$WORK/log"
    ir="$(awk '/^(summary|totals):/ { print $2; exit }' "$WORK/callgrind.out")"
    LABELS+=("${peer%%|*}")
    NS+=("$ns")
    IR+=("$(awk -v ir="$ir" -v f="$frames" 'BEGIN { printf "%.2f", ir / f }')")
done

# Rows 0 and 1 are the baseline and our fullest setting; costs are net of the baseline.
awk -v labels="$(IFS='|'; echo "${LABELS[*]}")" -v ns="${NS[*]}" -v ir="${IR[*]}" 'BEGIN {
    n = split(labels, L, "|"); split(ns, T, " "); split(ir, I, " ");
    printf "\n%-38s %9s %9s %10s %10s %9s %9s\n", "plug-in (60 s, 48 kHz, 512-frame blocks)",
           "ns/frame", "net ns", "instr/fr", "net instr", "time/ours", "instr/ours";
    ourT = T[2] - T[1]; ourI = I[2] - I[1];
    for (i = 1; i <= n; ++i) {
        netT = T[i] - T[1]; netI = I[i] - I[1];
        timeRatio = (i == 1) ? "" : sprintf("%.2fx", netT / ourT);
        instrRatio = (i == 1) ? "" : sprintf("%.2fx", netI / ourI);
        printf "%-38s %9.2f %9.2f %10.1f %10.1f %9s %9s\n", L[i], T[i], netT, I[i], netI,
               timeRatio, instrRatio;
    }
    printf "\nnet = minus the pass-through baseline; ratios are net costs, peer / ours";
    printf " (QUARN: volume, pan 0.5, filter 0.5).\n";
}'
