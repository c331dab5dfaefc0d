#include "app/hinweis/DesktopHinweis.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/leiste/SchwebendeLeiste.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// A bus of the test's own: the notification name is free there and nothing is started on demand.
class EigenerBus {
public:
    EigenerBus() {
        const QString konfig = ordner.filePath("bus.conf");
        QFile datei(konfig);
        datei.open(QIODevice::WriteOnly);
        datei.write(
            QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(ordner.path())
                .toUtf8());
        datei.close();
        daemon.start("dbus-daemon", {"--config-file=" + konfig, "--nofork", "--print-address=1"});
        daemon.waitForStarted();
        while (adresse.isEmpty() && daemon.waitForReadyRead(5000))
            adresse = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~EigenerBus() {
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    // Qt keeps connections by name for the whole process: a name used once would hand back the
    // connection to an earlier test's bus, so every connection gets a name of its own.
    QDBusConnection verbinden(const QString& name) {
        static int nummer = 0;
        return QDBusConnection::connectToBus(adresse, name + '-' + QString::number(++nummer));
    }

    QTemporaryDir ordner;
    QProcess daemon;
    QString adresse;
};

// The notification service as the desktop offers it, remembering every call.
struct Notify {
    uint ersetzt;
    QString titel;
    QString text;
    QStringList aktionen;
    uint id;
    QVariantMap hinweise;
    int ablauf;  // expire_timeout
};

class FakeDienst : public QDBusVirtualObject {
public:
    explicit FakeDienst(bool mitAktionen) : mitAktionen_(mitAktionen) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& nachricht, const QDBusConnection& verbindung) override {
        const QString name = nachricht.member();
        const auto a = nachricht.arguments();
        if (name == "Notify") {
            uint id = a.value(1).toUInt();
            if (id == 0) id = ++letzte;
            notifies.push_back({a.value(1).toUInt(), a.value(3).toString(), a.value(4).toString(),
                                a.value(5).toStringList(), id, qdbus_cast<QVariantMap>(a.value(6)),
                                a.value(7).toInt()});
            verbindung.send(nachricht.createReply(QVariant::fromValue(id)));
        } else if (name == "CloseNotification") {
            geschlossen.push_back(a.value(0).toUInt());
            verbindung.send(nachricht.createReply());
        } else if (name == "GetCapabilities") {
            QStringList faehig{"body"};
            if (mitAktionen_) faehig << "actions";
            if (mitMarkup) faehig << "body-markup";
            verbindung.send(nachricht.createReply(faehig));
        } else {
            return false;
        }
        return true;
    }

    std::vector<Notify> notifies;
    std::vector<uint> geschlossen;
    uint letzte = 100;
    bool mitMarkup = false;  // announces "body-markup"

private:
    bool mitAktionen_;
};

// The bus keeps the order of the messages between two connections, and a connection answers a
// ping only after it has handed on what came before it: once a ping sent on `von` is answered,
// everything `von` sent earlier has reached `zu` and waits in this thread's queue, which runs
// next. A fixed wait instead would be too short on a busy machine.
void zugestellt(const QDBusConnection& von, const QDBusConnection& zu) {
    const QDBusPendingCall antwort = von.asyncCall(
        QDBusMessage::createMethodCall(zu.baseService(), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return antwort.isFinished(); }, 30000)) << "no answer to a ping";
    ASSERT_FALSE(antwort.isError()) << antwort.error().message().toStdString();
    QCoreApplication::processEvents();
}

class HinweisTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        ASSERT_FALSE(bus.adresse.isEmpty());
        dienstBus = std::make_unique<QDBusConnection>(bus.verbinden(QStringLiteral("dienst")));
        ASSERT_TRUE(dienstBus->registerVirtualObject("/org/freedesktop/Notifications", &dienst));
        ASSERT_TRUE(dienstBus->registerService("org.freedesktop.Notifications"));
        welt.vorgaben->setze("meetingsErkennen", true);
        modell = welt.erschaffen();
        welt.ruhe(*modell);
        modell->setzeToken(std::string("tok"));
        DesktopHinweis::Optionen o;
        o.erkennen = [this] { return mikrofon; };
        o.laufenderTermin = [this]() -> std::optional<Termin> {
            const auto jetzt = modell->uhr().jetzt();
            for (const auto& t : modell->termine())
                if (!t.allDay && t.start <= jetzt + 600s && t.end > jetzt) return t;
            return std::nullopt;
        };
        appBus = std::make_unique<QDBusConnection>(bus.verbinden(QStringLiteral("app")));
        o.verbindung = *appBus;
        o.autostoppWeiter = [this](const std::string& g) { antworten.push_back("weiter:" + g); };
        o.autostoppBeenden = [this] { antworten.push_back("beenden"); };
        hinweis = std::make_unique<DesktopHinweis>(*modell, o);
        EXPECT_TRUE(QTest::qWaitFor([&] { return hinweis->aktionenMoeglich().has_value(); }, 5000));
    }
    void TearDown() override {
        hinweis.reset();
        if (modell) welt.ruhe(*modell);
        modell.reset();
    }

    // The notices the service got so far, waiting for the asynchronous calls to arrive.
    void warteAuf(std::size_t n) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return dienst.notifies.size() >= n; }, 5000));
        stille();  // the replies reach the prompter too
        ASSERT_EQ(dienst.notifies.size(), n);
    }
    void aktion(uint id, const QString& schluessel) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << schluessel;
        dienstBus->send(signal);
        stille();
    }
    // Both ways through: the prompter has had every answer and signal of the service, the
    // service every call the prompter made so far.
    void stille() {
        zugestellt(*dienstBus, *appBus);
        zugestellt(*appBus, *dienstBus);
    }
    void pruefe(int mal) {
        for (int i = 0; i < mal; ++i) hinweis->pruefen();
        QCoreApplication::processEvents();
    }
    std::vector<std::string> protokollMit(const std::string& anfang) const {
        std::vector<std::string> treffer;
        for (const auto& zeile : welt.protokoll())
            if (zeile.rfind(anfang, 0) == 0) treffer.push_back(zeile);
        return treffer;
    }
    static Termin termin(std::string id, std::chrono::system_clock::time_point start,
                         std::string titel = "Planung") {
        Termin t;
        t.id = std::move(id);
        t.title = std::move(titel);
        t.start = start;
        t.end = start + 1h;
        t.joinUrl = "https://meet.example/abc";
        return t;
    }

    EigenerBus bus;
    FakeDienst dienst{true};
    std::unique_ptr<QDBusConnection> dienstBus;
    std::unique_ptr<QDBusConnection> appBus;  // the prompter's
    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<DesktopHinweis> hinweis;
    std::optional<std::string> mikrofon;
    std::vector<std::string> antworten;
};

TEST(DesktopHinweisTexte, MeldungenUndFragwuerdig) {
    Termin t;
    t.id = "t1";
    t.title = "";
    const auto meeting = DesktopHinweis::meetingMeldung("Zoom", std::nullopt);
    EXPECT_EQ(meeting.titel, "Zoom-Meeting erkannt");
    EXPECT_EQ(meeting.text, "Mit Quendira aufnehmen?");
    EXPECT_EQ(meeting.aktionen, (QStringList{"default", "Aufnehmen", "aufnehmen", "Aufnehmen"}));
    EXPECT_EQ(DesktopHinweis::meetingMeldung("Browser", t).titel, "Meeting im Browser erkannt");
    EXPECT_EQ(DesktopHinweis::meetingMeldung("Browser", t).text, ": mit Quendira aufnehmen?");
    EXPECT_EQ(DesktopHinweis::terminMeldung(t).text, "Termin ohne Titel: mit Quendira aufnehmen?");
    EXPECT_EQ(DesktopHinweis::notizMeldung("a1", "").text, "Aufnahme ohne Titel");
    EXPECT_EQ(DesktopHinweis::notizMeldung("a1", "").anfrage, "notiz-a1");
    const auto stopp = DesktopHinweis::autostoppMeldung(15, 60);
    EXPECT_EQ(stopp.titel, "Aufnahme beenden?");
    EXPECT_EQ(stopp.text,
              "Seit 15 Minuten ist nichts zu hören. Quendira beendet die Aufnahme in 60 Sekunden, außer Sie "
              "nehmen weiter auf.");
    EXPECT_EQ(stopp.aktionen, (QStringList{"default", "Weiter aufnehmen", "autostopp-weiter",
                                           "Weiter aufnehmen", "autostopp-beenden", "Beenden"}));

    struct Fall {
        const char* name;
        std::function<void(Termin&)> aendern;
        bool erwartet;
    } faelle[] = {
        {"Adresse", [](Termin& x) { x.joinUrl = "https://x"; }, true},
        {"Teilnehmer",
         [](Termin& x) {
             x.attendees = std::vector<TerminTeilnehmer>{{"Ana", {}}};
         },
         true},
        {"nichts", [](Termin&) {}, false},
        {"leere Teilnehmer", [](Termin& x) { x.attendees = std::vector<TerminTeilnehmer>{}; }, false},
        {"ganztags",
         [](Termin& x) {
             x.joinUrl = "https://x";
             x.allDay = true;
         },
         false},
        {"aufgenommen",
         [](Termin& x) {
             x.joinUrl = "https://x";
             x.recordingId = "r";
         },
         false},
        {"nein",
         [](Termin& x) {
             x.joinUrl = "https://x";
             x.aufnahme = "nein";
         },
         false},
        {"ja",
         [](Termin& x) {
             x.joinUrl = "https://x";
             x.aufnahme = "ja";
         },
         true},
    };
    for (const auto& fall : faelle) {
        Termin x;
        fall.aendern(x);
        EXPECT_EQ(DesktopHinweis::fragwuerdig(x), fall.erwartet) << fall.name;
    }
}

