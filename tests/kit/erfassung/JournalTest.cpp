/*
 * Checks the encrypted journal that holds a chunk's packets while it is being recorded, and the
 * rescue that turns leftover journals into stored chunks. The journal tests fix the byte layout
 * and show that reading stops at the first damaged record but keeps what came before. The rescue
 * tests put journals, chunk files and record entries into chosen states, run the rescue, and then
 * check the folder, the log and the record. A journal has to be closed before it is damaged or
 * rescued, which is why the tests write it in an inner scope or helper.
 */
#include "kit/erfassung/Journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fstream>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Ablage.h"
#include "kit/Datei.h"
#include "kit/Sha256.h"
#include "kit/erfassung/M4a.h"
#include "kit/erfassung/Rettung.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

// A journal name is id, track and number joined by dashes, so with such an id the name can only be
// split correctly from its end.
const std::string id = "0b6f3c1e-4a2d-4f8e-9c11-7d2a5e6f8a90";  // a UUID: the id holds dashes

struct Umgebung : test::Aufnahmeplatz {
    fs::path journalPfad(const std::string& spur, std::int64_t seq) const {
        return Journal::ordner(ordner.pfad()) / Journal::dateiname(id, spur, seq);
    }
};

// Encoded packets of a real tone, so that a rescued chunk can be decoded.
struct Ton {
    std::uint32_t kanaele;
    std::vector<std::uint8_t> cookie;
    // Frames the encoder puts in front of the sound. They are part of the packets but do not count
    // as valid frames of a chunk.
    std::int64_t vorlauf;
    std::vector<Paket> pakete;
};
Ton ton(std::uint32_t kanaele, std::uint32_t frames) {
    AacKodierer k(spurFormat(kanaele));
    auto puffer = testton::sinus(kanaele, frames, 440.0);
    auto pakete = k.ziehen(&puffer, false);
    // The first call leaves the stream open; this one, without input, drains what the encoder
    // still holds. Without it the end of the tone would be missing from the packets.
    for (auto& p : k.ziehen(nullptr, true)) pakete.push_back(std::move(p));
    return {k.kanaele(), k.cookie(), k.vorlauf(), std::move(pakete)};
}

