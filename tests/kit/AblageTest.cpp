/*
 * Drives the recording store against a real temporary data root and checks both of its sides: what
 * it answers from memory and what lies below "aufnahmen" on disk. The tests plant files or seal
 * chunks through the fixture's vault, call the store, then compare file names, log lines or a
 * second store opened on the same root. A chunk's state is in its file name: "mic-00000.enc" is
 * pending, a further ".behalten" means kept after confirmation, ".konflikt" means set aside. Vault
 * and store share the root, so what one seals the other finds.
 */
#include "kit/Ablage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Datei.h"
#include "kit/Protokoll.h"
#include "kit/Sha256.h"
#include "kit/Speichermarke.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

// The start is given in seconds after the epoch. Tests that depend on the order of records pass
// distinct values, the others share 1000.
Aufnahme aufnahme(const std::string& id, std::int64_t beginnSekunden = 1000) {
    return Aufnahme(id, "Titel " + id, Zeitpunkt(std::chrono::seconds(beginnSekunden)), {"system", "mic"});
}

// The order of the members matters: the vault is built from the path of the temporary folder, so
// the folder has to be declared first.
class AblageTest : public ::testing::Test {
protected:
    test::Testordner ordner;
    Tresor tresor{test::testschluessel(3), ordner.pfad()};

    fs::path aufnahmeOrdner(const std::string& id) { return ordner / "aufnahmen" / id; }
    // Writes a plain "x", which is no sealed chunk. That is enough for calls that go by file
    // names; tests that open chunks create them with tresor.legeAb instead.
    void datei(const std::string& id, const std::string& name) {
        ordner.schreibe(fs::path("aufnahmen") / id / name, "x");
    }
    // A set, because a directory is listed in no particular order. It holds entries of every kind,
    // folders and links included, and throws if the recording folder is missing.
    std::set<std::string> namen(const std::string& id) {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(aufnahmeOrdner(id)))
            n.insert(e.path().filename().string());
        return n;
    }
};

}  // namespace

TEST_F(AblageTest, NeuHoleAlleUndDatei) {
    {
        // The inner block ends this store before the second one opens the same root, so the later
        // count of three can only come from disk.
        Ablage ablage(ordner.pfad());
        ablage.neu(aufnahme("alt", 100));
        ablage.neu(aufnahme("neu", 300));
        ablage.neu(aufnahme("mitte", 200));
        auto a = ablage.hole("alt");
        ASSERT_TRUE(a);
        // hole hands out a copy: changing its title leaves the stored record as it was. A lasting
        // change has to go through aendere.
        a->titel = "nur die Kopie";
        EXPECT_EQ(ablage.hole("alt")->titel, "Titel alt");
        EXPECT_FALSE(ablage.hole("fehlt"));
        std::vector<std::string> ids;
        for (const auto& x : ablage.alle()) ids.push_back(x.id);
        // Newest start first: 300, 200, 100, although the records were added in the order 100,
        // 300, 200.
        EXPECT_EQ(ids, (std::vector<std::string>{"neu", "mitte", "alt"}));
        EXPECT_EQ(test::Testordner::lies(aufnahmeOrdner("alt") / "aufnahme.json"),
                  AufnahmeJson::schreiben(aufnahme("alt", 100)));
    }
    Ablage wieder(ordner.pfad());
    EXPECT_EQ(wieder.alle().size(), 3u);
}