TEST_F(HinweisTest, MeetingZweimalGesehenEinmalGemeldetUndKlickFragtEinwilligung) {
    mikrofon = "Zoom";
    pruefe(1);
    stille();
    EXPECT_TRUE(dienst.notifies.empty());  // a short microphone test
    pruefe(3);
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Zoom-Meeting erkannt");
    EXPECT_EQ(dienst.notifies[0].text, "Mit Quendira aufnehmen?");
    EXPECT_EQ(protokollMit("Meeting erkannt: "), std::vector<std::string>{"Meeting erkannt: Zoom"});
    // Released: no meeting is left to record, the question goes. Taken again: a new run asks anew.
    mikrofon.reset();
    pruefe(1);
    stille();
    EXPECT_EQ(dienst.geschlossen, std::vector<uint>{dienst.notifies[0].id});
    mikrofon = "Zoom";
    pruefe(2);
    warteAuf(2);
    EXPECT_EQ(dienst.notifies[1].ersetzt, 0u);

    aktion(999, "default");  // not ours
    welt.ruhe(*modell);
    EXPECT_FALSE(modell->fensterWunsch());
    aktion(dienst.notifies[1].id, "default");
    welt.ruhe(*modell);
    EXPECT_TRUE(antworten.empty());
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
    EXPECT_FALSE(modell->vorgemerkt());  // no event runs now
}

TEST_F(HinweisTest, AutostoppFrageAntwortenUndSchliessen) {
    hinweis->autostoppFragen(15, 60);
    warteAuf(1);
    const uint id = dienst.notifies[0].id;
    EXPECT_EQ(dienst.notifies[0].aktionen.value(0), "default");
    aktion(id, "default");
    aktion(id, "autostopp-weiter");
    aktion(id, "autostopp-beenden");
    aktion(id + 1, "autostopp-beenden");
    EXPECT_EQ(antworten,
              (std::vector<std::string>{"weiter:Weiter aufnehmen", "weiter:Weiter aufnehmen", "beenden"}));
    hinweis->autostoppWeg();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dienst.geschlossen.empty(); }, 5000));
    EXPECT_EQ(dienst.geschlossen, std::vector<uint>{id});
    aktion(id, "autostopp-beenden");  // closed: no longer answers
    EXPECT_EQ(antworten.size(), 3u);
    // Withdrawn before the service answered: closed as soon as its id comes.
    hinweis->autostoppFragen(15, 60);
    hinweis->autostoppWeg();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dienst.geschlossen.size() == 2; }, 5000));
    EXPECT_EQ(dienst.geschlossen.back(), dienst.notifies.back().id);
}

