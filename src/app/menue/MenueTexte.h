#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace quendira {

struct GeraetAnzeige;
struct Konto;
struct Termin;
struct UebertragungsStand;

// The short texts of the popover, built from the model's values. Pure apart from the locale
// and the current calendar; "now" is handed in, so the model's clock decides.
namespace MenueTexte {

using Zeit = std::chrono::system_clock::time_point;

// The header's account line: "Nicht angemeldet", or name (else e-mail, else user id) and company.
QString kontoZeile(const std::optional<Konto>& konto);
// True when the accounts live on more than one server.
bool mehrereServer(const std::vector<Konto>& konten);
// An account's entry in the account menu; with several servers also the server's host.
QString kontoText(const Konto& konto, bool mehrereServer);

// The line of the event section while no event is listed.
QString kalenderZeile(const std::optional<std::string>& status);
QString terminTitel(const Termin& termin);
QString terminHilfe(const Termin& termin);
// The symbol at the end of an event row, by the first rule that applies.
const char* terminSymbol(const Termin& termin);
// "Ganztägig", "läuft seit 10:00" or "10:00 bis 11:00"; "Morgen, " in front for a later day.
QString terminZeit(const Termin& termin, Zeit jetzt);

// The stage of on-device work, e.g. "Spracherkennung Systemton 47 %".
QString stufeText(const GeraetAnzeige& anzeige);
// The progress in thousandths for a bar of 0 to 1000; none for a moving bar.
std::optional<int> fortschritt(const std::optional<double>& anteil);
QString modelleText(std::int64_t fehlendeBytes);

// The upload loop's last error as shown.
QString fehlerText(const std::string& text);
// "Neuer Versuch in 5 s. " while the next attempt lies ahead, else empty.
QString naechster(const UebertragungsStand& stand, Zeit jetzt);
QString stueckeText(std::int64_t ausstehend);
// Empty for no waiting recording.
QString wartenText(std::int64_t warten);

// Whole seconds from now to the deadline, rounded up, 0 once it has passed.
std::int64_t restSekunden(Zeit bis, Zeit jetzt);
QString autostoppText(std::int64_t minuten, std::int64_t sekunden);

}  // namespace MenueTexte
}  // namespace quendira