TEST_F(AblageTest, LadenUeberspringtKaputteUndFremdeDateienMitProtokollzeile) {
    test::Mitschrift mitschrift;
    ordner.schreibe("aufnahmen/gut/aufnahme.json", AufnahmeJson::schreiben(aufnahme("gut")));
    // Valid JSON, but without the mandatory fields, so it fails in the record reader and not in
    // the JSON parser. The "muell" file below covers the other failure.
    const std::string kaputt = "{\"id\": \"kaputt\"}";
    ordner.schreibe("aufnahmen/kaputt/aufnahme.json", kaputt);
    ordner.schreibe("aufnahmen/muell/aufnahme.json", "\x01\x02 kein JSON");
    // A folder without aufnahme.json is no damaged recording: it is passed over without a log
    // line, as the check on "leer" below shows.
    fs::create_directories(aufnahmeOrdner("leer"));
    // The record itself is readable, but its id ".." used as a folder name would lead from
    // "aufnahmen" up to the data root. The store therefore has to refuse the id while loading.
    ordner.schreibe("aufnahmen/boese/aufnahme.json", AufnahmeJson::schreiben(aufnahme("..")));
    ordner.schreibe("aufnahmen/datei.txt", "keine Aufnahme");

    Ablage ablage(ordner.pfad());
    ASSERT_EQ(ablage.alle().size(), 1u);
    EXPECT_EQ(ablage.alle()[0].id, "gut");
    // Skipped files stay on disk as they were.
    EXPECT_EQ(test::Testordner::lies(aufnahmeOrdner("kaputt") / "aufnahme.json"), kaputt);
    EXPECT_TRUE(mitschrift.enthaelt("kaputt/aufnahme.json übersprungen"));
    EXPECT_TRUE(mitschrift.enthaelt("muell/aufnahme.json übersprungen"));
    EXPECT_TRUE(mitschrift.enthaelt("boese/aufnahme.json übersprungen: ungültige Kennung"));
    EXPECT_FALSE(mitschrift.enthaelt("leer"));
    // The unsafe id never reached a path: removing it leaves the store alone.
    ablage.entfernen("..");
    EXPECT_TRUE(fs::exists(aufnahmeOrdner("gut") / "aufnahme.json"));
}

// A process killed between writing a temporary file and renaming it leaves the temporary file;
// the next start removes it, and only it: an upload that finished afterwards found its folder
// still holding ".aufnahme.json.XXXXXX". What merely looks like one stays: other targets, the
// user's files, folders, links and whatever a linked recording folder leads to.
TEST_F(AblageTest, ErsterLadenEntferntNurResteEigenerSchreibvorgaenge) {
    // Has to exist before the store, because the lines checked below are logged while the store's
    // constructor loads the folders.
    test::Mitschrift mitschrift;
    ordner.schreibe("aufnahmen/a/aufnahme.json", AufnahmeJson::schreiben(aufnahme("a")));
    // The shape of a leftover: a dot, the name of a file the store or vault writes, another dot
    // and six letters or digits. Chunk numbers have at least five digits, so 00003 and 123456 both
    // match.
    const std::set<std::string> reste{".aufnahme.json.Ab3xZ9", ".system-00003.enc.q1W2e3",
                                      ".mic-123456.enc.Zz9Yy8", ".transkript.enc.000000",
                                      ".zwischen-mic.enc.abcDEF"};
    for (const auto& name : reste) datei("a", name);
    // Near misses, each breaking the pattern in one place: a suffix of four characters, a trailing
    // "~", no leading dot, an unknown target before six letters, a chunk number of only four
    // digits, an empty track name after "zwischen-", an underscore in the suffix.
    const std::set<std::string> bleiben{
        "aufnahme.json",          "system-0003.enc",      ".aufnahme.json.kurz",
        ".aufnahme.json.Ab3xZ9~", "aufnahme.json.Ab3xZ9", ".versteckt",
        ".notiz.backup",          ".a.b.config",          ".system-0003.enc.q1W2e3",
        ".zwischen-.enc.abcdef",  ".aufnahme.json.Ab3xZ_"};
    // aufnahme.json is in the list because it must survive, but it is not written here: the "x"
    // would replace the valid record from above and the recording would not load.
    for (const auto& name : bleiben)
        if (name != "aufnahme.json") datei("a", name);
    // A folder of such a name, empty or not, and a link of such a name to a file outside.
    fs::create_directories(aufnahmeOrdner("a") / ".leer.abcdef");
    // "voll12" and "Link99" have six characters, so these two names fit the pattern completely.
    // Only the kind of entry, a folder or a link, saves them.
    fs::create_directories(aufnahmeOrdner("a") / ".aufnahme.json.voll12" / "inhalt");
    const auto draussen = ordner.schreibe("draussen/datei", "fremd");
    fs::create_symlink(draussen, aufnahmeOrdner("a") / ".aufnahme.json.Link99");
    // A recording folder that is a link leads out of the data root.
    ordner.schreibe("fremd/aufnahme.json", AufnahmeJson::schreiben(aufnahme("b")));
    ordner.schreibe("fremd/.aufnahme.json.Ab3xZ9", "fremd");
    fs::create_directory_symlink(ordner / "fremd", aufnahmeOrdner("b"));

    Ablage ablage(ordner.pfad());
    // The linked folder "b" still counts as a recording and is loaded; it is only left out of the
    // cleaning.
    EXPECT_EQ(ablage.alle().size(), 2u);
    auto erwartet = bleiben;
    erwartet.insert({".leer.abcdef", ".aufnahme.json.voll12", ".aufnahme.json.Link99"});
    EXPECT_EQ(namen("a"), erwartet);
    EXPECT_EQ(test::Testordner::lies(draussen), "fremd");
    EXPECT_EQ(test::Testordner::lies(ordner / "fremd" / ".aufnahme.json.Ab3xZ9"), "fremd");
    for (const auto& name : reste)
        EXPECT_TRUE(mitschrift.hatZeile("Ablage: " + (aufnahmeOrdner("a") / name).string() +
                                        " entfernt, Rest eines abgebrochenen Schreibens"))
            << name;
    // Exactly five such lines, one for each leftover, so nothing else was reported as removed, not
    // even the file behind the linked folder.
    EXPECT_EQ(mitschrift.zaehle("Rest eines abgebrochenen Schreibens"), static_cast<int>(reste.size()))
        << mitschrift.text();
}

