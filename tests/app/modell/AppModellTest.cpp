/*
 * Pins how AppModell starts, follows settings and keeps its accounts. The model tests plant
 * outside state first, such as the accounts file, keychain items, settings or service answers,
 * then call `erschaffen`, which builds the model, and mostly `ruhe`, which lets the start-up job
 * finish. What is asserted between those two calls therefore belongs to creation alone. Results
 * are read back from the model, the shared event list, the log and the files on disk. The
 * KontenDatei tests do without a model and check reading and saving on a small disk that can be
 * filled.
 */
#include <algorithm>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "app/ModellAufbau.h"
#include "app/modell/Statustexte.h"
#include "gemeinsam/KleinePlatte.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "kit/Datei.h"
#include "kit/Sha256.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

const std::string A = "https://a.example/";
const std::string B = "https://b.example/";

// Both accounts are listed in every variant, only the active one changes. An empty `aktiv` leaves
// the key out altogether, which gives a readable file that names no active account. The second
// account has no name, so that field has to stay optional.
std::string kontenJson(const std::string& aktiv) {
    return R"({"konten":[{"server":"https://a.example/","userId":"1","name":"Anna"},)"
           R"({"server":"https://b.example/","userId":"2"}])" +
           (aktiv.empty() ? std::string() : R"(,"aktiv":")" + aktiv + "\"") + "}";
}

// Removes the entries with a given prefix so that the order of the remaining events can be
// compared exactly. The account maps are taken out this way because they arrive between the other
// steps; their own order is pinned in a separate test.
std::vector<std::string> ohne(const std::vector<std::string>& alle, const std::string& anfang) {
    std::vector<std::string> rest;
    for (const auto& e : alle) {
        if (!e.starts_with(anfang)) rest.push_back(e);
    }
    return rest;
}

}  // namespace

TEST(AppModell, ErschaffungUndHochfahrenInIhrerReihenfolge) {
    ModellAufbau welt;
    // The second account is the active one, so a model that simply took the first entry would fail
    // on both the id and the token below.
    welt.kontenDateiSchreiben(kontenJson(B + "|2"));
    welt.bund->setze("token " + A + "|1", "tok-a");
    welt.bund->setze("token " + B + "|2", "tok-b");
    welt.vorgaben->setze(einstellung::server, "https://gespeichert.example/");

    auto modell = welt.erschaffen({"quendira", "--anmelden"});
    EXPECT_EQ(modell->server(), "https://gespeichert.example/");
    ASSERT_EQ(modell->konten().size(), 2u);
    EXPECT_EQ(modell->aktivId(), B + "|2");
    EXPECT_EQ(modell->token(), "tok-b");
    EXPECT_EQ(modell->portalZiel().pfad, "/");

    // Creation: key, queues, prompter, the two lines; nothing of the start-up job yet.
    auto vorher = ohne(welt.ereignisse.alle(), "hoch.konten");
    // The remaining four events are the whole of creation. A rescue or queue start showing up here
    // would mean that start-up work had moved into it.
    vorher = ohne(vorher, "geraet.konten");
    EXPECT_EQ(vorher, (std::vector<std::string>{"tresor", "hochladen", "geraet", "hinweisgeber"}));
    auto zeilen = welt.protokoll();
    ASSERT_GE(zeilen.size(), 2u);
    EXPECT_EQ(zeilen[0],
              "Quendira gestartet, Server https://gespeichert.example/, Daten " + welt.wurzel().string());
    EXPECT_TRUE(zeilen[1].starts_with("Sprache de: Aufnahme starten | Sagen Sie es den anderen | Aufnahme "))
        << zeilen[1];
    EXPECT_TRUE(zeilen[1].ends_with(", läuft")) << zeilen[1];

    // Once the start-up job has run, the list has grown only at its end: the rescue comes before
    // either queue starts, and the test run comes last, when both queues are up.
    welt.ruhe(*modell);
    auto danach = ohne(ohne(welt.ereignisse.alle(), "hoch.konten"), "geraet.konten");
    EXPECT_EQ(danach, (std::vector<std::string>{"tresor", "hochladen", "geraet", "hinweisgeber", "retten",
                                                "hoch.starten", "geraet.starten", "testlauf"}));
    EXPECT_EQ(welt.vorgaben->lies(einstellung::server), "https://gespeichert.example/");
}

