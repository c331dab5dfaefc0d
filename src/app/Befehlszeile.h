#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendira {

// The process arguments, the program path first. Copied from argv before QApplication sees
// them, because Qt removes its own options from the list it keeps. Any argument at all keeps the
// launch windows closed. The flags the program reads, and where:
//
//   --server ADRESSE             the service for this run, not stored           AppModell.cpp
//   --test-alter-token TOKEN     plants a sign-in token in the older form       AppModell.cpp
//   --test-aufnahme SEKUNDEN     a scripted recording of that length            Testlauf.cpp
//     --einwilligung-bestaetigt  without it the run stops at the consent
//     --titel TEXT, --weiter-aufnehmen ID, --pause-nach S, --geraetewechsel-nach S,
//     --konto-wechseln ID, --live-frage TEXT [--live-frage-nach S]
//   --anmelden                   a device-code sign-in first                    Testlauf.cpp
//   --geraet-abbrechen-nach S, then --geraet-fortsetzen or --geraet-an-server   Testlauf.cpp
//   --beenden-wenn-uebertragen   ends with a result line once all is uploaded   Testlauf.cpp
//   --beenden-nach SEKUNDEN      ends the run after that time at the latest     Testlauf.cpp
//   --live-fenster               the live window also during a scripted run     AppModellLive.cpp
//   --fenster ID [--fenster-nach S], --fenster-bild PRAEFIX [--fenster-bild-nach S],
//   --portal [--portal-pfad PFAD]   open windows and picture them               AppStart.cpp
//   --kontextmenue-test [--kontextmenue-nach S], --ueber-test                   SymbolKontextmenue.cpp
//   --quendira-ampel-breite, --quendira-titelleiste: not flags, the CSS properties the portal
//                                page is given (PortalWeb.cpp)
struct Befehlszeile {
    std::vector<std::string> args;

    static Befehlszeile aus(int argc, const char* const* argv);

    bool hat(std::string_view flagge) const;
    // The argument after the first occurrence of `flagge`; absent when the flag is missing or
    // the last argument. Later occurrences are never looked at.
    std::optional<std::string> wert(std::string_view flagge) const;
    // A scripted test run: "--test-aufnahme", "--anmelden" or "--beenden-wenn-uebertragen".
    bool testlauf() const;

    bool operator==(const Befehlszeile&) const = default;
};

}  // namespace quendira