TEST_F(AblageTest, GleicheIdInZweiOrdnernUndIdUngleichOrdnername) {
    Aufnahme erste = aufnahme("doppelt");
    erste.titel = "eins";
    Aufnahme zweite = aufnahme("doppelt");
    zweite.titel = "zwei";
    ordner.schreibe("aufnahmen/a/aufnahme.json", AufnahmeJson::schreiben(erste));
    ordner.schreibe("aufnahmen/b/aufnahme.json", AufnahmeJson::schreiben(zweite));
    Ablage ablage(ordner.pfad());
    ASSERT_EQ(ablage.alle().size(), 1u);
    const std::string titel = ablage.hole("doppelt")->titel;
    // Which of the two folders wins depends on the order in which the directory is listed, so
    // either title is right. Only the single record is guaranteed.
    EXPECT_TRUE(titel == "eins" || titel == "zwei");

    // Saving goes to the folder named after the id, not to the one the record was read from.
    // Neither "a" nor "b" matches the id, so "doppelt" comes into being here.
    ablage.aendere("doppelt", [](Aufnahme& a) { a.titel = "geändert"; });
    EXPECT_TRUE(fs::exists(aufnahmeOrdner("doppelt") / "aufnahme.json"));
    EXPECT_EQ(AufnahmeJson::lesen(test::Testordner::lies(aufnahmeOrdner("doppelt") / "aufnahme.json")).titel,
              "geändert");
}

TEST_F(AblageTest, AendereUndStueckVermerken) {
    Ablage ablage(ordner.pfad());
    bool gelaufen = false;
    // For an unknown id the callback is not run at all, and noting a chunk creates no record
    // either. Callers may thus be late, after a recording was removed, without bringing it back.
    ablage.aendere("fehlt", [&](Aufnahme&) { gelaufen = true; });
    EXPECT_FALSE(gelaufen);
    ablage.stueckVermerken("fehlt", {"mic", 1}, "h");
    EXPECT_FALSE(ablage.hole("fehlt"));

    Aufnahme a = aufnahme("r");
    // The count is one more than the highest chunk number seen and does not shrink. Noting chunk 4
    // would give 5, so 9 stays; chunk 9 then gives 10, and the first system chunk gives 1. The
    // hash, in contrast, is replaced on every call.
    a.stuecke["mic"] = 9;
    a.hashes["mic/4"] = "alt";
    ablage.neu(a);
    ablage.stueckVermerken("r", {"mic", 4}, "neu");
    EXPECT_EQ(ablage.hole("r")->stuecke.at("mic"), 9);
    EXPECT_EQ(ablage.hole("r")->hashes.at("mic/4"), "neu");
    ablage.stueckVermerken("r", {"mic", 9}, "h9");
    ablage.stueckVermerken("r", {"system", 0}, "s0");
    EXPECT_EQ(ablage.hole("r")->stuecke, (std::map<std::string, std::int64_t>{{"mic", 10}, {"system", 1}}));
    Ablage wieder(ordner.pfad());
    EXPECT_EQ(wieder.hole("r")->hashes.at("system/0"), "s0");
}

