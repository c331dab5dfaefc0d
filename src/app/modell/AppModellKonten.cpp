/*
 * Keeps the signed-in accounts and what hangs on the active one: profile, recent recordings,
 * appointments and portal addresses. Sign-in polls the service with a device code, stores the
 * token in the keyring and only then enters the account; a refused token in the profile or
 * calendar request signs the account out again. Since account and token can change during each
 * wait, the loading methods remember what they started with and drop an answer that no longer
 * fits. Sign-in jobs do the same with a version number that each start and each cancel raises.
 * Addresses for the browser pass a scheme check, and query values are removed before they reach
 * the log.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include "app/aussehen/Marke.h"
#include "app/modell/AppModell.h"
#include "app/modell/MeetingHinweis.h"
#include "app/modell/Statustexte.h"
#include "app/modell/Vorgaben.h"
#include "kit/Daten.h"
#include "kit/Schluesselbund.h"
#include "kit/Zeichen.h"
#include "kit/dienst/Uebertragung.h"

namespace quendira {

// Accounts, device-code sign-in, the recent-recordings list, the calendar and the portal hand-over.

namespace {

using namespace std::chrono_literals;

// Checks the form only. Whether an address may go to the browser is decided by browserTauglich().
bool istAdresse(const std::string& text) {
    return !text.empty() && QUrl(QString::fromStdString(text), QUrl::StrictMode).isValid();
}

// Missing data and bytes that are not valid UTF-8 both give an empty result, so a damaged keyring
// entry is treated like no token.
std::optional<std::string> utf8(const std::optional<Daten>& daten) {
    if (!daten) return std::nullopt;
    auto text = alsText(*daten);
    if (!Zeichen::gueltig(text)) return std::nullopt;
    return text;
}

// Only web addresses go to the browser: a confirmation address of another scheme (a file, a
// program's own scheme) would have the desktop open something that is not a page.
void profilUebernehmen(Konto& konto, const Ich& ich) {
    konto.name = ich.user.name;
    konto.email = ich.user.email;
    konto.firma = ich.tenant.name;
    // The ways are replaced only if the answer brings some; otherwise the stored ones stay. The
    // other fields are overwritten by each answer.
    if (ich.tenant.wege) konto.wege = ich.tenant.wege;
    konto.live = ich.tenant.live;
}

QCoro::Task<> hinweisLoeschen(AppModell* modell, std::string text) {
    auto schlaf = modell->schlafen(6s);
    co_await schlaf;
    // Clears the hint only if it still shows this text, so a different one that appeared within
    // the six seconds keeps its own time.
    if (modell->hinweis() == text) modell->setzeHinweis(std::nullopt);
}

}  // namespace

// ---- accounts ----------------------------------------------------------------------------------

void AppModell::zeigeHinweis(const std::string& text) {
    setzeHinweis(text);
    nebenher(hinweisLoeschen(this, text));
}

void AppModell::wechseln(const std::string& zu) {
    // Checked before the recording, so picking the account that is already active gives no
    // warning.
    if (aktivId_ && *aktivId_ == zu) return;
    if (laeuftAufnahme()) {
        zeigeHinweis("Während einer Aufnahme lässt sich das Konto nicht wechseln. Bitte erst beenden.");
        return;
    }
    aktivSetzen(zu);
    protokoll("Konto gewechselt: " + zu);
}

void AppModell::abmeldenAnfragen(const Konto& konto) {
    // A running recording protects only the active account; any other one can be signed out
    // meanwhile.
    if (aktivId_ && *aktivId_ == konto.id() && laeuftAufnahme()) {
        zeigeHinweis("Während einer Aufnahme lässt sich dieses Konto nicht abmelden.");
        return;
    }
    // With nothing left to upload the account goes at once. Otherwise the window asks first, and
    // the account waits in abmeldenFrage_.
    if (offeneAufnahmen(konto) == 0) {
        abmelden(konto);
        return;
    }
    setzeAbmeldenFrage(konto);
    setzeFensterWunsch(FensterId::abmelden);
}

void AppModell::abmelden(const Konto& konto) {
    // Copied before the list changes, since `konto` may refer to an element that the erase below
    // removes or moves.
    const std::string id = konto.id();
    teile_.schluesselbund->loesche(Konto::tokenSchluessel(id));
    aendereKonten([&](std::vector<Konto>& liste) {
        liste.erase(std::remove_if(liste.begin(), liste.end(), [&](const Konto& k) { return k.id() == id; }),
                    liste.end());
    });
    // A question about this account has no subject any more; one about another account stays.
    if (abmeldenFrage_ && abmeldenFrage_->id() == id) setzeAbmeldenFrage(std::nullopt);
    protokoll("Abgemeldet: " + id);
    if (aktivId_ && *aktivId_ == id) {
        // The first remaining account takes over, or none if the list is empty.
        aktivSetzen(konten_.empty() ? std::nullopt : std::optional(konten_.front().id()));
    } else {
        // Its server's session may be the one the portal shows; the portal starts again.
        portalSitzungBeenden();
        setzePortalZiel(PortalZiel::neu("/"));
        kontenSichern();
    }
}

void AppModell::portalSitzungBeenden() {
    if (teile_.portalSitzungBeenden) teile_.portalSitzungBeenden();
}

std::int64_t AppModell::offeneAufnahmen(const Konto& konto) const {
    const std::string id = konto.id();
    // Looks through lokalAlle_ by account id, so the count also works for an account that is not
    // active.
    return std::count_if(lokalAlle_.begin(), lokalAlle_.end(), [&](const Aufnahme& a) {
        return a.konto && *a.konto == id && Uebertragung::offen(a);
    });
}

std::int64_t AppModell::wartenAufAnmeldung() const {
    // Counts open recordings whose account is no longer signed in. One without an account is left
    // out, because no sign-in would set it going.
    return std::count_if(lokalAlle_.begin(), lokalAlle_.end(), [&](const Aufnahme& a) {
        if (!a.konto || !Uebertragung::offen(a)) return false;
        return std::none_of(konten_.begin(), konten_.end(),
                            [&](const Konto& k) { return k.id() == *a.konto; });
    });
}

QCoro::Task<> AppModell::ichLaden() {
    // Remembered to compare after the wait: both the profile and a sign-out must hit the account
    // that was asked about.
    const auto start = aktivId_;
    auto dienst = dienstFuer(aktiv(), token_);
    try {
        auto frage = nebenbei<Ich>([dienst] { return dienst->ich(); });
        Ich ich = co_await frage;
        // An answer for an account that is no longer the active one is dropped.
        if (aktivId_ != start || !start) co_return;
        // Searched again after the wait, since the list can have changed. The position is passed
        // on as an index because the change works on the list it is given.
        auto it =
            std::find_if(konten_.begin(), konten_.end(), [&](const Konto& k) { return k.id() == *start; });
        if (it == konten_.end()) co_return;
        setzeIch(ich);
        const auto stelle = it - konten_.begin();
        aendereKonten([&](std::vector<Konto>& liste) { profilUebernehmen(liste[stelle], ich); });
        kontenSichern();
        co_await listeLaden();
    } catch (const SchnittstellenFehler& fehler) {
        // Only a refused token leads to a sign-out. Network and server errors are logged and the
        // account keeps its stored profile.
        if (fehler.art() != SchnittstellenFehler::Art::nichtAngemeldet) {
            protokoll(std::string("ich: ") + fehler.what());
        } else if (aktivId_ == start) {
            if (auto konto = aktiv()) abmelden(*konto);
        }
    } catch (const std::exception& fehler) {
        protokoll(std::string("ich: ") + fehler.what());
    }
}

QCoro::Task<> AppModell::kontenAuffrischen() {
    // Works on a copy, because accounts can be added or removed during the waits inside the loop.
    const auto liste = konten_;
    for (const auto& konto : liste) {
        // The active account is left to ichLaden(), which also loads its list and signs it out
        // when refused.
        if (aktivId_ && *aktivId_ == konto.id()) continue;
        if (!istAdresse(konto.server)) continue;
        auto token = utf8(teile_.schluesselbund->liesOderNichts(konto.tokenSchluessel()));
        if (!token) continue;
        auto dienst = teile_.dienst(konto.server, token);
        try {
            auto frage = nebenbei<Ich>([dienst] { return dienst->ich(); });
            Ich ich = co_await frage;
            const auto id = konto.id();
            auto it =
                std::find_if(konten_.begin(), konten_.end(), [&](const Konto& k) { return k.id() == id; });
            // The account was signed out during the wait, so its answer is dropped.
            if (it == konten_.end()) continue;
            const auto stelle = it - konten_.begin();
            aendereKonten([&](std::vector<Konto>& alle) { profilUebernehmen(alle[stelle], ich); });
        } catch (const ModellWeg&) {
            throw;
        } catch (const std::exception& fehler) {
            // The other accounts keep their stored profile; a refusal shows when they are used.
            protokoll("ich (" + konto.id() + "): " + fehler.what());
        } catch (...) {
            protokoll("ich (" + konto.id() + "): unbekannter Fehler");
        }
    }
    // Saved once after the loop, not after each account.
    kontenSichern();
}

// ---- device-code sign-in -----------------------------------------------------------------------

void AppModell::anmelden(bool browserOeffnen) {
    // A newer sign-in makes every older job stale: it ends at its next step without a trace.
    const auto fassung = ++anmeldeFassung_;
    setzeMeldeAn(true);
    setzeAnmeldeMeldung(std::nullopt);
    nebenher(anmeldung(fassung, browserOeffnen));
}

void AppModell::anmeldenAbbrechen() {
    // The running job is not interrupted; it finds the changed number after its current wait and
    // ends without touching the fields.
    ++anmeldeFassung_;
    setzeGeraetecode(std::nullopt);
    anmeldungVorbei();
}

void AppModell::anmeldungVorbei() {
    // Common end of each sign-in, whether it succeeded, failed or was cancelled.
    setzeMeldeAn(false);
    // The note offering the sign-in address would only offer a code that no longer counts.
    if (anmeldeAdresse_ && browserFehlt_ == anmeldeAdresse_) setzeBrowserFehlt(std::nullopt);
    anmeldeAdresse_.reset();
}

template <typename T>
QCoro::Task<std::optional<T>> AppModell::anmeldeSchritt(std::uint64_t fassung, std::function<T()> arbeit) {
    // Runs one request of a sign-in. An empty result means stop: either the job is stale, or the
    // error is already shown and the sign-in closed, so the caller just returns.
    std::optional<T> wert;
    std::optional<std::string> fehler;
    try {
        auto frage = nebenbei<T>(std::move(arbeit));
        wert = co_await frage;
    } catch (const ModellWeg&) {
        throw;
    } catch (const std::exception& f) {
        // The error is only noted here, because the version check has to come first: a stale job
        // must not show its failure over a newer sign-in.
        fehler = f.what();
    }
    // A sign-in that was cancelled or started again meanwhile leaves the fields to the newer one.
    if (fassung != anmeldeFassung_) co_return std::nullopt;
    if (fehler) {
        setzeAnmeldeMeldung("Anmeldung fehlgeschlagen: " + *fehler);
        protokoll("Anmeldung: " + *fehler);
        // Nobody polls for this code any more: confirmed in the browser now, it would sign in
        // nothing, and the window would go on showing it as if it waited.
        setzeGeraetecode(std::nullopt);
        anmeldungVorbei();
        co_return std::nullopt;
    }
    co_return wert;
}

// Fetches a code, polls until the user has decided, then asks who signed in and enters the
// account. Each wait is followed by a version check, here or in anmeldeSchritt().
QCoro::Task<> AppModell::anmeldung(std::uint64_t fassung, bool browserOeffnen) {
    auto veraltet = [this, fassung] { return fassung != anmeldeFassung_; };
    auto beendet = [this](const std::string& meldung) {
        setzeAnmeldeMeldung(meldung);
        setzeGeraetecode(std::nullopt);
        anmeldungVorbei();
    };

    // Read once, so code, token and account belong to the same service even if the address is
    // changed meanwhile.
    const std::string basis = anmeldeURL();
    auto dienst = teile_.dienst(basis, std::nullopt);

    auto codeHolen = anmeldeSchritt<Geraetecode>(fassung, [dienst] { return dienst->geraetecodeHolen(); });
    const std::optional<Geraetecode> geholt = co_await codeHolen;
    if (!geholt) co_return;
    const Geraetecode code = *geholt;
    setzeGeraetecode(code);
    // The code confirms a sign-in for whoever enters it first: it stays in the window, out of the log.
    protokoll("Gerätecode erhalten");
    if (browserOeffnen) {
        // Remembered before the browser is asked, so that anmeldungVorbei() can recognise a note
        // about this address and remove it.
        anmeldeAdresse_ = code.bestaetigungMitCode;
        imBrowser(code.bestaetigungMitCode);
    }

    // The service sets the pace: each request to slow down adds 5 s for all later rounds, so 5
    // becomes 10, then 15. Values under one second are raised to one.
    double abstand = code.abstand;
    std::string token;
    for (;;) {
        // Whole milliseconds; a service's absurd interval is held to a day.
        auto warten = Uhr::Dauer(static_cast<std::int64_t>(std::clamp(abstand, 1.0, 86400.0) * 1000));
        auto schlaf = schlafen(warten);
        co_await schlaf;
        // Checked before the next request, so a cancelled sign-in does not poll once more.
        if (veraltet()) co_return;

        auto abfrage = anmeldeSchritt<TokenAntwort>(
            fassung, [dienst, code] { return dienst->tokenAbfragen(code.deviceCode); });
        const std::optional<TokenAntwort> beantwortet = co_await abfrage;
        if (!beantwortet) co_return;
        const TokenAntwort& antwort = *beantwortet;

        switch (antwort.art) {
            case TokenAntwort::Art::warten:
                continue;
            case TokenAntwort::Art::langsamer:
                abstand += 5;
                continue;
            case TokenAntwort::Art::abgelaufen:
                beendet("Der Code ist abgelaufen. Bitte neu anfordern.");
                co_return;
            case TokenAntwort::Art::abgelehnt:
                beendet("Die Anmeldung wurde im Browser abgelehnt.");
                co_return;
            case TokenAntwort::Art::token:
                token = antwort.token;
                break;
        }
        // The break inside the switch leaves only the switch; this one ends the polling once a
        // token has arrived.
        break;
    }

    // The token alone does not say whose it is; the account's id is built from the answer to this
    // request.
    auto mitToken = teile_.dienst(basis, token);
    auto ichHolen = anmeldeSchritt<Ich>(fassung, [mitToken] { return mitToken->ich(); });
    const std::optional<Ich> geholtesIch = co_await ichHolen;
    if (!geholtesIch) co_return;
    const Ich& ich = *geholtesIch;

    Konto konto = Konto::aus(basis, ich.user.id, ich);
    // The token is stored before the account is entered. If the keyring refuses, no account
    // appears in the list that could not reach its service.
    if (!teile_.schluesselbund->schreibe(konto.tokenSchluessel(), alsDaten(token))) {
        beendet("Der Schlüsselbund hat den Zugang nicht gespeichert.");
        co_return;
    }
    setzeGeraetecode(std::nullopt);
    // During a recording the account is added without being switched to, in line with what
    // wechseln() permits.
    eintragen(konto, !laeuftAufnahme());
    if (laeuftAufnahme()) zeigeHinweis("Konto hinzugefügt. Wechseln geht nach dem Ende der Aufnahme.");
    protokoll("Angemeldet als " + ich.user.email.value_or("?") + " (" + konto.id() + ")");
    anmeldungVorbei();
}

// ---- portal ----------------------------------------------------------------------------------

void AppModell::notizOeffnen(const Eintrag& eintrag) {
    // A row without a service id has no page in the portal, so the click does nothing.
    if (eintrag.serverId) aufnahmeImPortal(*eintrag.serverId);
}

void AppModell::portalOderAnmelden(const std::string& pfad) {
    // Without a token the sign-in window opens instead, and the wanted path is not kept for later.
    if (token_) {
        setzePortalZiel(PortalZiel::neu(pfad));
        setzeFensterWunsch(FensterId::portal);
    } else {
        setzeFensterWunsch(FensterId::anmelden);
    }
}

void AppModell::aufnahmeImPortal(const std::string& serverId) {
    // The service's id stays one path segment of the portal address.
    portalOderAnmelden("/aufnahmen/" + Schnittstelle::prozentKodiert(serverId));
}

namespace {

constexpr const char* uebergabePfad = "api/v1/web-uebergabe";

// What of an address may go into a log line: neither its query (tokens and codes travel there)
// nor a user name and password.
std::string fuersProtokoll(const std::string& adresse) {
    const QUrl url(QString::fromStdString(adresse));
    if (!url.isValid()) return "(keine gültige Adresse)";
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded).toStdString();
}

// The opener's own error text may repeat the address; every value of its query goes.
std::string ohneAnfragewerte(std::string text, const std::string& adresse) {
    const QUrlQuery anfrage(QUrl(QString::fromStdString(adresse)));
    for (const auto& [schluessel, wert] : anfrage.queryItems(QUrl::FullyEncoded)) {
        // The text may hold a value as it stands in the address or decoded: a%20b is also looked
        // for as "a b".
        for (const QString& form : {wert, QUrl::fromPercentEncoding(wert.toUtf8())}) {
            const std::string roh = form.toStdString();
            // An empty string is found at every position, so the loop below would never end.
            if (roh.empty()) continue;
            for (auto stelle = text.find(roh); stelle != std::string::npos; stelle = text.find(roh, stelle))
                text.replace(stelle, roh.size(), "…");
        }
    }
    return text;
}

// A hand-over address turned back into the plain address of its page, as the user may see and
// copy it: its one-time token signs in whoever has it. Any other address stays as it is.
std::string ohneEinmalToken(const std::string& adresse) {
    // A path ending in /api/v1/web-uebergabe with ziel=/aufnahmen/7 becomes the portal's address
    // followed by /aufnahmen/7. The token parameter has to be present as well, otherwise the
    // address is returned unchanged.
    const QUrl url(QString::fromStdString(adresse));
    const QUrlQuery anfrage(url);
    if (!url.isValid() || !url.path().endsWith(QStringLiteral("/") + uebergabePfad) ||
        !anfrage.hasQueryItem("t"))
        return adresse;
    QUrl basis = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Cuts off the hand-over path but not the slash before it, so a portal in a subdirectory keeps
    // its base.
    basis.setPath(basis.path().chopped(static_cast<qsizetype>(std::string_view(uebergabePfad).size())));
    const QUrl seite = basis.resolved(QUrl(anfrage.queryItemValue("ziel", QUrl::FullyDecoded)));
    return (seite.isValid() ? seite : basis).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

QCoro::Task<std::string> AppModell::portalAdresse(std::string pfad) {
    // Only a path of this portal: "//host" or a full address would send the signed-in
    // hand-over somewhere else.
    if (pfad.empty() || pfad[0] != '/' || (pfad.size() > 1 && (pfad[1] == '/' || pfad[1] == '\\')))
        pfad = "/";
    auto konto = aktiv();
    // An account with an unusable server address falls back to the sign-in address.
    std::string basis = konto && istAdresse(konto->server) ? konto->server : anmeldeURL();
    auto dienst = teile_.dienst(basis, token_);
    try {
        auto frage = nebenbei<std::string>([dienst] { return dienst->einmalToken(); });
        std::string einmal = co_await frage;
        std::string adresse = basis;
        if (adresse.back() != '/') adresse.push_back('/');
        // Token and path are both encoded, so an & or ? inside the path stays part of ziel instead
        // of starting a new parameter.
        co_return adresse + uebergabePfad + "?t=" + Schnittstelle::prozentKodiert(einmal) +
            "&ziel=" + Schnittstelle::prozentKodiert(pfad);
    } catch (const ModellWeg&) {
        throw;
    } catch (const std::exception&) {
        // Without a one-time token the portal asks for its own sign-in.
    }
    // The plain page address, without any token. If even that is invalid, the portal's start
    // address is returned.
    QUrl schlicht = QUrl(QString::fromStdString(basis)).resolved(QUrl(QString::fromStdString(pfad)));
    co_return schlicht.isValid() ? schlicht.toString().toStdString() : basis;
}

// ---- recent recordings ---------------------------------------------------------------------

QCoro::Task<> AppModell::listeLaden() {
    // Signed out, the list is emptied; on a failed request below it stays as it was.
    if (!token_) {
        setzeServerAufnahmen({});
        co_return;
    }
    const auto gemerkt = token_;
    auto dienst = dienstFuer(aktiv(), token_);
    std::vector<ServerAufnahme> liste;
    try {
        auto frage = nebenbei<std::vector<ServerAufnahme>>([dienst] { return dienst->aufnahmen(20); });
        liste = co_await frage;
    } catch (const ModellWeg&) {
        throw;
    } catch (const std::exception&) {
        co_return;  // the list keeps what it showed
    }
    // Compares the token, not the account, so an answer also counts as outdated after a new
    // sign-in to the same account.
    if (token_ != gemerkt) co_return;

    std::vector<ServerAufnahme> behalten;
    // Drops recordings that belong to somebody else. Without a named owner, or as long as the own
    // profile is not loaded, an entry stays.
    for (auto& eintrag : liste)
        if (!ich_ || !eintrag.besitzer || *eintrag.besitzer == ich_->user.id)
            behalten.push_back(std::move(eintrag));

    // The old states must be read before the list is replaced at the end, as they tell which
    // recordings have just become ready.
    std::map<std::string, std::string> vorher;
    for (const auto& alt : serverAufnahmen_) vorher.emplace(alt.id, alt.status);
    if (meetingHinweis_) {
        for (const auto& eintrag : behalten) {
            auto it = vorher.find(eintrag.id);
            // Reports only a change seen here: on the first load there is no old state and so no
            // message, and a step from "failed" to "ready" stays silent too.
            if (eintrag.status == "ready" && it != vorher.end() && it->second != "ready" &&
                it->second != "failed")
                meetingHinweis_->notizFertig(eintrag.id, eintrag.titel);
        }
    }
    setzeServerAufnahmen(std::move(behalten));
}

std::vector<AppModell::Eintrag> AppModell::eintraege() const {
    // Merges local and service recordings so that each shows once. A local row gives way when the
    // service lists the recording and nothing is left to do here; otherwise it stays and hides the
    // service's row.
    std::set<std::string> dort;
    for (const auto& s : serverAufnahmen_) dort.insert(s.id);
    std::vector<Eintrag> zeilen;
    std::set<std::string> lokalBekannt;
    for (const auto& a : aufnahmen_) {
        // While this computer still transcribes a reported recording, the service lists it too
        // ("uploading", or "ready" for the audio alone); the local row tells what is going on.
        if (a.serverId && dort.count(*a.serverId) && !Uebertragung::offen(a) &&
            !Statustexte::aufDiesemComputer(a))
            continue;
        if (a.serverId) lokalBekannt.insert(*a.serverId);
        zeilen.push_back({a.id, a.titel, a.beginn, Statustexte::statusText(a),
                          a.fertigGemeldet ? a.serverId : std::nullopt});
    }
    for (const auto& s : serverAufnahmen_) {
        if (lokalBekannt.count(s.id)) continue;
        zeilen.push_back({s.id, s.titel, s.beginn, Statustexte::statusText(s.beginn, s.status), s.id});
    }
    // Newest first. The stable sort keeps local rows ahead of service rows with the same start.
    std::stable_sort(zeilen.begin(), zeilen.end(),
                     [](const Eintrag& x, const Eintrag& y) { return x.beginn > y.beginn; });
    return zeilen;
}

std::optional<ServerAufnahme> AppModell::fortsetzbar(const Eintrag& eintrag) const {
    auto it = std::find_if(serverAufnahmen_.begin(), serverAufnahmen_.end(),
                           [&](const ServerAufnahme& s) { return s.id == eintrag.id; });
    // Local rows carry their own id and are not found here, so only a row that came from the
    // service can be continued.
    if (it == serverAufnahmen_.end()) return std::nullopt;
    // The earlier part must be finished, successfully or not; while it is being processed it
    // cannot grow.
    if (it->status != "ready" && it->status != "failed") return std::nullopt;
    if (!it->quelle || (*it->quelle != "mac" && *it->quelle != "windows")) return std::nullopt;
    // Stricter than the list: here an unknown owner or a profile not yet loaded is a refusal.
    if (!ich_ || !it->besitzer || *it->besitzer != ich_->user.id) return std::nullopt;
    // Asks all local records: as long as one for this recording is still open, or was transcribed
    // on this computer, a second part may not be added.
    for (const auto& a : lokalAlle_)
        if (a.serverId == it->id && (a.weg == "geraet" || Uebertragung::offen(a))) return std::nullopt;
    return *it;
}

// ---- calendar --------------------------------------------------------------------------------

QCoro::Task<> AppModell::termineLaden() {
    if (!token_) co_return;
    // Noted before the request, so a failed attempt also counts for the 60 s in
    // termineAuffrischen() and is not repeated at once.
    termineGeholt_ = uhr().jetzt();
    const auto start = aktivId_;
    auto dienst = dienstFuer(aktiv(), token_);
    try {
        auto frage = nebenbei<TerminAntwort>([dienst] { return dienst->termine(); });
        TerminAntwort antwort = co_await frage;
        if (aktivId_ != start) co_return;
        setzeTermine(std::move(antwort.termine));
        setzeKalenderStatus(antwort.status);
    } catch (const ModellWeg&) {
        throw;
    } catch (const SchnittstellenFehler& fehler) {
        // The same check as for a good answer: an error for the previous account must neither
        // change the status nor sign out the present one.
        if (aktivId_ != start) co_return;
        if (fehler.art() == SchnittstellenFehler::Art::nichtAngemeldet) {
            if (auto konto = aktiv()) abmelden(*konto);
            co_return;
        }
        setzeKalenderStatus("fehler");
        protokoll(std::string("termine: ") + fehler.what());
    } catch (const std::exception& fehler) {
        if (aktivId_ != start) co_return;
        setzeKalenderStatus("fehler");
        protokoll(std::string("termine: ") + fehler.what());
    }
}

void AppModell::termineAuffrischen() {
    nebenher(listeLaden());
    // The recordings are reloaded on each call, the appointments only when the last attempt is
    // more than a minute old.
    if (uhr().jetzt() - termineGeholt_ > 60s) nebenher(termineLaden());
}

std::optional<Termin> AppModell::laufenderTermin() const {
    const auto jetzt = uhr().jetzt();
    // An appointment counts from ten minutes before its start until just before its end: one from
    // 10:00 to 11:00 from 9:50 on. With overlaps the first in the list wins.
    for (const auto& t : termine_)
        if (!t.allDay && t.start - 600s <= jetzt && jetzt < t.end) return t;
    return std::nullopt;
}

std::vector<Termin> AppModell::naechsteTermine() const {
    const auto jetzt = uhr().jetzt();
    // Year and day of the year in local time. The day alone would make the same date in two years
    // look equal.
    auto tag = [](std::chrono::system_clock::time_point zeit) {
        std::time_t t = std::chrono::system_clock::to_time_t(zeit);
        std::tm ortszeit{};
        localtime_r(&t, &ortszeit);
        return std::tuple(ortszeit.tm_year, ortszeit.tm_yday);
    };
    std::vector<Termin> liste;
    for (const auto& t : termine_) {
        // Takes the first three in the order of termine_; nothing is sorted here.
        if (liste.size() == 3) break;
        if (t.end <= jetzt) continue;
        // An all-day entry shows only on the local day it starts. Timed ones stay until they end,
        // so a running meeting is included.
        if (t.allDay && tag(t.start) != tag(jetzt)) continue;
        liste.push_back(t);
    }
    return liste;
}

void AppModell::meetingAufnehmen() {
    if (zustand_ != AufnahmeZustand::ruhe) return;
    // A continuation chosen earlier is dropped, otherwise the confirmation would add to an old
    // recording.
    setzeFortsetzenVon(std::nullopt);
    auto termin = laufenderTermin();
    // Removes the join address from this copy only; the entry in termine_ keeps it, and
    // terminAufnehmen() passes it on.
    if (termin) termin->joinUrl.reset();
    setzeVorgemerkt(termin);
    setzeFensterWunsch(FensterId::einwilligung);
}

void AppModell::terminAufnehmen(const std::string& terminId) {
    if (zustand_ != AufnahmeZustand::ruhe) return;
    auto it =
        std::find_if(termine_.begin(), termine_.end(), [&](const Termin& t) { return t.id == terminId; });
    // The list may have been reloaded since the row was shown, so the appointment can be gone;
    // then nothing opens.
    if (it == termine_.end()) return;
    setzeFortsetzenVon(std::nullopt);
    setzeVorgemerkt(*it);
    setzeFensterWunsch(FensterId::einwilligung);
}

std::optional<std::string> AppModell::leistenTermin(std::chrono::system_clock::time_point jetzt) const {
    if (zustand_ != AufnahmeZustand::ruhe) return std::nullopt;
    if (!einstellung(einstellung::leisteTermin)) return std::nullopt;
    for (const auto& t : termine_) {
        // Skips what is over and what begins in more than an hour; a meeting already running
        // passes.
        if (t.allDay || t.end <= jetzt || t.start - jetzt > 3600s) continue;
        // A longer title is cut to 27 characters plus the ellipsis, so the bar holds at most 28.
        std::string titel = Zeichen::anzahl(t.title) > 28 ? Zeichen::anfang(t.title, 27) + "…" : t.title;
        auto sekunden = std::chrono::duration<double>(t.start - jetzt).count();
        // Rounded up, so 61 s reads as 2 minutes and half a second as 1. From the start on the
        // value is 0 or less and the text says "läuft".
        auto minuten = static_cast<std::int64_t>(std::ceil(sekunden / 60));
        const QString wann =
            minuten < 1 ? text("läuft") : text("in %1 Min.").arg(static_cast<qlonglong>(minuten));
        return titel + " · " + wann.toStdString();
    }
    return std::nullopt;
}

bool AppModell::browserTauglich(const std::string& adresse, BrowserRegel regel) {
    const QUrl url(QString::fromStdString(adresse), QUrl::StrictMode);
    // Requiring a host turns away addresses such as a bare path. Plain http passes only under the
    // web rule, https under each.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString schema = url.scheme().toLower();
    return schema == "https" || (schema == "http" && regel == BrowserRegel::web);
}

// True means that the address was handed to the opener, not that a page opened; a failure arrives
// later through the callback.
bool AppModell::imBrowser(const std::string& adresse, BrowserRegel regel) {
    if (!browserTauglich(adresse, regel)) return false;
    if (!teile_.browserOeffnen) return false;
    // The callback can come after the model is gone; the guarded pointer is then empty and nothing
    // is touched.
    QPointer<AppModell> selbst(this);
    teile_.browserOeffnen(adresse, [selbst, adresse](const std::string& grund) {
        if (!selbst) return;
        selbst->protokoll("Browser nicht geöffnet (" + ohneAnfragewerte(grund, adresse) +
                          "): " + fuersProtokoll(adresse));
        // The user gets an address to open by hand, with a one-time token taken out.
        selbst->setzeBrowserFehlt(ohneEinmalToken(adresse));
    });
    return true;
}

void AppModell::leistenTextAuffrischen() {
    // The text counts minutes from the current time, so it goes stale unless this is called again.
    setzeLeistenText(leistenTermin(uhr().jetzt()));
}

}  // namespace quendira
