#include "app/fenster/Einstellungen.h"

#include "app/ModellAufbau.h"
#include "app/ModellMitDienst.h"
#include "app/leiste/SchwebendeLeiste.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Geometrie.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Testdienst.h"
#include "platform/Anmeldeobjekt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(Einstellungen, KalenderStandNachTokenUndStatus) {
    const std::optional<std::string> tok = "t";
    struct Fall {
        std::optional<std::string> token;
        std::optional<std::string> status;
        KalenderStand erwartet;
    };
    // The token is looked at before the status, so "ok" without a token still means not signed in.
    // A missing status means the check is under way. The comparison is case-sensitive: "OK" is an
    // unknown status and ends in the same state as "fehler".
    const Fall faelle[] = {
        {std::nullopt,
         "ok",
         {"Nicht angemeldet, zuerst unter Konten anmelden", "person.crop.circle.badge.questionmark", false}},
        {tok, std::nullopt, {"Wird geprüft …", "clock", false}},
        {tok, "ok", {"Verbunden", "checkmark.circle", true}},
        {tok, "nicht_verbunden", {"Nicht verbunden", "calendar.badge.plus", false}},
        {tok, "neu_anmelden", {"Getrennt, bitte neu verbinden", "exclamationmark.triangle", false}},
        {tok, "keine_berechtigung", {"Getrennt, bitte neu verbinden", "exclamationmark.triangle", false}},
        {tok, "fehler", {"Kalender gerade nicht erreichbar", "wifi.exclamationmark", false}},
        {tok, "OK", {"Kalender gerade nicht erreichbar", "wifi.exclamationmark", false}},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(kalenderStand(fall.token, fall.status), fall.erwartet) << fall.status.value_or("-");
    }
}

class EinstellungenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    void SetUp() override {
        modell_ = welt_.erschaffen();
        welt_.ruhe(*modell_);
    }
    // Opens a shown window and counts the changes of "kurzbefehlAn" reported by the model. Each
    // call adds another connection, so the counter matches the number of clicks only in a test
    // that calls this once.
    std::unique_ptr<EinstellungenView> fenster() {
        QObject::connect(modell_.get(), &AppModell::eingestellt, [this](const QString& schluessel) {
            if (schluessel == "kurzbefehlAn") ++kurzbefehl_;
        });
        auto view = std::make_unique<EinstellungenView>(*modell_, objekt_);
        view->show();
        return view;
    }

    // The order matters: objekt_ takes its folder from welt_ during construction, and the model is
    // destroyed before the surroundings it was made from.
    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    Anmeldeobjekt objekt_{welt_.wurzel() / "autostart", "/usr/bin/quendira"};
    int kurzbefehl_ = 0;
};