TEST_F(AblageTest, MisslungenesSichernBehaeltDenCacheUndProtokolliert) {
    test::Mitschrift mitschrift;
    Ablage ablage(ordner.pfad());
    ablage.neu(aufnahme("r"));
    fs::remove(aufnahmeOrdner("r") / "aufnahme.json");
    // A file cannot be renamed over a folder, so the save must fail, also when the test runs as
    // root, where taking away write permission would not help.
    fs::create_directory(aufnahmeOrdner("r") / "aufnahme.json");  // a folder in the file's place
    ablage.aendere("r", [](Aufnahme& a) { a.titel = "im Speicher"; });
    // The change survives in memory and aendere does not throw; the log line is the only sign that
    // the disk is behind.
    EXPECT_EQ(ablage.hole("r")->titel, "im Speicher");
    EXPECT_TRUE(mitschrift.enthaelt("Aufnahme r ließ sich nicht sichern"));
}

// Pending chunks are found by file name alone: no record "r" is ever created, and the contents are
// not valid chunks.
TEST_F(AblageTest, AusstehendLiestNurZuLadendeStuecke) {
    Ablage ablage(ordner.pfad());
    for (const char* name :
         {"system-00000.enc", "mic-00000.enc", "mic-00001.enc.behalten", "system-00002.enc.konflikt",
          "transkript.enc", "zwischen-mic.enc", "zwischen-system.enc", "mic-123456.enc", "mic-0000x.enc",
          "mic-.enc", "aufnahme.json"})
        datei("r", name);
    // Sorted by number first and by track second, hence mic/0, system/0, mic/123456. Five digits
    // are the minimum width, not a limit. Names with a further ending, without a number or with a
    // letter in it drop out.
    EXPECT_EQ(ablage.ausstehend("r"), (std::vector<StueckId>{{"mic", 0}, {"system", 0}, {"mic", 123456}}));
    EXPECT_TRUE(ablage.ausstehend("gibt-es-nicht").empty());
}

// The first argument names the accounts to count, the second the account that recordings without
// one are attributed to. Each recording here has two pending chunks, so every sum is twice the
// number of recordings that qualify.
TEST_F(AblageTest, AusstehendGesamt) {
    Ablage ablage(ordner.pfad());
    auto mitStueck = [&](Aufnahme a) {
        ablage.neu(a);
        datei(a.id, "mic-00000.enc");
        datei(a.id, "mic-00001.enc");
    };
    Aufnahme ohneKonto = aufnahme("ohne-konto");
    mitStueck(ohneKonto);
    Aufnahme k1 = aufnahme("k1");
    k1.konto = "konto-1";
    mitStueck(k1);
    Aufnahme k2 = aufnahme("k2");
    k2.konto = "konto-2";
    mitStueck(k2);
    Aufnahme stumm = aufnahme("stumm");
    stumm.konto = "konto-1";
    // Neither this recording nor the deleted one below adds to a sum, although both belong to
    // konto-1 and have chunks on disk: audio that is not to be uploaded is not outstanding.
    stumm.tonAnServer = false;
    mitStueck(stumm);
    Aufnahme weg = aufnahme("weg");
    weg.konto = "konto-1";
    weg.geloescht = true;
    mitStueck(weg);

    // ohne-konto counts as konto-1's here: 2 + 2 = 4. With no second account it drops out and
    // leaves 2. With both accounts listed it joins k1 and k2 for 6.
    EXPECT_EQ(ablage.ausstehendGesamt({"konto-1"}, "konto-1"), 4);
    EXPECT_EQ(ablage.ausstehendGesamt({"konto-1"}, std::nullopt), 2);
    EXPECT_EQ(ablage.ausstehendGesamt({"konto-1", "konto-2"}, "konto-2"), 6);
    // ohne-konto is attributed to konto-1, but konto-1 is not among the accounts to count, so
    // nothing is left.
    EXPECT_EQ(ablage.ausstehendGesamt({}, "konto-1"), 0);
}

