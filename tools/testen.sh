#!/usr/bin/env bash
# Installs, builds and runs every test, with private services (X server, D-Bus, Secret Service,
# notifications, PulseAudio) that live only as long as the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/einrichten.sh
cmake --preset standard >/dev/null
cmake --build --preset standard -j"${QUENDIRA_JOBS:-$(nproc)}"
tests/mit-diensten.sh ctest --preset standard "$@"
