/*
 * Runs a session bus and an unlocked GNOME keyring below a test folder, all through shell
 * commands. The constructor waits for the service and records the bus address and both pids. Later
 * calls reach the keyring over that address or by signals to `ringPid_`, which is 0 once it was
 * stopped.
 */
#include "gemeinsam/EigenerSchluesselring.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Warten.h"

namespace quendira::test {

EigenerSchluesselring::EigenerSchluesselring(bool fuerDiesenProzess) {
    const std::string d = ordner_.pfad().string();
    // Succeeds once the service name has an owner, after at most 200 tries with 0.05 s between
    // them. The folder's path stands unquoted in the script, so it must hold no spaces or quotes.
    const int rc = std::system(
        ("bash -c 'set -e; D=" + d +
         "; mkdir -p $D/home $D/rt; chmod 700 $D/rt;"
         " export HOME=$D/home XDG_RUNTIME_DIR=$D/rt XDG_DATA_HOME=$D/home/.local/share;"
         " dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4"
         " 3>$D/bus.addr 4>$D/bus.pid;"
         " export DBUS_SESSION_BUS_ADDRESS=$(head -1 $D/bus.addr);"
         " printf geheim | gnome-keyring-daemon --unlock --components=secrets >/dev/null;"
         " for i in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus /"
         " org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true"
         " && exit 0; sleep 0.05; done; exit 1'")
            .c_str());
    EXPECT_EQ(rc, 0);
    adresse_ = Testordner::lies(ordner_ / "bus.addr");
    adresse_ = adresse_.substr(0, adresse_.find('\n'));
    busPid_ = std::atoi(Testordner::lies(ordner_ / "bus.pid").c_str());
    if (fuerDiesenProzess) ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse_.c_str(), 1);
    // Needs `adresse_`, which the query puts into its command.
    ringPid_ = dienstPid();
}

EigenerSchluesselring::~EigenerSchluesselring() {
    // A stopped process acts on SIGTERM only after it continues. The bus goes last, because
    // `dienstPid` asks it.
    if (eingefroren_ && ringPid_ > 0) ::kill(ringPid_, SIGCONT);
    if (int pid = dienstPid(); pid > 0) ::kill(pid, SIGTERM);
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

int EigenerSchluesselring::sh(const std::string& befehl) const {
    // `befehl` stands inside single quotes and must contain none itself.
    return std::system(
        ("bash -c 'export DBUS_SESSION_BUS_ADDRESS=" + adresse_ + "; " + befehl + "'").c_str());
}

void EigenerSchluesselring::sperren() {
    EXPECT_EQ(
        sh("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets"
           " org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login"
           " >/dev/null"),
        0);
}

void EigenerSchluesselring::anhalten() {
    ASSERT_GT(ringPid_, 0);
    test::anhalten(ringPid_, std::chrono::seconds(4));
    // Waits until the bus has dropped the name too, so that a following call finds no owner.
    bisWahr([&] { return dienstPid() <= 0; }, std::chrono::seconds(4));
    ringPid_ = 0;
}

void EigenerSchluesselring::einfrieren() {
    ASSERT_GT(ringPid_, 0);
    ASSERT_EQ(::kill(ringPid_, SIGSTOP), 0);
    // Remembered for the destructor.
    eingefroren_ = true;
}

void EigenerSchluesselring::weiter() {
    ASSERT_GT(ringPid_, 0);
    ASSERT_EQ(::kill(ringPid_, SIGCONT), 0);
    eingefroren_ = false;
}

int EigenerSchluesselring::dienstPid() const {
    // Asked of the bus, which answers for a frozen daemon too.
    const std::string datei = (ordner_ / "dienst.pid").string();
    // The backslash keeps bash from expanding $2 before awk sees it. Without an owner the file
    // stays empty, which gives 0.
    sh("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
       "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null"
       " | awk \"/uint32/{print \\$2}\" >" +
       datei);
    const std::string text = Testordner::lies(datei);
    return text.empty() ? 0 : std::atoi(text.c_str());
}

}  // namespace quendira::test