TEST_F(AblageTest, StueckeUndLies) {
    Ablage ablage(ordner.pfad());
    tresor.legeAb("r", "mic", 0, alsDaten("null"));
    tresor.legeAb("r", "mic", 1, alsDaten("eins"));
    tresor.legeAb("r", "system", 0, alsDaten("system"));
    // Renamed by hand to the name a confirmed chunk gets. stuecke has to read kept and pending
    // files as one sequence ordered by number, here chunk 0 kept and chunk 1 pending.
    fs::rename(aufnahmeOrdner("r") / "mic-00000.enc", aufnahmeOrdner("r") / "mic-00000.enc.behalten");
    EXPECT_EQ(ablage.stuecke("r", "mic", tresor), (std::vector<Daten>{alsDaten("null"), alsDaten("eins")}));

    // The same chunk both pending and kept is read once.
    fs::copy_file(aufnahmeOrdner("r") / "mic-00001.enc", aufnahmeOrdner("r") / "mic-00001.enc.behalten");
    EXPECT_EQ(ablage.stuecke("r", "mic", tresor).size(), 2u);

    EXPECT_EQ(ablage.lies("r", {"mic", 1}, tresor), alsDaten("eins"));
    EXPECT_THROW(ablage.lies("r", {"mic", 0}, tresor), AblageFehler);  // kept chunks are not pending
    // A single missing chunk is an error, while stuecke for a missing folder gives an empty list.
    // Callers of lies must be ready for the exception.
    EXPECT_THROW(ablage.lies("fehlt", {"mic", 0}, tresor), AblageFehler);
    EXPECT_TRUE(ablage.stuecke("fehlt", "mic", tresor).empty());
}

TEST_F(AblageTest, BeschaedigtesStueckNenntSichImFehler) {
    Ablage ablage(ordner.pfad());
    tresor.legeAb("r", "mic", 0, alsDaten("null"));
    tresor.legeAb("r", "mic", 1, alsDaten("eins"));
    auto box = Datei::lesen(aufnahmeOrdner("r") / "mic-00001.enc");
    // One flipped byte is enough to make the sealed chunk fail to open. Chunk 0 stays intact, so
    // stuecke reads it first and must still fail as a whole instead of returning a shortened
    // recording.
    box[20] ^= 0xff;
    ordner.schreibe("aufnahmen/r/mic-00001.enc", box);
    // Both ways of reading have to report the damage alike: as the case oeffnen, with the chunk's
    // key and its file name in the message.
    for (auto lesen : {std::function<void()>([&] {
                           ablage.lies("r", {"mic", 1}, tresor);
                       }),
                       std::function<void()>([&] { ablage.stuecke("r", "mic", tresor); })}) {
        try {
            lesen();
            ADD_FAILURE();
        } catch (const AblageFehler& f) {
            EXPECT_EQ(f.fall(), AblageFehler::Fall::oeffnen);
            EXPECT_NE(std::string(f.what()).find("mic/1"), std::string::npos) << f.what();
            EXPECT_NE(std::string(f.what()).find("mic-00001.enc"), std::string::npos) << f.what();
        }
    }
    const Tresor anderer(test::testschluessel(4), ordner.pfad());
    // Chunk 0 is undamaged, so the different key is the only reason for this failure.
    EXPECT_THROW(ablage.lies("r", {"mic", 0}, anderer), AblageFehler);
}

TEST_F(AblageTest, Seitendateien) {
    Ablage ablage(ordner.pfad());
    // The recording folder is not created on the way: writing a side file for an unknown id fails.
    EXPECT_THROW(ablage.geheimSchreiben("fehlt", "transkript", alsDaten("t"), tresor), DateiFehler);
    ablage.neu(aufnahme("r"));
    ablage.geheimSchreiben("r", "transkript", alsDaten("text"), tresor);
    // The side file is sealed with "r/transkript" as its context, id and name together. Opening it
    // needs the same text, which ties the contents to the place.
    EXPECT_EQ(tresor.entschluessele(Datei::lesen(aufnahmeOrdner("r") / "transkript.enc"), "r/transkript"),
              alsDaten("text"));
    EXPECT_EQ(ablage.geheimLesen("r", "transkript", tresor), alsDaten("text"));
    EXPECT_FALSE(ablage.geheimLesen("r", "zwischen-mic", tresor));
    // Unlike lies, geheimLesen does not throw when a file is missing or will not open; it returns
    // no value in both cases.
    EXPECT_FALSE(ablage.geheimLesen("r", "transkript", Tresor(test::testschluessel(9), ordner.pfad())));
    fs::copy_file(aufnahmeOrdner("r") / "transkript.enc", aufnahmeOrdner("r") / "zwischen-mic.enc");
    EXPECT_FALSE(ablage.geheimLesen("r", "zwischen-mic", tresor));  // sealed under another name
}