// Prompts that wait for an answer ask the service to keep them; the ready note is news and
// leaves when the desktop's time is up.
TEST_F(HinweisTest, FragenBleibenStehenNachrichtenNicht) {
    mikrofon = "Zoom";
    pruefe(2);
    hinweis->autostoppFragen(15, 60);
    hinweis->notizFertig("a7", "Wochenrunde");
    warteAuf(3);
    struct Fall {
        const char* was;
        bool bleibt;
    } faelle[] = {{"meeting", true}, {"autostopp", true}, {"notiz", false}};
    for (std::size_t i = 0; i < std::size(faelle); ++i) {
        SCOPED_TRACE(faelle[i].was);
        const Notify& n = dienst.notifies[i];
        EXPECT_EQ(n.hinweise.value("desktop-entry").toString(), "quendira");
        EXPECT_EQ(n.ablauf, faelle[i].bleibt ? 0 : -1);
        if (faelle[i].bleibt) {
            EXPECT_EQ(n.hinweise.value("urgency").metaType(),
                      QMetaType::fromType<uchar>());  // a byte on the bus
            EXPECT_EQ(n.hinweise.value("urgency").value<uchar>(), 2);
        } else {
            EXPECT_FALSE(n.hinweise.contains("urgency"));
        }
        EXPECT_FALSE(n.hinweise.contains("resident"));
    }
    // The event-start prompt is a question too.
    EXPECT_TRUE(DesktopHinweis::terminMeldung(termin("t1", modell->uhr().jetzt())).bleibt);
}

TEST_F(HinweisTest, NotizFertigOeffnetPortalOderAnmeldung) {
    hinweis->notizFertig("a7", "Wochenrunde");
    hinweis->notizFertig("a8", "");
    warteAuf(2);
    EXPECT_EQ(dienst.notifies[0].titel, "Notiz fertig");
    EXPECT_EQ(dienst.notifies[0].text, "Wochenrunde");
    EXPECT_EQ(dienst.notifies[1].text, "Aufnahme ohne Titel");
    EXPECT_EQ(dienst.notifies[1].ersetzt, 0u);  // notes stand side by side
    EXPECT_EQ(protokollMit("Notiz fertig gemeldet: "),
              (std::vector<std::string>{"Notiz fertig gemeldet: a7", "Notiz fertig gemeldet: a8"}));
    aktion(dienst.notifies[0].id, "default");
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/a7");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::portal));
    modell->setzeToken(std::nullopt);
    aktion(dienst.notifies[1].id, "default");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));

    welt.vorgaben->setze("notizFertigMelden", false);
    hinweis->notizFertig("a9", "x");
    stille();
    EXPECT_EQ(dienst.notifies.size(), 2u);
}

// A title is anyone's text: a service that reads markup in the body gets it escaped, one that
// does not gets it as it is; the summary is never markup.
class HinweisMitMarkup : public HinweisTest {
protected:
    void SetUp() override {
        dienst.mitMarkup = true;
        HinweisTest::SetUp();
    }
};

TEST_F(HinweisMitMarkup, TitelImTextWerdenMaskiert) {
    hinweis->notizFertig("a7",
                         R"(<b>KONTO GESPERRT</b> <a href="https://x.example/">hier</a> & <img src="x">)");
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Notiz fertig");
    EXPECT_EQ(
        dienst.notifies[0].text,
        "&lt;b&gt;KONTO GESPERRT&lt;/b&gt; &lt;a href=&quot;https://x.example/&quot;&gt;hier&lt;/a&gt; &amp; "
        "&lt;img src=&quot;x&quot;&gt;");
}

TEST_F(HinweisTest, OhneMarkupBleibtDerTitelWieErIst) {
    hinweis->notizFertig("a7", "<b>fett</b> & so");
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].text, "<b>fett</b> & so");
}

// Whatever the service calls a recording, its id stays one path segment of the portal address,
// from the notification as from the popover and the context menu.
TEST_F(HinweisTest, NotizFertigMitSonderzeichenBleibtEinPfadteil) {
    hinweis->notizFertig("a/7?x", "Runde");
    warteAuf(1);
    aktion(dienst.notifies[0].id, "default");
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/a%2F7%3Fx");
}

