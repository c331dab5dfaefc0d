// A recording on a disk that runs full, on a real small tmpfs that the tests fill and free.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/KleinePlatte.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Ablage.h"
#include "kit/Datei.h"
#include "kit/Speichermarke.h"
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
    auto lage = std::make_shared<Speicherlage>(p.wurzel);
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
        // With the data root on a second disk the user must know which one is full.
        EXPECT_TRUE(
            voll.meldung().starts_with("Kein Platz mehr auf dem Datenträger (" + p.wurzel.string() + "): "))
            << voll.meldung();
        EXPECT_EQ(voll.kurz(), "Datenträger voll");
        EXPECT_EQ(voll.aufnahmeFehler(), "Kein Platz mehr auf dem Datenträger (" + p.wurzel.string() +
                                             "), 1 Stück im Arbeitsspeicher warten auf den Datenträger");
        // Chunk 0's journal holds its first second; chunk 1's journal was refused from its start.
        EXPECT_EQ(voll.ungesichertAbMs, 1000);
        EXPECT_EQ(voll.ungesichertMs, 3000);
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

// Once the disk holds no more files, a recording that is killed loses what only memory holds;
// the marker made at the start says so to the next start, also when the record is out of date.
TEST(VollePlatte, MarkeSagtDemNaechstenStartWasFehlt) {
    PLATTE_NOETIG();
    Platte p;
    p.aufnahme();
    {
        auto lage = std::make_shared<Speicherlage>(p.wurzel);
        lage->markeAnlegen(p.ablage.ordner(id));
        StueckSchreiber s(Spur::mic, id, p.tresor, p.ablage, nullptr, 0, 3 * 48000, lage);
        tonSchreiben(s, 4 * 48000);  // chunk 0 stored, chunk 1 a second in
        p.platte.vollHalten();
        tonSchreiben(s, 6 * 48000);  // chunk 1 closes with one second in its journal, chunk 2 has none
        EXPECT_EQ(lage->stand().ungesichertAbMs, 4000);
    }  // the process ends here as after a kill: nothing more reaches the disk
    p.platte.freigeben();
    Ablage neu(p.wurzel);
    EXPECT_EQ(Rettung::offeneStueckeRetten(p.tresor, neu), 1);  // chunk 1, its first second
    neu.verwaisteAbschliessen(std::nullopt, p.tresor);
    const auto a = Ablage(p.wurzel).hole(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(
        a->fehler,
        "App wurde während der Aufnahme beendet, offenes Stück gerettet (mic/1); Datenträger war voll, ab "
        "0:04 fehlt der Ton");
    EXPECT_FALSE(fs::exists(Speichermarke::datei(p.ablage.ordner(id))));
}

// Room for a small new record but not for the copy of a large damaged one: the damaged record
// stays until its copy can be made, then it is replaced.
TEST(VollePlatte, KaputterDatensatzOhneKopieWirdNichtUeberschrieben) {
    PLATTE_NOETIG();
    Platte p;
    const fs::path datei = p.wurzel / "aufnahmen" / id / "aufnahme.json";
    const std::string kaputt = R"({"id":")" + id + R"(","titel":")" + std::string(20000, 'x');
    p.ordner.schreibe(fs::path("daten") / "aufnahmen" / id / "aufnahme.json", kaputt);
    p.ordner.schreibe("daten/platz", std::string(8192, 'p'));
    p.platte.fuellen();
    fs::remove(p.wurzel / "platz");
    EXPECT_THROW(p.aufnahme(), DateiFehler);
    EXPECT_EQ(test::Testordner::lies(datei), kaputt);
    EXPECT_FALSE(fs::exists(datei.string() + ".defekt"));

    p.platte.freigeben();
    p.aufnahme();
    EXPECT_EQ(test::Testordner::lies(datei.string() + ".defekt"), kaputt);
    EXPECT_TRUE(Ablage(p.wurzel).hole(id));
}