TEST_F(AblageTest, BestaetigeBehaeltOderLoescht) {
    Ablage ablage(ordner.pfad());
    struct Fall {
        std::string name;
        std::function<void(Aufnahme&)> einstellen;
        bool behalten;
    };
    // Kept are chunks of a recording whose weg is "geraet", as long as its audio was neither
    // uploaded nor handed to the server. A missing device state counts like a fresh one. In the
    // remaining cases the confirmed chunk is deleted.
    const std::vector<Fall> faelle = {
        {"geraet-ohne-stand", [](Aufnahme& a) { a.weg = "geraet"; }, true},
        {"geraet-frisch",
         [](Aufnahme& a) {
             a.weg = "geraet";
             a.geraet = GeraetStand{};
         },
         true},
        {"ohne-weg", [](Aufnahme&) {}, false},
        {"hochgeladen",
         [](Aufnahme& a) {
             a.weg = "geraet";
             a.geraet = GeraetStand{};
             a.geraet->hochgeladen = true;
         },
         false},
        {"uebergeben",
         [](Aufnahme& a) {
             a.weg = "geraet";
             a.geraet = GeraetStand{};
             a.geraet->anServer = "server";
         },
         false},
    };
    for (const auto& fall : faelle) {
        Aufnahme a = aufnahme(fall.name);
        fall.einstellen(a);
        ablage.neu(a);
        tresor.legeAb(fall.name, "mic", 3, alsDaten("drei"));
        ablage.bestaetige(fall.name, {"mic", 3});
        // Repeated on purpose: the pending file is gone by now, yet the call must not fail, touch
        // the kept file or list "mic/3" twice.
        ablage.bestaetige(fall.name, {"mic", 3});
        EXPECT_EQ(ablage.hole(fall.name)->bestaetigt, (std::vector<std::string>{"mic/3"})) << fall.name;
        std::set<std::string> erwartet = {"aufnahme.json"};
        if (fall.behalten) erwartet.insert("mic-00003.enc.behalten");
        EXPECT_EQ(namen(fall.name), erwartet) << fall.name;
    }
    // A kept chunk can still be opened after its renaming, so its contents do not depend on the
    // ending of the file name.
    EXPECT_EQ(ablage.stuecke("geraet-ohne-stand", "mic", tresor), (std::vector<Daten>{alsDaten("drei")}));

    // Without a record the chunk is deleted and no record appears.
    tresor.legeAb("fremd", "mic", 0, alsDaten("x"));
    ablage.bestaetige("fremd", {"mic", 0});
    EXPECT_TRUE(namen("fremd").empty());
    EXPECT_FALSE(ablage.hole("fremd"));
}

TEST_F(AblageTest, BeiseiteAufraeumenTonLoeschenEntfernen) {
    Ablage ablage(ordner.pfad());
    ablage.neu(aufnahme("r"));
    for (const char* name : {"mic-00000.enc", "mic-00001.enc", "mic-00002.enc.behalten", "transkript.enc",
                             "zwischen-mic.enc", "zwischen-system.enc"})
        datei("r", name);
    ablage.beiseite("r", {"mic", 1});
    ablage.beiseite("r", {"mic", 7});  // missing: ignored
    EXPECT_EQ(ablage.ausstehend("r"), (std::vector<StueckId>{{"mic", 0}}));

    // Removes what work on the device left behind: kept chunks, the transcript and both "zwischen"
    // files. The pending chunk and the one set aside stay.
    ablage.geraetAufraeumen("r");
    EXPECT_EQ(namen("r"),
              (std::set<std::string>{"aufnahme.json", "mic-00000.enc", "mic-00001.enc.konflikt"}));

    // Put back because the step before removed them; tonLoeschen has to find a pending chunk, a
    // kept one and a transcript. Only the record and the chunk set aside outlast it.
    datei("r", "transkript.enc");
    datei("r", "mic-00003.enc.behalten");
    ablage.tonLoeschen("r");
    EXPECT_EQ(namen("r"), (std::set<std::string>{"aufnahme.json", "mic-00001.enc.konflikt"}));

    ablage.entfernen("r");
    EXPECT_FALSE(ablage.hole("r"));
    EXPECT_FALSE(fs::exists(aufnahmeOrdner("r")));
    ablage.entfernen("r");  // again: nothing happens
    ablage.geraetAufraeumen("fehlt");
    ablage.tonLoeschen("fehlt");
}