TEST_F(HinweisTest, TerminbeginnPlanenUndFragen) {
    const auto jetzt = modell->uhr().jetzt();
    auto spaet = termin("t-spaet-0123456789abcdefghij", jetzt - 5min, "Später");
    auto alt = termin("t-alt", jetzt - 11min);
    auto ohne = termin("t-ohne", jetzt - 1min);
    ohne.joinUrl.reset();
    modell->setzeTermine({alt, ohne, spaet});
    hinweis->terminePlanen();
    ASSERT_TRUE(hinweis->terminGeplant());
    welt.vorstellen(*modell, 1100ms);
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Termin beginnt");
    EXPECT_EQ(dienst.notifies[0].text, "Später: mit Quendira aufnehmen?");
    EXPECT_EQ(protokollMit("Termin beginnt: "),
              std::vector<std::string>{"Termin beginnt: t-spaet-0123456789abcdef"});
    EXPECT_FALSE(hinweis->terminGeplant());  // asked; the others are no candidates

    // Two at the same start: the earlier in the list first, the other 1 s after, same id.
    auto a = termin("ta", modell->uhr().jetzt() + 10s, "A");
    auto b = termin("tb", modell->uhr().jetzt() + 10s, "B");
    modell->setzeTermine({a, b});
    hinweis->terminePlanen();
    welt.vorstellen(*modell, 10s);
    warteAuf(2);
    EXPECT_EQ(dienst.notifies[1].text, "A: mit Quendira aufnehmen?");
    welt.vorstellen(*modell, 1s);
    warteAuf(3);
    EXPECT_EQ(dienst.notifies[2].text, "B: mit Quendira aufnehmen?");
    EXPECT_EQ(dienst.notifies[2].ersetzt, dienst.notifies[1].id);

    // During a recording the start is marked as asked and not asked after it.
    auto c = termin("tc", modell->uhr().jetzt() + 5s, "C");
    modell->setzeTermine({c});
    modell->setzeZustand(AufnahmeZustand::laeuft);
    hinweis->terminePlanen();
    welt.vorstellen(*modell, 6s);
    modell->setzeZustand(AufnahmeZustand::ruhe);
    hinweis->terminePlanen();
    EXPECT_FALSE(hinweis->terminGeplant());

    // Switched off cancels at once, switched on plans at once.
    auto d = termin("td", modell->uhr().jetzt() + 60s, "D");
    modell->setzeTermine({d});
    hinweis->terminePlanen();
    EXPECT_TRUE(hinweis->terminGeplant());
    hinweis->terminAnSetzen(false);
    EXPECT_FALSE(hinweis->terminGeplant());
    hinweis->terminAnSetzen(true);
    EXPECT_TRUE(hinweis->terminGeplant());
    stille();
    EXPECT_EQ(dienst.notifies.size(), 3u);
    aktion(dienst.notifies[2].id, "aufnehmen");  // the event is remembered for the consent step
}

TEST_F(HinweisTest, MeetingWaehrendAbgelehntemTerminBleibtStill) {
    auto nein = termin("tn", modell->uhr().jetzt() - 1min);
    nein.aufnahme = "nein";
    modell->setzeTermine({nein});
    mikrofon = "Browser";
    pruefe(4);
    stille();
    EXPECT_TRUE(dienst.notifies.empty());
    EXPECT_TRUE(protokollMit("Meeting erkannt: ").empty());
    // Signed out or recording: no check at all.
    modell->setzeTermine({});
    mikrofon = "Teams";
    modell->setzeZustand(AufnahmeZustand::laeuft);
    pruefe(3);
    modell->setzeZustand(AufnahmeZustand::ruhe);
    modell->setzeToken(std::nullopt);
    pruefe(3);
    stille();
    EXPECT_TRUE(dienst.notifies.empty());
    modell->setzeToken(std::string("tok"));
    pruefe(2);
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Teams-Meeting erkannt");
}

// ---- answers into the real model ---------------------------------------------------------------