// The data root on a disk that is unplugged during the recording and plugged in again: while
// it is gone nothing is written into the empty mount point, the user is told at once, and the
// chunks wait in memory until the disk is back.
TEST(VollePlatte, DatenwurzelVerschwindetUndKommtWieder) {
    PLATTE_NOETIG();
    test::Aufnahmeplatz p("daten");
    test::WechselPlatte platte(p.wurzel, 8u << 20);
    p.aufnahme(id);
    auto lage = std::make_shared<Speicherlage>(p.wurzel);
    {
        StueckSchreiber s(Spur::mic, id, p.tresor, p.ablage, nullptr, 0, 2 * 48000, lage);
        tonSchreiben(s, 4 * 48000 + 24000);  // chunks 0 and 1 stored, chunk 2 half a second in
        // Their notes in the record are written beside the recorder; they land before the disk goes.
        for (int i = 0; i < 500 && !Ablage(p.wurzel).hole(id)->hashes.contains("mic/1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platte.abhaengen();
        tonSchreiben(s, 24000);  // chunk 2's journal still writes, yet the user hears of it now
        EXPECT_TRUE(lage->stand().datentraegerFehlt());
        tonSchreiben(s, 3 * 48000);  // chunks 2 and 3 close while the disk is gone
        const Speicherstand weg = lage->stand();
        EXPECT_TRUE(weg.datentraegerFehlt());
        EXPECT_EQ(weg.imSpeicher, 2);
        EXPECT_TRUE(weg.meldung().starts_with("Datenträger nicht erreichbar (" + p.wurzel.string() + "): "))
            << weg.meldung();
        EXPECT_EQ(weg.kurz(), "Datenträger fehlt");
        EXPECT_TRUE(fs::is_empty(p.wurzel)) << "written beside the data root";

        platte.anhaengen();
        tonSchreiben(s, 48000);  // the next save finds the disk again
        EXPECT_EQ(s.nachzuholen(), 0u);
        s.schliessen();
    }
    EXPECT_TRUE(lage->stand().gut()) << lage->stand().meldung();
    for (std::int64_t seq = 0; seq < 5; ++seq)
        EXPECT_EQ(M4a::dekodieren(p.ablage.lies(id, {"mic", seq}, p.tresor)).frames(),
                  seq < 4 ? 96000u : 48000u)
            << seq;
    const auto a = Ablage(p.wurzel).hole(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->stuecke.at("mic"), 5);
    EXPECT_TRUE(fs::is_empty(Journal::ordner(p.wurzel)));
}

// A disk that takes the journal's writes but refuses to sync them: the journal does not keep the
// audio safe, and the writer says so once per journal instead of counting on it.
TEST(VollePlatte, JournalDasSichNichtSichernLaesstWirdGemeldet) {
    if (!test::SchwacheUnterlage::moeglich()) GTEST_SKIP() << "ein Loop-Gerät braucht root und losetup";
    test::Aufnahmeplatz p("daten");
    test::SchwacheUnterlage unterlage(p.wurzel, 8u << 20);
    p.aufnahme(id);
    auto lage = std::make_shared<Speicherlage>(p.wurzel);
    StueckSchreiber s(Spur::mic, id, p.tresor, p.ablage, nullptr, 0, 20 * 48000, lage);
    tonSchreiben(s, 2 * 48000);
    ASSERT_TRUE(Journal::sicherungenAbwarten(std::chrono::seconds(10)));
    EXPECT_TRUE(lage->stand().gut()) << lage->stand().meldung();

    unterlage.speicherFuellen();
    for (int sekunde = 0; sekunde < 6; ++sekunde) {
        tonSchreiben(s, 48000);
        ASSERT_TRUE(Journal::sicherungenAbwarten(std::chrono::seconds(10)));
    }
    const Speicherstand stand = lage->stand();
    EXPECT_FALSE(stand.gut());
    EXPECT_TRUE(stand.fehlernummer);
    EXPECT_EQ(stand.ungesichertAbMs, 0) << "nothing of the chunk is safe in its journal";
    EXPECT_EQ(p.log.zaehle("Spur mic: Journal für Stück 0 nicht auf dem Datenträger gesichert: "), 1)
        << p.log.text();
}