TEST(AppModell, OhnePufferschluesselLaeuftEsEingeschraenkt) {
    ModellAufbau welt;
    // The loader throws instead of returning a key. Creation has to catch this and still deliver a
    // model, with the text of the exception as its error message.
    welt.tresorLaden = []() -> Tresor {
        throw TresorFehler(TresorFehler::Fall::keinSchluessel,
                           "Schlüssel für den Puffer ließ sich nicht im Schlüsselbund ablegen");
    };
    // Stored before the model exists, as a record left over from an earlier run, so that the
    // start-up job finds it and has to close it even without a key.
    Aufnahme alt("a1", "Alt", std::chrono::system_clock::now(), {"system", "mic"});
    welt.ablage->neu(alt);

    auto modell = welt.erschaffen();
    EXPECT_EQ(modell->fehlermeldung(), "Schlüssel für den Puffer ließ sich nicht im Schlüsselbund ablegen");
    // Without the buffer key neither queue is made. These accessors can therefore be empty in a
    // running model, and callers have to test them before use.
    EXPECT_FALSE(modell->tresor());
    EXPECT_FALSE(modell->uebertragung());
    EXPECT_FALSE(modell->geraet());
    auto zeilen = welt.protokoll();
    ASSERT_GE(zeilen.size(), 3u);
    // The key is loaded before the start line is logged, so its failure takes the first place and
    // moves the two usual lines down by one.
    EXPECT_EQ(zeilen[0], "Tresor: Schlüssel für den Puffer ließ sich nicht im Schlüsselbund ablegen");
    EXPECT_TRUE(zeilen[1].starts_with("Quendira gestartet, Server https://app.quendira.de/, Daten "));
    EXPECT_TRUE(zeilen[2].starts_with("Sprache "));

    welt.ruhe(*modell);
    EXPECT_EQ(welt.ereignisse.alle(), (std::vector<std::string>{"tresor", "hinweisgeber"}))
        << "no rescue, no queue started";
    // The orphaned record is still closed and the refresh still fills the lists.
    ASSERT_EQ(modell->lokalAlle().size(), 1u);
    EXPECT_TRUE(modell->lokalAlle()[0].lokalFertig);
    EXPECT_EQ(modell->aufnahmen().size(), 1u);
    // The status query must stay away as time passes too, not just right after the start, because
    // there is no upload queue to ask.
    welt.vorstellen(*modell, 20s);
    EXPECT_EQ(welt.ereignisse.zaehle("hoch.status"), 0u);
}

// The address comes from the flag, else from the stored setting, else from the built-in default.
// `server()` returns it exactly as given, while `anmeldeURL()` strips the blanks around it and
// falls back to the built-in address when nothing is left.
TEST(AppModell, ServerAusFlaggeEinstellungOderEingebaut) {
    struct Fall {
        std::vector<std::string> args;
        std::optional<std::string> gespeichert;
        std::string server;
        std::string anmeldeURL;
    };
    const std::vector<Fall> faelle = {
        {{"q", "--server", "https://flagge.example/"},
         "https://alt.example/",
         "https://flagge.example/",
         "https://flagge.example/"},
        {{"q"}, "https://alt.example/", "https://alt.example/", "https://alt.example/"},
        {{"q"}, std::nullopt, AppModell::eingebauterServer, AppModell::eingebauterServer},
        {{"q", "--server"}, std::nullopt, AppModell::eingebauterServer, AppModell::eingebauterServer},
        {{"q", "--server", " \thttps://leer.example/ "},
         std::nullopt,
         " \thttps://leer.example/ ",
         "https://leer.example/"},
        {{"q", "--server", "   "}, std::nullopt, "   ", AppModell::eingebauterServer},
    };
    for (const auto& fall : faelle) {
        // Each case gets a world of its own, since a setting stored for one case would otherwise
        // decide the next.
        ModellAufbau welt;
        if (fall.gespeichert) welt.vorgaben->setze(einstellung::server, *fall.gespeichert);
        auto modell = welt.erschaffen(fall.args);
        EXPECT_EQ(modell->server(), fall.server);
        EXPECT_EQ(modell->anmeldeURL(), fall.anmeldeURL);
        // A flag holds for the one run. If creation stored it, a later start without the flag
        // would keep using that address.
        EXPECT_EQ(welt.vorgaben->lies(einstellung::server), fall.gespeichert)
            << "creation never writes the setting";
    }
}

