#pragma once

#include <string>

#include "gemeinsam/Testordner.h"

namespace quendira::test {

// A Secret Service of the test's own, gnome-keyring on a session bus of its own with the login
// collection unlocked, so that the test may lock, stop or freeze it without touching the keyring
// that other tests share. The bus starts gnome-keyring again by itself (D-Bus activation) when
// it is asked for the Secret Service after `anhalten`. Unless told otherwise it becomes this
// process's session bus, for the keychain calls the test makes itself.
class EigenerSchluesselring {
public:
    explicit EigenerSchluesselring(bool fuerDiesenProzess = true);
    ~EigenerSchluesselring();
    EigenerSchluesselring(const EigenerSchluesselring&) = delete;
    EigenerSchluesselring& operator=(const EigenerSchluesselring&) = delete;

    // The bus, for DBUS_SESSION_BUS_ADDRESS of a program the test starts.
    const std::string& adresse() const { return adresse_; }

    void sperren();
    // Ends the keyring daemon, as a logout or a crash of the desktop would.
    void anhalten();
    // Freezes the daemon (SIGSTOP): it keeps its name on the bus and answers nothing, as a hung
    // keyring does; `weiter` lets it go on.
    void einfrieren();
    void weiter();

private:
    int sh(const std::string& befehl) const;
    int dienstPid() const;

    Testordner ordner_;
    std::string adresse_;
    int busPid_ = 0;
    int ringPid_ = 0;
    bool eingefroren_ = false;
};

}  // namespace quendira::test
