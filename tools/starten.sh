#!/usr/bin/env bash
# Installs, builds and starts Quendira against the local test service, started here as the
# development service (it confirms every sign-in by itself). The program gets settings, data
# and keychain items of its own, so a user's real Quendira settings stay untouched, and it is
# started without arguments, because any argument suppresses the launch windows.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/einrichten.sh
cmake --preset standard >/dev/null
cmake --build --preset standard -j"$(nproc)"

ort="${QUENDIRA_ENTWICKLUNG:-$PWD/build/entwicklung}"
port="${QUENDIRA_PORT:-8765}"
mkdir -p "$ort/config/Quendira" "$ort/daten"
# The program refuses a settings folder that others may enter.
chmod 700 "$ort/config/Quendira"

# The service refuses a port that is taken. A service left from an earlier start on the usual
# port would otherwise take part of the sign-ins; then this start takes a free port instead,
# unless QUENDIRA_PORT asked for that one.
dienst=
trap 'if [ -n "$dienst" ]; then kill "$dienst" 2>/dev/null || true; fi' EXIT
dienstStarten() {  # dienstStarten PORT: true once the service says it listens
    : >"$ort/dienst.aus"
    build/tests/quendira-testdienst --port "$1" --entwicklung >"$ort/dienst.aus" &
    dienst=$!
    for _ in $(seq 1 100); do
        grep -q '^PORT ' "$ort/dienst.aus" && return 0
        kill -0 "$dienst" 2>/dev/null || { wait "$dienst" || true; dienst=; return 1; }
        sleep 0.1
    done
    kill "$dienst" 2>/dev/null || true
    dienst=
    return 1
}
if ! dienstStarten "$port"; then
    if [ -n "${QUENDIRA_PORT:-}" ]; then
        echo "starten.sh: Port $port ist belegt" >&2
        exit 1
    fi
    echo "starten.sh: Port $port ist belegt, der Testdienst nimmt einen freien" >&2
    dienstStarten 0 || { echo "starten.sh: der Testdienst startet nicht" >&2; exit 1; }
fi
port=$(sed -n 's/^PORT //p' "$ort/dienst.aus")
# Sign-ins confirm themselves at their first poll, so the program can be tried without a browser.
curl -s -X POST -d '{"geraetAutomatisch": true}' "http://127.0.0.1:$port/_test/einstellungen" >/dev/null

# Point the settings key "server" at the service, keeping the other settings of this folder.
/usr/bin/python3 - "$ort/config/Quendira/einstellungen.json" "http://127.0.0.1:$port/" <<'PY'
import json, os, sys
pfad, server = sys.argv[1], sys.argv[2]
try:
    with open(pfad) as f:
        werte = json.load(f)
    if not isinstance(werte, dict):
        werte = {}
except (OSError, ValueError):
    werte = {}
werte["server"] = server
with open(pfad + ".neu", "w") as f:
    json.dump(werte, f, indent=2)
os.replace(pfad + ".neu", pfad)
PY

# The data root through XDG_DATA_HOME, not QUENDIRA_DATEN: that variable, like any argument,
# would suppress the launch windows.
XDG_CONFIG_HOME="$ort/config" XDG_DATA_HOME="$ort/daten" QUENDIRA_SCHLUESSELBUND=com.lorvanth.quendira.entwicklung \
    build/bin/quendira
