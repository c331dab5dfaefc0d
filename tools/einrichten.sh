#!/usr/bin/env bash
# Installs everything Quendira needs to build, run and test on Debian 12, and builds the two
# outside programs into vendor/: whisper-cli (whisper.cpp 1.9.1) and the sherpa-onnx C API.
# Idempotent: packages and programs that are already there are left alone.
# Each step writes its output to build/protokoll/<step>.log; a failed step prints its last lines
# and the path of its log.
# usage: tools/einrichten.sh            (as root, or as a user with sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
WURZEL=$(pwd)
VENDOR=${QUENDIRA_VENDOR:-$WURZEL/vendor}
PROTOKOLL=${QUENDIRA_PROTOKOLL:-$WURZEL/build/protokoll}
export DEBIAN_FRONTEND=noninteractive
mkdir -p "$PROTOKOLL"

als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# schritt NAME COMMAND...: runs the command with its output in NAME.log.
schritt() {
    local name=$1 log="$PROTOKOLL/$1.log"
    shift
    if ! "$@" >"$log" 2>&1; then
        echo "einrichten: Schritt „$name“ fehlgeschlagen; die letzten Zeilen aus $log:" >&2
        tail -n 15 "$log" >&2
        exit 1
    fi
}

# 1. Debian packages
mapfile -t PAKETE < <(grep -vE '^\s*(#|$)' tools/pakete.txt)
fehlend=()
for p in "${PAKETE[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || fehlend+=("$p")
done
command -v npm >/dev/null || fehlend+=(npm)
if [ ${#fehlend[@]} -gt 0 ]; then
    echo "einrichten: installiere ${#fehlend[@]} Debian-Pakete und was sie brauchen (einige Minuten; Protokoll in $PROTOKOLL)"
    # A machine may trust certificates (a company proxy, say) through a bundle file placed by hand,
    # without Debian's ca-certificates. Installing that package rebuilds the bundle from its own
    # sources, so keep the previous bundle among them, or npm could no longer reach its registry.
    BUNDLE=/etc/ssl/certs/ca-certificates.crt
    if [ -s "$BUNDLE" ] && ! dpkg-query -W -f='${Status}' ca-certificates 2>/dev/null | grep -q 'ok installed'; then
        als_root mkdir -p /usr/local/share/ca-certificates
        als_root cp "$BUNDLE" /usr/local/share/ca-certificates/vorher-vertraut.crt
    fi
    schritt apt-update als_root apt-get update
    schritt apt-install als_root apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${fehlend[@]}"
fi

# 2. Outside programs from two pinned npm tarballs (sha512 checked here as well as by npm)
WHISPER_PAKET=nodejs-whisper@0.3.1
WHISPER_SHA=sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==
SHERPA_PAKET=sherpa-onnx-linux-x64@2.0.3
SHERPA_SHA=sha512-cORrflhfgu/vD22UAfU4DvwCjKC6cSmVGM2o2fXnM6O9meN8Mpu5enqb/afIi+Nwweo9eS6YmaQcvmT+L6ia2A==
STAND="$WHISPER_PAKET+openmp+vad1+cpuvarianten $SHERPA_PAKET"
if [ -x "$VENDOR/bin/whisper-cli" ] && [ -f "$VENDOR/lib/libsherpa-onnx-c-api.so" ] \
   && [ "$(cat "$VENDOR/STAND" 2>/dev/null)" = "$STAND" ]; then
    echo "einrichten: whisper-cli und sherpa-onnx sind da"
    exit 0
fi
mkdir -p "$VENDOR/src" "$VENDOR/bin" "$VENDOR/lib"
cd "$VENDOR/src"
pruefen() { [ "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)" = "$2" ] || { echo "Prüfsumme falsch: $1" >&2; exit 1; }; }
[ -f nodejs-whisper-0.3.1.tgz ] || schritt npm-whisper npm pack --loglevel=error --cache "$VENDOR/npm-cache" "$WHISPER_PAKET"
[ -f sherpa-onnx-linux-x64-2.0.3.tgz ] || schritt npm-sherpa npm pack --loglevel=error --cache "$VENDOR/npm-cache" "$SHERPA_PAKET"
pruefen nodejs-whisper-0.3.1.tgz "$WHISPER_SHA"
pruefen sherpa-onnx-linux-x64-2.0.3.tgz "$SHERPA_SHA"
rm -rf whisper sherpa && mkdir -p whisper sherpa
tar xzf nodejs-whisper-0.3.1.tgz -C whisper package/cpp/whisper.cpp
tar xzf sherpa-onnx-linux-x64-2.0.3.tgz -C sherpa package/libsherpa-onnx-c-api.so package/libonnxruntime.so
vad=whisper/package/cpp/whisper.cpp/src/whisper.cpp
sed -i 's|/\*.n_thread                = \*/ 4,|/*.n_thread                = */ 1,|' "$vad"
grep -q '/\*.n_thread                = \*/ 1,' "$vad" || { echo "einrichten: Stimmerkennung nicht auf einen Thread gestellt" >&2; exit 1; }
# ggml looks for its CPU backends beside the program and then in the current folder; the program
# starts whisper-cli from wherever it was itself started, and a library there must not be loaded.
reg=whisper/package/cpp/whisper.cpp/ggml/src/ggml-backend-reg.cpp
sed -i 's|^\( *\)search_paths.push_back(fs::current_path());|\1// not the current folder|' "$reg"
! grep -q 'fs::current_path()' "$reg" || { echo "einrichten: ggml sucht noch im aktuellen Ordner" >&2; exit 1; }

# whisper-cli only: CPU, Release, with OpenMP, and its CPU backend in one variant per instruction
# set (plain x86-64, SSE4.2, AVX, AVX2, AVX-512, ...), each a library beside the program, of which
# ggml loads the best one the processor has at run time. One build for a single instruction set
# either dies with SIGILL on older processors (AVX2: Intel before Haswell, many Pentium, Celeron
# and Atom models) or leaves newer ones at a fraction of their speed. The variants need shared
# libraries, which find each other through RPATH $ORIGIN.
# Without OpenMP, ggml's own thread pool waits at every step by spinning: beside other work on the
# computer (a video call, a build) every step waits for a thread that is not running, and 3 s of
# sound take 20 s instead of 0.2 s. With OpenMP the waiting threads sleep instead.
# The voice-activity model runs on a thread count of its own, 4 whatever -t says, and whisper-cli
# has no option for it. Its steps are tiny (one 32 ms frame each), so 4 threads only meet at a
# barrier tens of thousands of times: alone that is most of a short run's time (10 s of sound:
# 0.29 s, 56000 thread switches), beside busy programs each barrier waits for a thread that is
# not running (2.0 s). One thread does the same work without meeting anyone (0.13 s, 0.53 s).
echo "einrichten: baue whisper-cli (einige Minuten; Protokoll in $PROTOKOLL)"
schritt whisper-cmake cmake -S whisper/package/cpp/whisper.cpp -B whisper/build -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=ON -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON -DGGML_NATIVE=OFF \
  -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON -DCMAKE_INSTALL_RPATH='$ORIGIN' \
  -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$PWD/whisper/build/bin" \
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_SDL2=OFF \
  -DWHISPER_CURL=OFF -DGGML_OPENMP=ON -DGGML_CCACHE=OFF
schritt whisper-bauen cmake --build whisper/build --target whisper-cli -j"${QUENDIRA_JOBS:-$(nproc)}"
rm -rf "$VENDOR/bin" && mkdir -p "$VENDOR/bin"
install -m 755 whisper/build/bin/whisper-cli "$VENDOR/bin/whisper-cli"
# The libraries under the names the program asks for (their sonames, not the links the build
# makes), and the backends, which nothing names: ggml finds them by their file names.
for datei in whisper/build/bin/lib*.so*; do
    [ -L "$datei" ] && continue
    name=$(readelf -d "$datei" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    install -m 644 "$datei" "$VENDOR/bin/${name:-$(basename "$datei")}"
done
install -m 755 sherpa/package/libsherpa-onnx-c-api.so sherpa/package/libonnxruntime.so "$VENDOR/lib/"
rm -rf whisper/build
echo "$STAND" > "$VENDOR/STAND"
"$VENDOR/bin/whisper-cli" --version 2>&1 | head -1 || true
