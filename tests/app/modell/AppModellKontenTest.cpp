/*
 * Tests how the app model signs in, keeps and switches accounts, opens pages in the browser and
 * loads recordings and appointments. The fixture takes the parts of ModellAufbau and replaces
 * service, browser and notifier before the model is created; clock, keychain and log stay those of
 * the test world. Typically a test sets the service's answers or faults, triggers an action, lets
 * it settle with ruhe or moves the clock with vorstellen, and then reads model, log and requests.
 * Models are locals of the tests, so they go before the fixture they use.
 */
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/Fenster.h"
#include "app/ModellAufbau.h"
#include "app/SchnittstellenDienst.h"
#include "app/modell/MeetingHinweis.h"
#include "gemeinsam/Testdienst.h"
#include "kit/dienst/Dienstdatum.h"

// Accounts, sign-in and portal hand-over of the model, against the local test service.
namespace quendira {
namespace {

using namespace std::chrono_literals;
using test::Testdienst;
using Json = nlohmann::json;

// Notes each announcement as id, blank, title. The model owns this object, so the list belongs to
// the fixture and is held by reference, where the test can read it.
struct MerkHinweis : MeetingHinweis {
    explicit MerkHinweis(std::vector<std::string>& f) : fertig(f) {}
    void notizFertig(const std::string& id, const std::string& titel) override {
        fertig.push_back(id + " " + titel);
    }
    std::vector<std::string>& fertig;
};

class ModellKonten : public ::testing::Test {
protected:
    std::unique_ptr<AppModell> erschaffen() {
        auto t = aufbau.teile();
        t.dienst = test::echterDienst();
        // Records the address first and fails afterwards, so geoeffnet holds it in both cases.
        // browserScheitert is read at call time, so a test can switch it while the model runs.
        t.browserOeffnen = [this](const std::string& adresse,
                                  std::function<void(const std::string&)> misslungen) {
            geoeffnet.push_back(adresse);
            // As xdg-open reports a desktop without a browser: its error text names the address.
            if (browserScheitert)
                misslungen("xdg-open endete mit 3: no method available for opening '" + adresse + "'");
        };
        t.hinweisgeber = [this](AppModell&) { return std::make_unique<MerkHinweis>(notizenFertig); };
        auto modell = std::make_unique<AppModell>(t, Befehlszeile{{"quendira", "--server", dienst.basis()}});
        aufbau.ruhe(*modell);
        return modell;
    }
    // Counts the polls of the whole test, so expected numbers add up and do not start again with a
    // new sign-in.
    std::size_t abfragen() const {
        std::size_t n = 0;
        for (const auto& a : dienst.anfragen())
            if (a["ziel"] == "/api/auth/device/token") ++n;
        return n;
    }
    bool protokolliert(const std::string& anfang) const {
        // rfind with start 0 matches only at the beginning of the line, so callers give a prefix
        // and can leave out a variable rest.
        for (const auto& zeile : aufbau.protokoll())
            if (zeile.rfind(anfang, 0) == 0) return true;
        return false;
    }
    // Signs u1 in through the test service and lets everything settle.
    void anmelden(AppModell& m, const std::string& nutzer = "u1") {
        test::amDienstAnmelden(aufbau, m, dienst, nutzer);
        // Holds after a failed sign-in too, as it only asks that none is under way; callers check
        // the outcome. A failing ASSERT here leaves the helper, not the test.
        ASSERT_FALSE(m.meldeAn());
    }

    Testdienst dienst;
    test::ModellAufbau aufbau;
    std::vector<std::string> geoeffnet;
    bool browserScheitert = false;
    std::vector<std::string> notizenFertig;
};

TEST_F(ModellKonten, AnmeldungMitDreimalLangsamer) {
    // Each slow_down lengthens the wait by 5 s, as the device authorization standard demands. From
    // an interval of 5 s the polls fall 5, 15, 30 and 50 s after the code arrives, and the fourth
    // brings the token.
    dienst.einstellen(
        {{"geraetAntworten", {"slow_down", "slow_down", "slow_down", "token"}}, {"geraetAbstand", 5}});
    auto m = erschaffen();
    m->anmelden(true);
    aufbau.ruhe(*m);
    ASSERT_TRUE(m->geraetecode());
    EXPECT_TRUE(m->meldeAn());
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0], m->geraetecode()->bestaetigungMitCode);
    EXPECT_TRUE(protokolliert("Gerätecode erhalten"));
    for (const auto& zeile : aufbau.protokoll())
        EXPECT_EQ(zeile.find(m->geraetecode()->userCode), std::string::npos) << zeile;