TEST_F(AblageTest, VerwaisteAbschliessenDauerUndFehlertext) {
    test::Mitschrift mitschrift;
    Ablage ablage(ordner.pfad());
    Aufnahme einfach = aufnahme("einfach", 100);
    // With no measured duration it is derived from the longest track at 30 seconds a chunk: 12 *
    // 30000 = 360000 ms.
    einfach.stuecke = {{"system", 12}, {"mic", 11}};
    ablage.neu(einfach);

    Aufnahme weiter = aufnahme("weiter", 200);
    weiter.stuecke = {{"system", 32}, {"mic", 31}};
    // For a continued recording only the chunks since the continuation count: (32 - 20) * 30000 =
    // 360000, plus the 600000 ms before it, gives 960000.
    weiter.fortsetzung = Fortsetzung{600000, {{"system", 20}, {"mic", 20}}};
    weiter.gerettet = std::vector<std::string>{"system/12", "mic/11"};
    // Replaced by the closing text. Since gerettet is set, that text names the rescued chunks
    // instead of saying that the last one is missing.
    weiter.fehler = "vorher";
    ablage.neu(weiter);

    Aufnahme gemessen = aufnahme("gemessen", 300);
    gemessen.dauerMs = 1234;
    ablage.neu(gemessen);

    Aufnahme fertig = aufnahme("fertig", 400);
    fertig.lokalFertig = true;
    ablage.neu(fertig);

    ablage.neu(aufnahme("laeuft", 500));

    // The first argument spares the recording that is running now. Without a vault as the second,
    // no hashes are added, and the log lines name none.
    ablage.verwaisteAbschliessen("laeuft", std::nullopt);
    const auto e = *ablage.hole("einfach");
    EXPECT_TRUE(e.lokalFertig);
    EXPECT_EQ(e.dauerMs, 360000);
    EXPECT_EQ(e.fehler, "App wurde während der Aufnahme beendet, das letzte offene Stück fehlt");
    const auto w = *ablage.hole("weiter");
    EXPECT_EQ(w.dauerMs, 960000);
    EXPECT_EQ(w.fehler, "App wurde während der Aufnahme beendet, offenes Stück gerettet (system/12, mic/11)");
    EXPECT_EQ(ablage.hole("gemessen")->dauerMs, 1234);
    EXPECT_FALSE(ablage.hole("fertig")->fehler);
    EXPECT_FALSE(ablage.hole("laeuft")->lokalFertig);
    // Closed in the order of alle, newest start first: 300, 200, 100. The finished and the running
    // recording leave no line.
    EXPECT_EQ(mitschrift.zeilen(),
              (std::vector<std::string>{"Aufnahme gemessen nach Neustart abgeschlossen",
                                        "Aufnahme weiter nach Neustart abgeschlossen",
                                        "Aufnahme einfach nach Neustart abgeschlossen"}));
    Ablage wieder(ordner.pfad());
    EXPECT_TRUE(wieder.hole("einfach")->lokalFertig);
}

