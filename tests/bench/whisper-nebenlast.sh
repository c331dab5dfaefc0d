#!/usr/bin/env bash
# What other work on the computer does to whisper-cli as the on-device work starts it (its thread
# count, nice value and environment: bench_whisperlauf starts it through the program's own code),
# on a few CPUs: alone, beside one busy process per CPU and beside two, in alternating rounds.
# The busy processes run in a session of their own, as other programs of a desktop do (a build in
# a terminal, a browser), so the nice value counts against them the way it does there: between
# scheduling groups it hardly does. With --gleiche-sitzung they share our session, and nice 10
# leaves whisper-cli about a tenth of each CPU beside them, by design. Prints the medians beside the goal (at
# most 3x alone beside one per CPU, at most 6x beside two). Each further folder given holds
# another whisper-cli (e.g. one built without OpenMP), measured in the same rounds.
# A run longer than GRENZE seconds is cancelled and counts as GRENZE (shown with ">=").
# usage: tests/bench/whisper-nebenlast.sh [--runden N] [--cpus N] [--sekunden S] [--grenze S]
#                                         [--gleiche-sitzung] [WHISPER_ORDNER ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNDEN=5 ANZAHL_CPUS=4 SEKUNDEN=10 GRENZE=60 SITZUNG=setsid
while [ $# -gt 0 ]; do
    case $1 in
        --runden) RUNDEN=$2; shift 2 ;;
        --cpus) ANZAHL_CPUS=$2; shift 2 ;;
        --sekunden) SEKUNDEN=$2; shift 2 ;;
        --grenze) GRENZE=$2; shift 2 ;;
        --gleiche-sitzung) SITZUNG=; shift ;;
        *) break ;;
    esac
done
ORDNER=("$PWD/vendor/bin" "$@")
LAEUFER=build/tests/bench_whisperlauf
[ -x "$LAEUFER" ] || { echo "erst bauen: $LAEUFER fehlt" >&2; exit 2; }

# The last CPUs this shell may use, so that the other work on the machine keeps the first ones.
. tests/gemeinsam/cpus.sh
mapfile -t cpus < <(erlaubteCpus | tail -n "$ANZAHL_CPUS")
CPUS=$(IFS=,; echo "${cpus[*]}")

LAST=()
lastEnde() { for pid in "${LAST[@]}"; do kill "$pid" 2>/dev/null || true; done; LAST=(); }
trap lastEnde EXIT
lastStart() {  # $1 busy processes per CPU
    for c in "${cpus[@]}"; do
        for _ in $(seq "$1"); do
            $SITZUNG taskset -c "$c" sh -c 'while :; do :; done' &
            LAST+=($!)
        done
    done
}

declare -A zeiten wie grenze
lauf() {  # $1 whisper-cli folder, $2 name of the row
    local zeile
    if zeile=$(QUENDIRA_HELFER=$1 taskset -c "$CPUS" "$LAEUFER" "$SEKUNDEN" "$GRENZE"); then
        wie[$1]=${zeile#*s, }
    else
        grenze[$1/$2]=">="
    fi
    zeiten[$1/$2]+="${zeile%% s*} "
}

for _ in $(seq "$RUNDEN"); do
    for o in "${ORDNER[@]}"; do lauf "$o" allein; done
    for last in 1 2; do
        lastStart "$last"
        for o in "${ORDNER[@]}"; do lauf "$o" "neben$last"; done
        lastEnde
    done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
spanne() { tr ' ' '\n' <<<"$1" | grep . | sort -n | sed -n '1p;$p' | paste -sd-; }
echo "whisper-cli auf CPUs $CPUS, $SEKUNDEN s Stimme, $RUNDEN Runden, Last in $([ -n "$SITZUNG" ] && echo eigener || echo gleicher) Sitzung, Median (min-max):"
for o in "${ORDNER[@]}"; do
    allein=$(median "${zeiten[$o/allein]}")
    printf '%s (%s)\n' "$o" "${wie[$o]}"
    printf '  allein          %2s%6.2f s (%s)\n' "${grenze[$o/allein]:-}" "$allein" \
        "$(spanne "${zeiten[$o/allein]}")"
    for last in 1 2; do
        neben=$(median "${zeiten[$o/neben$last]}")
        printf '  neben %s je CPU  %2s%6.2f s (%s), %5.1f-fach, Ziel höchstens %d-fach\n' "$last" \
            "${grenze[$o/neben$last]:-}" "$neben" "$(spanne "${zeiten[$o/neben$last]}")" \
            "$(awk "BEGIN {print $neben / $allein}")" $((last * 3))
    done
done