    // Polls after 5 s, then 10, 15 and 20 s.
    std::vector<std::size_t> erwartet;
    // The steps add up on the clock and polls is the total. Each pair stops 100 ms before a poll
    // is due and then right at it: 4.9 s gives 0, 5.0 s gives 1.
    for (auto [warten, polls] : {std::pair{4900ms, 0u},
                                 {100ms, 1u},
                                 {9900ms, 1u},
                                 {100ms, 2u},
                                 {14900ms, 2u},
                                 {100ms, 3u},
                                 {19900ms, 3u},
                                 {100ms, 4u}}) {
        aufbau.vorstellen(*m, warten);
        EXPECT_EQ(abfragen(), polls);
    }
    // The fourth poll ended the sign-in, so flag, code and message are cleared. What remains is
    // the account, active at once, with its token in the keychain.
    EXPECT_FALSE(m->meldeAn());
    EXPECT_FALSE(m->geraetecode());
    EXPECT_FALSE(m->anmeldeMeldung());
    ASSERT_EQ(m->konten().size(), 1u);
    const Konto& konto = m->konten()[0];
    EXPECT_EQ(konto.id(), dienst.basis() + "|u1");
    EXPECT_EQ(konto.name, "Anna Beispiel");
    EXPECT_EQ(m->aktivId(), konto.id());
    EXPECT_TRUE(m->token());
    EXPECT_TRUE(aufbau.bund->liesOderNichts("token " + konto.id()));
    EXPECT_TRUE(protokolliert("Angemeldet als anna@beispiel.de (" + konto.id() + ")"));
}

TEST_F(ModellKonten, AnmeldungEndetMitMeldung) {
    struct Fall {
        std::vector<std::string> antworten;
        std::string meldung;
        bool codeBleibt;  // no code stays that nobody polls for
    } faelle[] = {
        {{"expired_token"}, "Der Code ist abgelaufen. Bitte neu anfordern.", false},
        {{"access_denied"}, "Die Anmeldung wurde im Browser abgelehnt.", false},
        {{"authorization_pending", "invalid_grant"}, "Anmeldung fehlgeschlagen: Server 400", false},
    };
    for (const auto& fall : faelle) {
        dienst.einstellen({{"geraetAntworten", fall.antworten}, {"geraetAbstand", 1}});
        auto m = erschaffen();
        m->anmelden(false);
        aufbau.ruhe(*m);
        // Room for two polls, at 1 s and 2 s. The first two cases end on the first poll; the third
        // needs both, as it is told to wait before the refusal.
        aufbau.vorstellen(*m, 2s);
        EXPECT_FALSE(m->meldeAn());
        ASSERT_TRUE(m->anmeldeMeldung());
        EXPECT_EQ(m->anmeldeMeldung()->rfind(fall.meldung, 0), 0u) << *m->anmeldeMeldung();
        EXPECT_EQ(m->geraetecode().has_value(), fall.codeBleibt);
        EXPECT_TRUE(m->konten().empty());
        EXPECT_TRUE(geoeffnet.empty());
    }
}

