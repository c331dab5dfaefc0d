#include "app/hinweis/DesktopHinweis.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/hinweis/HinweisBus.h"
#include "app/leiste/SchwebendeLeiste.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using test::mitteilung::EigenerBus;
using test::mitteilung::FakeDienst;
using test::mitteilung::zugestellt;

using namespace std::chrono_literals;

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