// The prompter and the floating bar as the program gives them to the model, on a recording
// with the fake recorder: the answers go into the model's own operations.
class HinweisMitModell : public ::testing::Test {
protected:
    void aufbauen(bool mitAktionen) {
        qtAnwendung();
        ASSERT_FALSE(bus.adresse.isEmpty());
        dienst = std::make_unique<FakeDienst>(mitAktionen);
        dienstBus = std::make_unique<QDBusConnection>(bus.verbinden(QStringLiteral("dienst")));
        ASSERT_TRUE(dienstBus->registerVirtualObject("/org/freedesktop/Notifications", dienst.get()));
        ASSERT_TRUE(dienstBus->registerService("org.freedesktop.Notifications"));
        Mitwirkende teile = welt.teile();
        teile.hinweisgeber = [this](AppModell& m) -> std::unique_ptr<MeetingHinweis> {
            DesktopHinweis::Optionen o;
            o.erkennen = [this] { return mikrofon; };
            appBus = std::make_unique<QDBusConnection>(bus.verbinden(QStringLiteral("app")));
            o.verbindung = *appBus;
            auto h = std::make_unique<DesktopHinweis>(m, o);
            hinweis = h.get();
            return h;
        };
        teile.leiste = [](AppModell& m) { return leisteFuer(m); };
        modell = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt.ruhe(*modell);
        modell->setzeToken(std::string("tok"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hinweis->aktionenMoeglich().has_value(); }, 5000));
        EXPECT_EQ(hinweis->aktionenMoeglich(), mitAktionen);
    }
    void TearDown() override {
        if (modell) welt.ruhe(*modell);
        modell.reset();
    }
    SchwebendeLeiste& leiste() { return static_cast<SchwebendeLeiste&>(modell->leiste()); }
    void warteAuf(std::size_t n) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return dienst->notifies.size() >= n; }, 5000));
        stille();  // the replies reach the prompter too
        ASSERT_EQ(dienst->notifies.size(), n);
    }
    void aktion(uint id, const QString& schluessel) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << schluessel;
        dienstBus->send(signal);
        stille();
        welt.ruhe(*modell);
    }
    void stille() {
        zugestellt(*dienstBus, *appBus);
        zugestellt(*appBus, *dienstBus);
    }
    void aufnehmen() {
        ASSERT_EQ(welt.aufnehmen(*modell), std::nullopt);
        ASSERT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    }
    // Silence long enough for the question at the next tick.
    void stilleBis(double sekunden) {
        {
            std::lock_guard s(welt.rekorder->sperre);
            welt.rekorder->stille = StilleStand{sekunden, 0.0};
        }
        welt.vorstellen(*modell, 100ms);
        ASSERT_TRUE(modell->autostoppBis());
    }
    std::size_t protokolliert(const std::string& zeile) const {
        const auto alle = welt.protokoll();
        return static_cast<std::size_t>(std::count(alle.begin(), alle.end(), zeile));
    }
    static Termin termin(std::string id, std::chrono::system_clock::time_point start) {
        Termin t;
        t.id = std::move(id);
        t.title = "Planung";
        t.start = start;
        t.end = start + 1h;
        t.joinUrl = "https://meet.example/abc";
        return t;
    }

    EigenerBus bus;
    std::unique_ptr<FakeDienst> dienst;
    std::unique_ptr<QDBusConnection> dienstBus;
    std::unique_ptr<QDBusConnection> appBus;  // the prompter's
    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    DesktopHinweis* hinweis = nullptr;
    std::optional<std::string> mikrofon;
};

TEST_F(HinweisMitModell, KlickAufMeetingOderTerminFragtNachEinwilligung) {
    aufbauen(true);
    const Termin laufend = termin("t-lauf", modell->uhr().jetzt() - 5min);
    modell->setzeTermine({laufend});
    ASSERT_EQ(modell->laufenderTermin(), laufend);
    mikrofon = "Zoom";
    hinweis->pruefen();
    hinweis->pruefen();
    warteAuf(1);
    EXPECT_EQ(dienst->notifies[0].text, "Planung: mit Quendira aufnehmen?");

    // A click on the notice itself and its action both remember the running event without its
    // join address and ask for consent.
    Termin ohneAdresse = laufend;
    ohneAdresse.joinUrl.reset();
    for (const char* schluessel : {"default", "aufnehmen"}) {
        modell->setzeFensterWunsch(std::nullopt);
        modell->setzeVorgemerkt(std::nullopt);
        aktion(dienst->notifies[0].id, schluessel);
        EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung)) << schluessel;
        EXPECT_EQ(modell->vorgemerkt(), ohneAdresse) << schluessel;
    }

    // An event start: the notice names the event, a click takes that event as it is.
    mikrofon.reset();
    const Termin bald = termin("t-bald", modell->uhr().jetzt() + 10s);
    modell->setzeTermine({bald});  // the model plans the event timer itself
    ASSERT_TRUE(hinweis->terminGeplant());
    welt.vorstellen(*modell, 10s);
    warteAuf(2);
    EXPECT_EQ(dienst->notifies[1].titel, "Termin beginnt");
    modell->setzeFensterWunsch(std::nullopt);
    modell->setzeVorgemerkt(std::nullopt);
    aktion(dienst->notifies[1].id, "default");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
    EXPECT_EQ(modell->vorgemerkt(), bald);

    // During a recording a late click changes nothing.
    aufnehmen();
    modell->setzeFensterWunsch(std::nullopt);
    aktion(dienst->notifies[1].id, "default");
    EXPECT_FALSE(modell->fensterWunsch());
    EXPECT_FALSE(modell->vorgemerkt());
}

