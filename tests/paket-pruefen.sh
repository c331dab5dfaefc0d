#!/usr/bin/env bash
# Checks a Debian package of Quendira as the ecosystem does: the menu entry and the metadata
# validate, the icon is there in every size, the dependencies were computed from the programs,
# nothing searches for libraries outside its own folder, and lintian finds no error.
# usage: tests/paket-pruefen.sh QUENDIRA_DEB
set -euo pipefail
deb=$(realpath "${1:?usage: paket-pruefen.sh QUENDIRA_DEB}")
cd "$(dirname "$0")/.."
als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
fehlend=()
for p in desktop-file-utils appstream lintian; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || fehlend+=("$p")
done
if [ ${#fehlend[@]} -gt 0 ]; then
    als_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive als_root apt-get install -y -qq --no-install-recommends "${fehlend[@]}" >/dev/null
fi
ort=$(mktemp -d /tmp/quendira-paket.XXXXXX)
trap 'rm -rf "$ort"' EXIT
dpkg-deb -x "$deb" "$ort"
fehler=0
falsch() { echo "paket: $*"; fehler=1; }

id=com.lorvanth.quendira
desktop-file-validate "$ort/usr/share/applications/$id.desktop" || falsch "Desktop-Eintrag ungültig"
grep -qx "Exec=/usr/bin/quendira" "$ort/usr/share/applications/$id.desktop" || falsch "Exec nennt nicht /usr/bin/quendira"
grep -qx "Icon=$id" "$ort/usr/share/applications/$id.desktop" || falsch "Icon nennt nicht $id"
appstreamcli validate --no-net "$ort/usr/share/metainfo/$id.metainfo.xml" || falsch "Metadaten ungültig"
grep -q "<release version=\"$(dpkg-deb -f "$deb" Version | cut -d- -f1)\"" "$ort/usr/share/metainfo/$id.metainfo.xml" ||
    falsch "Metadaten nennen nicht die Fassung des Pakets"
[ -s "$ort/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || falsch "SVG-Symbol fehlt"
for g in 16 22 24 32 48 64 128 256 512; do
    png="$ort/usr/share/icons/hicolor/${g}x${g}/apps/$id.png"
    file "$png" | grep -q "PNG image data, $g x $g" || falsch "Symbol ${g}x${g} fehlt oder hat die falsche Größe"
done
for pfad in usr/bin/quendira usr/lib/quendira/quendira-portal.so usr/libexec/quendira/quendira-stimmen \
            usr/libexec/quendira/whisper-cli usr/libexec/quendira/libsherpa-onnx-c-api.so \
            usr/libexec/quendira/libonnxruntime.so usr/share/doc/quendira/copyright; do
    [ -f "$ort/$pfad" ] || falsch "/$pfad fehlt"
done
abh=$(dpkg-deb -f "$deb" Depends)
for b in libc6 libqt6widgets6 libqt6webenginewidgets6 libpulse0 libsecret-1-0 libavcodec59 libgomp1; do
    grep -q "\b$b\b" <<<"$abh" || falsch "Abhängigkeit $b fehlt (Depends: $abh)"
done
while IFS= read -r -d '' datei; do
    [ "$(head -c 4 "$datei" | od -An -c | tr -d ' \n')" = '177ELF' ] || continue
    pfade=$(readelf -d "$datei" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    [ -z "$pfade" ] || [ "$pfade" = '$ORIGIN' ] || falsch "${datei#"$ort"} hat RUNPATH [$pfade]"
done < <(find "$ort" -type f -print0)
# lintian as root needs to be told that this is intended (CI runs as root).
lintian --fail-on error --allow-root --tag-display-limit 0 "$deb" || falsch "lintian meldet Fehler"
[ "$fehler" = 0 ] && echo "paket: $(basename "$deb") in Ordnung"
exit "$fehler"
