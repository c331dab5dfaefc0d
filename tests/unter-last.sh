#!/usr/bin/env bash
# A check for developers, not for CI: runs the whole suite RUNDEN times (default 3) on 8 CPUs
# with 8 busy loops beside it, as on a busy 8-core machine, and prints per round how long it took
# and which tests failed. Exit code 1 when any round had a failure.
# With --eigene-sitzungen each loop runs in a session of its own, as desktop programs do: the
# scheduler then shares the CPUs between the loops and the whole session of the suite (each
# recording program and sound server in it) as equals, which is what a busy desktop does to a
# recording; loops in the suite's own session share its group and barely slow it.
# usage: tests/unter-last.sh [--eigene-sitzungen] [RUNDEN]
set -euo pipefail
cd "$(dirname "$0")/.."
SITZUNG=()
if [ "${1:-}" = --eigene-sitzungen ]; then
    SITZUNG=(setsid)
    shift
fi
RUNDEN=${1:-3}
case $RUNDEN in '' | *[!0-9]*) echo "usage: tests/unter-last.sh [--eigene-sitzungen] [RUNDEN]" >&2; exit 2 ;; esac

# The first 8 CPUs this shell may run on.
. tests/gemeinsam/cpus.sh
mapfile -t cpus < <(erlaubteCpus | head -n 8)
CPUS=$(IFS=,; echo "${cpus[*]}")

cmake --preset standard >/dev/null
cmake --build --preset standard -j"$(nproc)" >/dev/null

LAST=()
aufraeumen() { for pid in "${LAST[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap aufraeumen EXIT
for _ in $(seq 8); do
    taskset -c "$CPUS" ${SITZUNG[@]+"${SITZUNG[@]}"} sh -c 'while :; do :; done' &
    LAST+=($!)
done

PROTOKOLLE=$(mktemp -d /tmp/quendira-unter-last.XXXXXX)
schlecht=0
for runde in $(seq "$RUNDEN"); do
    anfang=$(date +%s)
    protokoll=$PROTOKOLLE/runde-$runde.log
    if taskset -c "$CPUS" tests/mit-diensten.sh ctest --preset standard >"$protokoll" 2>&1; then
        echo "Runde $runde: grün nach $(($(date +%s) - anfang)) s"
    else
        schlecht=1
        echo "Runde $runde: rot nach $(($(date +%s) - anfang)) s ($protokoll)"
        sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$protokoll" |
            grep -E '^[[:space:]]+[0-9]+ - ' || tail -5 "$protokoll"
    fi
done
exit $schlecht
