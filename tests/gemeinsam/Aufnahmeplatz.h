#pragma once

// Where the capture tests record to: the store and the buffer's vault on one data root with a
// fixed test key, and the log lines written meanwhile. The root is a fresh folder, a folder below
// it (e.g. where the test mounts a small tmpfs) or an absolute path a child process is given.
// `aufnahme` writes the record of a two-track recording, as the model does before a recorder
// starts.

#include <chrono>
#include <filesystem>
#include <string>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Ablage.h"
#include "kit/Tresor.h"

namespace quendira::test {

struct Aufnahmeplatz {
    explicit Aufnahmeplatz(const std::filesystem::path& datenwurzel = {})
        : wurzel(datenwurzel.empty() ? ordner.pfad() : ordner.pfad() / datenwurzel) {}

    void aufnahme(const std::string& id, const std::string& titel = "Test") {
        ablage.neu(Aufnahme(id, titel, Zeitpunkt(std::chrono::seconds(1000)), {"system", "mic"}));
    }

    Testordner ordner;
    std::filesystem::path wurzel;
    Tresor tresor{testschluessel(), wurzel};
    Ablage ablage{wurzel};
    Mitschrift log;
};

}  // namespace quendira::test
