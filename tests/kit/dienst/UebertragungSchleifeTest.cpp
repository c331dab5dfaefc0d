// The loop, the pause and the decisions that need no answering service: no account, a
// refused token (no token at all), an unreachable service, and which records are still open.

#include <gtest/gtest.h>

#include "UebertragungHilfe.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;
using test::AufgezeichnetePause;
using test::Mitschrift;
using test::Puffer;
using test::ToterPort;

// A frozen clock: a retry time computed as now plus pause can be compared for equality, with no
// tolerance for time that passes during the test.
const auto kJetzt = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// The test keeps its own reference to the pause, so it can release the loop while the transfer
// holds the other one.
Uebertragung::Uhr uhrMit(std::shared_ptr<AufgezeichnetePause> pause) {
    return {[] { return kJetzt; }, std::move(pause), {}};
}

TEST(UebertragungSchleifeTest, RueckzugNachFehlschlaegenUndWeckenSetztZurueck) {
    Puffer p;
    ToterPort tot;
    Mitschrift log;
    p.neu(1, "k");
    auto pause = std::make_shared<AufgezeichnetePause>();
    Uebertragung u(p.ablage, p.tresor, uhrMit(pause));
    u.setzeKonten({{"k", Schnittstelle(tot.basis(), "geheim")}}, "k");
    u.starten();

    // The pause doubles with each failure in a row; after 32 s the next step would be 64 s, which
    // is capped at 60 s and stays there.
    const std::vector<double> erwartet{1, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t i = 1; i <= erwartet.size(); ++i) {
        // Once the i-th pause is recorded, the i-th pass is over and the loop stays blocked until
        // weiter(), so the state read below cannot change under the checks.
        auto pausen = pause->bis(i);
        // Exactly i pauses: a higher count would mean that a pause ended without being released.
        ASSERT_EQ(pausen.size(), i);
        EXPECT_EQ(pausen.back(), erwartet[i - 1]) << i;
        auto stand = u.stand();
        EXPECT_EQ(stand.naechsterVersuch, kJetzt + std::chrono::seconds(static_cast<int>(erwartet[i - 1])));
        ASSERT_TRUE(stand.letzterFehler);
        EXPECT_EQ(stand.letzterFehler->rfind("Netz: ", 0), 0u) << *stand.letzterFehler;
        // The last pause is deliberately not released, so that the loop still sits in the 60 s
        // pause when anstossen() is called below.
        if (i < erwartet.size()) pause->weiter();
    }
    EXPECT_EQ(log.anzahl("Übertragung: Netz: "), erwartet.size());
    const auto zeilen = log.zeilen();
    EXPECT_NE(zeilen.front().find(", neuer Versuch in 1 s"), std::string::npos) << zeilen.front();

    // A nudge ends the 60 s pause at once and forgets the failures: the next one waits 1 s.
    u.anstossen();
    // The eighth pause was never released, so a ninth one can only come from the nudge. The
    // service is still unreachable, hence 1 s as after a first failure.
    EXPECT_EQ(pause->bis(9).back(), 1);
    EXPECT_EQ(u.stand().naechsterVersuch, kJetzt + 1s);

    // A good pass clears the retry time and pauses 5 s.
    p.ablage.aendere(Puffer::id(1), [](Aufnahme& a) { a.fertigGemeldet = true; });
    // The record is changed while the loop is paused. The next pass then finds nothing open, never
    // contacts the dead port and therefore succeeds.
    pause->weiter();
    EXPECT_EQ(pause->bis(10).back(), 5);
    EXPECT_FALSE(u.stand().naechsterVersuch);
    EXPECT_FALSE(u.stand().letzterFehler);
}

// setzeKonten() is not called, so the record's account has no client. The pass counts as good (5 s
// pause, no back-off), the record is not counted as pending, and its sealed chunk stays on disk.
TEST(UebertragungSchleifeTest, OhneKontoGelingtJederDurchlaufSofort) {
    Puffer p;
    p.neu(1, "k");
    p.stueck(1, "mic", 0);
    auto pause = std::make_shared<AufgezeichnetePause>();
    Uebertragung u(p.ablage, p.tresor, uhrMit(pause));
    u.starten();
    EXPECT_EQ(pause->bis(1).back(), 5);
    pause->weiter();
    EXPECT_EQ(pause->bis(2).back(), 5);
    const auto stand = u.stand();
    EXPECT_FALSE(stand.angemeldet);
    EXPECT_EQ(stand.ausstehend, 0);
    EXPECT_EQ(p.dateien(1), std::vector<std::string>{"mic-00000.enc"});
}