// Without a browser the sign-in address is offered in a note; once the sign-in has ended, however
// it ended, its code counts no more and the note goes. A note for another address stays.
TEST_F(ModellKonten, BrowserHinweisGehtMitDemEndeDerAnmeldung) {
    struct Fall {
        const char* name;
        std::vector<std::string> antworten;
        bool abbrechen;
    } faelle[] = {
        {"angemeldet", {"authorization_pending", "token"}, false},
        {"abgelaufen", {"authorization_pending", "expired_token"}, false},
        {"abgebrochen", {"authorization_pending", "authorization_pending"}, true},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        dienst.einstellen({{"geraetAntworten", fall.antworten}, {"geraetAbstand", 1}});
        auto t = aufbau.teile();
        t.dienst = test::echterDienst();
        t.browserOeffnen = [](const std::string&, std::function<void(const std::string&)> misslungen) {
            misslungen("xdg-open endete mit 3");
        };
        AppModell m(t, Befehlszeile{{"quendira", "--server", dienst.basis()}});
        aufbau.ruhe(m);
        // Declared after the model and so destroyed before it, as the window is built on the
        // model.
        Fenster fenster(m);
        m.anmelden(true);
        aufbau.ruhe(m);
        ASSERT_TRUE(m.geraetecode());
        EXPECT_EQ(m.browserFehlt(), m.geraetecode()->bestaetigungMitCode);
        ASSERT_NE(fenster.browserHinweis(), nullptr);
        EXPECT_TRUE(fenster.browserHinweis()->isVisible());

        // One poll per second: the first is told to wait, the second brings the token or the
        // expiry. In the cancelled case both are told to wait, so the sign-in is still open when
        // it is cancelled.
        aufbau.vorstellen(m, 1s);
        aufbau.vorstellen(m, 1s);
        if (fall.abbrechen) m.anmeldenAbbrechen();
        aufbau.ruhe(m);
        EXPECT_FALSE(m.meldeAn());
        EXPECT_FALSE(m.browserFehlt());
        EXPECT_TRUE(fenster.browserHinweis() == nullptr || !fenster.browserHinweis()->isVisible());

        m.imBrowser("https://app.quendira.de/aufnahmen");
        aufbau.ruhe(m);
        m.anmeldenAbbrechen();
        EXPECT_TRUE(m.browserFehlt());
        ASSERT_NE(fenster.browserHinweis(), nullptr);
        EXPECT_TRUE(fenster.browserHinweis()->isVisible());
        aufbau.ruhe(m);
    }
}

TEST_F(ModellKonten, ProfilAbgelehntOderSchluesselbundScheitert) {
    // Refuses the profile request once. The sign-in has its token by then but gets no profile for
    // it, so neither account nor keychain entry may remain. The second attempt gets past this
    // point and fails at the keychain instead.
    dienst.fehler({{"pfad", "^/api/v1/ich$"}, {"status", 401}, {"anzahl", 1}});
    auto m = erschaffen();
    anmelden(*m);
    EXPECT_EQ(m->anmeldeMeldung(), "Anmeldung fehlgeschlagen: nicht angemeldet");
    EXPECT_TRUE(protokolliert("Anmeldung: nicht angemeldet"));
    EXPECT_TRUE(m->konten().empty());
    EXPECT_FALSE(aufbau.bund->liesOderNichts("token " + dienst.basis() + "|u1"));

    aufbau.bund->schreibenScheitert = true;
    anmelden(*m);
    EXPECT_EQ(m->anmeldeMeldung(), "Der Schlüsselbund hat den Zugang nicht gespeichert.");
    EXPECT_FALSE(m->geraetecode());
    EXPECT_TRUE(m->konten().empty());
}

