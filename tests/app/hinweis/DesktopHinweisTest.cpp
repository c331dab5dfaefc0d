/*
 * Runs the desktop prompter against a fake notification service on a bus of its own and checks
 * what it sends, replaces and withdraws, and what a click leads to. Calls travel from the
 * prompter's connection to the service's, and clicks come back as ActionInvoked signals. Both
 * directions are asynchronous, so a test lets the traffic settle before it looks at the recorded
 * notices. Time moves only when a test advances the model's clock, and meeting checks are called
 * directly.
 */
#include "app/hinweis/DesktopHinweis.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/hinweis/HinweisBus.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using test::mitteilung::EigenerBus;
using test::mitteilung::FakeDienst;
using test::mitteilung::Notify;
using test::mitteilung::zugestellt;

using namespace std::chrono_literals;

// Builds the prompter by hand on top of a finished model, which lets the tests replace its
// callbacks. Autostop answers land in a list instead of the model, so those tests need no
// recording; clicks on meeting, event and note prompts still change the real model.
class HinweisTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        ASSERT_FALSE(bus.adresse.isEmpty());
        dienstBus = std::make_unique<QDBusConnection>(bus.verbinden(QStringLiteral("dienst")));
        // Object and name are registered before the prompter exists, since it asks the service for
        // its capabilities on its own once it is built.
        ASSERT_TRUE(dienstBus->registerVirtualObject("/org/freedesktop/Notifications", &dienst));
        ASSERT_TRUE(dienstBus->registerService("org.freedesktop.Notifications"));
        welt.vorgaben->setze("meetingsErkennen", true);
        modell = welt.erschaffen();
        welt.ruhe(*modell);
        modell->setzeToken(std::string("tok"));
        DesktopHinweis::Optionen o;
        o.erkennen = [this] { return mikrofon; };
        // An event counts as running from 600 seconds before its start until just before its end;
        // all-day events never do. One that starts in 9 minutes is returned, one that ends at this
        // very moment is not. With several matches the first in the list wins.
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
        // The capabilities arrive asynchronously. Waiting here means each test starts with the
        // prompter knowing whether the service offers actions.
        EXPECT_TRUE(QTest::qWaitFor([&] { return hinweis->aktionenMoeglich().has_value(); }, 5000));
    }
    void TearDown() override {
        // The prompter was given a reference to the model, so it has to go first. The model then
        // gets to finish its pending work before it is destroyed.
        hinweis.reset();
        if (modell) welt.ruhe(*modell);
        modell.reset();
    }

    // The notices the service got so far, waiting for the asynchronous calls to arrive.
    void warteAuf(std::size_t n) {
        // First waits for at least n notices, then lets the traffic settle and demands exactly n,
        // so that a surplus notice arriving late is caught too.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dienst.notifies.size() >= n; }, 5000));
        stille();  // the replies reach the prompter too
        ASSERT_EQ(dienst.notifies.size(), n);
    }
    // Plays the user's click: the signal leaves from the service's connection, and stille() makes
    // sure the prompter has handled it on return. The id must go in before the key, as the
    // receiver reads them in that order.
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
        // Stands in for the passing of time between checks: each call is one look at the
        // microphone.
        for (int i = 0; i < mal; ++i) hinweis->pruefen();
        QCoreApplication::processEvents();
    }
    std::vector<std::string> protokollMit(const std::string& anfang) const {
        std::vector<std::string> treffer;
        for (const auto& zeile : welt.protokoll())
            if (zeile.rfind(anfang, 0) == 0) treffer.push_back(zeile);
        return treffer;
    }
    // The join address makes the event one worth asking about, and the length is a fixed hour.
    // Tests that need an unsuitable event change a field afterwards.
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
    // True means that the service offers actions. Declared before the connection it is registered
    // on, so it is destroyed after it.
    FakeDienst dienst{true};
    std::unique_ptr<QDBusConnection> dienstBus;
    std::unique_ptr<QDBusConnection> appBus;  // the prompter's
    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<DesktopHinweis> hinweis;
    // The detection callback reads this at every check; empty means that no app uses the
    // microphone.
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
    // Actions form a flat list of key and label in turn. "default" is the click on the notice
    // itself, so it carries the same label as the button.
    EXPECT_EQ(meeting.aktionen, (QStringList{"default", "Aufnehmen", "aufnehmen", "Aufnehmen"}));
    EXPECT_EQ(DesktopHinweis::meetingMeldung("Browser", t).titel, "Meeting im Browser erkannt");
    EXPECT_EQ(DesktopHinweis::meetingMeldung("Browser", t).text, ": mit Quendira aufnehmen?");
    EXPECT_EQ(DesktopHinweis::terminMeldung(t).text, "Termin ohne Titel: mit Quendira aufnehmen?");
    EXPECT_EQ(DesktopHinweis::notizMeldung("a1", "").text, "Aufnahme ohne Titel");
    // The recording's id is part of the request name, which keeps notes on different recordings
    // apart so that neither replaces the other.
    EXPECT_EQ(DesktopHinweis::notizMeldung("a1", "").anfrage, "notiz-a1");
    const auto stopp = DesktopHinweis::autostoppMeldung(15, 60);
    EXPECT_EQ(stopp.titel, "Aufnahme beenden?");
    EXPECT_EQ(stopp.text,
              "Seit 15 Minuten ist nichts zu hören. Quendira beendet die Aufnahme in 60 Sekunden, außer Sie "
              "nehmen weiter auf.");
    EXPECT_EQ(stopp.aktionen, (QStringList{"default", "Weiter aufnehmen", "autostopp-weiter",
                                           "Weiter aufnehmen", "autostopp-beenden", "Beenden"}));

    // Each case alters a fresh, empty event. A join address or at least one attendee makes it
    // worth asking about; being all-day, already recorded or declined with "nein" overrules the
    // address. An attendee list that is present but empty counts as none.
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
    // The second sighting in a row raises the prompt. With the check above this makes four
    // sightings, yet still a single notice and a single log line.
    pruefe(3);
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Zoom-Meeting erkannt");
    EXPECT_EQ(dienst.notifies[0].text, "Mit Quendira aufnehmen?");
    EXPECT_EQ(protokollMit("Meeting erkannt: "), std::vector<std::string>{"Meeting erkannt: Zoom"});
    // Released: no meeting is left to record, the question goes. Taken again: a new run asks anew.
    mikrofon.reset();
    // One check without the microphone is enough to withdraw the prompt, while raising it takes
    // two.
    pruefe(1);
    stille();
    EXPECT_EQ(dienst.geschlossen, std::vector<uint>{dienst.notifies[0].id});
    mikrofon = "Zoom";
    pruefe(2);
    warteAuf(2);
    // Zero means that no notice is replaced: the first was closed, so the new run gets a notice of
    // its own.
    EXPECT_EQ(dienst.notifies[1].ersetzt, 0u);

    aktion(999, "default");  // not ours
    welt.ruhe(*modell);
    EXPECT_FALSE(modell->fensterWunsch());
    // The consent wish goes through the model, which is why the list of autostop answers stays
    // empty.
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
    // Four signals leave three answers: the click on the notice and the "Weiter" action give the
    // same one, "Beenden" the third, and the foreign id is ignored.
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
    // Nothing between the two calls runs the event loop, so the reply with the notice's id cannot
    // have been handled yet. The prompter must remember the withdrawal, or the question would stay
    // on screen with nobody left to close it.
    hinweis->autostoppWeg();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dienst.geschlossen.size() == 2; }, 5000));
    EXPECT_EQ(dienst.geschlossen.back(), dienst.notifies.back().id);
}

