#!/usr/bin/env bash
# Installs, builds and starts Quendira.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/einrichten.sh
cmake --preset standard >/dev/null
cmake --build --preset standard -j"$(nproc)"
exec build/bin/quendira