TEST_F(ModellKonten, AbbrechenUndErsetzenLassenDenAltenAuftragStill) {
    dienst.einstellen({{"geraetAbstand", 5}});
    auto m = erschaffen();
    m->anmelden(false);
    aufbau.ruhe(*m);
    // Cancelled at 2 s, before the first poll at 5 s. The 10 s that follow pass that moment, so a
    // job still alive would poll and show up in abfragen.
    aufbau.vorstellen(*m, 2s);
    m->anmeldenAbbrechen();
    EXPECT_FALSE(m->geraetecode());
    EXPECT_FALSE(m->meldeAn());
    aufbau.vorstellen(*m, 10s);
    EXPECT_EQ(abfragen(), 0u);
    EXPECT_FALSE(m->anmeldeMeldung());
    EXPECT_FALSE(protokolliert("Anmeldung:"));

    // A replaced sign-in: the first job wakes later and must not touch the second one.
    m->anmelden(false);
    aufbau.ruhe(*m);
    auto ersterCode = m->geraetecode()->userCode;
    // Counted from the first code, it is replaced at 3 s, the old job's wait ends at 5 s and the
    // new one's at 8 s.
    aufbau.vorstellen(*m, 3s);
    m->anmelden(false);
    aufbau.ruhe(*m);
    ASSERT_TRUE(m->geraetecode());
    auto zweiterCode = m->geraetecode()->userCode;
    EXPECT_NE(ersterCode, zweiterCode);
    aufbau.vorstellen(*m, 2s);  // the first job's interval ends here
    EXPECT_EQ(abfragen(), 0u);
    EXPECT_TRUE(m->meldeAn());
    EXPECT_EQ(m->geraetecode()->userCode, zweiterCode);
    // Confirmed before the second job's poll at 8 s, which then gets the token. One poll in total
    // shows that the first job did not ask.
    dienst.bestaetigen("u2", zweiterCode);
    aufbau.vorstellen(*m, 3s);
    EXPECT_EQ(abfragen(), 1u);
    ASSERT_EQ(m->konten().size(), 1u);
    EXPECT_EQ(m->konten()[0].userId, "u2");
}

// A call of the sign-in that fails only after the user cancelled belongs to the old sign-in:
// no message, no log line, nothing shown as signing in.
TEST_F(ModellKonten, AbbruchWaehrendEinerAnfrageBleibtStill) {
    // Holds the request for the code at the gate and then fails, which puts the moment of the
    // error in the test's hands.
    struct HaengenderDienst : SchnittstellenDienst {
        HaengenderDienst(Schnittstelle api, std::shared_ptr<test::Schranke> s)
            : SchnittstellenDienst(std::move(api)), schranke(std::move(s)) {}
        Geraetecode geraetecodeHolen() override {
            schranke->warte();
            throw std::runtime_error("Verbindung verloren");
        }
        std::shared_ptr<test::Schranke> schranke;
    };
    auto schranke = std::make_shared<test::Schranke>();
    auto t = aufbau.teile();
    t.dienst = [schranke](const std::string& basis, const std::optional<std::string>& token) {
        return std::static_pointer_cast<Dienstzugang>(
            std::make_shared<HaengenderDienst>(Schnittstelle(basis, token), schranke));
    };
    auto m = std::make_unique<AppModell>(t, Befehlszeile{{"quendira", "--server", dienst.basis()}});
    aufbau.ruhe(*m);
    m->anmelden(false);
    // One event round gets the request going; ruhe would wait for a call that hangs at the gate.
    QCoreApplication::processEvents();
    // The order is the point: cancel first, then let the call fail, so the error arrives for a
    // sign-in that is no longer current.
    m->anmeldenAbbrechen();
    schranke->oeffnen();
    aufbau.ruhe(*m);
    EXPECT_FALSE(m->anmeldeMeldung());
    EXPECT_FALSE(m->meldeAn());
    EXPECT_FALSE(protokolliert("Anmeldung:"));
}

