#!/usr/bin/env bash
# Checks a Debian package of Quendira as the ecosystem does: the menu entry and the metadata
# validate, the icon is there in every size, the dependencies were computed from the programs,
# nothing searches for libraries outside its own folder, and lintian finds no error. Then what a
# user's computer needs of it: the manual page where man looks for German pages, a login item
# that outlives no package, notices that name the installed menu entry, a version that a shallow
# clone and an export of this checkout give as well, and helpers that run on a processor without
# AVX2 (qemu-user).
# usage: tests/paket-pruefen.sh QUENDIRA_DEB      (in the checkout the package was built from)
set -euo pipefail
deb=$(realpath "${1:?usage: paket-pruefen.sh QUENDIRA_DEB}")
cd "$(dirname "$0")/.."
als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
fehlend=()
for p in desktop-file-utils appstream lintian qemu-user python3-numpy python3-onnx; do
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
grep -qx "X-GNOME-UsesNotifications=true" "$ort/usr/share/applications/$id.desktop" ||
    falsch "Desktop-Eintrag sagt nicht, dass das Programm Hinweise zeigt"
for wort in record transcript; do
    grep -q "^Keywords=.*\b$wort;" "$ort/usr/share/applications/$id.desktop" || falsch "Suchwort $wort fehlt"
done
appstreamcli validate --no-net "$ort/usr/share/metainfo/$id.metainfo.xml" || falsch "Metadaten ungültig"
grep -q "<release version=\"$(dpkg-deb -f "$deb" Version | cut -d- -f1)\"" "$ort/usr/share/metainfo/$id.metainfo.xml" ||
    falsch "Metadaten nennen nicht die Fassung des Pakets"
