#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QString>

#include "app/modell/AppModell.h"
#include "app/modell/Konten.h"
#include "kit/geraet/LiveStand.h"

namespace quendira {

// What the live window shows, as plain rules over the model's values, so that the window
// only lays them out.
namespace LiveRegeln {

enum class Ansicht { notizen, live };

// The view shown: notes while the account forbids the transcript, else the user's pick, else
// the live view when a live state exists.
Ansicht gewaehlt(const std::optional<Konto>& aktiv, std::optional<Ansicht> wahl, bool hatStand);

QString statusText(const std::optional<LiveStand>& stand, AufnahmeZustand zustand);
QString notizStatus(AufnahmeZustand zustand);

// One row of the merged list: a transcript line or a question.
struct Eintrag {
    std::variant<LiveZeile, LiveFrage> inhalt;
    std::int64_t zeitMs = 0;  // on the time base of the whole recording
    const std::string& id() const;
};

// The lines without echoes, then the questions, sorted stably by time.
std::vector<Eintrag> verlauf(const LiveStand& stand, const std::vector<LiveFrage>& fragen, std::int64_t abMs);
// Changes when the list must follow to its end: a new last entry or a question answered or failed.
std::string scrollSchluessel(const std::vector<Eintrag>& eintraege, const std::vector<LiveFrage>& fragen);

// An answer's inline Markdown as rich text for a label: bold, italic, code and links; no HTML
// of its own, no images (their text stays), links only to http and https; line breaks kept.
QString antwortHtml(const std::string& markdown);
// Whether a link in an answer may be opened in the browser.
bool linkErlaubt(const QString& adresse);

}  // namespace LiveRegeln
}  // namespace quendira
