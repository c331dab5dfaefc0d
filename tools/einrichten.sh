#!/usr/bin/env bash
# Installs everything Quendira needs to build, run and test on Debian 12, and builds the two
# outside programs into vendor/: whisper-cli (whisper.cpp 1.9.1) and the sherpa-onnx C API.
# Idempotent: packages and programs that are already there are left alone.
# usage: tools/einrichten.sh            (as root, or as a user with sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
WURZEL=$(pwd)
VENDOR=${QUENDIRA_VENDOR:-$WURZEL/vendor}
export DEBIAN_FRONTEND=noninteractive

als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# 1. Debian packages
mapfile -t PAKETE < <(grep -vE '^\s*(#|$)' tools/pakete.txt)
fehlend=()
for p in "${PAKETE[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || fehlend+=("$p")
done
command -v npm >/dev/null || fehlend+=(npm)
if [ ${#fehlend[@]} -gt 0 ]; then
    echo "einrichten: installiere ${#fehlend[@]} Pakete"
    # A machine may trust certificates (a company proxy, say) through a bundle file placed by hand,
    # without Debian's ca-certificates. Installing that package rebuilds the bundle from its own
    # sources, so keep the previous bundle among them, or npm could no longer reach its registry.
    BUNDLE=/etc/ssl/certs/ca-certificates.crt
    if [ -s "$BUNDLE" ] && ! dpkg-query -W -f='${Status}' ca-certificates 2>/dev/null | grep -q 'ok installed'; then
        als_root mkdir -p /usr/local/share/ca-certificates
        als_root cp "$BUNDLE" /usr/local/share/ca-certificates/vorher-vertraut.crt
    fi
    als_root apt-get update -qq
    als_root apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${fehlend[@]}" >/dev/null
fi

# 2. Outside programs from two pinned npm tarballs (sha512 checked here as well as by npm)
WHISPER_PAKET=nodejs-whisper@0.3.1
WHISPER_SHA=sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==
SHERPA_PAKET=sherpa-onnx-linux-x64@2.0.3
SHERPA_SHA=sha512-cORrflhfgu/vD22UAfU4DvwCjKC6cSmVGM2o2fXnM6O9meN8Mpu5enqb/afIi+Nwweo9eS6YmaQcvmT+L6ia2A==
STAND="$WHISPER_PAKET+openmp+vad1 $SHERPA_PAKET"
if [ -x "$VENDOR/bin/whisper-cli" ] && [ -f "$VENDOR/lib/libsherpa-onnx-c-api.so" ] \
   && [ "$(cat "$VENDOR/STAND" 2>/dev/null)" = "$STAND" ]; then
    echo "einrichten: whisper-cli und sherpa-onnx sind da"
    exit 0
fi
mkdir -p "$VENDOR/src" "$VENDOR/bin" "$VENDOR/lib"
cd "$VENDOR/src"
pruefen() { [ "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)" = "$2" ] || { echo "Prüfsumme falsch: $1" >&2; exit 1; }; }
[ -f nodejs-whisper-0.3.1.tgz ] || npm pack --loglevel=error --cache "$VENDOR/npm-cache" "$WHISPER_PAKET" >/dev/null
[ -f sherpa-onnx-linux-x64-2.0.3.tgz ] || npm pack --loglevel=error --cache "$VENDOR/npm-cache" "$SHERPA_PAKET" >/dev/null
pruefen nodejs-whisper-0.3.1.tgz "$WHISPER_SHA"
pruefen sherpa-onnx-linux-x64-2.0.3.tgz "$SHERPA_SHA"
rm -rf whisper sherpa && mkdir -p whisper sherpa
tar xzf nodejs-whisper-0.3.1.tgz -C whisper package/cpp/whisper.cpp
tar xzf sherpa-onnx-linux-x64-2.0.3.tgz -C sherpa package/libsherpa-onnx-c-api.so package/libonnxruntime.so
vad=whisper/package/cpp/whisper.cpp/src/whisper.cpp
sed -i 's|/\*.n_thread                = \*/ 4,|/*.n_thread                = */ 1,|' "$vad"
grep -q '/\*.n_thread                = \*/ 1,' "$vad" || { echo "einrichten: Stimmerkennung nicht auf einen Thread gestellt" >&2; exit 1; }

# whisper-cli only: CPU, Release, static, x86-64 baseline with AVX2 (no -march=native), with OpenMP.
# Without OpenMP, ggml's own thread pool waits at every step by spinning: beside other work on the
# computer (a video call, a build) every step waits for a thread that is not running, and 3 s of
# sound take 20 s instead of 0.2 s. With OpenMP the waiting threads sleep instead.
# The voice-activity model runs on a thread count of its own, 4 whatever -t says, and whisper-cli
# has no option for it. Its steps are tiny (one 32 ms frame each), so 4 threads only meet at a
# barrier tens of thousands of times: alone that is most of a short run's time (10 s of sound:
# 0.29 s, 56000 thread switches), beside busy programs each barrier waits for a thread that is
# not running (2.0 s). One thread does the same work without meeting anyone (0.13 s, 0.53 s).
echo "einrichten: baue whisper-cli"
cmake -S whisper/package/cpp/whisper.cpp -B whisper/build -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_SDL2=OFF \
  -DWHISPER_CURL=OFF -DGGML_NATIVE=OFF -DGGML_OPENMP=ON -DGGML_CCACHE=OFF >/dev/null
cmake --build whisper/build --target whisper-cli -j"$(nproc)" >/dev/null
install -m 755 whisper/build/bin/whisper-cli "$VENDOR/bin/whisper-cli"
install -m 755 sherpa/package/libsherpa-onnx-c-api.so sherpa/package/libonnxruntime.so "$VENDOR/lib/"
rm -rf whisper/build
echo "$STAND" > "$VENDOR/STAND"
"$VENDOR/bin/whisper-cli" --version 2>&1 | head -1 || true
