/*
 * Drives the popover through a recording and through the work on this computer, then checks what
 * its widgets show. A test signs in with anmelden, opens the popover with oeffnen and puts state
 * in through the model's setters or through the fake recorder, device and catalogue behind it.
 * Changes in the fakes reach the view after auffrischen, or after the fake clock has moved with
 * vorstellen; ruhe lets work started by a click finish before its result is read. Widgets are
 * found by object name, so renaming one in the view breaks the tests here. The recorder's level
 * and the device's progress list are written under their mutex.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/aussehen/Abgekuerzt.h"
#include "app/menue/MenueViewTest.h"
#include "app/menue/PegelBalken.h"
#include "gemeinsam/Bildablage.h"

namespace quendira {
namespace {

using test::anna;
using test::eintrag;
using test::konto;
using test::MenueViewTest;

using namespace std::chrono_literals;

// ---- recording --------------------------------------------------------------------------------

TEST_F(MenueViewTest, AufnahmeStartenFragtNachEinwilligungOderKonto) {
    // Opened while signed out: the same button has to ask for the accounts window first, and for
    // the consent window once an account is there.
    oeffnen();
    auto* start = teil<QPushButton>("aufnahmeStarten");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Aufnahme starten");
    start->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    // Starts the second click from an empty wish, so that nothing is left over from the first.
    modell->setzeFensterWunsch(std::nullopt);
    anmelden({anna});
    // Looked up again instead of reusing start, so the test does not depend on the button
    // outliving the sign-in.
    teil<QPushButton>("aufnahmeStarten")->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
}

TEST_F(MenueViewTest, LaufendeAufnahmeMitPauseLiveKnopfUndStopp) {
    anmelden({anna});
    oeffnen();
    {
        // Two different levels, so that meters wired the wrong way round would show: 0.5 belongs
        // to the system sound, 0.25 to the microphone.
        std::lock_guard s(rekorder->sperre);
        rekorder->pegel = Pegel{0.5f, 0.25f};
    }
    aufnehmen("Wochenrunde mit einem Titel, der länger ist als die ganze Zeile des Popovers breit");
    // 3.7 s must read 0:00:03 below: the run time is cut to whole seconds, not rounded.
    welt.vorstellen(*modell, 3700ms);
    EXPECT_FALSE(sichtbar("aufnahmeStarten"));
    EXPECT_EQ(imBereich<Abgekuerzt>("aufnahme", "titel")->vollText(),
              "Wochenrunde mit einem Titel, der länger ist als die ganze Zeile des Popovers breit");
    EXPECT_EQ(teil<QLabel>("laufzeit")->text(), "0:00:03");
    // The title gives way, the run time is never cut.
    EXPECT_GE(teil<QLabel>("laufzeit")->width(), teil<QLabel>("laufzeit")->sizeHint().width());
    auto* titel = imBereich<Abgekuerzt>("aufnahme", "titel");
    // text() is what fits in the line, vollText() the whole title; a shorter text() proves that
    // the title was really cut.
    EXPECT_LT(titel->text().size(), titel->vollText().size());
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.5f);
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelMikrofon")->wert(), 0.25f);
    // No deadline for the automatic stop has been set, so its box has to stay away.
    EXPECT_FALSE(sichtbar("autostopp"));
    EXPECT_TRUE(sichtbar("notizFeld"));
    // The label while live has not been set; the test sets it further down and expects the longer
    // label then.
    EXPECT_EQ(teil<QPushButton>("liveKnopf")->text(), "Alle Notizen");

    auto* pause = teil<QPushButton>("pauseKnopf");
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(pause->property("symbol").toString(), "pause");
    // The property is false while recording and true in the pause, so the run time changes its
    // look together with the button.
    EXPECT_FALSE(teil<QLabel>("laufzeit")->property("zweitfarbe").toBool());
    pause->click();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::pausiert);
    EXPECT_EQ(pause->text(), "Fortsetzen");
    EXPECT_EQ(pause->property("symbol").toString(), "play");
    EXPECT_TRUE(teil<QLabel>("laufzeit")->property("zweitfarbe").toBool());
    // Nothing is recorded in the pause, and the meters say so, even while the recorder still
    // reports its last buffer.
    welt.vorstellen(*modell, 1s);
    // The fake still holds 0.5 and 0.25, so the zeros can only come from the paused state.
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.0f);
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelMikrofon")->wert(), 0.0f);
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-pause"));
    pause->click();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    EXPECT_EQ(pause->text(), "Pause");

    // Both labels open the same window.
    live = true;
    // Setting live tells the model nothing, so the clock moves a little before the label is read
    // again.
    welt.vorstellen(*modell, 100ms);
    EXPECT_EQ(teil<QPushButton>("liveKnopf")->text(), "Notizen und Live-Transkript");
    teil<QPushButton>("liveKnopf")->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::live));

    teil<QPushButton>("stoppKnopf")->click();
    // The stop need not be finished when the click returns; the state is read only after the
    // pending work is done.
    welt.ruhe(*modell);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_TRUE(sichtbar("aufnahmeStarten"));
    EXPECT_FALSE(sichtbar("notizFeld"));
}

TEST_F(MenueViewTest, AutostoppKastenMitRestzeitUndAntworten) {
    anmelden({anna});
    oeffnen();
    aufnehmen();
    EXPECT_FALSE(sichtbar("autostopp"));
    // The first value is the distance of the deadline from the fake clock. The rest is rounded up
    // to whole seconds and stops at zero: 59.2 s reads 60, 1 ms reads 1, and a deadline 0.4 s in
    // the past reads 0 instead of a negative number.
    const std::vector<std::pair<Uhr::Dauer, QString>> faelle = {
        {59200ms, "Seit 5 Minuten ist nichts zu hören. Ende in 60 s."},
        {-400ms, "Seit 5 Minuten ist nichts zu hören. Ende in 0 s."},
        {1ms, "Seit 5 Minuten ist nichts zu hören. Ende in 1 s."},
    };
    modell->setzeAutostoppMinuten(5);
    for (const auto& [vor, text] : faelle) {
        // No clock step and no refresh follow before the checks: the box has to react to the
        // model's change itself.
        modell->setzeAutostoppBis(welt.uhr->jetzt() + vor);
        EXPECT_TRUE(sichtbar("autostopp"));
        EXPECT_EQ(teil<QLabel>("autostoppText")->text(), text);
    }
    // A tick of its own, once a second, counts down while the model stays still.
    modell->setzeAutostoppBis(welt.uhr->jetzt() + 10s);
    // Of the 10 s, 3 s pass on the fake clock, which leaves the 7 s expected below.
    welt.vorstellen(*modell, 3s);
    auto* takt = teil<QTimer>("autostoppTakt");
    ASSERT_NE(takt, nullptr);
    EXPECT_TRUE(takt->isActive());
    EXPECT_EQ(takt->interval(), 1000);
    // A QTimer runs on real time and does not follow the fake clock, so its signal is fired by
    // hand instead of waiting a second.
    QMetaObject::invokeMethod(takt, "timeout");
    EXPECT_EQ(teil<QLabel>("autostoppText")->text(), "Seit 5 Minuten ist nichts zu hören. Ende in 7 s.");

    QWidget* kasten = teil("autostopp");
    EXPECT_EQ(knoepfe(kasten), (QStringList{"Weiter aufnehmen", "Jetzt beenden"}));
    teil<QPushButton>("weiterAufnehmen")->click();
    // Going on removes the deadline from the model; the box and the timer follow from that, and
    // the recording itself is not touched.
    EXPECT_FALSE(modell->autostoppBis());
    EXPECT_FALSE(sichtbar("autostopp"));
    EXPECT_FALSE(takt->isActive());
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);

    // The first answer cleared the deadline, so a new one is needed to bring the box back for the
    // second answer.
    modell->setzeAutostoppBis(welt.uhr->jetzt() + 30s);
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-autostopp"));
    teil<QPushButton>("jetztBeenden")->click();
    welt.ruhe(*modell);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
}

// ---- work on this computer --------------------------------------------------------------------

TEST_F(MenueViewTest, GeraetAnzeigeMitFortschrittUndAbbrechen) {
    anmelden(
        {konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, test::wegeMit({"geraet"}))});
    // Enough is missing for the offer to load models. It must stay hidden while work is shown and
    // appear at the end of the test, when the work is gone.
    welt.katalog->fehlend = 3'000'000'000;
    struct Fall {
        std::string titel;
        std::optional<double> anteil;
        int hoechst, wert;  // a bar of 0 to 0 moves and has no value
        QString titelText;
    };
    // The share is mapped to a bar of 0 to 1000 and held inside it: 0.473 gives 473, 1.4 gives
    // 1000, -0.2 gives 0. Without a share the bar runs from 0 to 0. An empty title is replaced by
    // a text about the models.
    const std::vector<Fall> faelle = {
        {"Planung", std::nullopt, 0, 0, "Planung"},
        {"Planung", 1.4, 1000, 1000, "Planung"},
        {"Planung", -0.2, 1000, 0, "Planung"},
        {"Planung", 0.473, 1000, 473, "Planung"},
        {"", 0.5, 1000, 500, "Modelle für die Transkription"},
    };
    oeffnen();
    for (const auto& fall : faelle) {
        GeraetAnzeige a;
        a.titel = fall.titel;
        a.stufe = GeraetStufe::transkription;
        a.anteil = fall.anteil;
        {
            // The inner scope releases the mutex before auffrischen, so a read of the list during
            // the refresh does not wait for this thread.
            std::lock_guard s(welt.geraet->sperre);
            welt.geraet->anzeigen = {a};
        }
        auffrischen();
        ASSERT_TRUE(sichtbar("geraetAnzeige"));
        auto* balken = teil<QProgressBar>("fortschritt");
        EXPECT_EQ(balken->maximum(), fall.hoechst);
        // Without a range the value means nothing, so it is compared only for a bar that has one.
        if (fall.hoechst > 0) {
            EXPECT_EQ(balken->value(), fall.wert);
        }
        QWidget* block = teil("geraetAnzeige");
        EXPECT_EQ(block->findChild<Abgekuerzt*>("titel")->vollText(), fall.titelText);
        EXPECT_EQ(texte(block).first(), "Transkription auf diesem Computer");
        EXPECT_EQ(texte(block).last(),
                  "Der Computer bleibt wach, bis die Verarbeitung fertig ist. Der Ton verlässt dafür diesen "
                  "Computer nicht.");
        // Models are missing, but the running work shows its own progress: no offer.
        EXPECT_FALSE(sichtbar("modelleAngebot"));
    }
    // Belongs to the last case, whose share of 0.5 appears as 50 %.
    EXPECT_TRUE(texte("geraetAnzeige").contains("Spracherkennung Systemton 50 %"));
    teil<QPushButton>("abbrechen")->click();
    welt.ruhe(*modell);
    // The fake device notes its calls as text; a count of one shows that the click reached it once
    // and not twice.
    EXPECT_EQ(welt.ereignisse.zaehle("geraet.abbrechen"), 1u);
    {
        std::lock_guard s(welt.geraet->sperre);
        // With no work left the block goes, and the offer that was held back comes out, since the
        // catalogue still reports missing models.
        welt.geraet->anzeigen = {};
    }
    auffrischen();
    EXPECT_FALSE(sichtbar("geraetAnzeige"));
    EXPECT_TRUE(sichtbar("modelleAngebot"));
}

// Ten ticks a second while recording: an open popover draws the pause symbol anew only when it
// changes; a closed one is not touched at all and shows the current values when it opens.
TEST_F(MenueViewTest, TakteDerLaufzeitZeichnenNurWasSichAendert) {
    anmelden({anna});
    oeffnen();
    aufnehmen();
    // 1.2 s on the clock shows as 0:00:01, and so does the 1.7 s reached after the next step.
    welt.vorstellen(*modell, 1200ms);
    auto* pause = teil<QPushButton>("pauseKnopf");
    // The cache key of a QIcon identifies its contents and changes when another icon is set, so
    // equal keys mean that the symbol was not drawn again.
    const auto symbol = pause->icon().cacheKey();
    welt.vorstellen(*modell, 500ms);
    EXPECT_EQ(pause->icon().cacheKey(), symbol) << "the same symbol, not drawn again";
    pause->click();
    EXPECT_NE(pause->icon().cacheKey(), symbol);
    // Leaves the pause, so that the clock steps below count as recorded time again.
    pause->click();

    // From here on the model goes on without a visible view. The level is set only after closing,
    // so a meter still at zero proves that the view was left alone.
    fenster->schliessen();
    welt.ruhe(*modell);
    ASSERT_FALSE(fenster->view()->isVisible());
    {
        std::lock_guard s(rekorder->sperre);
        rekorder->pegel = Pegel{0.5f, 0.25f};
    }
    // The recorded time is now 1.2 + 0.5 + 2 = 3.7 s. The label keeps 0:00:01 while closed and
    // jumps to 0:00:03 when the popover opens.
    welt.vorstellen(*modell, 2s);
    EXPECT_EQ(teil<QLabel>("laufzeit")->text(), "0:00:01") << "untouched while closed";
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.0f);
    fenster->zeigenAlsFenster();
    welt.ruhe(*modell);
    EXPECT_EQ(teil<QLabel>("laufzeit")->text(), "0:00:03");
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.5f);
}

// Shows the rule for the two buttons. Handing over to the server needs the server among the
// account's paths and tonAnServer not set to false; an unset value still allows it. Continuing
// needs a computer without an obstacle.
TEST_F(MenueViewTest, UnterbrocheneAufnahmenBietenNurWasErlaubtIst) {
    struct Fall {
        std::optional<bool> tonAnServer;
        std::vector<std::string> wege;
        std::optional<std::string> fehler;
        QStringList knoepfe;
        QStringList zeilen;
        std::optional<std::string> hindernis = std::nullopt;
    };
    const QStringList beide{"Fortsetzen", "An den Server geben"};
    const QStringList fort{"Fortsetzen"};
    const QString kopf = QStringLiteral("Verarbeitung unterbrochen");
    const QString ton = QStringLiteral("Der Ton liegt verschlüsselt auf diesem Computer.");
    const std::vector<Fall> faelle = {
        {std::nullopt, {"geraet", "server"}, std::nullopt, beide, {kopf, "Runde", ton}},
        {false,
         {"geraet", "server"},
         "Verarbeitung zweimal unterbrochen",
         fort,
         {kopf, "Runde", "Verarbeitung zweimal unterbrochen", ton}},
        {true, {"geraet"}, "whisper-cli: Ende mit 3", fort, {kopf, "Runde", "whisper-cli: Ende mit 3", ton}},
        // A processor that cannot run the helpers: continuing would fail the same way again.
        {true,
         {"geraet", "server"},
         "Dieser Prozessor (alt) kann whisper-cli nicht ausführen",
         {"An den Server geben"},
         {kopf, "Runde", "Dieser Prozessor (alt) kann whisper-cli nicht ausführen", ton},
         "Dieser Prozessor (alt) kann whisper-cli nicht ausführen"},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.zeilen.join('|').toStdString());
        // Set in each round, also to nothing, so that no obstacle is carried from one case to the
        // next.
        welt.geraet->hindernisText = fall.hindernis;
        const Konto k =
            konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, test::wegeMit(fall.wege));
        anmelden({k});
        // The id is u1 in each round. The single block asserted below therefore also requires that
        // neu replaces the recording of the round before.
        Aufnahme a("u1", "Runde", welt.uhr->jetzt() - 1h, {"system", "mic"});
        a.lokalFertig = true;
        a.weg = "geraet";
        // Ties the recording to the account just signed in, whose paths decide what may be
        // offered.
        a.konto = k.id();
        a.tonAnServer = fall.tonAnServer;
        GeraetStand stand;
        stand.abgebrochen = true;
        stand.fehler = fall.fehler;
        a.geraet = stand;
        welt.ablage->neu(a);
        auffrischen();
        // The first round opens the popover on a recording that is already there; the later rounds
        // have to update an open one.
        if (!fenster) oeffnen();
        const auto bloecke = alle("unterbrochen");
        ASSERT_EQ(bloecke.size(), 1);
        EXPECT_EQ(bloecke[0]->property("aufnahmeId").toString(), "u1");
        EXPECT_EQ(texte(bloecke[0]), fall.zeilen);
        EXPECT_EQ(knoepfe(bloecke[0]), fall.knoepfe);
        // Skipping the part for a missing button hides nothing, because the list of buttons was
        // compared with the case just above.
        if (auto* abgeben = bloecke[0]->findChild<QPushButton*>("anServer")) {
            EXPECT_EQ(abgeben->toolTip(),
                      "Der Ton ist schon beim Server. Dort wird die Aufnahme transkribiert, "
                      "dieser Computer rechnet nicht weiter.");
            abgeben->click();
            welt.ruhe(*modell);
            EXPECT_EQ(welt.ereignisse.zaehle("geraet.anServer u1 server"), 1u);
        }
        // The section is rebuilt after each action; look the block up again.
        welt.ereignisse.leeren();
        // A case with an obstacle has no button to continue, and findChild would return null for
        // it.
        if (fall.hindernis) continue;
        alle("unterbrochen")[0]->findChild<QPushButton*>("fortsetzen")->click();
        welt.ruhe(*modell);
        EXPECT_EQ(welt.ereignisse.zaehle("geraet.fortsetzen u1"), 1u);
    }
}

// Between the click and the first progress report there is a gap. In it the recording must already
// appear as being transcribed, not as interrupted and not missing.
TEST_F(MenueViewTest, FortsetzenZeigtDieArbeitVomKlickAn) {
    const Konto k =
        konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, test::wegeMit({"geraet"}));
    anmelden({k});
    Aufnahme a("u1", "Runde", welt.uhr->jetzt() - 1h, {"system", "mic"});
    a.lokalFertig = true;
    a.weg = "geraet";
    a.konto = k.id();
    // Creates an empty device state and marks it as cancelled, which is enough for the block of
    // interrupted work.
    a.geraet.emplace().abgebrochen = true;
    welt.ablage->neu(a);
    auffrischen();
    oeffnen();
    // As the program's queue: the continue clears the cancel, and the work reports its first
    // progress just after the refresh that follows the click.
    GeraetAnzeige laeuft;
    laeuft.aufnahmeId = "u1";
    laeuft.titel = "Runde";
    laeuft.stufe = GeraetStufe::transkription;
    laeuft.anteil = 0.3;
    // The hook captures by reference; laeuft lives long enough because ruhe and the later clock
    // step run in the same scope.
    std::static_pointer_cast<test::MerkGeraet>(welt.geraet)->beimFortsetzen = [&](const std::string& id) {
        welt.ablage->aendere(id, [](Aufnahme& r) { r.geraet->abgebrochen = false; });
        std::lock_guard s(welt.geraet->sperre);
        // The empty first element is for the refresh right after the click, the second for the one
        // that follows.
        welt.geraet->anzeigen = {std::nullopt, laeuft};
    };
    alle("unterbrochen").at(0)->findChild<QPushButton*>("fortsetzen")->click();
    welt.ruhe(*modell);
    // The recording moves from the block of interrupted work to the list of recordings, where it
    // is the one row.
    EXPECT_TRUE(alle("unterbrochen").empty());
    ASSERT_EQ(alle("eintrag").size(), 1);
    EXPECT_TRUE(texte(alle("eintrag")[0]).join('|').contains("wird auf diesem Computer transkribiert"))
        << texte(alle("eintrag")[0]).join('|').toStdString();
    // The next clock step brings the reported work in, and its share of 0.3 reads 30 %.
    welt.vorstellen(*modell, 500ms);
    ASSERT_TRUE(sichtbar("geraetAnzeige"));
    EXPECT_TRUE(texte("geraetAnzeige").contains("Spracherkennung Systemton 30 %"));
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-fortgesetzt"));
}

TEST_F(MenueViewTest, ModellAngebotNurMitAnmeldungUndErlaubnis) {
    struct Fall {
        bool angemeldet;
        std::optional<std::vector<std::string>> wege;
        std::int64_t fehlend;
        bool angebot;
        const char* groesse = "";
    };
    // The offer needs three things at once: a sign-in, this computer among the account's paths,
    // and something missing. Paths that are not known count as not allowed. Sizes are decimal with
    // a comma: 3,095,033,483 bytes read 3,1 GB.
    const std::vector<Fall> faelle = {
        {true, std::vector<std::string>{"server", "geraet"}, 1, true, "1 Byte"},
        // The real models together: more than an int holds.
        {true, std::vector<std::string>{"server", "geraet"}, 3'095'033'483, true, "3,1 GB"},
        {true, std::vector<std::string>{"server", "geraet"}, 0, false},
        {true, std::vector<std::string>{"server"}, 5'000'000, false},
        {true, std::nullopt, 5'000'000, false},
        {false, std::vector<std::string>{"geraet"}, 5'000'000, false},
    };
    oeffnen();
    // The notes of the fake device are not cleared between the cases, so the expected count grows
    // with each offer that is clicked.
    int geladen = 0;
    for (const auto& fall : faelle) {
        std::optional<Ich::Wege> wege;
        if (fall.wege) wege = test::wegeMit(*fall.wege);
        anmelden({konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, wege)});
        // Takes away only the token after a normal sign-in, so the account is still listed but
        // counts as signed out.
        if (!fall.angemeldet) modell->setzeToken(std::nullopt);
        welt.katalog->fehlend = fall.fehlend;
        auffrischen();
        EXPECT_EQ(sichtbar("modelleAngebot"), fall.angebot) << fall.fehlend;
        if (fall.angebot) {
            EXPECT_EQ(texte("modelleAngebot").join('|').toStdString(),
                      std::string("Für die Transkription auf diesem Computer werden einmalig ") +
                          fall.groesse + " geladen.");
            EXPECT_EQ(knoepfe(teil("modelleAngebot")), QStringList{"Jetzt laden"});
            teil<QPushButton>("jetztLaden")->click();
            welt.ruhe(*modell);
            EXPECT_EQ(welt.ereignisse.zaehle("geraet.modelle"), ++geladen);
        }
    }
}

}  // namespace
}  // namespace quendira