[ -s "$ort/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || falsch "SVG-Symbol fehlt"
for g in 16 22 24 32 48 64 128 256 512; do
    png="$ort/usr/share/icons/hicolor/${g}x${g}/apps/$id.png"
    file "$png" | grep -q "PNG image data, $g x $g" || falsch "Symbol ${g}x${g} fehlt oder hat die falsche Größe"
done
for pfad in usr/bin/quendira usr/lib/quendira/quendira-portal.so usr/libexec/quendira/quendira-portalfenster \
            usr/libexec/quendira/quendira-stimmen \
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
# The manual page is German: man shows it to German users from de/; English users get none rather
# than a German one.
[ -f "$ort/usr/share/man/de/man1/quendira.1.gz" ] || falsch "Handbuchseite fehlt in /usr/share/man/de/man1"
[ ! -e "$ort/usr/share/man/man1/quendira.1.gz" ] || falsch "deutsche Handbuchseite liegt am Ort der englischen"

# The login item the program writes names the program in TryExec, so that once the package is
# removed the desktop skips it instead of failing at every login; the notices name the installed
# menu entry, by which desktops group them and find their icon. Both are texts in the program.
grep -aq "TryExec=" "$ort/usr/bin/quendira" || falsch "Anmeldeobjekt ohne TryExec"
/usr/bin/python3 - "$ort/usr/bin/quendira" "$ort/usr/share/applications" <<'PY' ||
import os, sys
programm = open(sys.argv[1], "rb").read()
qt = lambda text: text.encode("utf-16le") + b"\0\0"  # the bytes of a QStringLiteral
assert qt("desktop-entry") in programm, "kein desktop-entry-Hinweis"
eintraege = [n[: -len(".desktop")] for n in os.listdir(sys.argv[2]) if n.endswith(".desktop")]
assert any(qt(e) in programm for e in eintraege), eintraege
assert b"\0\0" + qt("quendira") not in programm, "ein Hinweis nennt den Eintrag quendira"
PY
    falsch "Hinweise nennen keinen installierten Desktop-Eintrag"

# The version rises with the source and is the same however it was checked out: the commit's
# time, also from a shallow clone (which knows one commit) and from an export without git.
version=$(dpkg-deb -f "$deb" Version)
git clone -q --depth 1 "file://$PWD" "$ort/quelle-flach"
[ "$(git -C "$ort/quelle-flach" rev-parse HEAD)" = "$(git rev-parse HEAD)" ] || falsch "flacher Klon hat nicht HEAD"
mkdir "$ort/quelle-export" && git archive HEAD | tar -x -C "$ort/quelle-export"
for art in flach export; do
    nummer=$(cmake -DQUELLE="$ort/quelle-$art" -P auslieferung/Fassung.cmake 2>&1)
    [ "${version#*-}" = "$nummer" ] || falsch "Fassung aus $art: $nummer, das Paket hat $version"
done
tag=$(date -u -d "@$(git log -1 --format=%ct)" +%F)
grep -q "<release version=\"${version%%-*}\" date=\"$tag\"" "$ort/usr/share/metainfo/$id.metainfo.xml" ||
    falsch "Metadaten nennen nicht den Tag des Stands ($tag)"

# The helpers on a processor without AVX2 (Nehalem: SSE4.2, no AVX) and on one with it: whisper-cli
# loads the CPU backend that suits each and transcribes with a generated model; quendira-stimmen
# (ONNX Runtime) computes an embedding. (The on-device work with voice activity detection on such
# a processor is a test of the suite, GeraetVerarbeitung.EchteHelferAufEinemProzessorOhneAvx2.)
m="$ort/modelle"
mkdir "$m"
/usr/bin/python3 tests/testmodelle/make_whisper_model.py "$m/whisper.bin" --multilingual \
    --script " Hallo Welt." --t-start 0.2 --t-end 1.6 >/dev/null
/usr/bin/python3 tests/testmodelle/make_spk_model.py "$m/sprecher.onnx" >/dev/null
/usr/bin/python3 tests/testmodelle/make_wav.py "$m/ton.wav" silence:0.5 tone:2 silence:1 >/dev/null
helfer="$ort/usr/libexec/quendira"
for cpu_variante in Nehalem:sse42 Haswell:haswell; do
    cpu=${cpu_variante%%:*} variante=${cpu_variante#*:}
    qemu-x86_64 -cpu "$cpu" "$helfer/whisper-cli" -m "$m/whisper.bin" -t 2 -l de \
        -f "$m/ton.wav" >"$m/whisper-$cpu.log" 2>&1 || falsch "whisper-cli auf $cpu: $(tail -n 3 "$m/whisper-$cpu.log")"
    grep -q "Hallo Welt" "$m/whisper-$cpu.log" || falsch "whisper-cli auf $cpu transkribiert nicht"
    grep -q "loaded CPU backend from .*/libggml-cpu-$variante.so" "$m/whisper-$cpu.log" ||
        falsch "whisper-cli auf $cpu nimmt nicht libggml-cpu-$variante.so"
done
/usr/bin/python3 - "$helfer/quendira-stimmen" "$m/sprecher.onnx" <<'PY' || falsch "quendira-stimmen auf Nehalem"
import math, struct, subprocess, sys
n = 48000
werte = [0.3 * math.sin(2 * math.pi * 220 * i / 16000) * (1 + 0.5 * math.sin(i / 900)) for i in range(n)]
eingabe = struct.pack("<Q", n) + struct.pack("<%df" % n, *werte) + struct.pack("<dd", 0.0, 2.5)
lauf = subprocess.run(["qemu-x86_64", "-cpu", "Nehalem", sys.argv[1], sys.argv[2], "1"], input=eingabe,
                      capture_output=True, timeout=300)
assert lauf.returncode == 0, (lauf.returncode, lauf.stderr[-300:])
d = struct.unpack("<i", lauf.stdout[:4])[0]
vektor = struct.unpack("<%df" % d, lauf.stdout[4:4 + 4 * d])
assert d == 80 and any(vektor), d
PY

[ "$fehler" = 0 ] && echo "paket: $(basename "$deb") in Ordnung"
exit "$fehler"