TEST_F(ModellKonten, WechselnUndAbmeldenWaehrendEinerAufnahme) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    anmelden(*m, "u2");
    ASSERT_EQ(m->konten().size(), 2u);
    // Copies, because signing out shrinks the list while both accounts are still needed.
    const Konto eins = m->konten()[0];
    const Konto zwei = m->konten()[1];
    EXPECT_EQ(m->aktivId(), zwei.id());

    for (auto zustand : {AufnahmeZustand::laeuft, AufnahmeZustand::pausiert}) {
        m->setzeZustand(zustand);
        m->wechseln(eins.id());
        EXPECT_EQ(m->aktivId(), zwei.id());
        EXPECT_EQ(m->hinweis(),
                  "Während einer Aufnahme lässt sich das Konto nicht wechseln. Bitte erst beenden.");
        m->abmeldenAnfragen(zwei);
        EXPECT_EQ(m->hinweis(), "Während einer Aufnahme lässt sich dieses Konto nicht abmelden.");
        EXPECT_EQ(m->konten().size(), 2u);
    }
    // The notice goes 6 s after the last one was set.
    aufbau.vorstellen(*m, 5900ms);
    EXPECT_TRUE(m->hinweis());
    aufbau.vorstellen(*m, 100ms);
    EXPECT_FALSE(m->hinweis());

    // Another account may go during a recording; without open recordings at once.
    m->abmeldenAnfragen(eins);
    ASSERT_EQ(m->konten().size(), 1u);
    EXPECT_FALSE(aufbau.bund->liesOderNichts("token " + eins.id()));
    EXPECT_TRUE(protokolliert("Abgemeldet: " + eins.id()));

    m->setzeZustand(AufnahmeZustand::ruhe);
    m->abmeldenAnfragen(zwei);
    EXPECT_TRUE(m->konten().empty());
    EXPECT_FALSE(m->aktivId());
    EXPECT_FALSE(m->token());
    EXPECT_EQ(m->portalZiel().pfad, "/");
    // Read again from disk, so the empty state is shown to be saved and not just held in memory.
    auto datei = KontenDatei::laden(aufbau.wurzel());
    EXPECT_TRUE(datei.konten.empty());
    EXPECT_FALSE(datei.aktiv);
}

TEST_F(ModellKonten, AnmeldungWaehrendEinerAufnahmeAktiviertNicht) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    auto vorher = m->aktivId();
    m->setzeZustand(AufnahmeZustand::laeuft);
    // The second account joins the list, but the running recording keeps the first one active. The
    // switch is refused until the state is back at ruhe.
    anmelden(*m, "u2");
    EXPECT_EQ(m->konten().size(), 2u);
    EXPECT_EQ(m->aktivId(), vorher);
    EXPECT_EQ(m->hinweis(), "Konto hinzugefügt. Wechseln geht nach dem Ende der Aufnahme.");
    m->wechseln(m->konten()[1].id());
    EXPECT_EQ(m->aktivId(), vorher);
    m->setzeZustand(AufnahmeZustand::ruhe);
    m->wechseln(m->konten()[1].id());
    EXPECT_EQ(m->aktivId(), m->konten()[1].id());
    EXPECT_TRUE(protokolliert("Konto gewechselt: " + m->konten()[1].id()));
}

TEST_F(ModellKonten, AbgelehntesTokenBeimProfilMeldetAb) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    ASSERT_TRUE(m->token());
    // Revoked at the service while the model still holds it. The refused profile request has to
    // remove the account, not merely report an error.
    dienst.widerrufen(*m->token());
    auto laden = m->ichLaden();
    aufbau.ruhe(*m);
    EXPECT_TRUE(m->konten().empty());
    EXPECT_FALSE(m->aktivId());
}