TEST_F(EinstellungenTest, SchalterSchreibenGetypteWerteUndRufenIhreTeile) {
    auto view = fenster();
    AllgemeinView& a = *view->allgemein();
    Vorgaben& v = *welt_.vorgaben;
    // The state before anything is clicked; every check below toggles from here.
    for (const char* schluessel : {"meetingsErkennen", "terminbeginnFragen", "schwebendeLeiste",
                                   "kurzbefehlAn", "notizFertigMelden", "autostopp"})
        EXPECT_TRUE(a.schalter(schluessel)->isChecked()) << schluessel;
    EXPECT_FALSE(a.schalter("schwebendeLeisteTitel")->isChecked());
    EXPECT_FALSE(a.schalter("liveTranskript")->isChecked());
    EXPECT_EQ(a.minuten()->currentData().toDouble(), 5);
    EXPECT_TRUE(bildAblegen(*view, "einstellungen"));

    // Remembered because building the model and the window may already have moved these counters;
    // only the difference counts.
    const int leiste = welt_.leisteAbgleiche;
    const int planungen = welt_.terminePlanungen;
    a.schalter("schwebendeLeiste")->click();
    // The optional tells a stored false from a key that was never written, which would come back
    // empty.
    EXPECT_EQ(v.wahrheit("schwebendeLeiste"), std::optional<bool>(false));
    // The title switch depends on the bar: with the bar off it can neither be used nor appear as
    // switched on.
    EXPECT_FALSE(a.schalter("schwebendeLeisteTitel")->isEnabled());
    EXPECT_FALSE(a.schalter("schwebendeLeisteTitel")->isChecked());
    EXPECT_EQ(welt_.leisteAbgleiche, leiste + 1);
    a.schalter("terminbeginnFragen")->click();
    EXPECT_EQ(v.wahrheit("terminbeginnFragen"), std::optional<bool>(false));
    EXPECT_EQ(welt_.terminePlanungen, planungen + 1);
    a.schalter("kurzbefehlAn")->click();
    EXPECT_EQ(v.wahrheit("kurzbefehlAn"), std::optional<bool>(false));
    EXPECT_EQ(kurzbefehl_, 1);
    a.schalter("liveTranskript")->click();
    EXPECT_EQ(v.wahrheit("liveTranskript"), std::optional<bool>(true));
    a.schalter("meetingsErkennen")->click();
    a.schalter("notizFertigMelden")->click();
    EXPECT_EQ(v.wahrheit("meetingsErkennen"), std::optional<bool>(false));
    EXPECT_EQ(v.wahrheit("notizFertigMelden"), std::optional<bool>(false));

    a.schalter("autostopp")->click();
    EXPECT_EQ(v.wahrheit("autostopp"), std::optional<bool>(false));
    EXPECT_FALSE(a.minuten()->isEnabled());
    // On again, because the choice of minutes is disabled while the automatic stop is off.
    a.schalter("autostopp")->click();
    a.minuten()->setCurrentIndex(a.minuten()->findData(15.0));
    // setCurrentIndex() does not emit activated(), which Qt sends only for a choice made by the
    // user, so the test has to emit it.
    emit a.minuten()->activated(a.minuten()->currentIndex());
    EXPECT_EQ(v.zahl("autostoppMinuten"), std::optional<double>(15));
    // The number check above would also accept an integer 15; the stored type has to stay floating
    // point.
    EXPECT_TRUE(v.wert("autostoppMinuten").is_number_float());
}

// At its opening size every tab shows its texts whole; a tab taller than the window scrolls.
TEST_F(EinstellungenTest, JederReiterZeigtSeineTexteGanz) {
    // These live settings make the extra note about questions appear, so the general tab is
    // measured with that text included.
    Konto k{"https://a.example/",  "1", "Anna", std::nullopt, std::nullopt, std::nullopt,
            Ich::Live(true, false)};
    modell_->setzeKonten({k});
    modell_->setzeAktivId(k.id());
    auto view = fenster();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_EQ(view->width(), 520);
    // The window has to stay 80 pixels below the usable screen height, however tall its tabs are.
    const int grenze = view->screen()->availableGeometry().height() - 80;
    EXPECT_LE(view->height(), grenze);
    const char* namen[] = {"allgemein", "kalender", "konten", "ueber"};
    // Guards the array above, which is indexed by tab number: a fifth tab would read past its end.
    ASSERT_EQ(view->count(), 4);
    for (int i = 0; i < view->count(); ++i) {
        view->setCurrentIndex(i);
        QCoreApplication::processEvents();
        auto* rolle = qobject_cast<QScrollArea*>(view->widget(i));
        ASSERT_NE(rolle, nullptr) << namen[i];
        QWidget* inhalt = rolle->widget();
        EXPECT_EQ(test::abgeschnitten(*inhalt), QStringList()) << namen[i];
        // Wrapped text needs more height the narrower it gets, so the page is measured at the
        // width it really has.
        if (inhalt->hasHeightForWidth()) {
            EXPECT_GE(inhalt->height(), inhalt->heightForWidth(inhalt->width())) << namen[i];
        }
        // The scroll range must reach the last line: a page of 700 pixels in a viewport of 500
        // needs a maximum of at least 200.
        if (inhalt->height() > rolle->viewport()->height()) {
            EXPECT_GE(rolle->verticalScrollBar()->maximum(), inhalt->height() - rolle->viewport()->height())
                << namen[i];
        }
        // Only where the screen held the window lower than the tallest tab may a tab scroll.
        if (view->height() < grenze) {
            EXPECT_EQ(rolle->verticalScrollBar()->maximum(), 0) << namen[i];
        }
        EXPECT_TRUE(bildAblegen(*view, QString("einstellungen-") + namen[i]));
    }
}