TEST_F(HinweisMitModell, AutostoppAntwortenAusMitteilungUndLeiste) {
    aufbauen(true);
    aufnehmen();
    ASSERT_TRUE(leiste().sichtbar());
    const int mitte = leiste().panel()->geometry().center().x();

    stilleBis(301);
    warteAuf(1);
    EXPECT_EQ(dienst->notifies[0].titel, "Aufnahme beenden?");
    EXPECT_EQ(dienst->notifies[0].text,
              "Seit 5 Minuten ist nichts zu hören. Quendira beendet die Aufnahme in 60 "
              "Sekunden, außer Sie nehmen weiter auf.");
    EXPECT_EQ(leiste().panel()->width(), 330);
    EXPECT_TRUE(leiste().ansicht()->imCountdown());

    // "Weiter aufnehmen" in the notice: the countdown ends, the notice goes, the bar narrows back.
    aktion(dienst->notifies[0].id, "autostopp-weiter");
    EXPECT_FALSE(modell->autostoppBis());
    EXPECT_EQ(protokolliert("Autostopp: bleibt an (Weiter aufnehmen)"), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dienst->geschlossen.size() == 1; }, 5000));
    EXPECT_EQ(dienst->geschlossen[0], dienst->notifies[0].id);
    EXPECT_EQ(leiste().panel()->width(), 276);
    EXPECT_NEAR(leiste().panel()->geometry().center().x(), mitte, 1);

    // A click on the notice itself counts as "Weiter aufnehmen" too.
    stilleBis(602);
    warteAuf(2);
    aktion(dienst->notifies[1].id, "default");
    EXPECT_FALSE(modell->autostoppBis());
    EXPECT_EQ(protokolliert("Autostopp: bleibt an (Weiter aufnehmen)"), 2u);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);

    // The bar's own buttons answer the same question.
    stilleBis(903);
    warteAuf(3);
    leiste().ansicht()->weiterKnopf()->click();
    welt.ruhe(*modell);
    EXPECT_FALSE(modell->autostoppBis());
    EXPECT_EQ(protokolliert("Autostopp: bleibt an (Weiter aufnehmen)"), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dienst->geschlossen.size() == 3; }, 5000));
    EXPECT_EQ(dienst->geschlossen[2], dienst->notifies[2].id);

    // "Beenden" in the notice stops the recording and the bar goes.
    stilleBis(1204);
    warteAuf(4);
    aktion(dienst->notifies[3].id, "autostopp-beenden");
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(protokolliert("Autostopp: beendet auf Wunsch"), 1u);
    EXPECT_EQ(welt.rekorder->zaehle("beenden"), 1u);
    EXPECT_FALSE(leiste().sichtbar());
    EXPECT_EQ(protokolliert("Leiste verborgen"), 1u);

    // And the bar's stop button during a countdown stops it as well.
    aufnehmen();
    stilleBis(301);
    warteAuf(5);
    leiste().ansicht()->countdownStoppKnopf()->click();
    welt.ruhe(*modell);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(protokolliert("Autostopp: beendet auf Wunsch"), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dienst->geschlossen.size() == 5; }, 5000));
}

TEST_F(HinweisMitModell, OhneAktionenDesDienstesAntwortetDieLeiste) {
    welt.vorgaben->setze("schwebendeLeiste", false);
    aufbauen(false);
    aufnehmen();
    EXPECT_FALSE(leiste().sichtbar());

    // The question still goes out; the bar shows for the countdown although it is switched off.
    stilleBis(301);
    warteAuf(1);
    ASSERT_TRUE(leiste().sichtbar());
    EXPECT_EQ(leiste().panel()->width(), 330);
    leiste().ansicht()->weiterKnopf()->click();
    welt.ruhe(*modell);
    EXPECT_FALSE(modell->autostoppBis());
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    EXPECT_FALSE(leiste().sichtbar());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dienst->geschlossen.size() == 1; }, 5000));
    EXPECT_EQ(dienst->geschlossen[0], dienst->notifies[0].id);
}

}  // namespace
}  // namespace quendira
