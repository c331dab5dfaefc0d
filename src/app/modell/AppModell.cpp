/*
 * Holds the program's state and moves it on: the constructor loads accounts, vault and queues and
 * starts the timers, then `hochfahren` runs once the main loop is free. The coroutines fetch
 * through `nebenbei` and write the fields when the result is back, so the active account can
 * change during a wait. Activating or entering an account ends in `kontenSichern`, which writes
 * the list and hands the queues a map of usable accounts. `aktualisieren` is the common refresh
 * behind start-up, activation and the slow timer.
 */
#include "app/modell/AppModell.h"

#include <algorithm>
#include <set>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <QUrl>

#include "app/aussehen/Marke.h"
#include "app/modell/Aufnahmeleiste.h"
#include "app/modell/MeetingHinweis.h"
#include "app/modell/Statustexte.h"
#include "app/modell/Uhr.h"
#include "app/modell/Vorgaben.h"
#include "kit/Ablage.h"
#include "kit/Datei.h"
#include "kit/JsonStreng.h"
#include "kit/Kennung.h"
#include "kit/Protokoll.h"
#include "kit/Schluesselbund.h"
#include "kit/Sha256.h"
#include "kit/Zeichen.h"

namespace quendira {

using namespace std::chrono_literals;

PortalZiel PortalZiel::neu(std::string pfad) {
    return {std::move(pfad), Kennung::neu()};
}

namespace {

bool istAdresse(const std::string& text) {
    if (text.empty()) return false;
    QUrl adresse(QString::fromStdString(text), QUrl::StrictMode);
    return adresse.isValid();
}

// Bytes that are not valid UTF-8 count as missing, so a damaged token is handled like none.
std::optional<std::string> utf8(const std::optional<Daten>& daten) {
    if (!daten) return std::nullopt;
    auto text = alsText(*daten);
    if (!Zeichen::gueltig(text)) return std::nullopt;
    return text;
}

}  // namespace

AppModell::AppModell(Mitwirkende teile, Befehlszeile befehle, QObject* eltern)
    : QObject(eltern), teile_(std::move(teile)), befehle_(std::move(befehle)) {
    erschaffen();
    // Whoever changes a setting (the settings window, a test run), the program follows it here.
    connect(teile_.vorgaben.get(), &Vorgaben::geaendert, this, &AppModell::einstellungGeaendert);
    // As with the accounts list: a value that only memory holds would be gone after a restart.
    connect(teile_.vorgaben.get(), &Vorgaben::nichtGesichert, this, [this](const QString& grund) {
        setzeFehlermeldung("Die Einstellungen ließen sich nicht sichern: " + grund.toStdString());
    });
}

AppModell::~AppModell() {
    // Jobs still waiting unwind now, while everything they hold is still there.
    wache_.beenden();
}

void AppModell::protokoll(const std::string& text) const {
    if (teile_.protokoll) {
        teile_.protokoll(text);
    } else {
        Protokoll::schreibe(text);
    }
}

// ---- notification ---------------------------------------------------------------------------

void AppModell::nachZuweisung(Feld feld, bool anders) {
    // The bar is reconciled on any assignment to its three fields, even with an equal value.
    // Appointments are loaded again every 300 seconds, so planning anew is tied to a real change.
    switch (feld) {
        case Feld::server:
            teile_.vorgaben->setze(einstellung::server, server_);
            break;
        case Feld::zustand:
        case Feld::autostoppBis:
        case Feld::speicherWarnung:
            leiste().abgleichen();
            break;
        case Feld::termine:
            if (anders) {
                if (meetingHinweis_) meetingHinweis_->terminePlanen();
                leistenTextAuffrischen();
            }
            break;
        default:
            break;
    }
}

void AppModell::einstellungGeaendert(const QString& schluessel) {
    const std::string s = schluessel.toStdString();
    if (s == einstellung::terminbeginnFragen.schluessel) {
        if (meetingHinweis_) meetingHinweis_->terminePlanen();
    } else if (s == einstellung::schwebendeLeiste.schluessel ||
               s == einstellung::schwebendeLeisteTitel.schluessel) {
        leiste().abgleichen();
    }
    emit eingestellt(schluessel);
}

Aufnahmeleiste& AppModell::leiste() {
    if (!leiste_) {
        leiste_ = teile_.leiste ? teile_.leiste(*this) : std::make_unique<Aufnahmeleiste>();
    }
    return *leiste_;
}

// ---- derived values -------------------------------------------------------------------------

std::string AppModell::symbol() const {
    // A paused recording keeps the recording icon. Without a `dunkel` function the light variant
    // is taken.
    if (zustand_ == AufnahmeZustand::ruhe) return "menue-ruheTemplate";
    bool dunkel = teile_.dunkel && teile_.dunkel();
    return dunkel ? "menue-aufnahme-graublau-dunkel" : "menue-aufnahme-graublau-hell";
}

std::optional<Konto> AppModell::aktiv() const {
    if (!aktivId_) return std::nullopt;
    for (const auto& konto : konten_) {
        if (konto.id() == *aktivId_) return konto;
    }
    return std::nullopt;
}

std::string AppModell::anmeldeURL() const {
    // With two blanks before a text of 10 characters `anfang` is 2, `ende` 11, and 11 - 2 + 1 = 10
    // characters are kept. Blanks alone, or a text that is no address, fall back to the built-in
    // server.
    auto anfang = server_.find_first_not_of(" \t");
    auto ende = server_.find_last_not_of(" \t");
    std::string getrimmt =
        anfang == std::string::npos ? std::string() : server_.substr(anfang, ende - anfang + 1);
    return istAdresse(getrimmt) ? getrimmt : std::string(eingebauterServer);
}

std::string AppModell::standardTitel(std::chrono::system_clock::time_point zeit) {
    QLocale ort;
    // "dd.MM.yy" becomes "dd.MM.yyyy"; the check is needed because a pattern that already has
    // "yyyy" would have both its pairs replaced and end up with eight.
    QString datum = ort.dateFormat(QLocale::ShortFormat);
    // The numeric date style writes the whole year.
    if (!datum.contains(QStringLiteral("yyyy"))) datum.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(zeit.time_since_epoch()).count();
    auto wann = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    auto text = ort.toString(wann, datum + QStringLiteral(", ") + ort.timeFormat(QLocale::ShortFormat));
    return QCoreApplication::translate("Quendira", "Aufnahme %1").arg(text).toStdString();
}

void AppModell::aufnahmeAnfragen() {
    // Nothing starts here: the window asked for leads on, the consent with a token, else the
    // sign-in. What an earlier request left behind is cleared first, so that this one begins
    // fresh.
    if (laeuftAufnahme()) return;
    setzeVorgemerkt(std::nullopt);
    setzeFortsetzenVon(std::nullopt);
    setzeFensterWunsch(token_ ? FensterId::einwilligung : FensterId::anmelden);
}

// ---- creation -------------------------------------------------------------------------------

void AppModell::erschaffen() {
    Uhr& uhr = *teile_.uhr;
    beginn_ = uhr.jetzt();
    termineGeholt_ = {};
    portalZiel_ = PortalZiel::neu("/");
    if (teile_.modelle) modelleFehlen_ = teile_.modelle->fehlendBytes();

    // Stored without the change reaction: an address from the command line is not written to
    // the settings.
    if (auto wert = befehle_.wert("--server")) {
        server_ = *wert;
    } else if (auto gespeichert = teile_.vorgaben->lies(einstellung::server)) {
        server_ = *gespeichert;
    } else {
        server_ = eingebauterServer;
    }

    // Laid under the name that `altenTokenUebernehmen` reads, so `hochfahren` takes it over;
    // `server_` has to be settled by now, as it is part of the name.
    if (auto alt = befehle_.wert("--test-alter-token")) {
        teile_.schluesselbund->schreibe("token " + anmeldeURL(), alsDaten(*alt));
    }

    auto datei = KontenDatei::laden(teile_.wurzel);
    setzeKonten(datei.konten);

    try {
        // The vault comes first, as upload and device are both built with it. If one of them
        // throws, the start goes on, the reason is shown and logged, and later steps test each
        // part before they use it.
        tresor_ = teile_.tresorLaden();
        // A weak pointer, so the device's callback does not keep the upload alive; with no upload
        // it stays empty and the callback does nothing.
        std::weak_ptr<Hochladeschlange> hoch;
        if (teile_.hochladen) {
            uebertragung_ = teile_.hochladen(teile_.ablage, *tresor_);
            hoch = uebertragung_;
        }
        if (teile_.geraet) {
            // Every stored transcript wakes the upload at once; this never touches the model.
            geraet_ = teile_.geraet(teile_.ablage, *tresor_, [hoch] {
                if (auto schlange = hoch.lock()) schlange->anstossen();
            });
        }
    } catch (const std::exception& fehler) {
        tresor_.reset();
        setzeFehlermeldung(fehler.what());
        protokoll(std::string("Tresor: ") + fehler.what());
    }

    if (teile_.hinweisgeber) meetingHinweis_ = teile_.hinweisgeber(*this);

    protokoll("Quendira gestartet, Server " + server_ + ", Daten " + teile_.wurzel.string());
    Aufnahme probe("probe", "", uhr.jetzt(), {});
    protokoll("Sprache " + sprache() + ": " + text("Aufnahme starten").toStdString() + " | " +
              text("Sagen Sie es den anderen").toStdString() + " | " + standardTitel(uhr.jetzt()) + " | " +
              Statustexte::statusText(probe));

    // The stored active account counts only if it is still in the list; stored C with the accounts
    // A and B gives A, an empty list gives none.
    std::optional<std::string> aktiv;
    if (datei.aktiv &&
        std::any_of(konten_.begin(), konten_.end(), [&](const Konto& k) { return k.id() == *datei.aktiv; })) {
        aktiv = datei.aktiv;
    } else if (!konten_.empty()) {
        aktiv = konten_.front().id();
    }
    aktivSetzen(aktiv);

    // The start-up job first runs when the main loop is free, after the caller has finished.
    QTimer::singleShot(0, this, [this] { nebenher(hochfahren()); });

    langsamTakt_ = uhr.wiederholen(2s, 500ms, [this] { langsamerTakt(); });
    dauerTakte_.push_back(uhr.wiederholen(20s, 0ms, [this] { nebenher(zwanzigSekunden()); }));
    dauerTakte_.push_back(uhr.wiederholen(30s, 0ms, [this] { leistenTextAuffrischen(); }));
    dauerTakte_.push_back(uhr.wiederholen(300s, 0ms, [this] { nebenher(termineLaden()); }));
}

std::string AppModell::sprache() const {
    // The interface speaks German unless a translation was installed for the user's language.
    auto geladen = QCoreApplication::translate("Quendira", "Sprache der Oberfläche");
    if (geladen != QStringLiteral("Sprache der Oberfläche")) return geladen.toStdString();
    return "de";
}

QCoro::Task<> AppModell::hochfahren() {
    // An account taken over becomes active only when none is, so it does not displace the chosen
    // one.
    if (auto konto = co_await altenTokenUebernehmen(anmeldeURL())) {
        eintragen(*konto, !aktivId_.has_value());
    }
    // Rescue and the closing of orphans are awaited before the queues start, so the queues do not
    // meet recordings still being put in order. A failed rescue is only logged and does not stop
    // the start.
    if (tresor_ && teile_.retten) {
        try {
            auto rettung =
                nebenbei<std::int64_t>([retten = teile_.retten, tresor = *tresor_, ablage = teile_.ablage] {
                    return retten(tresor, *ablage);
                });
            co_await rettung;
        } catch (const std::exception& fehler) {
            protokoll(std::string("Rettung: fehlgeschlagen: ") + fehler.what());
        }
    }
    auto abschliessen = nebenbei<void>(
        [ablage = teile_.ablage, tresor = tresor_] { ablage->verwaisteAbschliessen(std::nullopt, tresor); });
    co_await abschliessen;
    if (uebertragung_) {
        auto start = nebenbei<void>([u = uebertragung_] { u->starten(); });
        co_await start;
    }
    if (geraet_) {
        auto start = nebenbei<void>([g = geraet_] { g->starten(); });
        co_await start;
    }
    co_await aktualisieren();
    nebenher(kontenAuffrischen());
    if (befehle_.testlauf() && teile_.testlauf) co_await teile_.testlauf(*this);
}

// ---- timers ---------------------------------------------------------------------------------

void AppModell::langsamerTakt() {
    // The tick comes every 2 seconds; while idle, with nothing pending and no device display, only
    // every fifth one refreshes, so every 10 seconds. If one of the three conditions fails, each
    // tick refreshes.
    ++taktZaehler_;
    if (zustand_ == AufnahmeZustand::ruhe && stand_.ausstehend == 0 && !geraetAnzeige_ &&
        taktZaehler_ % 5 != 0)
        return;
    nebenher(aktualisieren());
}

QCoro::Task<> AppModell::zwanzigSekunden() {
    if (uebertragung_) {
        auto status = nebenbei<void>([u = uebertragung_] { u->statusAktualisieren(); });
        co_await status;
    }
    co_await listeLaden();
}

// ---- refresh --------------------------------------------------------------------------------

QCoro::Task<> AppModell::aktualisieren() {
    // Fixed for the whole refresh, so the filter and the count below mean the same account even if
    // it is switched during a wait.
    const auto aktivId = aktivId_;
    auto alle = nebenbei<std::vector<Aufnahme>>([ablage = teile_.ablage] { return ablage->alle(); });
    lokalAlle_ = co_await alle;
    std::vector<Aufnahme> sichtbar;
    for (const auto& aufnahme : lokalAlle_) {
        if (!aufnahme.konto || aufnahme.konto == aktivId) sichtbar.push_back(aufnahme);
    }
    setzeAufnahmen(std::move(sichtbar));

    if (uebertragung_) {
        auto stand = nebenbei<UebertragungsStand>([u = uebertragung_] { return u->stand(); });
        setzeStand(co_await stand);
    }

    std::set<std::string> ids;
    for (const auto& konto : konten_) ids.insert(konto.id());
    // The queue's stand is taken whole first and its `ausstehend` then overwritten with the count
    // from the store; the other way round `setzeStand` would wipe that count.
    auto zaehlen = nebenbei<std::int64_t>(
        [ablage = teile_.ablage, ids, aktivId] { return ablage->ausstehendGesamt(ids, aktivId); });
    auto ausstehend = co_await zaehlen;
    aendereStand([&](UebertragungsStand& s) { s.ausstehend = ausstehend; });

    auto anzeige = co_await geraetAnzeigeHolen();
    if (anzeige != geraetAnzeige_) setzeGeraetAnzeige(anzeige);

    if (teile_.modelle) {
        auto katalog = nebenbei<std::int64_t>([m = teile_.modelle] { return m->fehlendBytes(); });
        auto fehlend = co_await katalog;
        if (fehlend != modelleFehlen_) setzeModelleFehlen(fehlend);
    }

    if (anzeige) geraetTaktStarten();
}

void AppModell::geraetTaktStarten() {
    if (!geraetTakt_)
        geraetTakt_ = teile_.uhr->wiederholen(500ms, 0ms, [this] { nebenher(geraetFortschritt()); });
}

QCoro::Task<std::optional<GeraetAnzeige>> AppModell::geraetAnzeigeHolen() {
    if (!geraet_) co_return std::nullopt;
    auto frage = nebenbei<std::optional<GeraetAnzeige>>([g = geraet_] { return g->anzeige(); });
    co_return co_await frage;
}

QCoro::Task<> AppModell::geraetFortschritt() {
    auto anzeige = co_await geraetAnzeigeHolen();
    if (anzeige != geraetAnzeige_) setzeGeraetAnzeige(anzeige);
    if (!anzeige) {
        // The timer is dropped before the refresh, because `aktualisieren` may start a new one if
        // a display has appeared meanwhile; dropped afterwards, that one would be lost.
        geraetTakt_.reset();
        co_await aktualisieren();
    }
}

// ---- accounts: activation and distribution ---------------------------------------------------

void AppModell::aktivSetzen(std::optional<std::string> id) {
    // The portal's cookies would show the previous account's pages under the new one.
    const bool anderes = aktivId_ && aktivId_ != id;
    // The id goes first, as `aktiv` looks the account up by it. On the first call there is no
    // previous id, so the portal session of the last run is not ended.
    setzeAktivId(std::move(id));
    if (anderes) portalSitzungBeenden();
    auto konto = aktiv();
    setzeToken(konto ? konto->token(*teile_.schluesselbund) : std::nullopt);
    // What was fetched for the previous account is emptied before the new one loads, so none of it
    // shows under the new name. This also happens when the same account is activated again.
    setzeIch(std::nullopt);
    setzeTermine({});
    setzeKalenderStatus(std::nullopt);
    setzeServerAufnahmen({});
    setzeVorgemerkt(std::nullopt);
    termineGeholt_ = {};
    setzePortalZiel(PortalZiel::neu("/"));
    kontenSichern();
    nebenher(nachAktivierung());
}

QCoro::Task<> AppModell::nachAktivierung() {
    // Remembered because a switch during the refresh starts a run of its own; this one must then
    // not judge, or sign out, the account that is active now.
    const auto start = aktivId_;
    co_await aktualisieren();
    if (token_) {
        co_await ichLaden();
        co_await termineLaden();
        co_return;
    }
    // An active account whose token is gone from the keychain can do nothing: as with a token
    // the service refuses, it is signed out, so that the menu asks for a new sign-in.
    if (aktivId_ != start) co_return;
    if (auto konto = aktiv(); konto && tokenFehlt(*konto)) {
        protokoll("Konten: kein Token für " + konto->id() + " im Schlüsselbund");
        abmelden(*konto);
    }
}

bool AppModell::tokenFehlt(const Konto& konto) const {
    auto& bund = *teile_.schluesselbund;
    try {
        // Missing means both: no value read and no entry under the key. An entry that is there but
        // gives no value does not sign the user out.
        return !bund.lies(konto.tokenSchluessel()) && !bund.vorhanden(konto.tokenSchluessel());
    } catch (const SchluesselbundFehler&) {
        return false;  // a keychain that fails or is locked still holds the token; `token` logged it
    }
}

void AppModell::eintragen(const Konto& konto, bool aktivieren) {
    const auto id = konto.id();
    auto it = std::find_if(konten_.begin(), konten_.end(), [&](const Konto& k) { return k.id() == id; });
    // A known id is replaced in its place, so the order of the list stays; a new one goes to the
    // end.
    if (it != konten_.end()) {
        aendereKonten([&](std::vector<Konto>& liste) { liste[it - liste.begin()] = konto; });
    } else {
        aendereKonten([&](std::vector<Konto>& liste) { liste.push_back(konto); });
    }
    // A new sign-in for the active account may have stored another token, so the one in memory is
    // read again.
    if (aktivId_ && *aktivId_ == id) setzeToken(konto.token(*teile_.schluesselbund));
    if (aktivieren) {
        aktivSetzen(id);
    } else {
        kontenSichern();
    }
}

KontenKarte AppModell::kontenKarte() const {
    KontenKarte karte;
    for (const auto& konto : konten_) {
        // Accounts without a valid address or a readable token are left out; the queues get only
        // those they can call the server with.
        if (!istAdresse(konto.server)) continue;
        auto token = utf8(teile_.schluesselbund->liesOderNichts(konto.tokenSchluessel()));
        if (!token) continue;
        karte.insert_or_assign(konto.id(), Schnittstelle(konto.server, token));
    }
    return karte;
}

void AppModell::kontenSichern() {
    try {
        KontenDatei{konten_, aktivId_}.sichern(teile_.wurzel);
    } catch (const DateiFehler& fehler) {
        // The list in memory stays valid and the next change writes it again; until then a
        // restart would come up with the accounts of the old file.
        protokoll(std::string("Konten: konten.json nicht gesichert: ") + fehler.what());
        setzeFehlermeldung(std::string("Die Kontenliste ließ sich nicht sichern: ") + fehler.what());
    }
    // Goes on after a failed write too, so the queues follow the list in memory.
    auto karte = kontenKarte();
    // One serial path keeps the maps in the order of the calls: the queues keep the last one.
    verteiler_->async([hoch = uebertragung_, geraet = geraet_, karte = std::move(karte), aktiv = aktivId_] {
        if (hoch) hoch->setzeKonten(karte, aktiv);
        if (geraet) geraet->setzeKonten(karte, aktiv);
    });
}

std::string AppModell::basisFuer(const std::optional<Konto>& konto) const {
    return konto && istAdresse(konto->server) ? konto->server : anmeldeURL();
}

std::shared_ptr<Dienstzugang> AppModell::dienstFuer(const std::optional<Konto>& konto,
                                                    const std::optional<std::string>& token) const {
    return teile_.dienst(basisFuer(konto), token);
}

// ---- old token --------------------------------------------------------------------------------

QCoro::Task<std::optional<Konto>> AppModell::altenTokenUebernehmen(std::string server) {
    auto& bund = *teile_.schluesselbund;
    const std::string alterName = "token " + server;
    // The old entry hangs on the server, the new one on the account, so the service is asked whose
    // token it is. If it cannot say, the old assignment in the settings decides, or the token
    // waits for the next start.
    auto token = utf8(bund.liesOderNichts(alterName));
    if (!token) co_return std::nullopt;

    auto wegeAusVorgaben = [this, &server]() -> std::optional<Ich::Wege> {
        auto wert = teile_.vorgaben->wert("wege " + server);
        try {
            if (wert.is_string()) wert = JsonStreng::parsen(wert.get<std::string>());
            if (wert.is_object()) return Ich::wegeAusJson(wert);
        } catch (const std::exception&) {
            // Routes of an older version that do not decode are simply not taken over.
        }
        return std::nullopt;
    };

    std::optional<Konto> konto;
    std::optional<std::string> fehlerText;
    auto dienst = teile_.dienst(server, token);
    try {
        auto frage = nebenbei<Ich>([dienst] { return dienst->ich(); });
        auto ich = co_await frage;
        konto = Konto::aus(server, ich.user.id, ich);
    } catch (const SchnittstellenFehler& fehler) {
        // Only a clear refusal deletes the token; a lost connection must not cost a valid one.
        if (fehler.art() == SchnittstellenFehler::Art::nichtAngemeldet) {
            bund.loesche(alterName);
            protokoll("Konten: alter Token für " + server + " abgelehnt, verworfen");
            co_return std::nullopt;
        }
        fehlerText = fehler.what();
    } catch (const std::exception& fehler) {
        fehlerText = fehler.what();
    }
    if (fehlerText) {
        konto = ausAlterZuordnung(*token, *fehlerText);
        if (!konto) co_return std::nullopt;
    }
    // Routes from the settings fill in only where the service's answer, or the old assignment,
    // brought none.
    if (!konto->wege) konto->wege = wegeAusVorgaben();
    // Written under the new name before the old one goes: if writing fails, the old entry is
    // untouched and the next start tries again.
    if (!bund.schreibe(konto->tokenSchluessel(), alsDaten(*token))) co_return std::nullopt;
    bund.loesche(alterName);
    protokoll("Konten: alter Token übernommen als " + konto->id());
    co_return konto;
}

std::optional<Konto> AppModell::ausAlterZuordnung(const std::string& token, const std::string& beschreibung) {
    // The key holds the first 16 hex digits, 8 bytes, of the token's SHA-256, so the token itself
    // does not stand in the settings.
    auto schluessel = "konto " + Sha256::hexVon(alsDaten(token)).substr(0, 16);
    auto eintrag = teile_.vorgaben->text(schluessel);
    // Split at the last bar, so the server part may contain one itself: "a|b|u7" gives "a|b" and
    // "u7". The other fields stay empty; the caller adds the routes.
    auto strich = eintrag ? eintrag->rfind('|') : std::string::npos;
    if (strich == std::string::npos) {
        protokoll("Konten: alter Token noch nicht übernommen (" + beschreibung +
                  "), nächster Versuch beim nächsten Start");
        return std::nullopt;
    }
    return Konto{eintrag->substr(0, strich), eintrag->substr(strich + 1), {}, {}, {}, {}, {}};
}

}  // namespace quendira
