/*
 * Checks the encrypted store from the box to the key: sealing bytes together with a context text,
 * filing chunks under a name made of recording, track and number, and getting the key from a
 * keychain. The key tests run ausSchluesselbund against Speicherbund, whose switches make reads,
 * lookups or writes fail. A stored key of 32 bytes is kept; a new one is written only when none is
 * there or its length is wrong.
 */
#include "kit/Tresor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Datei.h"
#include "kit/Schluesselbund.h"
#include "kit/Sha256.h"

using namespace quendira;

namespace {

// Another fill value stands for another key, which the test with 8 relies on. Tests that touch no
// files leave the root empty.
Tresor tresor(std::uint8_t fuellung = 7, std::filesystem::path wurzel = {}) {
    return Tresor(test::testschluessel(fuellung), std::move(wurzel));
}

// A keychain in memory whose failures a test switches on.
class Speicherbund : public Schluesselbund {
public:
    std::map<std::string, Daten> eintraege;
    bool gesperrt = false;      // items exist but read as missing, as a locked collection does
    bool unerreichbar = false;  // every call fails
    bool schreibenScheitert = false;
    // Counts accepted writes only. Tests that put a key straight into eintraege do not raise it.
    int geschrieben = 0;
    std::function<void()> nachDemLesen;  // once, right after the next read: another start

    std::optional<Daten> lies(const std::string& konto) override {
        if (unerreichbar) throw SchluesselbundFehler("kein Dienst", 2);
        auto it = eintraege.find(konto);
        std::optional<Daten> gelesen;
        if (!gesperrt && it != eintraege.end()) gelesen = it->second;
        // The value was taken before the hook runs, so a key the hook stores is missed by this
        // read and found by the next. The exchange empties the hook first, which keeps it to one
        // run.
        if (auto danach = std::exchange(nachDemLesen, nullptr)) danach();
        return gelesen;
    }
    // Does not look at gesperrt: a locked item reads as missing but is still found here, and that
    // difference tells a locked keychain from an empty one.
    bool vorhanden(const std::string& konto) override {
        if (unerreichbar) throw SchluesselbundFehler("kein Dienst", 2);
        return eintraege.contains(konto);
    }
    bool schreibe(const std::string& konto, const Daten& wert) override {
        if (schreibenScheitert || gesperrt || unerreichbar) return false;
        ++geschrieben;
        eintraege[konto] = wert;
        return true;
    }
    void loesche(const std::string& konto) override { eintraege.erase(konto); }
};

}  // namespace

TEST(Tresor, VersiegelnUndOeffnenMitGenauemZusatz) {
    const Tresor t = tresor();
    const Daten klar = alsDaten("m4a-Bytes");
    const Daten a = t.verschluessele(klar, "id-1/mic/7");
    const Daten b = t.verschluessele(klar, "id-1/mic/7");
    // A box is 28 bytes longer than its text: the 9 bytes here give 37.
    EXPECT_EQ(a.size(), klar.size() + 28);
    EXPECT_NE(a, b);  // fresh nonce every time
    EXPECT_EQ(t.entschluessele(a, "id-1/mic/7"), klar);
    EXPECT_EQ(t.entschluessele(b, "id-1/mic/7"), klar);

    // The first three differ from the right context in one part each: number, track, recording.
    // All must fail as echtheit, so a chunk cannot pass for another one.
    for (const char* falsch : {"id-1/mic/8", "id-1/system/7", "id-2/mic/7", ""}) {
        try {
            t.entschluessele(a, falsch);
            ADD_FAILURE() << falsch;
        } catch (const TresorFehler& f) {
            EXPECT_EQ(f.fall(), TresorFehler::Fall::echtheit) << falsch;
        }
    }
    EXPECT_THROW(tresor(8).entschluessele(a, "id-1/mic/7"), TresorFehler);
    for (std::size_t i : {std::size_t{0}, std::size_t{12}, a.size() - 1}) {
        Daten veraendert = a;
        veraendert[i] ^= 1;
        EXPECT_THROW(t.entschluessele(veraendert, "id-1/mic/7"), TresorFehler) << i;
    }
}

TEST(Tresor, KurzeBoxen) {
    const Tresor t = tresor();
    try {
        // One byte less than the 28 that an empty text seals to, so the length alone rules it out
        // and the error is zuKurz, not echtheit.
        t.entschluessele(Daten(27, 0), "x");
        ADD_FAILURE();
    } catch (const TresorFehler& f) {
        EXPECT_EQ(f.fall(), TresorFehler::Fall::zuKurz);
    }
    const Daten leer = t.verschluessele({}, "x");
    EXPECT_EQ(leer.size(), 28u);
    EXPECT_TRUE(t.entschluessele(leer, "x").empty());
}