// Prompts that wait for an answer ask the service to keep them; the ready note is news and
// leaves when the desktop's time is up.
TEST_F(HinweisTest, FragenBleibenStehenNachrichtenNicht) {
    mikrofon = "Zoom";
    // Two checks, because a single sighting raises no prompt. The three notices are then compared
    // by index, so the order of the calls here must match the order of the table below.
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
        // An expiry of 0 asks the service to keep the notice until it is closed; -1 leaves the
        // time to the service.
        EXPECT_EQ(n.ablauf, faelle[i].bleibt ? 0 : -1);
        if (faelle[i].bleibt) {
            // The type is checked apart from the value, since value<uchar>() would also convert an
            // int, which would travel as a different type.
            EXPECT_EQ(n.hinweise.value("urgency").metaType(),
                      QMetaType::fromType<uchar>());  // a byte on the bus
            EXPECT_EQ(n.hinweise.value("urgency").value<uchar>(), 2);
        } else {
            EXPECT_FALSE(n.hinweise.contains("urgency"));
        }
        // Without this hint the service may remove a notice once one of its actions is used.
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
    // Signed in, the click leads to the recording's page in the portal. After the token is taken
    // away, the click on the second note asks for sign-in instead.
    aktion(dienst.notifies[0].id, "default");
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/a7");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::portal));
    modell->setzeToken(std::nullopt);
    aktion(dienst.notifies[1].id, "default");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));

    // The prompter already exists when the setting changes, so this also shows that it is read for
    // each note and not just at construction.
    welt.vorgaben->setze("notizFertigMelden", false);
    hinweis->notizFertig("a9", "x");
    stille();
    EXPECT_EQ(dienst.notifies.size(), 2u);
}