TEST_F(ModellKonten, PortalAdressen) {
    auto m = erschaffen();
    auto adresse = [&](const std::string& pfad) {
        std::optional<std::string> ergebnis;
        // The lambda captures nothing and takes what it needs as parameters: those are copied into
        // the coroutine's frame, while captures would die with the temporary lambda. ergebnis is
        // reached by pointer, so the task must finish before adresse returns.
        nebenher([](AppModell* modell, std::string pfad, std::optional<std::string>* ziel) -> QCoro::Task<> {
            *ziel = co_await modell->portalAdresse(pfad);
        }(m.get(), pfad, &ergebnis));
        aufbau.ruhe(*m);
        return ergebnis.value_or("?");
    };
    // Signed out: the plain address, no request.
    EXPECT_EQ(adresse("/einstellungen#kalender"), dienst.basis() + "einstellungen#kalender");
    // A leading double slash names another host in a URL, so this is not taken as a path and the
    // base address comes back.
    EXPECT_EQ(adresse("//example.com/x"), dienst.basis());

    anmelden(*m, "u1");
    std::string uebergabe = adresse("/einstellungen#kalender");
    const std::string anfang = dienst.basis() + "api/v1/web-uebergabe?t=";
    ASSERT_EQ(uebergabe.rfind(anfang, 0), 0u) << uebergabe;
    EXPECT_NE(uebergabe.find("&ziel=%2Feinstellungen%23kalender"), std::string::npos) << uebergabe;
    // Encoded unchanged, a full address would begin with https%3A; a value starting with %2F shows
    // that a path took its place.
    EXPECT_NE(adresse("https://example.com/").find("&ziel=%2F"), std::string::npos);
    // Left bare, & would end the parameter and + could be read as a blank, so both must be
    // encoded.
    EXPECT_NE(adresse("/a+b&c").find("&ziel=%2Fa%2Bb%26c"), std::string::npos);

    AppModell::Eintrag ohne{"lokal", "T", {}, "", std::nullopt};
    auto vorher = m->portalZiel();
    m->notizOeffnen(ohne);
    EXPECT_EQ(m->portalZiel(), vorher);
    AppModell::Eintrag mit{"lokal", "T", {}, "", "srv-7"};
    m->notizOeffnen(mit);
    auto erstes = m->portalZiel();
    EXPECT_EQ(erstes.pfad, "/aufnahmen/srv-7");
    EXPECT_EQ(m->fensterWunsch(), FensterId::portal);
    m->notizOeffnen(mit);
    // Opening the same entry again gives a target with a new id, so a repeated request can be told
    // from the first although the path is equal.
    EXPECT_NE(m->portalZiel().id, erstes.id);
}

// Without a browser the hand-over is neither logged nor offered with its one-time token (nor
// the sign-in address with its code): the user gets the plain page to copy.
TEST_F(ModellKonten, MisslungeneUebergabeZeigtUndProtokolliertKeinToken) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    browserScheitert = true;
    std::optional<std::string> uebergabe;
    nebenher([](AppModell* modell, std::optional<std::string>* ziel) -> QCoro::Task<> {
        *ziel = co_await modell->portalAdresse("/einstellungen#kalender");
    }(m.get(), &uebergabe));
    aufbau.ruhe(*m);
    ASSERT_TRUE(uebergabe);
    const QUrlQuery anfrage(QUrl(QString::fromStdString(*uebergabe)));
    const std::string einmal = anfrage.queryItemValue("t").toStdString();
    // An empty text would be found in any log line and make the search below meaningless.
    ASSERT_FALSE(einmal.empty()) << *uebergabe;

    EXPECT_TRUE(m->imBrowser(*uebergabe));
    aufbau.ruhe(*m);
    EXPECT_EQ(geoeffnet.back(), *uebergabe);
    // The page offered for copying is the plain one, without the hand-over address and its t.
    EXPECT_EQ(m->browserFehlt(), dienst.basis() + "einstellungen#kalender");
    EXPECT_TRUE(
        protokolliert("Browser nicht geöffnet (xdg-open endete mit 3: no method available for opening '"));

    // With 60 s between polls none falls into the rest of the test, so the code stays open while
    // the log is searched.
    dienst.einstellen({{"geraetAntworten", {"authorization_pending"}}, {"geraetAbstand", 60}});
    m->anmelden(true);
    aufbau.ruhe(*m);
    ASSERT_TRUE(m->geraetecode());
    EXPECT_EQ(m->browserFehlt(), m->geraetecode()->bestaetigungMitCode);  // the user asked for it
    for (const auto& zeile : aufbau.protokoll()) {
        EXPECT_EQ(zeile.find(einmal), std::string::npos) << zeile;
        EXPECT_EQ(zeile.find(m->geraetecode()->userCode), std::string::npos) << zeile;
    }
    m->anmeldenAbbrechen();
    aufbau.ruhe(*m);
}