void anhaengenRoh(const fs::path& datei, const Daten& bytes) {
    std::ofstream(datei, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds a journal record by hand: a 4-byte big-endian length, then the sealed box. The caller
// picks the associated data, so a record can be forged that opens correctly but has bad content,
// or that carries the wrong number.
Daten satz(const Tresor& tresor, const Daten& klar, const std::string& zusatz) {
    Daten box = tresor.verschluessele(klar, zusatz);
    Daten d(box.size() + 4);
    for (int i = 0; i < 4; ++i) d[std::size_t(i)] = std::uint8_t(box.size() >> (24 - 8 * i));
    std::copy(box.begin(), box.end(), d.begin() + 4);
    return d;
}

}  // namespace

TEST(Journal, Dateiformat) {
    Umgebung u;
    {
        Journal j(u.ordner.pfad(), id, "system", 7, u.tresor, 2, 1024, {0x12, 0x10});
        j.anhaengen(48000, {{1, 2, 3}, {}});
        EXPECT_EQ(j.pfad(), u.journalPfad("system", 7));
        // Waits until pending syncs are done, at most 5 s, while the journal is still open.
        EXPECT_TRUE(Journal::sicherungenAbwarten(std::chrono::seconds(5)));
    }
    EXPECT_TRUE(fs::path(u.journalPfad("system", 7)).string().ends_with("-system-7.journal"));
    EXPECT_EQ(fs::status(u.journalPfad("system", 7)).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(Journal::ordner(u.ordner.pfad())).permissions() & fs::perms::all, fs::perms(0700));

    const Daten d = Datei::lesen(u.journalPfad("system", 7));
    const std::size_t l0 = (std::size_t(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
    // Record 0 has 10 plain bytes: 4 for the channels, 4 for the lead-in and 2 for the cookie.
    // Sealing adds the other 28.
    ASSERT_EQ(l0, 28u + 8 + 2);
    // The associated data ends in the record's number, which ties each record to its chunk and to
    // its place in the journal.
    const Daten r0 =
        u.tresor.entschluessele(Daten(d.begin() + 4, d.begin() + 4 + long(l0)), id + "/system/7/journal/0");
    // 2 channels, then a lead-in of 1024 (0x0400), then the cookie without a length of its own: it
    // runs to the end of the record.
    EXPECT_EQ(r0, (Daten{0, 0, 0, 2, 0, 0, 4, 0, 0x12, 0x10}));
    const std::size_t ab = 4 + l0;
    const std::size_t l1 = (std::size_t(d[ab]) << 24) | (d[ab + 1] << 16) | (d[ab + 2] << 8) | d[ab + 3];
    const Daten r1 = u.tresor.entschluessele(Daten(d.begin() + long(ab + 4), d.begin() + long(ab + 4 + l1)),
                                             id + "/system/7/journal/1");
    // An 8-byte frame count (48000 is 0xbb80), then each packet behind its 4-byte length. The
    // empty packet still takes a length of 0, so it is not lost.
    EXPECT_EQ(r1, (Daten{0, 0, 0, 0, 0, 0, 0xbb, 0x80, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0}));
    // Nothing follows the last record: the format has no trailer, so a journal that simply stops
    // at a record's end is complete.
    EXPECT_EQ(ab + 4 + l1, d.size());
}

TEST(Journal, LesenBisZurErstenBeschaedigung) {
    struct Fall {
        const char* name;
        int ganzeSaetze;  // later records written whole
        std::function<void(Umgebung&, const fs::path&)> stoerung;
        bool lesbar;
        // `eintraege` includes record 0, so a journal with two sound records counts 3. `frames` is
        // the total noted in the last readable record, not a sum over the records.
        std::int64_t eintraege, frames, pakete;
        // The number of the first record that could not be read; empty if the journal ends cleanly
        // or cannot be read at all.
        std::optional<std::int64_t> unlesbarAb;
    };
    const auto zusatz = id + "/mic/3/journal/";
    std::vector<Fall> faelle = {
        {"sauber", 2, nullptr, true, 3, 96000, 4, std::nullopt},
        {"nur Eintrag 0", 0, nullptr, true, 1, 0, 0, std::nullopt},
        {"mitten im Eintrag abgeschnitten", 2,
         [](Umgebung&, const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 10); }, true, 2, 48000, 2,
         2},
        {"ein loses Byte", 2, [](Umgebung&, const fs::path& p) { anhaengenRoh(p, {7}); }, true, 3, 96000, 4,
         3},
        {"drei lose Bytes", 2,
         [](Umgebung&, const fs::path& p) {
             // Three bytes are still less than the 4-byte length field, so they count as a damaged
             // record 3 after the whole records 0 to 2.
             anhaengenRoh(p, {7, 7, 7});
         },
         true, 3, 96000, 4, 3},
        {"Paketlänge über das Ende", 1,
         [zusatz](Umgebung& u, const fs::path& p) {
             // This record opens, but its packet claims 9 bytes where only 2 follow. The next one
             // is well formed and must still be ignored: the result stays at 48000 frames and 2
             // packets.
             anhaengenRoh(p, satz(u.tresor, {0, 0, 0, 0, 0, 1, 0x77, 0, 0, 0, 0, 9, 1, 2}, zusatz + "2"));
             anhaengenRoh(p, satz(u.tresor, {0, 0, 0, 0, 0, 2, 0x77, 0, 0, 0, 0, 1, 1}, zusatz + "3"));
         },
         true, 2, 48000, 2, 2},
        {"Eintrag mit falscher Nummer", 1,
         [zusatz](Umgebung& u, const fs::path& p) {
             // Sealed as number 5 where number 2 is due. The content would be valid, with zero
             // frames and no packets, so only the number makes it unreadable.
             anhaengenRoh(p, satz(u.tresor, Daten(8, 0), zusatz + "5"));
         },
         true, 2, 48000, 2, 2},
        {"Eintrag 0 beschädigt", 1,
         [](Umgebung&, const fs::path& p) {
             Daten d = Datei::lesen(p);
             // Byte 10 lies inside the box of record 0, which starts at byte 4. Without channels,
             // lead-in and cookie the later packets are of no use, so the whole journal counts as
             // unreadable.
             d[10] ^= 1;
             Datei::atomarSchreiben(p, d);
         },
         false, 0, 0, 0, std::nullopt},
        {"leer", 0, [](Umgebung&, const fs::path& p) { fs::resize_file(p, 0); }, false, 0, 0, 0,
         std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Umgebung u;
        {
            Journal j(u.ordner.pfad(), id, "mic", 3, u.tresor, 1, 1024, {0x11, 0x88});
            // The frame count is cumulative: 48000 in record 1 and 96000 in record 2, each with
            // two packets.
            for (int i = 1; i <= f.ganzeSaetze; ++i)
                j.anhaengen(48000 * i, {Paket(100, std::uint8_t(i)), Paket(90, 1)});
        }
        if (f.stoerung) f.stoerung(u, u.journalPfad("mic", 3));
        const auto inhalt = Journal::lesen(u.journalPfad("mic", 3), id, "mic", 3, u.tresor);
        ASSERT_EQ(inhalt.has_value(), f.lesbar);
        if (!inhalt) continue;
        EXPECT_EQ(inhalt->kanaele, 1u);
        EXPECT_EQ(inhalt->vorlauf, 1024);
        EXPECT_EQ(inhalt->cookie, (std::vector<std::uint8_t>{0x11, 0x88}));
        EXPECT_EQ(inhalt->eintraege, f.eintraege);
        EXPECT_EQ(inhalt->frames, f.frames);
        EXPECT_EQ(std::int64_t(inhalt->pakete.size()), f.pakete);
        EXPECT_EQ(inhalt->unlesbarAb, f.unlesbarAb);
    }
    // Another chunk's or another track's associated data does not open the records.
    Umgebung u;
    // The temporary is destroyed at the end of the statement, so the file is closed before it is
    // read and holds only record 0.
    Journal(u.ordner.pfad(), id, "mic", 3, u.tresor, 1, 1024, {});
    EXPECT_FALSE(Journal::lesen(u.journalPfad("mic", 3), id, "mic", 4, u.tresor));
    EXPECT_FALSE(Journal::lesen(u.journalPfad("mic", 3), id, "system", 3, u.tresor));
}

TEST(Rettung, NamenUndVorpruefungen) {
    Umgebung u;
    u.aufnahme(id);
    // This hash does not belong to the bytes stored below. The journal is still dropped, because
    // what counts is that the chunk file opens.
    u.ablage.stueckVermerken(id, {"system", 0}, std::string(64, 'a'));
    // Confirmed without any chunk file: a confirmed chunk needs no local copy, so its journal can
    // go.
    u.ablage.bestaetige(id, {"mic", 0});
    const auto t = ton(1, 48000);
    const fs::path offen = Journal::ordner(u.ordner.pfad());
    auto journal = [&](const std::string& spur, std::int64_t seq, bool mitTon) {
        Journal j(u.ordner.pfad(), id, spur, seq, u.tresor, t.kanaele, t.vorlauf, t.cookie);
        if (mitTon) j.anhaengen(48000, t.pakete);
    };
    journal("system", 0, true);  // in hashes, and its chunk file opens
    u.tresor.legeAb(id, "system", 0, Daten{4, 5, 6});
    journal("mic", 0, true);  // already confirmed
    journal("mic", 1, true);  // its chunk file opens
    u.tresor.legeAb(id, "mic", 1, Daten{1, 2, 3});
    journal("mic", 2, false);  // only record 0
    u.ordner.schreibe("offen/notiz.txt", "x");
    u.ordner.schreibe("offen/zwei-7.journal", "x");
    u.ordner.schreibe("offen/" + id + "-mic-x.journal", "x");
    // The name splits correctly, but the content is no journal, so this one is logged as having no
    // readable sound, unlike the two above.
    u.ordner.schreibe("offen/fremd-mic-3.journal", "x");

    EXPECT_EQ(Rettung::offeneStueckeRetten(u.tresor, u.ablage), 0);
    // Whatever the reason, every file in the folder is gone afterwards, including those that were
    // no journals.
    EXPECT_TRUE(fs::is_empty(offen));
    EXPECT_EQ(u.log.zaehle("Rettung: notiz.txt ist kein Journal, gelöscht"), 1);
    EXPECT_EQ(u.log.zaehle("Rettung: Journal mic/3 ohne lesbaren Ton, gelöscht"), 1);
    EXPECT_FALSE(u.ablage.hole("fremd"));  // nothing to rescue: no record for it
    EXPECT_EQ(u.log.zaehle("Rettung: Stück system/0 war schon abgelegt, Journal gelöscht"), 1);
    EXPECT_EQ(u.log.zaehle("Rettung: Stück mic/0 war schon abgelegt, Journal gelöscht"), 1);
    EXPECT_EQ(u.log.zaehle("Rettung: Stück mic/1 war schon abgelegt, Journal gelöscht"), 1);
    EXPECT_EQ(u.log.zaehle("Rettung: Journal mic/2 ohne lesbaren Ton, gelöscht"), 1);
    EXPECT_EQ(u.log.zaehle("zwei-7"), 0);  // too few pieces: deleted without a line
    EXPECT_EQ(u.log.zaehle("mic-x"), 0);   // last piece not a number
    const auto a = u.ablage.hole(id);
    EXPECT_FALSE(a->gerettet);
    EXPECT_FALSE(a->dauerMs);
}

// The record may list a chunk whose file is not there (it went to a disk that was unmounted
// meanwhile) or does not open: the journal is then the only copy and becomes the chunk.
TEST(Rettung, JournalBleibtDieKopieWennDasStueckNichtOeffnet) {
    struct Fall {
        const char* name;
        std::optional<Daten> datei;  // what lies at the chunk's place
    } faelle[] = {
        {"im Datensatz, ohne Datei", std::nullopt},
        {"Datei öffnet nicht", Daten(200, 0x5a)},
        {"Datei eines anderen Schlüssels",
         Tresor(test::testschluessel(9)).verschluessele(Daten{1}, Tresor::stueckZusatz(id, "mic", 0))},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Umgebung u;
        u.aufnahme(id);
        u.ablage.stueckVermerken(id, {"mic", 0}, std::string(64, 'a'));
        const auto t = ton(1, 48000);
        {
            Journal j(u.ordner.pfad(), id, "mic", 0, u.tresor, t.kanaele, t.vorlauf, t.cookie);
            j.anhaengen(48000, t.pakete);
        }
        const fs::path stueck = u.ablage.ordner(id) / Tresor::stueckDateiname("mic", 0);
        if (fall.datei) {
            fs::create_directories(stueck.parent_path());
            // Written directly and not through the vault, so that the file can hold bytes that do
            // not open.
            std::ofstream(stueck, std::ios::binary)
                .write(reinterpret_cast<const char*>(fall.datei->data()),
                       std::streamsize(fall.datei->size()));
        }

        EXPECT_EQ(Rettung::offeneStueckeRetten(u.tresor, u.ablage), 1);
        EXPECT_EQ(u.log.zaehle("war schon abgelegt"), 0) << u.log.text();
        EXPECT_EQ(M4a::dekodieren(u.ablage.lies(id, {"mic", 0}, u.tresor)).frames(), 48000u);
        const auto a = u.ablage.hole(id);
        // The rescue has to replace the placeholder hash of 64 times "a" with that of the new
        // chunk; otherwise record and file would disagree.
        EXPECT_EQ(a->hashes.at("mic/0"), Sha256::hexVon(u.ablage.lies(id, {"mic", 0}, u.tresor)));
        EXPECT_EQ(a->gerettet, (std::vector<std::string>{"mic/0"}));
    }
}

TEST(Rettung, StueckAusJournalGerettet) {
    struct Fall {
        const char* name;
        std::int64_t seq, dauerVorher, frames;
        std::uint32_t tonFrames;
        std::int64_t dauerNachher, gueltig;
    } faelle[] = {
        {"Stück 2 mit 1000000 Frames", 2, 45000, 1000000, 1000000, 80833, 1000000},
        {"Frames über die Pakete hinaus", 0, 0, 999999, 4096, 85, 4096},
        {"Vorlauf größer als die Pakete", 1, 0, 5000, 0, 30000, 0},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Umgebung u;
        u.aufnahme(id);
        if (f.dauerVorher) u.ablage.aendere(id, [&](Aufnahme& a) { a.dauerMs = f.dauerVorher; });
        // The third case needs a packet that is not real sound; only its cookie comes from the
        // encoder. That is why it is not decoded below.
        auto t = f.tonFrames ? ton(1, f.tonFrames) : Ton{1, ton(1, 1).cookie, 4096, {Paket(10, 0)}};
        {
            Journal j(u.ordner.pfad(), id, "mic", f.seq, u.tresor, t.kanaele, t.vorlauf, t.cookie);
            j.anhaengen(f.frames, t.pakete);
        }
        EXPECT_EQ(Rettung::offeneStueckeRetten(u.tresor, u.ablage), 1);
        EXPECT_FALSE(fs::exists(u.journalPfad("mic", f.seq)));
        const auto a = u.ablage.hole(id);
        EXPECT_EQ(a->dauerMs, f.dauerNachher);
        EXPECT_EQ(a->gerettet, std::vector<std::string>{"mic/" + std::to_string(f.seq)});
        const StueckId stueck{"mic", f.seq};
        ASSERT_TRUE(a->hashes.contains(stueck.schluessel()));
        const Daten m4a = u.ablage.lies(id, stueck, u.tresor);
        EXPECT_EQ(Sha256::hexVon(m4a), a->hashes.at(stueck.schluessel()));
        EXPECT_EQ(M4a::lesen(m4a).gueltig, f.gueltig);
        if (f.tonFrames) {
            EXPECT_EQ(M4a::dekodieren(m4a).frames(), std::uint32_t(f.gueltig));
        }
        EXPECT_EQ(u.log.zaehle("Rettung: Stück " + stueck.schluessel() + " aus dem Journal gerettet: "), 1);
    }
}

TEST(Rettung, BeschaedigtesEndeWirdGemeldet) {
    Umgebung u;
    u.aufnahme(id);
    const auto t = ton(2, 96000);
    {
        Journal j(u.ordner.pfad(), id, "system", 0, u.tresor, t.kanaele, t.vorlauf, t.cookie);
        const std::size_t haelfte = t.pakete.size() / 2;
        j.anhaengen(48000, std::vector<Paket>(t.pakete.begin(), t.pakete.begin() + long(haelfte)));
        j.anhaengen(96000, std::vector<Paket>(t.pakete.begin() + long(haelfte), t.pakete.end()));
    }
    // Cutting 3 bytes breaks record 2 only. Record 1 with its 48000 frames survives, hence the 1.0
    // s in the log line.
    fs::resize_file(u.journalPfad("system", 0), fs::file_size(u.journalPfad("system", 0)) - 3);
    EXPECT_EQ(Rettung::offeneStueckeRetten(u.tresor, u.ablage), 1);
    EXPECT_EQ(u.log.zaehle("Rettung: Stück system/0 aus dem Journal gerettet: 1.0 s, "), 1);
    EXPECT_EQ(u.log.zaehle(" Einträge, ab Eintrag 2 unlesbar"), 1);
}

// Storing the chunk fails here because of a file size limit. With SIGXFSZ ignored, a write beyond
// the limit returns an error instead of ending the process. The journal is written before the
// limit applies, and it must outlive the failed rescue because it is the only copy of the sound.
TEST(Rettung, JournalBleibtWennDasAblegenScheitert) {
    Umgebung u;
    u.aufnahme(id);
    const auto t = ton(1, 48000);
    {
        Journal j(u.ordner.pfad(), id, "mic", 0, u.tresor, t.kanaele, t.vorlauf, t.cookie);
        j.anhaengen(48000, t.pakete);
    }
    // A disk that takes no more than 1 kB per file, also for root.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit vorher{};
    ::getrlimit(RLIMIT_FSIZE, &vorher);
    rlimit knapp = vorher;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    knapp.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &knapp);
    // The result is kept and checked only after the limit is restored, so that the limit affects
    // nothing but the rescue.
    const int gerettet = Rettung::offeneStueckeRetten(u.tresor, u.ablage);
    ::setrlimit(RLIMIT_FSIZE, &vorher);

    EXPECT_EQ(gerettet, 0);
    EXPECT_TRUE(fs::exists(u.journalPfad("mic", 0)));
    EXPECT_EQ(u.log.zaehle("Journal bleibt für den nächsten Start"), 1);
    EXPECT_FALSE(u.ablage.hole(id)->gerettet);
    // The record stays open while its journal waits, so it is not reported finished without it.
    u.ablage.verwaisteAbschliessen(std::nullopt, u.tresor);
    EXPECT_FALSE(u.ablage.hole(id)->lokalFertig);

    // The same call now succeeds from the journal that was kept, which shows that the failed
    // attempt left it intact.
    EXPECT_EQ(Rettung::offeneStueckeRetten(u.tresor, u.ablage), 1);  // the next start
    EXPECT_FALSE(fs::exists(u.journalPfad("mic", 0)));
    u.ablage.verwaisteAbschliessen(std::nullopt, u.tresor);
    // With the journal gone nothing holds the record open any more, and its error text names the
    // rescued chunk.
    EXPECT_TRUE(u.ablage.hole(id)->lokalFertig);
    EXPECT_EQ(u.ablage.hole(id)->fehler,
              "App wurde während der Aufnahme beendet, offenes Stück gerettet (mic/0)");
}