// A setting changed anywhere (the settings window, a test run) takes effect through the model:
// the bar follows its switches, the event prompts are planned anew, and the hot key, which the
// program keeps outside the model, hears of its switch.
TEST(AppModell, FolgtJederGeaendertenEinstellung) {
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    // The start-up job has to be over before the counters are read, or its own calls could be
    // counted as answers to the changes below.
    welt.ruhe(*modell);
    std::vector<QString> gehoert;
    QObject::connect(modell.get(), &AppModell::eingestellt,
                     [&gehoert](const QString& schluessel) { gehoert.push_back(schluessel); });
    // The counters are compared with these starting values, so the test does not depend on how
    // often the start itself aligned the bar or planned the prompts.
    const int leiste = welt.leisteAbgleiche;
    const int planungen = welt.terminePlanungen;
    // No event loop runs between the changes and the checks, so the model has to act on a setting
    // before `einstellen` returns. Two bar settings give two alignments, even though the second
    // only concerns the title.
    modell->einstellen(einstellung::schwebendeLeiste, false);
    modell->einstellen(einstellung::schwebendeLeisteTitel, true);
    EXPECT_EQ(welt.leisteAbgleiche, leiste + 2);
    modell->einstellen(einstellung::terminbeginnFragen, false);
    EXPECT_EQ(welt.terminePlanungen, planungen + 1);
    modell->einstellen(einstellung::kurzbefehlAn, false);
    modell->einstellen(einstellung::kurzbefehlAn, false);  // unchanged: nothing to follow
    EXPECT_EQ(gehoert, (std::vector<QString>{"schwebendeLeiste", "schwebendeLeisteTitel",
                                             "terminbeginnFragen", "kurzbefehlAn"}));
}