TEST_F(ModellKonten, ListeFiltertUndMeldetFertigeNotizen) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    auto neu = [&](const std::string& titel, const std::string& status, const std::string& beginn,
                   const std::string& nutzer = "u1") {
        return dienst
            .steuern("aufnahmen/neu",
                     {{"title", titel}, {"status", status}, {"startedAt", beginn}, {"nutzer", nutzer}})["id"]
            .get<std::string>();
    };
    auto a = neu("A", "summarizing", "2026-01-02T10:00:00.000Z");
    auto b = neu("B", "failed", "2026-01-01T10:00:00.000Z");
    neu("Fremd", "ready", "2026-01-03T10:00:00.000Z", "u2");
    auto liste = [&] {
        auto laden = m->listeLaden();
        aufbau.ruhe(*m);
    };
    liste();
    ASSERT_EQ(m->serverAufnahmen().size(), 2u);
    EXPECT_EQ(m->serverAufnahmen()[0].id, b);  // the service's order: newest created first
    EXPECT_TRUE(notizenFertig.empty());

    // Both become ready, yet only a is announced: it comes from summarizing, whereas b comes from
    // failed.
    dienst.steuern("aufnahmen/" + a + "/status", {{"status", "ready"}});
    dienst.steuern("aufnahmen/" + b + "/status", {{"status", "ready"}});
    liste();
    EXPECT_EQ(notizenFertig, (std::vector<std::string>{a + " A"}));  // failed before: not announced
    // Nothing has changed since the last load, so the count stays at 1: the announcement hangs on
    // the change, not on the status.
    liste();
    EXPECT_EQ(notizenFertig.size(), 1u);

    // Merge: a local recording still open shows once, as its local row; sorted newest first.
    Aufnahme offen("lokal-1", "Lokal offen", *Dienstdatum::lesen("2026-01-02T10:00:00Z"), {"system", "mic"});
    // Ties the local recording to server recording a, which therefore gets no row of its own.
    offen.serverId = a;
    offen.konto = m->aktivId();
    Aufnahme gemeldet("lokal-2", "Lokal fertig", *Dienstdatum::lesen("2026-01-05T10:00:00Z"), {"mic"});
    gemeldet.serverId = b;
    gemeldet.lokalFertig = true;
    // Finished here and already reported, so the local row is dropped and the server's row for b
    // stands in. That one starts on 1 January, not on the local 5 January, and so sorts below
    // lokal-1 of 2 January.
    gemeldet.fertigGemeldet = true;
    m->setzeAufnahmen({gemeldet, offen});
    auto zeilen = m->eintraege();
    std::vector<std::string> ids;
    for (const auto& z : zeilen) ids.push_back(z.id + (z.serverId ? "=" + *z.serverId : ""));
    EXPECT_EQ(ids, (std::vector<std::string>{"lokal-1", b + "=" + b}));

    EXPECT_FALSE(m->fortsetzbar(zeilen[0]));  // a local row
    ASSERT_TRUE(m->fortsetzbar(zeilen[1]));   // ready, made by "mac", owned by the signed-in user
    EXPECT_EQ(m->fortsetzbar(zeilen[1])->id, b);
}