TEST(UebertragungSchleifeTest, AbgelehntesTokenSperrtNurDiesesKonto) {
    Puffer p;
    Mitschrift log;
    p.neu(1, "aktiv", 30);
    p.neu(2, "aktiv", 20);
    p.neu(3, "anderes", 10);
    // No starten() here: the test calls durchlauf() itself, so each pass runs in the test's thread
    // and its result can be checked directly.
    Uebertragung u(p.ablage, p.tresor);

    // Clients without a token are refused before anything is sent.
    u.setzeKonten({{"aktiv", Schnittstelle("http://127.0.0.1:9/", std::nullopt)},
                   {"anderes", Schnittstelle("http://127.0.0.1:9/", std::nullopt)}},
                  "aktiv");
    EXPECT_TRUE(u.stand().angemeldet);
    EXPECT_TRUE(u.durchlauf());  // a refused token does not fail the pass
    auto stand = u.stand();
    EXPECT_FALSE(stand.angemeldet);
    EXPECT_EQ(stand.letzterFehler, "nicht angemeldet");
    EXPECT_EQ(log.anzahl("Übertragung: Token von aktiv abgelehnt, neu anmelden"), 1u);  // the 2nd is skipped
    EXPECT_EQ(log.anzahl("Übertragung: Token von anderes abgelehnt, neu anmelden"), 1u);
    // The refusal belongs to the account, so it must not be stored as an error on the records.
    for (int n : {1, 2, 3}) {
        EXPECT_FALSE(p.hole(n).fehler);
    }

    // Another account's refusal leaves the active one signed in.
    for (int n : {1, 2}) p.ablage.aendere(Puffer::id(n), [](Aufnahme& a) { a.fertigGemeldet = true; });
    u.setzeKonten({{"aktiv", Schnittstelle("http://127.0.0.1:9/", "t")},
                   {"anderes", Schnittstelle("http://127.0.0.1:9/", std::nullopt)}},
                  "aktiv");
    // The records of "aktiv" are now reported and no longer open, so its token "t" is not tried.
    // Only record 3 is left to attempt.
    EXPECT_TRUE(u.durchlauf());
    EXPECT_TRUE(u.stand().angemeldet);
    // The count rises from 1 to 2 because this account is attempted again after the clients were
    // replaced.
    EXPECT_EQ(log.anzahl("Übertragung: Token von anderes abgelehnt, neu anmelden"), 2u);

    u.setzeKonten({{"anderes", Schnittstelle("http://127.0.0.1:9/", std::nullopt)}}, "weg");
    EXPECT_FALSE(u.stand().angemeldet);  // the active account has no client
}

TEST(UebertragungSchleifeTest, UnerreichbaresKontoBlockiertSeineWeiterenAufnahmen) {
    Puffer p;
    ToterPort tot;
    Mitschrift log;
    p.neu(1, "k", 30);
    p.neu(2, "k", 20);
    p.neu(3, "ohne", 10);  // no client: neither served nor counted
    p.stueck(3, "mic", 0);
    Uebertragung u(p.ablage, p.tresor);
    u.setzeKonten({{"k", Schnittstelle(tot.basis(), "t")}}, "k");
    EXPECT_FALSE(u.durchlauf());
    // Records 1 and 2 are both open, yet there is one line: after the first network failure the
    // pass does not try the account's second record.
    EXPECT_EQ(log.anzahl("Übertragung: Netz: "), 1u);
    EXPECT_TRUE(u.stand().letzterFehler);
}

TEST(UebertragungSchleifeTest, OffenNachAufnahmeUndGeraetestand) {
    auto mit = [](bool gemeldet, std::optional<std::string> weg, std::optional<GeraetStand> g) {
        Aufnahme a("x", "t", {}, {"mic"});
        a.fertigGemeldet = gemeldet;
        a.weg = std::move(weg);
        a.geraet = std::move(g);
        return a;
    };
    // The states build on each other by copying: finished, then also uploaded; handed to a server,
    // then also reported.
    GeraetStand fertig;
    fertig.fertig = true;
    GeraetStand hochgeladen = fertig;
    hochgeladen.hochgeladen = true;
    GeraetStand abgabe;
    abgabe.anServer = "standard";
    GeraetStand abgegeben = abgabe;
    abgegeben.anServerGemeldet = true;

    struct Fall {
        const char* was;
        Aufnahme a;
        bool offen;
    };
    // An unreported record is open whatever its device state says. A reported one is open only on
    // the way "geraet" with a state that still owes something: a finished transcript not yet
    // uploaded, or a hand-over not yet reported.
    const Fall faelle[] = {
        {"nicht gemeldet", mit(false, "geraet", hochgeladen), true},
        {"gemeldet, Server", mit(true, std::nullopt, std::nullopt), false},
        {"gemeldet, geraet ohne Stand", mit(true, "geraet", std::nullopt), false},
        {"Transkript hochzuladen", mit(true, "geraet", fertig), true},
        {"Transkript hochgeladen", mit(true, "geraet", hochgeladen), false},
        {"Transkript noch nicht fertig", mit(true, "geraet", GeraetStand{}), false},
        {"Abgabe zu melden", mit(true, "geraet", abgabe), true},
        {"Abgabe gemeldet", mit(true, "geraet", abgegeben), false},
        {"anderer Weg", mit(true, "standard", fertig), false},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(Uebertragung::offen(f.a), f.offen) << f.was;
    }
}

}  // namespace
}  // namespace quendira
