#!/usr/bin/env bash
# Runs a command with private desktop services that exist only for the run: an X server with a
# tray host, a session bus, the Secret Service (gnome-keyring, login collection unlocked), a
# notification service (dunst), a sound server with a null speaker "spk" (its monitor is the
# system audio) and a virtual microphone "vmic" fed through the null sink "micfeed", and a private
# "system" bus for a fake logind. Nothing is written to the user's own home or runtime folders.
# The sound server is PulseAudio, or with QUENDIRA_TONSERVER=pipewire PipeWire with WirePlumber
# and pipewire-pulse, as most desktops run it; both serve the same devices on $PULSE_SERVER.
# usage: [QUENDIRA_TONSERVER=pipewire] tests/mit-diensten.sh COMMAND [ARGS...]
set -euo pipefail

_warten() {  # _warten TRIES CMD...  (50 ms steps)
    local n=$1; shift
    for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    return 1
}

RT=$(mktemp -d /tmp/quendira-dienste.XXXXXX)
chmod 700 "$RT"
mkdir -p "$RT/home" "$RT/data" "$RT/config" "$RT/cache"
export XDG_RUNTIME_DIR=$RT HOME=$RT/home XDG_DATA_HOME=$RT/data XDG_CONFIG_HOME=$RT/config XDG_CACHE_HOME=$RT/cache
unset QUENDIRA_DATEN QUENDIRA_SCHLUESSELBUND QUENDIRA_HELFER QUENDIRA_MODELLE DBUS_SESSION_BUS_ADDRESS PULSE_SERVER || true
PIDS=()
aufraeumen() {
    local i
    for (( i=${#PIDS[@]}-1; i>=0; i-- )); do kill "${PIDS[i]}" 2>/dev/null || true; done
    for (( i=${#PIDS[@]}-1; i>=0; i-- )); do
        for _ in $(seq 40); do kill -0 "${PIDS[i]}" 2>/dev/null || break; sleep 0.05; done
    done
    rm -rf "$RT"
}
trap aufraeumen EXIT

# X server on a free display, and a tray host
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$RT/display" >"$RT/xvfb.log" 2>&1 &
PIDS+=($!)
_warten 200 test -s "$RT/display" || { cat "$RT/xvfb.log"; exit 1; }
export DISPLAY=":$(head -1 "$RT/display")"
trayer --edge top --align right --widthtype pixel --width 120 --height 32 >"$RT/trayer.log" 2>&1 &
PIDS+=($!)
_warten 100 sh -c 'xwininfo -root -tree | grep -q "\"panel\""' || echo "mit-diensten: trayer nicht bereit" >&2

# session bus
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$RT/bus.addr" 4>"$RT/bus.pid" 2>"$RT/dbus.log"
PIDS+=("$(cat "$RT/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$RT/bus.addr")
besitzt() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}

# Secret Service with the login collection made and unlocked by a throw-away password
printf '%s' "quendira-test-schluessel" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
_warten 200 besitzt org.freedesktop.secrets || { echo "mit-diensten: gnome-keyring fehlt" >&2; exit 1; }
PIDS+=("$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/{print $2}')")

# notifications with actions
cat >"$RT/dunstrc" <<DUNST
[global]
    font = DejaVu Sans 10
DUNST
dunst -config "$RT/dunstrc" >"$RT/dunst.log" 2>&1 &
PIDS+=($!)
_warten 200 besitzt org.freedesktop.Notifications || echo "mit-diensten: dunst nicht bereit" >&2

# Sound server: null speaker and a virtual microphone
TONSERVER=${QUENDIRA_TONSERVER:-pulseaudio}
case "$TONSERVER" in
pulseaudio)
    cat >"$RT/ci.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=NullSpeaker
load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed
load-module module-remap-source source_name=vmic master=micfeed.monitor channels=1 source_properties=device.description=VirtualMic
set-default-sink spk
set-default-source vmic
PA
    pulseaudio --daemonize=no -n -F "$RT/ci.pa" --exit-idle-time=-1 --disallow-exit=yes --log-target=file:"$RT/pulse.log" &
    PIDS+=($!)
    export PULSE_SERVER=unix:$RT/pulse/native
    _warten 200 pactl info || { cat "$RT/pulse.log"; exit 1; }
    ;;
pipewire)
    # WirePlumber keeps its state under XDG_STATE_HOME; the run's home keeps it private.
    unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE XDG_STATE_HOME || true
    pipewire >"$RT/pipewire.log" 2>&1 &
    PIDS+=($!)
    _warten 200 test -S "$RT/pipewire-0" || { cat "$RT/pipewire.log"; exit 1; }
    # Without logind (containers, CI) the Bluetooth monitor's seat watcher fails and takes
    # WirePlumber down with it; the tests have no Bluetooth anyway.
    mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
    echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/80-ohne-bluetooth.lua"
    wireplumber >"$RT/wireplumber.log" 2>&1 &
    PIDS+=($!)
    pipewire-pulse >"$RT/pipewire-pulse.log" 2>&1 &
    PIDS+=($!)
    export PULSE_SERVER=unix:$RT/pulse/native
    _warten 200 pactl info || { cat "$RT/pipewire-pulse.log"; exit 1; }
    pactl load-module module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=NullSpeaker >/dev/null
    pactl load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed >/dev/null
    pactl load-module module-remap-source source_name=vmic master=micfeed.monitor channels=1 source_properties=device.description=VirtualMic >/dev/null
    # WirePlumber takes the new nodes in a moment later; a default set before that is forgotten.
    _standard() { pactl set-default-sink spk && pactl set-default-source vmic &&
                  [ "$(pactl get-default-sink)" = spk ] && [ "$(pactl get-default-source)" = vmic ]; }
    _warten 200 _standard || { echo "mit-diensten: PipeWire nimmt spk/vmic nicht als Standard" >&2; cat "$RT/wireplumber.log"; exit 1; }
    ;;
*)
    echo "mit-diensten: unbekannter Tonserver '$TONSERVER' (pulseaudio oder pipewire)" >&2; exit 2 ;;
esac

# private "system" bus for a fake org.freedesktop.login1
cat >"$RT/sysbus.conf" <<SYS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$RT/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/><allow user="*"/></policy></busconfig>
SYS
dbus-daemon --config-file="$RT/sysbus.conf" --fork --nopidfile --print-pid=4 4>"$RT/sysbus.pid"
PIDS+=("$(cat "$RT/sysbus.pid")")
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$RT/system_bus_socket

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
export QUENDIRA_DIENSTE=$RT
# Helper programs get few threads in tests, so that several runs side by side fit the machine, and
# the on-device work runs at the tests' own priority, not below them.
export QUENDIRA_TEST_THREADS=${QUENDIRA_TEST_THREADS:-2}
export QUENDIRA_TEST_NACHRANG=${QUENDIRA_TEST_NACHRANG:-0}

set +e
"$@"
rc=$?
exit $rc
