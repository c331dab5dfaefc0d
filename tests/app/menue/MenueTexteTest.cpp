/*
 * Compares the wording of the menu and the status lines, character by character, with what
 * hand-made recordings, appointments, accounts and progress values should give. The functions
 * under test get everything as arguments, the current time included, so no model or server is
 * needed. What they take from outside is the default locale, which the fixture sets to German
 * before each test because date order and decimal comma depend on it. Where several rules could
 * apply, the tables hold rows that satisfy more than one, and so fix the order of the rules. The
 * last test draws each symbol in the table.
 */
#include "app/menue/MenueTexte.h"

#include <QDateTime>
#include <QLocale>
#include <QPixmap>

#include <gtest/gtest.h>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Symbole.h"
#include "app/modell/Konten.h"
#include "app/modell/Statustexte.h"
#include "gemeinsam/QtAnwendung.h"
#include "kit/Aufnahme.h"
#include "kit/dienst/Termin.h"
#include "kit/dienst/Uebertragung.h"
#include "kit/geraet/GeraetVerarbeitung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;
using Zeit = std::chrono::system_clock::time_point;

// A local wall-clock time, so the expectations hold in every time zone.
Zeit ortszeit(int tag, int stunde, int minute) {
    // Year and month are fixed, December 2026; the day and time are the caller's. QDateTime reads
    // them as local time, so formatting the result in the same zone gives the same digits back.
    const QDateTime t(QDate(2026, 12, tag), QTime(stunde, minute));
    return Zeit(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// The default locale belongs to the whole process, so it is set afresh for each test and put back
// to the system's afterwards. A test may therefore change it without spoiling the next one.
class MenueTexteTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(MenueTexteTest, StatusTextEinerLokalenAufnahme) {
    const Zeit beginn = ortszeit(18, 9, 5);
    EXPECT_EQ(Statustexte::datum(beginn), "18.12., 09:05");
    // Starts each case from a new recording that has ended, with no error and no server id, which
    // alone reads "wartet auf Server". A row changes only what it is about, so an odd result can
    // come from nothing else.
    auto mit = [&](auto aendern) {
        Aufnahme a("a1", "Runde", beginn, {"system", "mic"});
        a.lokalFertig = true;
        aendern(a);
        return Statustexte::statusText(a);
    };
    // Three stages of on-device work, each with a single flag set. The rows below capture them by
    // reference and are used within this test only.
    GeraetStand abgebrochen;
    abgebrochen.abgebrochen = true;
    GeraetStand fertig;
    fertig.fertig = true;
    GeraetStand hoch;
    hoch.hochgeladen = true;
    struct Fall {
        std::function<void(Aufnahme&)> aendern;
        std::string zustand;
    };
    // The rows fix which fact wins: deletion before a running recording, a "Server:" error before
    // the server id, and unfinished on-device work before the upload texts. Changing the order of
    // the checks in statusText() changes what users read, even if each single check stays right.
    const std::vector<Fall> faelle = {
        // Deleted in the portal wins even while the recording still runs.
        {[](Aufnahme& a) {
             a.geloescht = true;
             a.lokalFertig = false;
         },
         "Im Portal gelöscht, wird nach dem Ende vom Gerät entfernt"},
        {[](Aufnahme& a) { a.lokalFertig = false; }, "läuft"},
        {[](Aufnahme& a) {
             // With the server id alone the line would read "wird übertragen", so the row also
             // shows that a server error comes first. "Server:" and the blank after it are cut
             // off, which leaves "Kontingent erschöpft".
             a.fehler = "Server: Kontingent erschöpft";
             a.serverId = "s";
         },
         "angehalten, Kontingent erschöpft"},
        // The prefix and one character go, never more than the text has.
        {[](Aufnahme& a) { a.fehler = "Server:"; }, "angehalten, "},
        {[](Aufnahme& a) { a.fehler = "Server:x"; }, "angehalten, "},
        {[](Aufnahme& a) { a.fehler = "Server: 👩‍💻 weg"; }, "angehalten, 👩‍💻 weg"},
        // The character after the prefix goes whole, however many bytes it takes.
        {[](Aufnahme& a) { a.fehler = "Server:éweg"; }, "angehalten, weg"},
        {[](Aufnahme& a) { a.fehler = "Server:😀weg"; }, "angehalten, weg"},
        {[](Aufnahme& a) { a.fehler = "Server:e\u0301weg"; }, "angehalten, weg"},
        {[](Aufnahme& a) { a.fehler = "Server"; }, "wartet auf Server"},
        // Nothing of it opens with the buffer key: the key is named, not the service.
        {[](Aufnahme& a) {
             a.fehler = Aufnahme::schluesselFehler;
             a.serverId = "s";
         },
         "angehalten, Pufferschlüssel passt nicht: kein Stück der Aufnahme lässt sich entschlüsseln"},
        {[](Aufnahme& a) {
             // A network error does not stop a recording, so it leaves no trace here: the text is
             // the same as with the server id alone.
             a.fehler = "Netz: weg";
             a.serverId = "s";
         },
         "wird übertragen"},
        {[&](Aufnahme& a) {
             a.weg = "geraet";
             a.geraet = abgebrochen;
         },
         "unterbrochen, Ton liegt auf diesem Computer"},
        {[&](Aufnahme& a) {
             // Transcribed but not yet uploaded. Only hochgeladen ends the on-device texts; fertig
             // merely changes which of them is shown.
             a.weg = "geraet";
             a.geraet = fertig;
         },
         "Transkript wird hochgeladen"},
        {[](Aufnahme& a) { a.weg = "geraet"; }, "wird auf diesem Computer transkribiert"},
        // An uploaded on-device transcript falls through to the upload texts.
        {[&](Aufnahme& a) {
             a.weg = "geraet";
             a.geraet = hoch;
             a.serverId = "s";
         },
         "wird übertragen"},
        {[&](Aufnahme& a) {
             a.weg = "geraet";
             a.geraet = hoch;
         },
         "wartet auf Server"},
        {[&](Aufnahme& a) {
             // An uploaded transcript is treated like any other recording from here on, right up
             // to the finished note.
             a.weg = "geraet";
             a.geraet = hoch;
             a.fertigGemeldet = true;
             a.serverStatus = "ready";
         },
         "Notiz fertig"},
        {[](Aufnahme& a) {
             // Reported as finished, but the server has not named a status yet, hence the neutral
             // text in place of "wird übertragen".
             a.fertigGemeldet = true;
             a.serverId = "s";
         },
         "beim Server"},
        {[](Aufnahme& a) { a.serverId = "s"; }, "wird übertragen"},
        {[](Aufnahme&) {}, "wartet auf Server"},
        // Finished without chunks that no longer opened: the line says which part is missing.
        {[](Aufnahme& a) {
             // Only the gap marked unlesbar is mentioned; the "Aussetzer" one is passed over. As
             // just one remains, its track and range are given: it starts at 60'000 ms and lasts
             // 12'000 ms, so 1:00 to 1:12.
             a.fertigGemeldet = true;
             a.serverStatus = "ready";
             a.luecken = {{"system", 5000, 1000, "Aussetzer"}, {"mic", 60'000, 12'000, Luecke::unlesbar}};
         },
         "Notiz fertig, in der Spur mic fehlen 1:00 bis 1:12"},
        {[](Aufnahme& a) {
             // From two unreadable gaps on, the line gives their number and no longer names tracks
             // or times.
             a.fertigGemeldet = true;
             a.serverStatus = "ready";
             a.luecken = {{"mic", 0, 30'000, Luecke::unlesbar},
                          {"system", 3'600'000, 30'000, Luecke::unlesbar}};
         },
         "Notiz fertig, 2 Teile fehlen"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(mit(fall.aendern), "18.12., 09:05, " + fall.zustand);
    }
}

TEST_F(MenueTexteTest, DatumDerStatuszeileNachDemGebietsschema) {
    // Day, month, hour and minute with two digits each, no year and no AM/PM.
    const Zeit beginn = ortszeit(3, 7, 5);
    // Order and separator come from the locale: day first with dots in German, month first with a
    // slash in American English, month first with a hyphen in Swedish. The 24-hour time is the
    // same in all three.
    const std::vector<std::pair<QLocale, std::string>> faelle = {
        {QLocale(QLocale::German, QLocale::Germany), "03.12., 07:05"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/03, 07:05"},
        {QLocale(QLocale::Swedish, QLocale::Sweden), "12-03, 07:05"},
    };
    for (const auto& [ort, text] : faelle) {
        // Takes effect for locale objects made from now on, so datum() has to ask for the default
        // at each call. TearDown undoes the change.
        QLocale::setDefault(ort);
        EXPECT_EQ(Statustexte::datum(beginn), text) << ort.name().toStdString();
    }
}

TEST_F(MenueTexteTest, StatusTextNachDemZustandBeimServer) {
    const Zeit beginn = ortszeit(3, 17, 40);
    // The status is compared exactly, capitals included: "Ready" is not "ready". An unknown or
    // empty status reads like a missing one, so a value new to this program still gives a usable
    // line.
    const std::vector<std::pair<std::optional<std::string>, std::string>> faelle = {
        {std::nullopt, "beim Server"},
        {"uploading", "wird übertragen"},
        {"queued", "wartet auf Transkription"},
        {"transcribing", "wird transkribiert"},
        {"summarizing", "wird zusammengefasst"},
        {"ready", "Notiz fertig"},
        {"failed", "Verarbeitung fehlgeschlagen"},
        {"Ready", "beim Server"},
        {"", "beim Server"},
    };
    for (const auto& [status, zustand] : faelle) {
        EXPECT_EQ(Statustexte::statusText(beginn, status), "03.12., 17:40, " + zustand)
            << status.value_or("-");
    }
}

TEST_F(MenueTexteTest, LaufzeitStufeFehlerUndWarteschlange) {
    // Fractions are cut off, not rounded, so 59.99 is still 0:00:59. Hours run on past a day (25 *
    // 3600 + 61 gives 25:01:01), and a negative time counts as zero.
    const std::vector<std::pair<double, std::string>> zeiten = {
        {0, "0:00:00"}, {59.99, "0:00:59"}, {3600, "1:00:00"}, {25 * 3600 + 61, "25:01:01"}, {-3, "0:00:00"},
    };
    for (const auto& [s, text] : zeiten) {
        EXPECT_EQ(laufzeit(s), text) << s;
    }

    // The byte counts are filled in for every stage, so the rows also show that only loading the
    // models prints them. They are decimal gigabytes: 1'500'000'000 becomes "1,5 GB", with the
    // comma of the German locale.
    auto stufe = [](GeraetStufe s, std::optional<std::string> spur, std::optional<double> anteil) {
        GeraetAnzeige a;
        a.stufe = s;
        a.spur = std::move(spur);
        a.anteil = anteil;
        a.geladen = 1'500'000'000;
        a.gesamt = 3'100'000'000;
        return MenueTexte::stufeText(a).toStdString();
    };
    EXPECT_EQ(stufe(GeraetStufe::modelle, std::nullopt, std::nullopt), "Modelle laden: 1,5 GB von 3,1 GB");
    // A share is given but not shown, as this stage has no percentage in its text.
    EXPECT_EQ(stufe(GeraetStufe::ton, std::nullopt, 0.5), "Ton vorbereiten");
    EXPECT_EQ(stufe(GeraetStufe::transkription, "system", 0.473), "Spracherkennung Systemton 47 %");
    // Percentages are rounded to the nearest whole number: 0.473 gives 47 and 0.995 already 100,
    // before the work is quite done.
    EXPECT_EQ(stufe(GeraetStufe::transkription, "mic", 0.995), "Spracherkennung Mikrofon 100 %");
    // Without a track the text names the system sound, and without a share the percentage is left
    // out altogether.
    EXPECT_EQ(stufe(GeraetStufe::transkription, std::nullopt, std::nullopt), "Spracherkennung Systemton");
    EXPECT_EQ(stufe(GeraetStufe::sprecher, std::nullopt, std::nullopt), "Sprecher trennen");
    EXPECT_EQ(stufe(GeraetStufe::hochladen, std::nullopt, std::nullopt), "Hochladen");

    // The bar counts in thousandths, so 0.25 is 250. Values outside 0 to 1 are held at the ends
    // and NaN counts as 0; only a missing share stays missing, which lets the caller tell
    // "unknown" from "nothing yet".
    const std::vector<std::pair<std::optional<double>, std::optional<int>>> anteile = {
        {std::nullopt, std::nullopt}, {1.4, 1000}, {-0.2, 0}, {std::nan(""), 0}, {0.25, 250},
    };
    for (const auto& [anteil, wert] : anteile) {
        EXPECT_EQ(MenueTexte::fortschritt(anteil), wert);
    }

    // These messages come through unchanged. Even "Netz:" keeps its prefix, unlike the "Server:"
    // that statusText() cuts off.
    EXPECT_EQ(MenueTexte::fehlerText("nicht angemeldet").toStdString(), "nicht angemeldet");
    EXPECT_EQ(MenueTexte::fehlerText("Netz: Zeitüberschreitung").toStdString(), "Netz: Zeitüberschreitung");
    EXPECT_EQ(MenueTexte::fehlerText("Netz:").toStdString(), "Netz:");
    EXPECT_EQ(MenueTexte::fehlerText("HTTP 500").toStdString(), "HTTP 500");

    const Zeit jetzt = ortszeit(18, 12, 0);
    UebertragungsStand stand;
    EXPECT_EQ(MenueTexte::naechster(stand, jetzt).toStdString(), "");
    // The wait is rounded up, so 4.1 seconds read as 5. The text ends in a blank; when no attempt
    // is planned or its time has passed, it is empty, blank included.
    stand.naechsterVersuch = jetzt + 4100ms;
    EXPECT_EQ(MenueTexte::naechster(stand, jetzt).toStdString(), "Neuer Versuch in 5 s. ");
    stand.naechsterVersuch = jetzt - 1s;
    EXPECT_EQ(MenueTexte::naechster(stand, jetzt).toStdString(), "");

    EXPECT_EQ(MenueTexte::stueckeText(0).toStdString(), "Alle Stücke beim Server");
    EXPECT_EQ(MenueTexte::stueckeText(1).toStdString(), "1 Stück ausstehend");
    EXPECT_EQ(MenueTexte::stueckeText(2).toStdString(), "2 Stücke ausstehend");
    // Nothing waiting gives an empty text, while stueckeText(0) above does have a sentence for
    // zero. One and several differ in noun and verb.
    EXPECT_EQ(MenueTexte::wartenText(0).toStdString(), "");
    EXPECT_EQ(MenueTexte::wartenText(1).toStdString(),
              "1 Aufnahme wartet auf die erneute Anmeldung ihres Kontos");
    EXPECT_EQ(MenueTexte::wartenText(3).toStdString(),
              "3 Aufnahmen warten auf die erneute Anmeldung ihres Kontos");

    // Rounded up and never below zero: 59.2 s gives 60 and a single microsecond still gives 1. So
    // 0 appears only once the moment has come.
    EXPECT_EQ(MenueTexte::restSekunden(jetzt + 59200ms, jetzt), 60);
    EXPECT_EQ(MenueTexte::restSekunden(jetzt - 400ms, jetzt), 0);
    EXPECT_EQ(MenueTexte::restSekunden(jetzt + 1us, jetzt), 1);
    EXPECT_EQ(MenueTexte::autostoppText(5, 60).toStdString(),
              "Seit 5 Minuten ist nichts zu hören. Ende in 60 s.");
}

TEST_F(MenueTexteTest, TerminZeitHeuteMorgenUndGanztags) {
    const Zeit jetzt = ortszeit(18, 12, 0);
    auto termin = [](Zeit start, Zeit ende, bool ganz) {
        Termin t;
        t.id = "t";
        t.start = start;
        t.end = ende;
        t.allDay = ganz;
        return t;
    };
    struct Fall {
        Termin termin;
        std::string text;
    };
    // Seen from noon on the 18th. An appointment under way shows only its start, a later one both
    // ends. The all-day one has been running since midnight as well, but reads "Ganztägig", so
    // that rule comes before "läuft seit".
    const std::vector<Fall> faelle = {
        {termin(ortszeit(18, 11, 0), ortszeit(18, 13, 0), false), "läuft seit 11:00"},
        {termin(ortszeit(18, 14, 0), ortszeit(18, 15, 30), false), "14:00 bis 15:30"},
        {termin(ortszeit(19, 9, 0), ortszeit(19, 10, 0), false), "Morgen, 09:00 bis 10:00"},
        {termin(ortszeit(18, 0, 0), ortszeit(19, 0, 0), true), "Ganztägig"},
        {termin(ortszeit(21, 0, 0), ortszeit(22, 0, 0), true), "Morgen, Ganztägig"},
        // Began yesterday and still runs: no mark for another day.
        {termin(ortszeit(17, 9, 0), ortszeit(18, 18, 0), false), "läuft seit 09:00"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(MenueTexte::terminZeit(fall.termin, jetzt).toStdString(), fall.text);
    }
}

TEST_F(MenueTexteTest, TerminSymbolNachDerErstenPassendenRegel) {
    struct Fall {
        std::optional<std::string> recordingId, aufnahme, joinUrl;
        std::string symbol;
    };
    // Each row drops the fact that decided the one before: an existing recording beats "nein",
    // "nein" beats the meeting link, and the link beats the plain record sign.
    const std::vector<Fall> faelle = {
        {"r1", "nein", "https://meet.example/x", "waveform"},
        {std::nullopt, "nein", "https://meet.example/x", "mic.slash"},
        {std::nullopt, std::nullopt, "https://meet.example/x", "video"},
        {std::nullopt, "ja", std::nullopt, "record.circle"},
    };
    for (const auto& fall : faelle) {
        Termin t;
        t.recordingId = fall.recordingId;
        t.aufnahme = fall.aufnahme;
        t.joinUrl = fall.joinUrl;
        EXPECT_EQ(MenueTexte::terminSymbol(t), fall.symbol);
        // A name missing from the symbol table would give a null picture and so an empty spot in
        // the menu.
        EXPECT_TRUE(Symbole::bekannt(MenueTexte::terminSymbol(t)));
    }
    // Left as constructed, without title or link, to show both fallback texts; the link added
    // below then changes the hint.
    Termin ohne;
    EXPECT_EQ(MenueTexte::terminTitel(ohne).toStdString(), "Termin ohne Titel");
    EXPECT_EQ(MenueTexte::terminHilfe(ohne).toStdString(), "Aufnahme mit diesem Termin starten");
    ohne.joinUrl = "https://meet.example/x";
    EXPECT_EQ(MenueTexte::terminHilfe(ohne).toStdString(), "Beitreten und aufnehmen");

    EXPECT_EQ(MenueTexte::kalenderZeile("nicht_verbunden").toStdString(),
              "Für Ihre Termine den Kalender in Quendira verbinden (Einstellungen, Kalender).");
    // Both states have the same remedy, connecting the calendar again, and therefore share one
    // text.
    for (const char* s : {"neu_anmelden", "keine_berechtigung"}) {
        EXPECT_EQ(MenueTexte::kalenderZeile(std::string(s)).toStdString(),
                  "Kalender getrennt. Bitte in Quendira unter Einstellungen, Kalender neu verbinden.");
    }
    // A missing state reads like "ok", so the menu does not complain about the calendar before
    // anything is known of it.
    for (const std::optional<std::string>& s :
         {std::optional<std::string>("ok"), std::optional<std::string>()}) {
        EXPECT_EQ(MenueTexte::kalenderZeile(s).toStdString(), "Heute keine weiteren Termine");
    }
}

TEST_F(MenueTexteTest, KontoZeileUndMenueEintraege) {
    // The first part of an account's line is its name, failing that its mail address, failing that
    // its user id; the company follows if there is one. This account has nothing but the id.
    const Konto nur{"https://a.example/", "u-7",        std::nullopt, std::nullopt,
                    std::nullopt,         std::nullopt, std::nullopt};
    // The port and path are there to show that kontoText() adds the host alone: "b.example".
    const Konto voll{
        "https://b.example:8443/x", "2", "Berta", "b@b.example", "Firma B", std::nullopt, std::nullopt};
    const Konto post{"https://a.example/", "3",         std::nullopt, "c@a.example", "Firma C",
                     std::nullopt,         std::nullopt};
    // No host can be read from this server, so none is added, and the line ends after the name
    // without a stray comma.
    const Konto kaputt{"kein server", "4", "Dora", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(MenueTexte::kontoZeile(std::nullopt).toStdString(), "Nicht angemeldet");
    EXPECT_EQ(MenueTexte::kontoZeile(nur).toStdString(), "u-7");
    EXPECT_EQ(MenueTexte::kontoZeile(voll).toStdString(), "Berta, Firma B");
    EXPECT_EQ(MenueTexte::kontoZeile(post).toStdString(), "c@a.example, Firma C");

    // What counts is different servers, not the number of accounts: these two share one. The host
    // is worth showing only when this is true.
    EXPECT_FALSE(MenueTexte::mehrereServer({nur, post}));
    EXPECT_TRUE(MenueTexte::mehrereServer({nur, voll}));
    EXPECT_FALSE(MenueTexte::mehrereServer({}));
    EXPECT_EQ(MenueTexte::kontoText(voll, false).toStdString(), "Berta, Firma B");
    EXPECT_EQ(MenueTexte::kontoText(voll, true).toStdString(), "Berta, Firma B, b.example");
    EXPECT_EQ(MenueTexte::kontoText(nur, true).toStdString(), "u-7, a.example");
    EXPECT_EQ(MenueTexte::kontoText(kaputt, true).toStdString(), "Dora");
    // The host appears in its ASCII form, as QUrl can give it, and not with the umlaut.
    const Konto umlaut{
        "https://bücher.example/", "5", "Emil", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(MenueTexte::kontoText(umlaut, true).toStdString(), "Emil, xn--bcher-kva.example");
}

TEST_F(MenueTexteTest, JedesSymbolDerTabelleLaesstSichZeichnen) {
    for (auto name : Symbole::namen()) {
        const QPixmap bild = Symbole::bild(name, Qt::black, 16);
        ASSERT_FALSE(bild.isNull()) << name;
        // Some pixel is drawn in the colour asked for.
        const QImage b = bild.toImage();
        bool gemalt = false;
        // Both loops stop at the first pixel with an alpha above 100. This proves that something
        // is drawn, not which colour it has.
        for (int y = 0; y < b.height() && !gemalt; ++y)
            for (int x = 0; x < b.width() && !gemalt; ++x) gemalt = qAlpha(b.pixel(x, y)) > 100;
        EXPECT_TRUE(gemalt) << name;
        EXPECT_FALSE(Symbole::symbol(name, Qt::red).pixmap(16, 16).isNull()) << name;
    }
    // The colour is checked here, at a point that the stop sign covers in a picture 24 pixels
    // wide. Its red value has to come back as exactly the 200 put in.
    const QImage rot = Symbole::bild("stop", QColor(200, 0, 0), 24).toImage();
    EXPECT_EQ(QColor(rot.pixel(12, 5)).red(), 200);
    EXPECT_TRUE(Symbole::bild("gibt.es.nicht", Qt::black, 16).isNull());
    EXPECT_TRUE(Symbole::symbol("gibt.es.nicht", Qt::black).isNull());
}

}  // namespace
}  // namespace quendira