// A setting that the full disk did not take looks saved but is gone after a restart: the user
// reads it, as for the accounts list.
TEST(AppModell, EinstellungAufVollerPlatteWirdGemeldet) {
    if (!KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    test::ModellAufbau welt;
    // The small disk goes over the settings folder before the model is created, so that everything
    // the model writes there lands on it.
    KleinePlatte platte(welt.vorgaben->datei().parent_path(), 256 * 1024);
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    // Filled only after the start has settled. The one write that can fail is then the one made by
    // the next call, and the message can be compared word for word.
    platte.fuellen();
    modell->einstellen(einstellung::schwebendeLeiste, false);
    EXPECT_EQ(modell->fehlermeldung(), "Die Einstellungen ließen sich nicht sichern: Schreiben von " +
                                           welt.vorgaben->datei().string() +
                                           " fehlgeschlagen: kein Platz mehr auf dem Datenträger");
    EXPECT_FALSE(modell->einstellung(einstellung::schwebendeLeiste)) << "the value holds in memory";
}

TEST(AppModell, AktivesKontoAusDerDatei) {
    struct Fall {
        std::optional<std::string> datei;
        std::optional<std::string> aktiv;
    };
    const std::vector<Fall> faelle = {
        {kontenJson(B + "|2"), B + "|2"},   {kontenJson("https://c.example/|9"), A + "|1"},
        {kontenJson(""), A + "|1"},         {std::nullopt, std::nullopt},
        {R"({"aktiv":"x"})", std::nullopt},
    };
    for (const auto& fall : faelle) {
        ModellAufbau welt;
        if (fall.datei) welt.kontenDateiSchreiben(*fall.datei);
        // Only the first account has a token. The case with the second one active therefore
        // expects an id without a token. That state can be seen here because `ruhe` is not called:
        // the sign-out of an account without a token is checked only after the start-up job.
        welt.bund->setze("token " + A + "|1", "tok-a");
        auto modell = welt.erschaffen();
        EXPECT_EQ(modell->aktivId(), fall.aktiv) << fall.datei.value_or("keine Datei");
        EXPECT_EQ(modell->token().has_value(), fall.aktiv == A + "|1");
    }
}

// An active account whose token is gone from the keychain can do nothing: it is signed out as a
// refused token is, so the menu asks for a new sign-in. A keychain that does not answer still
// holds the token: the account stays.
TEST(AppModell, AktivesKontoOhneTokenBrauchtNeueAnmeldung) {
    struct Fall {
        const char* name;
        bool unerreichbar;
        bool bleibt;
    };
    const Fall faelle[] = {
        {"fehlt", false, false},
        {"Schlüsselbund antwortet nicht", true, true},
    };
    for (const Fall& fall : faelle) {
        ModellAufbau welt;
        welt.kontenDateiSchreiben(kontenJson(A + "|1"));
        // The token belongs to the other account, so the active one has none in either case. What
        // differs is only whether the keychain answers, and that alone decides between signing out
        // and staying.
        welt.bund->setze("token " + B + "|2", "tok-b");
        welt.bund->unerreichbar = fall.unerreichbar;
        auto modell = welt.erschaffen();
        welt.ruhe(*modell);
        if (fall.bleibt) {
            EXPECT_EQ(modell->konten().size(), 2u) << fall.name;
            EXPECT_EQ(modell->aktivId(), A + "|1") << fall.name;
            continue;
        }
        // Signing out removes the account from the list and makes the remaining one active, so the
        // user goes on with a token that works.
        ASSERT_EQ(modell->konten().size(), 1u) << fall.name;
        EXPECT_EQ(modell->konten()[0].id(), B + "|2");
        EXPECT_EQ(modell->aktivId(), B + "|2") << fall.name;
        EXPECT_EQ(modell->token(), "tok-b");
        // Both lines are expected: the first gives the reason, the second the sign-out itself.
        // They are searched for rather than indexed, as other start-up lines may stand around
        // them.
        const auto zeilen = welt.protokoll();
        EXPECT_NE(
            std::find(zeilen.begin(), zeilen.end(), "Konten: kein Token für " + A + "|1 im Schlüsselbund"),
            zeilen.end())
            << fall.name;
        EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Abgemeldet: " + A + "|1"), zeilen.end());
    }
}

TEST(AppModell, KaputteKontendateiWirdBehalten) {
    ModellAufbau welt;
    // Valid JSON, but the account lacks its user id. One incomplete entry makes the whole file
    // count as unreadable; it is not skipped while others are kept.
    const std::string kaputt = R"({"konten":[{"server":"https://a.example/"}]})";
    welt.kontenDateiSchreiben(kaputt);
    auto modell = welt.erschaffen();
    EXPECT_TRUE(modell->konten().empty());
    auto kopie = welt.wurzel() / "konten.json.defekt";
    ASSERT_TRUE(std::filesystem::exists(kopie));
    std::ifstream ein(kopie);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ein), {}), kaputt);
    // The copy holds the same account data as the original, so it too must be readable and
    // writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(kopie).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The model's first write replaced the file; the damaged copy stays as it was.
    EXPECT_EQ(KontenDatei::laden(welt.wurzel()), KontenDatei{});
    // Checks only the start and the end of the line, because the reader's own reason stands in the
    // brackets between them and its wording is left open.
    auto geloggt = [&](const std::string& ende) {
        for (const auto& z : welt.protokoll())
            if (z.starts_with("Konten: konten.json nicht lesbar (") && z.ends_with(ende)) return true;
        return false;
    };
    EXPECT_TRUE(geloggt("), behalten als konten.json.defekt"));

    // A later, different damage gets a copy of its own; the same damage again none.
    const std::string anders = R"({"konten":[{"userId":"2"}]})";
    // The loop writes the same content twice. The first round finds a copy with different content
    // and makes "defekt-2"; the second finds its content already kept and must not make
    // "defekt-3". Otherwise each start with the same damage would add another file.
    for (const std::string& inhalt : {anders, anders}) {
        // The old model is destroyed before the file is replaced, so two models never work on the
        // folder at once and the old one cannot write over the damage just planted.
        modell.reset();
        welt.kontenDateiSchreiben(inhalt);
        modell = welt.erschaffen();
        EXPECT_TRUE(modell->konten().empty());
    }
    EXPECT_EQ(quendira::test::Testordner::lies(kopie), kaputt);
    EXPECT_EQ(quendira::test::Testordner::lies(welt.wurzel() / "konten.json.defekt-2"), anders);
    EXPECT_FALSE(std::filesystem::exists(welt.wurzel() / "konten.json.defekt-3"));
    EXPECT_TRUE(geloggt("), behalten als konten.json.defekt-2"));
}

