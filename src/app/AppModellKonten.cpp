/*
 * Answers the model's account, list and calendar calls with fixed neutral values: zero counts,
 * empty lists, absent appointments and coroutines that finish without waiting for anything. Two
 * members do more: zeigeHinweis passes its text on to setzeHinweis, and portalAdresse builds an
 * address from anmeldeURL().
 */
#include "app/AppModell.h"

namespace quendira {

// Accounts, sign-in, the recent-recordings list, the calendar and the portal hand-over.
// Until they are filled in, these operations do nothing and report nothing.

void AppModell::anmelden(bool) {}
void AppModell::anmeldenAbbrechen() {}
void AppModell::wechseln(const std::string&) {}
void AppModell::abmeldenAnfragen(const Konto&) {}
void AppModell::abmelden(const Konto&) {}
std::int64_t AppModell::offeneAufnahmen(const Konto&) const { return 0; }
std::int64_t AppModell::wartenAufAnmeldung() const { return 0; }
QCoro::Task<> AppModell::kontenAuffrischen() { co_return; }
QCoro::Task<> AppModell::ichLaden() { co_return; }
void AppModell::zeigeHinweis(const std::string& text) { setzeHinweis(text); }
QCoro::Task<> AppModell::listeLaden() { co_return; }
std::vector<AppModell::Eintrag> AppModell::eintraege() const { return {}; }
std::optional<ServerAufnahme> AppModell::fortsetzbar(const Eintrag&) const { return std::nullopt; }
QCoro::Task<> AppModell::termineLaden() { co_return; }
void AppModell::termineAuffrischen() {}
std::vector<Termin> AppModell::naechsteTermine() const { return {}; }
std::optional<Termin> AppModell::laufenderTermin() const { return std::nullopt; }
void AppModell::meetingAufnehmen() {}
void AppModell::terminAufnehmen(const std::string&) {}
void AppModell::leistenTextAuffrischen() {}
void AppModell::notizOeffnen(const Eintrag&) {}
// The two parts are joined as they stand, with no slash added or removed, so the caller's path has
// to fit the end of anmeldeURL(). Taking the path by value keeps it in the coroutine's own frame.
QCoro::Task<std::string> AppModell::portalAdresse(std::string pfad) { co_return anmeldeURL() + pfad; }

}  // namespace quendira
