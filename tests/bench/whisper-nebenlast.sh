#!/usr/bin/env bash
# What other work on the computer does to one run of whisper-cli: 3 s of tone with the generated
# models and the voice-activity model, on the first 8 CPUs, alone and beside 8 busy processes on
# the same CPUs, with 2 threads and with 8. Each further whisper-cli given (e.g. one built without
# OpenMP) is measured in the same rounds, side by side. Prints the median of RUNDEN runs.
# usage: tests/bench/whisper-nebenlast.sh [--runden N] [ANDERES_WHISPER_CLI ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNDEN=3
if [ "${1:-}" = --runden ]; then RUNDEN=$2; shift 2; fi
PROGRAMME=(vendor/bin/whisper-cli "$@")
MODELLE=build/tests/testmodelle
[ -f "$MODELLE/whisper-hallo.bin" ] || { echo "erst bauen: $MODELLE fehlt" >&2; exit 2; }

cpus=()
IFS=, read -ra teile <<<"$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)"
for teil in "${teile[@]}"; do
    von=${teil%-*}; bis=${teil#*-}
    for ((c = von; c <= bis && ${#cpus[@]} < 8; c++)); do cpus+=("$c"); done
done
CPUS=$(IFS=,; echo "${cpus[*]}")

ORDNER=$(mktemp -d /tmp/quendira-whisper-nebenlast.XXXXXX)
LAST=()
aufraeumen() { for pid in "${LAST[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$ORDNER"; }
trap aufraeumen EXIT
sox -q -n -r 16000 -c 1 -b 16 "$ORDNER/ton.wav" synth 3 sine 440 gain -6

# Median wall seconds of RUNDEN runs.
messen() {
    local programm=$1 threads=$2 zeiten=()
    for _ in $(seq "$RUNDEN"); do
        local anfang ende
        anfang=$(date +%s.%N)
        taskset -c "$CPUS" "$programm" -t "$threads" -m "$MODELLE/whisper-hallo.bin" --vad \
            -vm "$MODELLE/vad.bin" -f "$ORDNER/ton.wav" -np >/dev/null 2>&1
        ende=$(date +%s.%N)
        zeiten+=("$(awk "BEGIN {print $ende - $anfang}")")
    done
    printf '%s\n' "${zeiten[@]}" | sort -n | sed -n "$(((RUNDEN + 1) / 2))p"
}

declare -A allein
for threads in 2 8; do
    for p in "${PROGRAMME[@]}"; do allein[$p/$threads]=$(messen "$p" "$threads"); done
done
for _ in $(seq 8); do
    taskset -c "$CPUS" sh -c 'while :; do :; done' &
    LAST+=($!)
done
for threads in 2 8; do
    for p in "${PROGRAMME[@]}"; do
        neben=$(messen "$p" "$threads")
        printf '%-40s -t %s: allein %6.2f s, neben 8 Dauerläufern %7.2f s (%.0f-fach)\n' "$p" "$threads" \
            "${allein[$p/$threads]}" "$neben" "$(awk "BEGIN {print $neben / ${allein[$p/$threads]}}")"
    done
done