TEST(KontenDatei, VollePlatteLaesstDieDateiStehenUndMeldetEs) {
    if (!KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Testordner ordner;
    KleinePlatte platte(ordner / "daten", 256 * 1024);
    // The old file has to be written while there is still room; after `fuellen` the save under
    // test is the one that runs out of space.
    ordner.schreibe("daten/konten.json", kontenJson(A + "|1"));
    platte.fuellen();
    const auto wurzel = platte.ordner();
    KontenDatei neu{{Konto{B, "9", {}, {}, {}, {}, {}}}, B + "|9"};
    // An exception is the required outcome. Coming back from `sichern` at all is the failure,
    // since a caller would then believe that the new account had been stored.
    try {
        neu.sichern(wurzel);
        ADD_FAILURE() << "a write on a full disk reported success";
    } catch (const DateiFehler& fehler) {
        EXPECT_EQ(fehler.fehlernummer(), ENOSPC);
        EXPECT_EQ(std::string(fehler.what()), "Schreiben von " + (wurzel / "konten.json").string() +
                                                  " fehlgeschlagen: kein Platz mehr auf dem Datenträger");
    }
    // The old content must survive byte for byte. A save that emptied the file before writing
    // would lose both accounts here, so the new content may only take its place once it is
    // completely written.
    EXPECT_EQ(Testordner::lies(wurzel / "konten.json"), kontenJson(A + "|1"));
    EXPECT_EQ(KontenDatei::laden(wurzel).konten.size(), 2u);
}

// Room for a small new file but not for the copy of a large damaged one: the damaged file stays
// until its copy can be made, then it is replaced.
TEST(KontenDatei, KaputteDateiOhneKopieWirdNichtUeberschrieben) {
    if (!KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Testordner ordner;
    KleinePlatte platte(ordner / "daten", 256 * 1024);
    const auto wurzel = platte.ordner();
    // The text breaks off inside a string, so it cannot be parsed. With its 20000 letters it is
    // far larger than the 8192 bytes left free below, whereas the new file with its single account
    // is much smaller than that.
    const std::string kaputt =
        R"({"konten":[{"server":"https://a.example/","name":")" + std::string(20000, 'x');
    ordner.schreibe("daten/konten.json", kaputt);
    // Two pages stay free: enough for a new accounts file, too little for the copy.
    ordner.schreibe("daten/platz", std::string(8192, 'p'));
    // The order makes the free space exact: the placeholder takes its 8192 bytes, the rest is
    // filled up, and removing the placeholder gives back just those.
    platte.fuellen();
    std::filesystem::remove(wurzel / "platz");
    // Has to exist before `laden` runs, as the log line about the copy that could not be made is
    // written during loading.
    Mitschrift mitschrift;
    // Loading itself does not fail when the copy cannot be made. It returns an empty list, and the
    // protection of the damaged file is left to the later save.
    EXPECT_EQ(KontenDatei::laden(wurzel), KontenDatei{});
    EXPECT_EQ(mitschrift.zaehle("keine Kopie möglich"), 1) << mitschrift.text();
    KontenDatei neu{{Konto{B, "9", {}, {}, {}, {}, {}}}, B + "|9"};
    try {
        // There would be room for the new file, so it is not the disk that stops this write. The
        // save is refused because replacing the damaged file would destroy its only version.
        neu.sichern(wurzel);
        ADD_FAILURE() << "the damaged file was replaced without its copy";
    } catch (const DateiFehler& fehler) {
        EXPECT_EQ(std::string(fehler.what()), "Ersetzen von " + (wurzel / "konten.json").string() +
                                                  " fehlgeschlagen: die beschädigte Datei ließ sich "
                                                  "nicht als Kopie behalten");
    }
    EXPECT_EQ(Testordner::lies(wurzel / "konten.json"), kaputt);
    // An attempt that ran out of space must leave no partial copy behind, which could later be
    // taken for the complete one.
    EXPECT_FALSE(std::filesystem::exists(wurzel / "konten.json.defekt"));

    platte.freigeben();
    // The same call now succeeds: it makes the missing copy first and then replaces the file. No
    // new `laden` is needed in between, so a save can simply be repeated once there is room.
    neu.sichern(wurzel);
    EXPECT_EQ(Testordner::lies(wurzel / "konten.json.defekt"), kaputt);
    EXPECT_EQ(KontenDatei::laden(wurzel), neu);
}

TEST(AppModell, KontenkartenErreichenDieSchlangenInDerReihenfolgeDerAufrufe) {
    ModellAufbau welt;
    welt.kontenDateiSchreiben(R"({"konten":[{"server":"https://a.example/","userId":"1"},)"
                              R"({"server":"https://b.example/","userId":"2"},)"
                              R"({"server":"kein adresse","userId":"3"}],"aktiv":"https://b.example/|2"})");
    welt.bund->setze("token " + A + "|1", "tok-a");
    welt.bund->eintraege["token " + B + "|2"] = Daten{0xff, 0xfe};  // not UTF-8: no client
    welt.bund->setze("token kein adresse|3", "tok-3");
    // The first map holds one usable account: the second has an unreadable token and the third an
    // address that gives no client. The second is still named as active, so a receiver must cope
    // with an active id that has no entry.
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);

    // No call tells the model about the new token. It shows up in the next map because the tokens
    // are read again whenever a map is built.
    welt.bund->setze("token " + B + "|2", "tok-b");
    Konto c{"https://c.example/", "3", {}, {}, {}, {}, {}};
    welt.bund->setze("token https://c.example/|3", "tok-c");
    // The `false` enters the account without making it active, so this map still names the second
    // account. Only the following call switches to the first, which gives one map for each call.
    AppModellPruefer::eintragen(*modell, c, false);
    AppModellPruefer::aktivSetzen(*modell, A + "|1");
    welt.ruhe(*modell);

    // Each map goes to the upload queue first and then to the device queue. An entry reads
    // id=server:token, and the active id comes last. Comparing the full list also catches a map
    // that was sent twice or overtaken by a later one.
    std::vector<std::string> erwartet;
    for (const auto& karte :
         {"https://a.example/|1=https://a.example/:tok-a aktiv https://b.example/|2",
          // the start-up's refresh of the other accounts hands the map on once more
          "https://a.example/|1=https://a.example/:tok-a aktiv https://b.example/|2",
          "https://a.example/|1=https://a.example/:tok-a https://b.example/|2=https://b.example/:tok-b "
          "https://c.example/|3=https://c.example/:tok-c aktiv https://b.example/|2",
          "https://a.example/|1=https://a.example/:tok-a https://b.example/|2=https://b.example/:tok-b "
          "https://c.example/|3=https://c.example/:tok-c aktiv https://a.example/|1"}) {
        erwartet.push_back(std::string("hoch.konten ") + karte);
        erwartet.push_back(std::string("geraet.konten ") + karte);
    }
    std::vector<std::string> karten;
    for (const auto& e : welt.ereignisse.alle()) {
        if (e.starts_with("hoch.konten") || e.starts_with("geraet.konten")) karten.push_back(e);
    }
    EXPECT_EQ(karten, erwartet);

    auto datei = KontenDatei::laden(welt.wurzel());
    // The account with the unusable address is missing from the maps but stays in the file, so the
    // new one comes fourth. Being unable to build a client is no reason to forget an account.
    ASSERT_EQ(datei.konten.size(), 4u);
    EXPECT_EQ(datei.konten[3], c);
    EXPECT_EQ(datei.aktiv, A + "|1");
    EXPECT_EQ(
        std::filesystem::status(KontenDatei::pfad(welt.wurzel())).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// An old keychain item is named after the server alone, without a user id. The start-up job asks
// the service whose token it is and moves it to "token <account id>". The old item goes once the
// token is stored under its new name or the service has refused it; otherwise it stays for another
// try.
TEST(AppModell, AlterTokenSechsAusgaenge) {
    const std::string S = "https://s.example/";
    // The old settings named their owner entry "konto " plus the first 16 hex digits of the
    // token's SHA-256. This lets the account be found without the service.
    const std::string hash = Sha256::hexVon(alsDaten("alt-tok")).substr(0, 16);
    struct Fall {
        const char* name;
        bool altesItem;
        std::function<void(ModellAufbau&)> vorbereiten;
        bool altBleibt;
        std::optional<std::string> neuesItem;  // account id whose item holds the token
        std::optional<std::string> zeile;
        std::optional<std::string> konto;  // id of the account that was entered
    };
    const std::vector<Fall> faelle = {
        {"kein altes Item", false, [](ModellAufbau&) {}, false, std::nullopt, std::nullopt, std::nullopt},
        {"Dienst antwortet", true,
         [&](ModellAufbau& w) { w.dienst->ichAntwort = [] { return ichMit("u1", "Uwe"); }; }, false,
         S + "|u1", "Konten: alter Token übernommen als " + S + "|u1", S + "|u1"},
        {"Schreiben scheitert", true,
         [&](ModellAufbau& w) {
             w.dienst->ichAntwort = [] { return ichMit("u1"); };
             // The service answers, but the new item cannot be stored. The old item then has to
             // stay, because removing it would lose the token for good, and no account may be
             // entered without one.
             w.bund->schreibenScheitert = true;
         },
         true, std::nullopt, "Schlüsselbund: Schreiben von token " + S + "|u1 fehlgeschlagen (2)",
         std::nullopt},
        {"abgelehnt", true,
         [](ModellAufbau& w) {
             // A refusal is final, unlike a missing connection: the token is of no more use, so it
             // is deleted and no account appears.
             w.dienst->ichAntwort = []() -> Ich { throw SchnittstellenFehler::nichtAngemeldet(); };
         },
         false, std::nullopt, "Konten: alter Token für " + S + " abgelehnt, verworfen", std::nullopt},
        {"Netz fehlt, alte Zuordnung", true,
         [&](ModellAufbau& w) { w.vorgaben->setze("konto " + hash, "S|a|b"); }, false, "S|a|b",
         "Konten: alter Token übernommen als S|a|b", "S|a|b"},
        {"Netz fehlt, keine Zuordnung", true,
         [&](ModellAufbau& w) { w.vorgaben->setze("konto " + hash, "ohne strich"); }, true, std::nullopt,
         "Konten: alter Token noch nicht übernommen (Netz: keine Verbindung), nächster Versuch beim nächsten "
         "Start",
         std::nullopt},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        ModellAufbau welt;
        fall.vorbereiten(welt);
        // Planted before creation, because the start-up job looks for the old item by itself and
        // nothing else prompts it.
        if (fall.altesItem) welt.bund->setze("token " + S, "alt-tok");
        auto modell = welt.erschaffen({"quendira", "--server", S});
        welt.ruhe(*modell);
        EXPECT_EQ(welt.bund->text("token " + S).has_value(), fall.altBleibt);
        if (fall.neuesItem) {
            EXPECT_EQ(welt.bund->text("token " + *fall.neuesItem), "alt-tok");
        }
        // Counts all token items, so a copy left under another name is noticed too. When the
        // service answers, the old one is gone and the new one is there, 0 + 1; when the write
        // fails it is 1 + 0.
        std::size_t tokenItems = 0;
        for (const auto& [name, wert] : welt.bund->eintraege) tokenItems += name.starts_with("token ");
        EXPECT_EQ(tokenItems, (fall.altBleibt ? 1u : 0u) + (fall.neuesItem ? 1u : 0u));
        if (fall.zeile) {
            auto zeilen = welt.protokoll();
            EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), *fall.zeile), zeilen.end()) << *fall.zeile;
        }
        if (fall.konto) {
            ASSERT_EQ(modell->konten().size(), 1u);
            EXPECT_EQ(modell->konten()[0].id(), *fall.konto);
            EXPECT_EQ(modell->aktivId(), *fall.konto) << "no account was active, so it becomes active";
            EXPECT_EQ(modell->token(), "alt-tok");
        } else {
            EXPECT_TRUE(modell->konten().empty());
        }
    }
}

TEST(AppModell, AlterTokenWegeAusDenEinstellungen) {
    // The answer has no routes: they come from the old "wege <server>" entry; a "konto "
    // entry splits at its last "|".
    const std::string S = "https://s.example/";
    ModellAufbau welt;
    welt.dienst->ichAntwort = [] { return ichMit("u1"); };
    // The entry is stored under the full server address, so these routes apply to whichever
    // account is entered for that server.
    welt.vorgaben->setze("wege " + S, alsJson(wegeMit({"geraet", "standard"})));
    auto modell = welt.erschaffen({"quendira", "--server", S, "--test-alter-token", "alt-tok"});
    welt.ruhe(*modell);
    ASSERT_EQ(modell->konten().size(), 1u);
    ASSERT_TRUE(modell->konten()[0].wege);
    EXPECT_EQ(modell->konten()[0].wege->transkription.erlaubt,
              (std::vector<std::string>{"geraet", "standard"}));
    EXPECT_EQ(modell->konten()[0].firma, "Firma");
    // The first request already carries the old token, although no account exists yet: its answer
    // supplies the user id from which the account is made.
    EXPECT_EQ(welt.dienstAufrufe.front(), (std::pair<std::string, std::optional<std::string>>{S, "alt-tok"}));
}

TEST(AppModell, TestAlterTokenPflanztUnterDerBereinigtenAdresse) {
    ModellAufbau welt;
    // The flag has a blank before and a tab after the address. If the item name kept them, the
    // search under the clean address would miss it. The item is read without `ruhe`, so planting
    // is part of creation.
    auto modell =
        welt.erschaffen({"quendira", "--server", " https://x.example/\t", "--test-alter-token", "t0"});
    EXPECT_EQ(welt.bund->text("token https://x.example/"), "t0");
}

TEST(AppModell, AufDiesemComputerZeigtDieZeileDenEigenenStandBisDasTranskriptDortIst) {
    // The service lists the reported recording meanwhile, as "uploading" or even "ready" for
    // its audio alone; until this computer's transcript has reached it, its row is the local one.
    struct Fall {
        const char* name;
        // Changes a record that is otherwise finished, reported and on the device route, so each
        // case shows the effect of its own fields alone.
        std::function<void(Aufnahme&)> stellen;
        std::string zeile;  // the row's id
        std::string status;
    };
    // The row switches to the service once `hochgeladen` or `anServerGemeldet` is set. A finished
    // transcript alone is not enough: with `fertig` but no upload the local row stays and says
    // that it is being uploaded. A record without a route follows the service from the start.
    const std::vector<Fall> faelle = {
        {"wartet", [](Aufnahme&) {}, "lokal", "wird auf diesem Computer transkribiert"},
        {"in Arbeit", [](Aufnahme& a) { a.geraet.emplace().versuche = 1; }, "lokal",
         "wird auf diesem Computer transkribiert"},
        {"unterbrochen", [](Aufnahme& a) { a.geraet.emplace().abgebrochen = true; }, "lokal",
         "unterbrochen, Ton liegt auf diesem Computer"},
        {"Transkript liegt bereit", [](Aufnahme& a) { a.geraet.emplace().fertig = true; }, "lokal",
         "Transkript wird hochgeladen"},
        {"Transkript beim Dienst",
         [](Aufnahme& a) {
             a.geraet.emplace().fertig = true;
             a.geraet->hochgeladen = true;
         },
         "s1", "Notiz fertig"},
        {"an den Server gegeben",
         [](Aufnahme& a) {
             a.geraet.emplace().anServer = "standard";
             a.geraet->anServerGemeldet = true;
         },
         "s1", "Notiz fertig"},
        {"Serverweg", [](Aufnahme& a) { a.weg.reset(); }, "s1", "Notiz fertig"},
    };
    // One model serves all cases, since both lists are set anew in each round before the rows are
    // read.
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    const auto beginn = Zeitpunkt(std::chrono::seconds(1'700'000'000));
    for (const auto& fall : faelle) {
        Aufnahme a("lokal", "Besprechung", beginn, {"system", "mic"});
        a.weg = "geraet";
        a.lokalFertig = true;
        // Matches the id of the service's entry below. Through it the two are recognised as one
        // recording, which is why exactly one row is expected and not two.
        a.serverId = "s1";
        a.fertigGemeldet = true;
        fall.stellen(a);
        modell->setzeServerAufnahmen(
            {ServerAufnahme{"s1", "Besprechung", "ready", beginn, "mac", std::nullopt}});
        modell->setzeAufnahmen({a});
        const auto zeilen = modell->eintraege();
        ASSERT_EQ(zeilen.size(), 1u) << fall.name;
        EXPECT_EQ(zeilen[0].id, fall.zeile) << fall.name;
        EXPECT_EQ(zeilen[0].status, Statustexte::datum(beginn) + ", " + fall.status) << fall.name;
    }
}