// The marker that a recording leaves in its folder tells the closing whether the recording had
// been stopped (no crash text then) and from where on its audio never reached the disk.
TEST_F(AblageTest, VerwaisteAbschliessenSagtWasDemDatentraegerFehlt) {
    // The marker holds whether the recording was stopped, from which millisecond audio is missing
    // and the errno behind it. ENOSPC and ENODEV lead to different texts; a crash puts its own
    // text in front.
    struct Fall {
        const char* name;
        Speichermarke::Stand marke;
        std::optional<Fortsetzung> fortsetzung;
        std::optional<std::string> fehler;
    } faelle[] = {
        {"beendet, Platte voll", {true, 7000, ENOSPC}, {}, "Datenträger war voll, ab 0:07 fehlt der Ton"},
        {"beendet, nichts fehlt", {true, std::nullopt, std::nullopt}, {}, std::nullopt},
        {"abgestürzt, Platte voll",
         {false, 7000, ENOSPC},
         {},
         "App wurde während der Aufnahme beendet, das letzte offene Stück fehlt; Datenträger war voll, ab "
         "0:07 fehlt der Ton"},
        {"beendet, Datenträger weg, fortgesetzt",
         {true, 5000, ENODEV},
         Fortsetzung{600000, {}},
         "Datenträger war nicht erreichbar, ab 10:05 fehlt der Ton"},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // A folder of its own for each case, since all of them use the id "r" and would otherwise
        // find the previous record.
        test::Testordner eigen;
        Ablage ablage(eigen.pfad());
        Aufnahme a = aufnahme("r");
        // A message about waiting chunks is out of date after a restart. It must give way even
        // where nothing is missing and no error remains.
        a.fehler =
            "Kein Platz mehr auf dem Datenträger, 1 Stück im Arbeitsspeicher warten auf den Datenträger";
        a.fortsetzung = fall.fortsetzung;
        ablage.neu(a);
        // Only after neu, which has created the recording folder the marker goes into.
        Speichermarke(ablage.ordner("r")).schreiben(fall.marke);

        ablage.verwaisteAbschliessen(std::nullopt, std::nullopt);
        // Read through a new store, so the closing is known to have reached the disk and not just
        // the memory of the first one.
        const auto r = Ablage(eigen.pfad()).hole("r");
        EXPECT_TRUE(r->lokalFertig);
        EXPECT_EQ(r->fehler, fall.fehler);
        EXPECT_FALSE(fs::exists(Speichermarke::datei(ablage.ordner("r"))));
    }
}

TEST_F(AblageTest, VerwaisteAbschliessenTraegtHashesNach) {
    test::Mitschrift mitschrift;
    Ablage ablage(ordner.pfad());
    Aufnahme a = aufnahme("r");
    a.stuecke = {{"system", 1}, {"mic", 1}};
    // Not the real hash of the chunk, so that the test can tell whether a known entry is kept or
    // calculated again. It is kept.
    a.hashes = {{"system/0", "bekannt"}};
    ablage.neu(a);
    tresor.legeAb("r", "system", 0, alsDaten("s0"));
    tresor.legeAb("r", "mic", 0, alsDaten("m0"));
    tresor.legeAb("r", "system", 1, alsDaten("s1"));
    tresor.legeAb("r", "mic", 1, alsDaten("m1"));
    // If this file counted, mic would have 3 chunks and the duration would be 90000 ms. It is left
    // out of hashes, count and duration alike.
    ordner.schreibe("aufnahmen/r/mic-00002.enc", "kaputt");  // does not open: left out

    ablage.verwaisteAbschliessen(std::nullopt, tresor);
    const auto r = *ablage.hole("r");
    // The added hashes are taken over the decrypted contents, which is why this step needs the
    // vault.
    EXPECT_EQ(r.hashes, (std::map<std::string, std::string>{{"system/0", "bekannt"},
                                                            {"mic/0", Sha256::hexVon(alsDaten("m0"))},
                                                            {"mic/1", Sha256::hexVon(alsDaten("m1"))},
                                                            {"system/1", Sha256::hexVon(alsDaten("s1"))}}));
    EXPECT_EQ(r.stuecke, (std::map<std::string, std::int64_t>{{"system", 2}, {"mic", 2}}));
    EXPECT_EQ(r.dauerMs, 60000);
    EXPECT_EQ(
        mitschrift.zeilen(),
        (std::vector<std::string>{
            "Aufnahme r nach Neustart abgeschlossen, nachgetragen: [\"mic/0\", \"mic/1\", \"system/1\"]"}));
}

TEST_F(AblageTest, GleichzeitigeAenderungenGehenNichtVerloren) {
    Ablage ablage(ordner.pfad());
    ablage.neu(aufnahme("r"));
    std::vector<std::thread> faeden;
    // The numbers f * 25 + i run from 0 to 99 without repeats, so 100 distinct keys must remain.
    // Two threads share each track and therefore also compete for the same count.
    for (int f = 0; f < 4; ++f)
        faeden.emplace_back([&, f] {
            for (int i = 0; i < 25; ++i)
                ablage.stueckVermerken("r", {f % 2 ? "mic" : "system", f * 25 + i}, "h");
        });
    for (auto& t : faeden) t.join();
    EXPECT_EQ(ablage.hole("r")->hashes.size(), 100u);
    // The file has to hold all 100 as well: an older state saved after a newer one would show up
    // here.
    Ablage wieder(ordner.pfad());
    EXPECT_EQ(wieder.hole("r")->hashes.size(), 100u);
}
