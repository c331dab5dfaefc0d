// A recording on a disk that runs full, on a real small tmpfs that the tests fill and free.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/KleinePlatte.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Ablage.h"
#include "kit/Datei.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/M4a.h"
#include "kit/erfassung/Rettung.h"
#include "kit/erfassung/StueckSchreiber.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const std::string id = "7c2e9a41-3b5d-4e6f-8a10-9d4c2b7e5f13";

// A data root on a 4 MB tmpfs, with the recording's record written before the disk fills.
struct Platte : test::Aufnahmeplatz {
    Platte() : Aufnahmeplatz("daten") {}
    test::KleinePlatte platte{wurzel, 4u << 20};

    void aufnahme() { Aufnahmeplatz::aufnahme(id, "Platte"); }
    fs::path stueckDatei(std::int64_t seq) const {
        return wurzel / "aufnahmen" / id / Tresor::stueckDateiname("mic", seq);
    }
};

void tonSchreiben(StueckSchreiber& s, std::int64_t frames) {
    for (std::int64_t ab = 0; ab < frames; ab += 4800)
        s.schreibe(testton::sinus(1, 4800, 440.0, s.geschrieben()));
}

#define PLATTE_NOETIG() \
    if (!test::KleinePlatte::moeglich()) GTEST_SKIP() << "ein eigener tmpfs braucht root"

}  // namespace

TEST(VollePlatte, AufnahmeStartetNichtOhneIhrenDatensatz) {
    PLATTE_NOETIG();
    Platte p;
    p.platte.fuellen();
    try {
        p.aufnahme();
        FAIL() << "der Datensatz ließ sich auf der vollen Platte anlegen";
    } catch (const DateiFehler& f) {
        EXPECT_EQ(f.fehlernummer(), ENOSPC);
        EXPECT_NE(std::string(f.what()).find("kein Platz mehr auf dem Datenträger"), std::string::npos);
    }
    EXPECT_FALSE(p.ablage.hole(id));  // nothing that the upload would report as finished
    p.platte.freigeben();
    p.aufnahme();
    EXPECT_TRUE(Ablage(p.wurzel).hole(id));
}

// The disk fills in the middle of a chunk: the writer says so at once, keeps the chunk in
// memory and stores it, while the recording goes on, as soon as the disk has room again.
TEST(VollePlatte, StueckWartetImArbeitsspeicherBisWiederPlatzIst) {
    PLATTE_NOETIG();
    Platte p;
    p.aufnahme();
    auto lage = std::make_shared<Speicherlage>();
    std::vector<StueckId> angekuendigt;
    {
        StueckSchreiber s(
            Spur::mic, id, p.tresor, p.ablage, [&](const StueckId& st) { angekuendigt.push_back(st); }, 0,
            3 * 48000, lage);
        tonSchreiben(s, 48000);
        EXPECT_TRUE(lage->stand().gut());

        p.platte.fuellen();
        tonSchreiben(s, 3 * 48000);  // chunk 0 closes on the full disk, chunk 1 is 1 s in
        const Speicherstand voll = lage->stand();
        EXPECT_EQ(voll.fehlernummer, ENOSPC);
        EXPECT_EQ(voll.imSpeicher, 1);
        EXPECT_TRUE(voll.meldung().starts_with("Kein Platz mehr auf dem Datenträger: "));
        EXPECT_EQ(voll.kurz(), "Datenträger voll");
        EXPECT_EQ(
            voll.aufnahmeFehler(),
            "Kein Platz mehr auf dem Datenträger, 1 Stück im Arbeitsspeicher warten auf den Datenträger");
        EXPECT_FALSE(fs::exists(p.stueckDatei(0)));
        EXPECT_TRUE(angekuendigt.empty());

        p.platte.freigeben();
        tonSchreiben(s, 48000);  // the next second's save finds room (chunk 1 is 2 s in)
        EXPECT_TRUE(fs::exists(p.stueckDatei(0)));
        EXPECT_TRUE(s.hashes().contains("mic/0"));
        EXPECT_EQ(s.nachzuholen(), 0u);
        EXPECT_EQ(angekuendigt, (std::vector<StueckId>{StueckId{"mic", 0}}));
        EXPECT_EQ(M4a::dekodieren(p.ablage.lies(id, {"mic", 0}, p.tresor)).frames(), 3u * 48000);
        // The chunk open while the disk was full got its journal late, with all of its audio.
        const auto journal = Journal::lesen(Journal::ordner(p.wurzel) / Journal::dateiname(id, "mic", 1), id,
                                            "mic", 1, p.tresor);
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->frames, 2 * 48000);
        EXPECT_FALSE(fs::exists(Journal::ordner(p.wurzel) / Journal::dateiname(id, "mic", 0)));
        s.schliessen();
    }
    EXPECT_TRUE(lage->stand().gut()) << lage->stand().meldung();
    const auto gelesen = Ablage(p.wurzel).hole(id);  // what the file holds
    ASSERT_TRUE(gelesen);
    EXPECT_TRUE(gelesen->hashes.contains("mic/0"));
    EXPECT_TRUE(gelesen->hashes.contains("mic/1"));
}

