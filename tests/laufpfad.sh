#!/usr/bin/env bash
# Checks that no ELF of the build, nor of an install of it, searches a folder for libraries
# other than one relative to its own place: an empty RUNPATH or RPATH entry means the current
# folder, an absolute one a folder that may not be the user's.
# usage: tests/laufpfad.sh BUILD_DIR
set -euo pipefail
bau=${1:?usage: laufpfad.sh BUILD_DIR}
ziel=$(mktemp -d /tmp/quendira-laufpfad.XXXXXX)
trap 'rm -rf "$ziel"' EXIT
cmake --install "$bau" --prefix "$ziel/usr" >/dev/null

fehler=0
geprueft=0
while IFS= read -r -d '' datei; do
    [ "$(head -c 4 "$datei" | od -An -c | tr -d ' \n')" = '177ELF' ] || continue
    geprueft=$((geprueft + 1))
    pfade=$(readelf -d "$datei" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    [ -n "$pfade" ] || continue
    IFS=: read -r -a eintraege <<<"$pfade:"
    for e in "${eintraege[@]}"; do
        case "$e" in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) echo "laufpfad: $datei sucht Bibliotheken in '${e:-dem aktuellen Ordner}' (RUNPATH [$pfade])"; fehler=1; break ;;
        esac
    done
done < <(find "$bau/bin" "$bau/lib" "$bau/libexec" "$bau/tests" "$bau/stimmen" "$ziel" -maxdepth 4 -type f -print0 2>/dev/null)

[ "$geprueft" -gt 0 ] || { echo "laufpfad: keine ELF-Datei gefunden unter $bau"; exit 1; }
echo "laufpfad: $geprueft ELF-Dateien geprüft"
exit "$fehler"