TEST_F(ModellKonten, KalenderTexteUndLaufenderTermin) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    // The test clock moves only when a test advances it, so the offsets below hold exactly.
    const auto jetzt = m->uhr().jetzt();
    auto um = [&](std::chrono::seconds versatz) { return Dienstdatum::schreiben(jetzt + versatz); };
    Json termine = {
        {{"id", "ganz"}, {"title", "Urlaub"}, {"start", um(-3600s)}, {"end", um(36000s)}, {"allDay", true}},
        {{"id", "bald"},
         {"title", "Eine sehr lange Wochenbesprechung im Team"},
         {"start", um(300s)},
         {"end", um(3600s)},
         {"allDay", false},
         {"joinUrl", "https://meet.example/x"}},
        {{"id", "spaeter"}, {"title", "Kunde"}, {"start", um(7200s)}, {"end", um(9000s)}, {"allDay", false}},
        {{"id", "vorbei"}, {"title", "Alt"}, {"start", um(-7200s)}, {"end", um(-3600s)}, {"allDay", false}},
    };
    dienst.steuern("termine", {{"nutzer", "u1"}, {"status", "verbunden"}, {"termine", termine}});
    auto laden = m->termineLaden();
    aufbau.ruhe(*m);
    EXPECT_EQ(m->kalenderStatus(), "verbunden");
    ASSERT_EQ(m->termine().size(), 4u);

    ASSERT_TRUE(m->laufenderTermin());  // from ten minutes before its start
    EXPECT_EQ(m->laufenderTermin()->id, "bald");
    auto naechste = m->naechsteTermine();
    // Of the four only vorbei has ended. The rest come in order of start, and the all-day one,
    // begun an hour ago, is first.
    ASSERT_EQ(naechste.size(), 3u);
    EXPECT_EQ(naechste[0].id, "ganz");
    EXPECT_EQ(naechste[2].id, "spaeter");

    // The title is cut to 27 characters plus the ellipsis. Minutes are rounded up: 300 s give 5,
    // and at +241 s the remaining 59 s still give 1.
    EXPECT_EQ(m->leistenTermin(jetzt), "Eine sehr lange Wochenbespr… · in 5 Min.");
    EXPECT_EQ(m->leistenTermin(jetzt + 241s), "Eine sehr lange Wochenbespr… · in 1 Min.");
    EXPECT_EQ(m->leistenTermin(jetzt + 301s), "Eine sehr lange Wochenbespr… · läuft");
    // bald ends at 3600 s and no longer counts at that very second, so Kunde follows: 7200 - 3600
    // = 3600 s, or 60 minutes. At 9000 s it has ended too, and the all-day ganz, still running,
    // does not fill the bar.
    EXPECT_EQ(m->leistenTermin(jetzt + 3600s), "Kunde · in 60 Min.");
    EXPECT_FALSE(m->leistenTermin(jetzt + 9000s));
    aufbau.vorgaben->setze("leisteTermin", false);
    EXPECT_FALSE(m->leistenTermin(jetzt));
    // A text is not the boolean false, so it leaves the display on, whatever it says.
    aufbau.vorgaben->setze("leisteTermin", "nein");
    EXPECT_TRUE(m->leistenTermin(jetzt));

    m->meetingAufnehmen();
    ASSERT_TRUE(m->vorgemerkt());
    EXPECT_EQ(m->vorgemerkt()->id, "bald");
    // This reservation carries no joinUrl although the appointment has one; terminAufnehmen below
    // keeps it.
    EXPECT_FALSE(m->vorgemerkt()->joinUrl);
    EXPECT_EQ(m->fensterWunsch(), FensterId::einwilligung);
    m->terminAufnehmen("bald");
    EXPECT_EQ(m->vorgemerkt()->joinUrl, "https://meet.example/x");
    // A running recording keeps its reservation: a further request changes nothing, and the bar
    // shows no appointment. The setting still holds nein, so the state is the cause.
    m->setzeZustand(AufnahmeZustand::laeuft);
    m->terminAufnehmen("spaeter");
    EXPECT_EQ(m->vorgemerkt()->id, "bald");
    EXPECT_FALSE(m->leistenTermin(jetzt));
}

TEST_F(ModellKonten, KalenderFehlerUndAbgelehntesToken) {
    auto m = erschaffen();
    anmelden(*m, "u1");
    // A single failure at the service turns the status to fehler but leaves the account and its
    // token, which the next step uses.
    dienst.fehler(
        {{"pfad", "^/api/v1/termine$"}, {"status", 502}, {"koerper", R"({"fehler":"weg"})"}, {"anzahl", 1}});
    auto laden = m->termineLaden();
    aufbau.ruhe(*m);
    EXPECT_EQ(m->kalenderStatus(), "fehler");
    EXPECT_TRUE(protokolliert("termine: Server 502: weg"));

    // Unlike the 502 before, a refused token signs the account out.
    dienst.widerrufen(*m->token());
    auto nochmal = m->termineLaden();
    aufbau.ruhe(*m);
    EXPECT_TRUE(m->konten().empty());
    EXPECT_FALSE(m->token());
}

}  // namespace
}  // namespace quendira
