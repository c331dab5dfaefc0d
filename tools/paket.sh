#!/usr/bin/env bash
# Makes the Debian package of Quendira: installs what it needs, builds a release in build-paket/
# with Debian's own compiler and linker flags (hardening), and packs the installed layout under
# /usr with CPack. Prints the path of the .deb as its last line.
# usage: tools/paket.sh            (as root, or as a user with sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/einrichten.sh
als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# dpkg-shlibdeps (dpkg-dev) computes the dependencies; CPack recognises programs with `file`.
fehlend=()
for p in dpkg-dev file; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || fehlend+=("$p")
done
if [ ${#fehlend[@]} -gt 0 ]; then
    als_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive als_root apt-get install -y -qq --no-install-recommends "${fehlend[@]}" >/dev/null
fi

BAU=build-paket
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$BAU" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
          -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$BAU" -j"${QUENDIRA_JOBS:-$(nproc)}" --target quendira quendira_portal quendira-stimmen quendira_symbole quendira_paketdoku
rm -f "$BAU"/quendira_*.deb
(cd "$BAU" && cpack -G DEB >/dev/null)
ls "$PWD/$BAU"/quendira_*.deb