TEST_F(EinstellungenTest, MinutenAusDenEinstellungen) {
    struct Fall {
        nlohmann::json wert;
        int index;
    };
    // Values that are not positive and the text "zehn" select the default entry at index 2. A
    // positive number that is not on offer, such as 7, selects nothing (-1) instead of being
    // rounded to a neighbour.
    const Fall faelle[] = {{-3.0, 2}, {0.0, 2}, {30.0, 5}, {7.0, -1}, {"zehn", 2}};
    for (const Fall& fall : faelle) {
        // Stored before the window is built, so each round starts from a fresh window reading this
        // value.
        welt_.vorgaben->setze("autostoppMinuten", fall.wert);
        auto view = fenster();
        EXPECT_EQ(view->allgemein()->minuten()->currentIndex(), fall.index) << fall.wert.dump();
    }
    // The text of the last round is still there, so even an unusable value is not replaced by the
    // default shown for it.
    EXPECT_EQ(welt_.vorgaben->wert("autostoppMinuten"),
              nlohmann::json("zehn"));  // nothing written by showing
}

TEST_F(EinstellungenTest, AnmeldeobjektHinUndZurueck) {
    auto view = fenster();
    AllgemeinView& a = *view->allgemein();
    EXPECT_FALSE(a.schalter("anmeldeStart")->isChecked());
    a.schalter("anmeldeStart")->click();
    EXPECT_TRUE(objekt_.aktiv());
    EXPECT_TRUE(a.schalter("anmeldeStart")->isChecked());
    EXPECT_FALSE(a.anmeldeMeldung()->isVisible());

    // Changed outside while the window is away: the next showing reads it back.
    view->hide();
    // Removes the entry behind the view's back, so the switch is out of date until the page reads
    // the state again.
    objekt_.entfernen();
    view->show();
    // Hiding and showing the page itself makes sure that it gets a show event of its own.
    a.hide();
    a.show();
    EXPECT_FALSE(a.schalter("anmeldeStart")->isChecked());

    // A failing registration shows the reason, logs it and leaves the switch off.
    // A folder where the entry goes cannot be replaced by a file.
    std::filesystem::create_directories(objekt_.datei() / "besetzt");
    // The click ticks the box before the entry is written, so after the failure the view has to
    // take the tick back.
    a.schalter("anmeldeStart")->click();
    EXPECT_FALSE(a.schalter("anmeldeStart")->isChecked());
    EXPECT_TRUE(a.anmeldeMeldung()->isVisible());
    EXPECT_TRUE(a.anmeldeMeldung()->text().startsWith("Die Autostart-Datei lässt sich nicht schreiben: "));
    bool geloggt = false;
    for (const std::string& zeile : welt_.protokoll())
        geloggt |= zeile.starts_with("Anmeldeobjekt: Die Autostart-Datei");
    EXPECT_TRUE(geloggt);
}

TEST_F(EinstellungenTest, LiveSchalterNachFirmaUndKalenderOhneKonto) {
    auto view = fenster();
    AllgemeinView& a = *view->allgemein();
    EXPECT_TRUE(a.schalter("liveTranskript")->isVisible());
    EXPECT_FALSE(a.fragenAus()->isVisible());

    // The two live values act separately: the second being off shows the note about questions, the
    // first being off hides the switch and shows the other note.
    Konto k{"https://a.example/",  "1", "Anna", std::nullopt, std::nullopt, std::nullopt,
            Ich::Live(true, false)};
    modell_->setzeKonten({k});
    modell_->setzeAktivId(k.id());
    EXPECT_TRUE(a.schalter("liveTranskript")->isVisible());
    EXPECT_TRUE(a.fragenAus()->isVisible());
    // The ID does not change with the live values, so the account stays active and the page has to
    // react to its new content alone.
    k.live = Ich::Live(false, false);
    modell_->setzeKonten({k});
    EXPECT_FALSE(a.schalter("liveTranskript")->isVisible());
    EXPECT_TRUE(a.liveAus()->isVisible());

    view->setCurrentIndex(1);
    // An account is active here but there is no token, and the calendar page goes by the token.
    EXPECT_EQ(view->kalender()->standAnzeige()->text(), "Nicht angemeldet, zuerst unter Konten anmelden");
    EXPECT_FALSE(view->kalender()->verbindenKnopf()->isEnabled());
    EXPECT_FALSE(view->kalender()->neuLadenKnopf()->isEnabled());
    modell_->setzeToken(std::string("tok"));
    modell_->setzeKalenderStatus(std::string("ok"));
    EXPECT_EQ(view->kalender()->verbindenKnopf()->text(), "Kalender verwalten");
    EXPECT_TRUE(view->kalender()->neuLadenKnopf()->isEnabled());
    EXPECT_TRUE(bildAblegen(*view, "einstellungen-kalender"));
}

