#!/usr/bin/env bash
# Installs a Quendira package into a minimal Debian 12 made from nothing (debootstrap), as a
# user's fresh machine would get it, once without and once with recommended packages; starts the
# program from its menu entry's command (it must speak German both times) and its helpers from
# where the program looks for them, then removes the package again and checks that a user's data
# and settings stayed. Slow (minutes); as root.
# usage: tests/paket-frisch.sh QUENDIRA_DEB
set -euo pipefail
deb=$(realpath "${1:?usage: paket-frisch.sh QUENDIRA_DEB}")
[ "$(id -u)" = 0 ] || { echo "paket-frisch: als root ausführen"; exit 1; }
spiegel=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
          grep -oE '(^deb +(\[[^]]*\] +)?|URIs: *)https?://[^ ]+' | grep -oE 'https?://[^ ]+' | grep -v security |
          grep -i debian | head -1) || true
[ -n "$spiegel" ] || { echo "paket-frisch: kein Debian-Spiegel in den apt-Quellen"; exit 1; }
basis=/tmp/frisch-basis
if [ ! -x "$basis/bin/bash" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    debootstrap --variant=minbase bookworm "$basis" "$spiegel" >/tmp/paket-frisch-debootstrap.log 2>&1
fi
# One fresh system per way of installing: without recommended packages (what a careful admin
# does) and with them (what apt does by default). Both must start the program in German.
frisch() {  # $1: "ohne" or "mit" recommends
R=$(mktemp -d /tmp/paket-frisch.XXXXXX)
aus() { for m in dev/pts dev sys proc; do umount -l "$R/$m" 2>/dev/null || true; done; rm -rf "$R"; }
trap aus EXIT
cp -a "$basis/." "$R/"
cp /etc/resolv.conf "$R/etc/resolv.conf"
cp -a /etc/apt/apt.conf.d/. "$R/etc/apt/apt.conf.d/" 2>/dev/null || true
mount -t proc proc "$R/proc"; mount -t sysfs sys "$R/sys"; mount --rbind /dev "$R/dev"
cp "$deb" "$R/tmp/"
[ "$1" = mit ] && empfohlen=--install-recommends || empfohlen=--no-install-recommends
chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEB="/tmp/$(basename "$deb")" ART="$1" EMPFOHLEN="$empfohlen" bash -euo pipefail -c '
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$EMPFOHLEN" "$DEB" >/tmp/apt.log 2>&1 ||
    { tail -20 /tmp/apt.log; exit 1; }
echo "paket-frisch ($ART Empfehlungen): installiert mit $(grep -c "^Setting up" /tmp/apt.log) Paketen"
befehl=$(sed -n "s/^Exec=//p" /usr/share/applications/com.lorvanth.quendira.desktop)
mkdir -m 700 -p /root/.config/Quendira /root/.local/share/Quendira /run/user-0
export XDG_RUNTIME_DIR=/run/user-0 QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
# The menu command starts the program; the about window is pictured and the program ends itself.
timeout 60 $befehl --fenster ueber --fenster-bild /tmp/bild --fenster-bild-nach 2 --beenden-nach 5 \
    >/tmp/lauf.log 2>&1 || true
ls /tmp/bild* >/dev/null 2>&1 || { echo "paket-frisch: kein Fensterbild"; cat /tmp/lauf.log; exit 1; }
echo "paket-frisch: Programm gestartet, Fensterbild $(ls /tmp/bild*)"
# German: the program itself says in its log when Qt has no German texts for it.
log=/root/.local/share/Quendira/protokoll.log
[ -s "$log" ] || { echo "paket-frisch: kein Protokoll des Programms"; exit 1; }
! grep -q "Qts deutsche Texte fehlen" "$log" || { echo "paket-frisch: Qts Texte sind nicht deutsch"; exit 1; }
echo "paket-frisch: deutsch, mit Qts deutschen Texten"
/usr/libexec/quendira/whisper-cli --help >/dev/null 2>&1 || { echo "paket-frisch: whisper-cli startet nicht"; exit 1; }
ldd /usr/libexec/quendira/quendira-stimmen | grep -q "not found" && { echo "paket-frisch: quendira-stimmen fehlt eine Bibliothek"; exit 1; }
ldd /usr/lib/quendira/quendira-portal.so | grep -q "not found" && { echo "paket-frisch: dem Portalmodul fehlt eine Bibliothek"; exit 1; }
echo "{}" >/root/.config/Quendira/einstellungen.json
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quendira >/dev/null 2>&1
[ ! -e /usr/bin/quendira ] && [ -f /root/.config/Quendira/einstellungen.json ] && [ -d /root/.local/share/Quendira ] ||
    { echo "paket-frisch: Entfernen ließ nicht nur die Daten des Benutzers zurück"; exit 1; }
echo "paket-frisch: entfernt, Daten und Einstellungen des Benutzers blieben"
'
aus
trap - EXIT
}
frisch ohne
frisch mit