// A title is anyone's text: a service that reads markup in the body, by any of the capabilities
// that say so, gets it escaped; one that does not gets it as it is; the summary is never markup.
class HinweisMitMarkup : public HinweisTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        // Must come before the base SetUp(), in which the prompter asks for the capabilities; set
        // later, the addition would go unnoticed.
        dienst.zusatz = QStringList{QString::fromLatin1(GetParam())};
        HinweisTest::SetUp();
    }
};

TEST_P(HinweisMitMarkup, TitelImTextWerdenMaskiert) {
    // The title holds all the characters that matter: angle brackets, double quotes and an
    // ampersand. Each must be escaped once; escaping the ampersand after the brackets would turn
    // "&lt;" into "&amp;lt;".
    hinweis->notizFertig("a7",
                         R"(<b>KONTO GESPERRT</b> <a href="https://x.example/">hier</a> & <img src="x">)");
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Notiz fertig");
    EXPECT_EQ(
        dienst.notifies[0].text,
        "&lt;b&gt;KONTO GESPERRT&lt;/b&gt; &lt;a href=&quot;https://x.example/&quot;&gt;hier&lt;/a&gt; &amp; "
        "&lt;img src=&quot;x&quot;&gt;");
}

// dunst announces "body-hyperlinks" with "body-markup"; a service may announce either alone.
INSTANTIATE_TEST_SUITE_P(Faehigkeiten, HinweisMitMarkup,
                         ::testing::Values("body-markup", "body-hyperlinks", "body-images"));

TEST_F(HinweisTest, OhneMarkupBleibtDerTitelWieErIst) {
    // The plain fixture announces no markup capability, so escaping here would show the entities
    // to the user as text.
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
    // The slash becomes %2F and the question mark %3F. Left as they are, the first would open
    // another path segment and the second would start a query.
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/a%2F7%3Fx");
}

TEST_F(HinweisTest, TerminbeginnPlanenUndFragen) {
    const auto jetzt = modell->uhr().jetzt();
    // One candidate out of three: this event began 5 minutes ago and can still be asked about, one
    // that began 11 minutes ago is too old, and the third has no join address.
    auto spaet = termin("t-spaet-0123456789abcdefghij", jetzt - 5min, "Später");
    auto alt = termin("t-alt", jetzt - 11min);
    auto ohne = termin("t-ohne", jetzt - 1min);
    ohne.joinUrl.reset();
    modell->setzeTermine({alt, ohne, spaet});
    hinweis->terminePlanen();
    ASSERT_TRUE(hinweis->terminGeplant());
    // The start has already passed, so the question is due almost at once and not at a future
    // start time.
    welt.vorstellen(*modell, 1100ms);
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Termin beginnt");
    EXPECT_EQ(dienst.notifies[0].text, "Später: mit Quendira aufnehmen?");
    // The log shortens the event's id to its first 24 characters; the last four, "ghij", are
    // missing.
    EXPECT_EQ(protokollMit("Termin beginnt: "),
              std::vector<std::string>{"Termin beginnt: t-spaet-0123456789abcdef"});
    EXPECT_FALSE(hinweis->terminGeplant());  // asked; the others are no candidates

    // Two at the same start: the earlier in the list first, the other 1 s after, same id.
    auto a = termin("ta", modell->uhr().jetzt() + 10s, "A");
    auto b = termin("tb", modell->uhr().jetzt() + 10s, "B");
    modell->setzeTermine({a, b});
    hinweis->terminePlanen();
    // Both events are due now, but only A is asked. B follows with the next second and takes over
    // A's notice, so one event prompt stands at a time.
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
    // The start falls at 5 seconds, within the recording. When the recording ends it is just a
    // second old and would still qualify, so it is the mark alone that keeps the question from
    // being planned again.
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
    // The count is unchanged since B: neither the event that began during the recording nor the
    // one switched off and on produced a notice.
    EXPECT_EQ(dienst.notifies.size(), 3u);
    aktion(dienst.notifies[2].id, "aufnehmen");  // the event is remembered for the consent step
}

TEST_F(HinweisTest, MeetingWaehrendAbgelehntemTerminBleibtStill) {
    auto nein = termin("tn", modell->uhr().jetzt() - 1min);
    // The event began a minute ago and is running, so its "nein" covers the meeting as well. Four
    // checks would otherwise be more than enough for a prompt.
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
    // Back at rest and signed in, the usual two sightings raise the prompt, which shows that the
    // same microphone use was held back before by the state alone.
    pruefe(2);
    warteAuf(1);
    EXPECT_EQ(dienst.notifies[0].titel, "Teams-Meeting erkannt");
}

}  // namespace
}  // namespace quendira