TEST_F(EinstellungenTest, KurzbefehlOhneTasteSchreibtNurDenSchluessel) {
    // Built without fenster(), so the fixture is not listening for the change. The click still has
    // to store the key both ways.
    EinstellungenView view(*modell_, objekt_);
    view.show();
    view.allgemein()->schalter("kurzbefehlAn")->click();
    EXPECT_EQ(welt_.vorgaben->wahrheit("kurzbefehlAn"), std::optional<bool>(false));
    view.allgemein()->schalter("kurzbefehlAn")->click();
    EXPECT_EQ(welt_.vorgaben->wahrheit("kurzbefehlAn"), std::optional<bool>(true));
}

TEST_F(EinstellungenTest, AutostartStartetDasProgrammOhneArgumentAlsAnmeldestart) {
    // A stand-in for the program that notes how it was started.
    const auto ordner = welt_.wurzel() / "bin";
    std::filesystem::create_directories(ordner);
    const auto programm = ordner / "quendira";
    const auto notiz = ordner / "gestartet";
    // The script writes its argument count and the value of the variable, separated by a colon. A
    // start without arguments and with the variable set to 1 leaves "0:1" in the note.
    std::ofstream(programm) << "#!/bin/sh\nprintf '%s:%s' \"$#\" \"$QUENDIRA_ANMELDESTART\" > '"
                            << notiz.string() << "'\n";
    // The entry starts the file directly, which fails without the right to execute it.
    std::filesystem::permissions(programm, std::filesystem::perms::owner_all);
    Anmeldeobjekt objekt(welt_.wurzel() / "autostart", programm);
    EinstellungenView view(*modell_, objekt);
    view.show();
    view.allgemein()->schalter("anmeldeStart")->click();
    ASSERT_TRUE(objekt.aktiv());

    std::ifstream datei(objekt.datei());
    std::string zeile, exec;
    while (std::getline(datei, zeile))
        if (zeile.starts_with("Exec=")) exec = zeile.substr(5);
    ASSERT_FALSE(exec.empty());
    // The command is passed to the shell in single quotes, so it must not contain any itself. A
    // result of 0 means that the script was found and ran through.
    ASSERT_EQ(std::system(("sh -c '" + exec + "'").c_str()), 0) << exec;
    std::stringstream gelesen;
    gelesen << std::ifstream(notiz).rdbuf();
    EXPECT_EQ(gelesen.str(), "0:1");

    view.allgemein()->schalter("anmeldeStart")->click();
    // Switching off deletes the entry file instead of leaving a disabled one behind.
    EXPECT_FALSE(std::filesystem::exists(objekt.datei()));
    EXPECT_FALSE(view.allgemein()->schalter("anmeldeStart")->isChecked());
}

// The settings on the model's real floating bar during a recording.
class EinstellungenMitLeiste : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    void SetUp() override {
        // The factory for the bar has to be replaced before the model is built, since the model
        // gets its parts in the constructor.
        Mitwirkende teile = welt_.teile();
        teile.leiste = [](AppModell& m) { return leisteFuer(m); };
        modell_ = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt_.ruhe(*modell_);
    }
    // The cast is unchecked and holds only because SetUp puts in the real bar.
    SchwebendeLeiste& leiste() { return static_cast<SchwebendeLeiste&>(modell_->leiste()); }

    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    Anmeldeobjekt objekt_{welt_.wurzel() / "autostart", "/usr/bin/quendira"};
};

TEST_F(EinstellungenMitLeiste, SchalterWirkenSofortAufDieLeiste) {
    // An empty result means that the recording started without an error; the bar is visible only
    // because of it.
    ASSERT_EQ(welt_.aufnehmen(*modell_, "Wochenrunde"), std::nullopt);
    ASSERT_TRUE(leiste().sichtbar());
    EinstellungenView view(*modell_, objekt_);
    view.show();
    AllgemeinView& a = *view.allgemein();
    // The middle is the fixed point: going from 276 to 420 pixels, the bar should grow by 72 on
    // each side.
    const int mitte = leiste().panel()->geometry().center().x();

    a.schalter("schwebendeLeisteTitel")->click();
    EXPECT_EQ(leiste().panel()->width(), 420);
    // One pixel of tolerance, because the middle is rounded to a whole pixel.
    EXPECT_NEAR(leiste().panel()->geometry().center().x(), mitte, 1);
    EXPECT_TRUE(leiste().ansicht()->titelText()->isVisible());
    a.schalter("schwebendeLeisteTitel")->click();
    EXPECT_EQ(leiste().panel()->width(), 276);
    EXPECT_FALSE(leiste().ansicht()->titelText()->isVisible());

    // Off during the recording hides the bar at once; on shows it again.
    a.schalter("schwebendeLeiste")->click();
    EXPECT_FALSE(leiste().sichtbar());
    a.schalter("schwebendeLeiste")->click();
    EXPECT_TRUE(leiste().sichtbar());
    const auto zeilen = welt_.protokoll();
    // Exactly one hiding is logged, so changing the width for the title did not hide the bar and
    // show it again.
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), "Leiste verborgen"), 1);
}