TEST(VollePlatte, ArbeitsspeicherIstBegrenzt) {
    PLATTE_NOETIG();
    Platte p;
    p.aufnahme();
    auto lage = std::make_shared<Speicherlage>();
    StueckSchreiber s(Spur::mic, id, p.tresor, p.ablage, nullptr, 0, 48000, lage, 20000);
    p.platte.fuellen();
    tonSchreiben(s, 5 * 48000);  // five chunks of about 8 kB each, room for two of them
    const Speicherstand stand = lage->stand();
    EXPECT_EQ(stand.imSpeicher, 2);
    EXPECT_EQ(stand.verloren, 3);
    EXPECT_NE(stand.meldung().find("3 Stücke (je bis zu 30 s) gingen verloren"), std::string::npos);
    EXPECT_EQ(p.log.zaehle("aufgegeben: der Arbeitsspeicher für ungespeicherten Ton ist voll"), 3);
    p.platte.freigeben();
    s.nachholen();
    EXPECT_TRUE(s.hashes().contains("mic/0"));
    EXPECT_TRUE(s.hashes().contains("mic/1"));
    EXPECT_EQ(lage->stand().imSpeicher, 0);
}

// A journal whose record is missing (it could not be written, or does not read) holds the
// user's audio: it becomes a recording, and on a full disk it waits for the next start.
TEST(VollePlatte, JournalOhneDatensatzWirdZurAufnahme) {
    PLATTE_NOETIG();
    Platte p;
    {
        AacKodierer k(spurFormat(1));
        auto puffer = testton::sinus(1, 48000, 440.0);
        auto pakete = k.ziehen(&puffer, false);
        Journal j(p.wurzel, id, "mic", 0, p.tresor, k);
        j.anhaengen(48000, pakete);
    }
    const fs::path journal = Journal::ordner(p.wurzel) / Journal::dateiname(id, "mic", 0);
    p.platte.fuellen();
    EXPECT_EQ(Rettung::offeneStueckeRetten(p.tresor, p.ablage), 0);
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(p.log.zaehle("Rettung: Aufnahme " + id + " ließ sich nicht anlegen: "), 1);
    EXPECT_EQ(p.log.zaehle("gehört zu keiner bekannten Aufnahme"), 0);

    p.platte.freigeben();
    EXPECT_EQ(Rettung::offeneStueckeRetten(p.tresor, p.ablage), 1);
    EXPECT_FALSE(fs::exists(journal));
    p.ablage.verwaisteAbschliessen(std::nullopt, p.tresor);
    const auto a = Ablage(p.wurzel).hole(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->titel, "Gerettete Aufnahme");
    EXPECT_TRUE(a->lokalFertig);
    EXPECT_TRUE(a->hashes.contains("mic/0"));
    EXPECT_GT(a->dauerMs.value_or(0), 900);
    EXPECT_EQ(a->fehler, "App wurde während der Aufnahme beendet, offenes Stück gerettet (mic/0)");
}
