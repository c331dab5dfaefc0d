#!/usr/bin/env bash
# Installs, builds and starts Quendira against the local test service, started here as the
# development service (it confirms every sign-in by itself). The program gets settings, data
# and keychain items of its own, so a user's real Quendira settings stay untouched, and it is
# started without arguments, because any argument suppresses the launch windows.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/einrichten.sh
mkdir -p build/protokoll
cmake --preset standard >build/protokoll/cmake.log 2>&1 ||
    { tail -n 15 build/protokoll/cmake.log; echo "starten: cmake fehlgeschlagen, Protokoll: build/protokoll/cmake.log"; exit 1; }
# Only what starting needs: the program with its portal module, the speaker helper and the local
# service. The tests build with tools/testen.sh.
cmake --build --preset standard -j"${QUENDIRA_JOBS:-$(nproc)}" --target quendira quendira-stimmen quendira-testdienst

ort="${QUENDIRA_ENTWICKLUNG:-$PWD/build/entwicklung}"
port="${QUENDIRA_PORT:-8765}"
mkdir -p "$ort/config/Quendira" "$ort/daten"
# The program refuses a settings folder that others may enter.
chmod 700 "$ort/config/Quendira"

build/tests/quendira-testdienst --port "$port" --entwicklung &
dienst=$!
trap 'kill "$dienst" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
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