// The calendar tab on the real model, signed in at the local test service.
class KalenderMitDienst : public test::ModellMitDienst {
protected:
    // Signs in after the base has set up model and service. Without a token the tests would check
    // the wrong state, so a failure here stops them.
    void SetUp() override {
        ModellMitDienst::SetUp();
        test::amDienstAnmelden(welt_, *modell_, dienst_);
        ASSERT_TRUE(modell_->token());
    }
    // Changes only what the service will answer for this user. The view learns of it with the next
    // load.
    void kalender(const std::string& status) {
        dienst_.steuern("termine",
                        {{"nutzer", "u1"}, {"status", status}, {"termine", nlohmann::json::array()}});
    }
    // A running total for the whole test, so the tests compare it before and after a step.
    std::size_t abrufe() const {
        std::size_t n = 0;
        for (const auto& anfrage : dienst_.anfragen()) n += anfrage["ziel"] == "/api/v1/termine";
        return n;
    }
};

TEST_F(KalenderMitDienst, ZeigenLaedtKnoepfeRufenDasModell) {
    kalender("ok");
    KalenderView view(*modell_);
    std::size_t vorher = abrufe();
    view.show();  // showing the tab loads the events (the program becoming active may load once more)
    welt_.ruhe(*modell_);
    EXPECT_GT(abrufe(), vorher);
    // Read again, because showing may have loaded twice and the next check expects exactly one
    // more.
    vorher = abrufe();
    EXPECT_EQ(view.standAnzeige()->text(), "Verbunden");
    EXPECT_EQ(view.verbindenKnopf()->text(), "Kalender verwalten");
    EXPECT_TRUE(view.verbindenKnopf()->isEnabled());

    kalender("neu_anmelden");
    view.neuLadenKnopf()->click();
    welt_.ruhe(*modell_);
    EXPECT_EQ(abrufe(), vorher + 1);
    EXPECT_EQ(view.standAnzeige()->text(), "Getrennt, bitte neu verbinden");
    EXPECT_EQ(view.verbindenKnopf()->text(), "Kalender verbinden");

    // Connecting opens the service's calendar settings with a one-time sign-in.
    view.verbindenKnopf()->click();
    welt_.ruhe(*modell_);
    ASSERT_EQ(geoeffnet_.size(), 1u);
    // rfind() with position 0 only matches at the start, so this checks the prefix. The value
    // after "t=" is different each time and is left out.
    EXPECT_EQ(geoeffnet_[0].rfind(dienst_.basis() + "api/v1/web-uebergabe?t=", 0), 0u) << geoeffnet_[0];
    // The target is percent-encoded: %2F is "/" and %23 is "#", which gives
    // "/einstellungen#kalender". Unencoded, the "#" would end the query.
    EXPECT_NE(geoeffnet_[0].find("&ziel=%2Feinstellungen%23kalender"), std::string::npos) << geoeffnet_[0];

    // The service no longer knows the token: the model signs out and the tab says so.
    dienst_.widerrufen(*modell_->token());
    // The model finds out about the withdrawn token only when it next asks the service, which this
    // click makes it do.
    view.neuLadenKnopf()->click();
    welt_.ruhe(*modell_);
    EXPECT_FALSE(modell_->token());
    EXPECT_EQ(view.standAnzeige()->text(), "Nicht angemeldet, zuerst unter Konten anmelden");
    EXPECT_FALSE(view.verbindenKnopf()->isEnabled());
    EXPECT_FALSE(view.neuLadenKnopf()->isEnabled());
}

}  // namespace
}  // namespace quendira