TEST(Tresor, LegeAbSchreibtDasStueckUnterSeinemNamen) {
    test::Testordner ordner;
    const Tresor t = tresor(7, ordner.pfad());
    const Daten klar = alsDaten("chunk sieben");
    // The returned digest is that of the plain text, not of the encrypted file.
    EXPECT_EQ(t.legeAb("rec-1", "mic", 7, klar), Sha256::hexVon(klar));
    // The number is padded to five digits in the file name but not in the context: 7 gives
    // mic-00007.enc and rec-1/mic/7.
    const auto datei = ordner / "aufnahmen/rec-1/mic-00007.enc";
    EXPECT_EQ(t.entschluessele(Datei::lesen(datei), "rec-1/mic/7"), klar);
    EXPECT_THROW(t.entschluessele(Datei::lesen(datei), "rec-1/mic/00007"), TresorFehler);

    // Six digits are more than the padding and must not be cut.
    t.legeAb("rec-1", "system", 123456, klar);
    EXPECT_TRUE(std::filesystem::exists(ordner / "aufnahmen/rec-1/system-123456.enc"));
    // Only the two chunks: no temporary file is left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ordner / "aufnahmen/rec-1"), {}), 2);
    EXPECT_THROW(t.legeAb("../weg", "mic", 0, klar), DateiFehler);
}

TEST(Tresor, LegeAbOhneSchreibbarenOrdnerWirft) {
    test::Testordner ordner;
    // A plain file in the folder's place makes the write fail even for root, whom file modes would
    // not stop.
    ordner.schreibe("aufnahmen", "eine Datei statt eines Ordners");
    EXPECT_THROW(tresor(7, ordner.pfad()).legeAb("rec-1", "mic", 0, alsDaten("x")), DateiFehler);
}

TEST(Tresor, SchluesselAusDemSchluesselbund) {
    Speicherbund bund;
    const Tresor erster = Tresor::ausSchluesselbund(bund);
    EXPECT_EQ(bund.geschrieben, 1);
    EXPECT_EQ(bund.eintraege.at("ablage-schluessel"),
              Daten(erster.schluessel().begin(), erster.schluessel().end()));
    const Tresor zweiter = Tresor::ausSchluesselbund(bund);
    EXPECT_EQ(zweiter.schluessel(), erster.schluessel());
    EXPECT_EQ(bund.geschrieben, 1);

    // One byte too short and one too long: neither can serve as a key, so each is replaced by a
    // fresh one of 32 bytes.
    for (std::size_t laenge : {31u, 33u}) {
        bund.eintraege["ablage-schluessel"] = Daten(laenge, 1);
        const Tresor neu = Tresor::ausSchluesselbund(bund);
        EXPECT_EQ(bund.eintraege.at("ablage-schluessel").size(), 32u);
        EXPECT_EQ(bund.eintraege.at("ablage-schluessel"),
                  Daten(neu.schluessel().begin(), neu.schluessel().end()));
    }
}

TEST(Tresor, VorhandenerSchluesselWirdNieErsetzt) {
    Speicherbund bund;
    const Tresor alt = Tresor::ausSchluesselbund(bund);
    const Daten gespeichert = bund.eintraege.at("ablage-schluessel");

    bund.gesperrt = true;
    // The read finds nothing but the item exists, so this must throw. A new key in its place would
    // leave everything sealed under the old one unreadable.
    EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    bund.gesperrt = false;
    bund.unerreichbar = true;
    EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    bund.unerreichbar = false;
    EXPECT_EQ(bund.eintraege.at("ablage-schluessel"), gespeichert);
    EXPECT_EQ(Tresor::ausSchluesselbund(bund).schluessel(), alt.schluessel());
}

// Two first starts at once: the other one stores its key after this one found none and before
// it looked whether an item is there. That item is the key to use, not a locked one.
TEST(Tresor, SchluesselEinesAnderenStartsZwischenLesenUndSuchen) {
    Speicherbund bund;
    const Tresor::Schluessel anderer = test::testschluessel(9);
    bund.nachDemLesen = [&] { bund.eintraege["ablage-schluessel"] = Daten(anderer.begin(), anderer.end()); };
    // An empty read followed by a found item looks just like the locked case; only reading again
    // brings out the other start's key.
    EXPECT_EQ(Tresor::ausSchluesselbund(bund).schluessel(), anderer);
    EXPECT_EQ(bund.geschrieben, 0);
}

TEST(Tresor, AbgelehntesSchreibenWirft) {
    Speicherbund bund;
    bund.schreibenScheitert = true;
    try {
        // A key that was not stored would be gone at the next start, along with access to whatever
        // it had sealed, so no Tresor is handed out.
        Tresor::ausSchluesselbund(bund);
        ADD_FAILURE();
    } catch (const TresorFehler& f) {
        EXPECT_STREQ(f.what(), "Schlüssel für den Puffer ließ sich nicht im Schlüsselbund ablegen");
    }
}
