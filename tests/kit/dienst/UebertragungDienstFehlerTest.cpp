// The upload queue against the local test service: the error table of a pass, recordings the
// service does not know or no longer has, the transcript's branches and the status refresh.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungDienstHilfe.h"

namespace quendira {
namespace {

using nlohmann::json;

using test::aufDemGeraet;
using test::beendet;
using test::Puffer;
using test::transkript;
using test::transkriptAblegen;
using test::Umgebung;

// The rows of the error table that the service decides: transient, other HTTP, and a 404.
TEST(UebertragungDienstTest, FehlertafelEinesDurchlaufs) {
    struct Fall {
        const char* was;
        json regel;
        bool scheitert;
        std::optional<std::string> fehler;  // of the first record
        bool zweiteBedient;                 // the same account's second record
        std::string logAnfang;
    };
    const Fall faelle[] = {
        {"503",
         {{"pfad", "/stuecke/"}, {"status", 503}, {"koerper", json{{"fehler", "Wartung"}}}},
         true,
         std::nullopt,
         false,
         "Übertragung: Server 503: Wartung, neuer Versuch in 1 s"},
        {"429",
         {{"pfad", "/stuecke/"}, {"status", 429}, {"koerper", "zu viel"}},
         true,
         std::nullopt,
         false,
         "Übertragung: Server 429: zu viel, neuer Versuch in 1 s"},
        {"abgebrochen",
         {{"pfad", "/stuecke/"}, {"abbrechen", true}},
         true,
         std::nullopt,
         false,
         "Übertragung: Netz: "},
        {"403",
         {{"pfad", "/stuecke/"}, {"status", 403}, {"koerper", json{{"fehler", "verboten"}}}, {"anzahl", 1}},
         false,
         "Server: Server 403: verboten",
         true,
         "Übertragung: Aufnahme "},
        {"400 beim Anlegen",
         {{"pfad", "^/api/v1/aufnahmen$"}, {"status", 400}, {"anzahl", 1}},
         false,
         "Server: Server 400",
         true,
         "Übertragung: Aufnahme "},
        {"404 eines Endpunkts",
         {{"pfad", "/stuecke/"},
          {"status", 404},
          {"koerper", json{{"fehler", "kenne ich nicht"}}},
          {"anzahl", 1}},
         false,
         "Server: Server 404: kenne ich nicht",
         true,
         "Übertragung: Aufnahme "},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Umgebung e;
        beendet(e.p, 1, "u1", 1, 30);
        beendet(e.p, 2, "u1", 1, 20);
        e.dienst.fehler(f.regel);
        EXPECT_EQ(e.u.durchlauf(), !f.scheitert);
        const Aufnahme a = e.p.hole(1);
        EXPECT_EQ(a.fehler, f.fehler);
        EXPECT_EQ(e.p.hole(2).fertigGemeldet, f.zweiteBedient);
        EXPECT_EQ(e.log.anzahl(f.logAnfang), 1u);
        // Only a failing kind leaves its error shown; set-aside records block nothing.
        EXPECT_EQ(e.u.stand().letzterFehler.has_value(), f.scheitert);
        EXPECT_TRUE(std::filesystem::exists(e.p.ordner.pfad() / "aufnahmen" / a.id));
        if (f.fehler) {
            // Set aside: no further pass serves it, and a 404 that the service does not
            // confirm for the recording itself deletes nothing.
            e.dienst.fehlerLoeschen();
            EXPECT_TRUE(e.u.durchlauf());
            EXPECT_EQ(e.p.hole(1).fehler, f.fehler);
            EXPECT_EQ(e.p.dateien(1).size(), 2u);
        }
    }
}

// An id that cannot name the recording, from the create answer or left in the record, sets the
// recording aside with all its audio. Taken as it was, "a/b" reached the service as an unknown
// recording whose 404 the status call confirmed, and the recording was deleted here.
TEST(UebertragungDienstTest, UngueltigeServerKennungLegtBeiseiteOhneZuLoeschen) {
    struct Fall {
        std::string was;
        std::optional<std::string> imDatensatz;  // else the create answer carries `id`
        std::string id;
        std::string fehler;
    };
    const Fall faelle[] = {
        {"Schrägstrich beim Anlegen", std::nullopt, "a/b",
         "Server: Server 201: Kennung der Aufnahme ungültig: \"a/b\""},
        {"Aufstieg beim Anlegen", std::nullopt, "../x",
         "Server: Server 201: Kennung der Aufnahme ungültig: \"../x\""},
        {"leer beim Anlegen", std::nullopt, "", "Server: Server 201: Kennung der Aufnahme ungültig: \"\""},
        {"im Datensatz", "a/b", "a/b", "Server: Server 0: Kennung der Aufnahme ungültig: \"a/b\""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Umgebung e;
        beendet(e.p, 1, "u1", 2);
        if (f.imDatensatz) {
            e.p.ablage.aendere(Puffer::id(1), [&](Aufnahme& r) { r.serverId = *f.imDatensatz; });
        } else {
            e.dienst.fehler({{"pfad", "^/api/v1/aufnahmen$"},
                             {"methode", "POST"},
                             {"status", 201},
                             {"koerper", json{{"id", f.id}}},
                             {"anzahl", 1}});
        }
        const auto dateien = e.p.dateien(1);
        ASSERT_EQ(dateien.size(), 4u);

        for (int durchlauf = 0; durchlauf < 3; ++durchlauf) {
            EXPECT_TRUE(e.u.durchlauf());
        }
        const auto a = e.p.ablage.hole(Puffer::id(1));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->fehler, f.fehler);
        EXPECT_EQ(a->serverId, f.imDatensatz);
        EXPECT_FALSE(a->fertigGemeldet);
        EXPECT_EQ(e.p.dateien(1), dateien);
        EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
        EXPECT_EQ(e.anfragen("POST", "/api/v1/aufnahmen"), f.imDatensatz ? 0u : 1u);
        EXPECT_EQ(
            e.log.anzahl("Übertragung: Aufnahme " + Puffer::id(1) + " angehalten: " + f.fehler.substr(8)),
            1u);
    }
}

TEST(UebertragungDienstTest, ImPortalGeloescht) {
    Umgebung e;
    e.p.neu(1, "u1", 30);
    e.p.stueck(1, "mic", 0);
    e.p.neu(2, "u1", 20);
    e.p.stueck(2, "mic", 0);
    EXPECT_TRUE(e.u.durchlauf());
    const std::string sid1 = *e.p.hole(1).serverId, sid2 = *e.p.hole(2).serverId;
    e.dienst.steuern("aufnahmen/" + sid1 + "/loeschen");
    e.dienst.steuern("aufnahmen/" + sid2 + "/loeschen");
    e.p.stueck(1, "mic", 1);
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) { r.lokalFertig = true; });
    e.p.stueck(2, "mic", 1);

    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_FALSE(e.p.ablage.hole(Puffer::id(1)));
    EXPECT_FALSE(std::filesystem::exists(e.p.ordner.pfad() / "aufnahmen" / Puffer::id(1)));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + Puffer::id(1) + " (" + sid1 +
                               ") im Portal gelöscht, vom Gerät entfernt"));
    const std::string id2 = Puffer::id(2);
    Aufnahme b = e.p.hole(2);
    EXPECT_EQ(b.geloescht, true);
    EXPECT_FALSE(b.fehler);
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + id2 + " (" + sid2 +
                               ") im Portal gelöscht, wird nach dem Ende vom Gerät entfernt"));

    // Skipped from now on; the first sweep after its end removes it.
    e.p.stueck(2, "mic", 2);
    const std::size_t vorher = e.dienst.anfragen().size();
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.dienst.anfragen().size(), vorher);
    EXPECT_EQ(e.log.anzahl("Aufnahme " + id2 + " (" + sid2 + ") im Portal gelöscht"), 1u);
    e.p.ablage.aendere(id2, [](Aufnahme& r) { r.lokalFertig = true; });
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_FALSE(e.p.ablage.hole(id2));
}

TEST(UebertragungDienstTest, TranskriptUnlesbarOderSchonAngenommen) {
    Umgebung e;
    beendet(e.p, 1, "u1", 1);
    aufDemGeraet(e.p, 1);
    EXPECT_TRUE(e.u.durchlauf());

    json ohneLautheit = transkript();
    ohneLautheit.erase("lautheit");
    transkriptAblegen(e.p, 1, ohneLautheit.dump());
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_FALSE(e.p.hole(1).geraet->fertig);
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + Puffer::id(1) + ": Transkript nicht lesbar, wird neu erstellt"));
    EXPECT_EQ(e.anfragen("POST", "/transkript"), 0u);

    // Accepted before, but the answer was lost: while the service summarises it counts as done.
    transkriptAblegen(e.p, 1, json(transkript()).dump());
    e.dienst.fehler({{"pfad", "/transkript$"}, {"abbrechen", true}, {"anzahl", 1}});
    EXPECT_FALSE(e.u.durchlauf());
    EXPECT_FALSE(e.p.hole(1).geraet->hochgeladen);
    EXPECT_EQ(e.anfragen("POST", "/transkript"), 1u);
    const std::string sid = *e.p.hole(1).serverId;
    e.dienst.steuern("aufnahmen/" + sid + "/status", {{"status", "summarizing"}});
    e.dienst.fehler({{"pfad", "/transkript$"},
                     {"status", 409},
                     {"koerper", json{{"fehler", "schon da"}}},
                     {"anzahl", 1}});
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_TRUE(e.p.hole(1).geraet->hochgeladen);
    EXPECT_EQ(e.p.hole(1).serverStatus, "summarizing");

    // The same 409 while the service reports "queued" goes to the pass, which sets it aside.
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) { r.geraet->hochgeladen = false; });
    transkriptAblegen(e.p, 1, json(transkript()).dump());
    e.dienst.steuern("aufnahmen/" + sid + "/status", {{"status", "queued"}});
    e.dienst.fehler({{"pfad", "/transkript$"},
                     {"status", 409},
                     {"koerper", json{{"fehler", "schon da"}}},
                     {"anzahl", 1}});
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.p.hole(1).fehler, "Server: Server 409: schon da");
}

TEST(UebertragungDienstTest, AbgabeAnDenServerweg) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    aufDemGeraet(e.p, 1);
    EXPECT_TRUE(e.u.durchlauf());
    e.p.ablage.geheimSchreiben(Puffer::id(1), "zwischen-mic", alsDaten("[]"), e.p.tresor);
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) { r.geraet->anServer = "standard"; });
    EXPECT_TRUE(Uebertragung::offen(e.p.hole(1)));

    // The service lacks a chunk that is still kept here: it goes up again, then the hand-over.
    e.dienst.fehler({{"pfad", "/fertig$"},
                     {"status", 400},
                     {"koerper", json{{"fehler", "Stücke fehlen"}, {"fehlend", {{"mic", {1}}}}}},
                     {"anzahl", 1}});
    EXPECT_TRUE(e.u.durchlauf());
    Aufnahme a = e.p.hole(1);
    EXPECT_FALSE(a.geraet->anServerGemeldet);
    EXPECT_FALSE(a.fehler);
    EXPECT_TRUE(std::filesystem::exists(e.p.ordner.pfad() / "aufnahmen" / a.id / "mic-00001.enc"));
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/mic/1"), 1u);

    EXPECT_TRUE(e.u.durchlauf());
    a = e.p.hole(1);
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/mic/1"), 2u);
    EXPECT_TRUE(a.geraet->anServerGemeldet);
    EXPECT_EQ(a.serverStatus, "queued");
    EXPECT_TRUE(e.p.dateien(1).empty());
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + " an den Server abgegeben (standard)"));
    const json fertig = e.serverAufnahme(1)["fertig"];
    ASSERT_EQ(fertig.size(), 2u);
    EXPECT_EQ(fertig[1]["transcriptionRoute"], "standard");
    EXPECT_EQ(fertig[1]["chunks"], json({{"system", 2}, {"mic", 2}}));
    EXPECT_EQ(e.u.stand().fertigCodes.at(a.id), 202);  // the hand-over leaves it alone

    // A missing chunk that is no longer here sets the recording aside.
    beendet(e.p, 2, "u1", 1);
    aufDemGeraet(e.p, 2);
    EXPECT_TRUE(e.u.durchlauf());
    e.p.ablage.aendere(Puffer::id(2), [](Aufnahme& r) { r.geraet->anServer = "standard"; });
    e.dienst.fehler({{"pfad", "/fertig$"},
                     {"status", 400},
                     {"koerper", json{{"fehlend", {{"mic", {0, 7}}}}}},
                     {"anzahl", 1}});
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.p.hole(2).fehler, "Server: vermisst mic/7");
    EXPECT_FALSE(e.p.hole(2).geraet->anServerGemeldet);
}

TEST(UebertragungDienstTest, StatusDerNeuestenZehn) {
    Umgebung e;
    for (int n = 1; n <= 13; ++n) {
        Aufnahme a = e.p.neu(n, "u1", 100 - n);  // 13 is the newest
        const std::string sid =
            e.dienst.steuern("aufnahmen/neu", {{"nutzer", "u1"}, {"status", "queued"}})["id"];
        e.p.ablage.aendere(a.id, [&](Aufnahme& r) {
            r.fertigGemeldet = true;
            r.lokalFertig = true;
            if (n != 12) r.serverId = sid;
            if (n == 11) r.serverStatus = "failed";
        });
    }
    e.p.neu(14, "fremd", 0);  // no client: not among the ten
    e.u.statusAktualisieren();
    EXPECT_EQ(e.anfragen("GET", "/api/v1/aufnahmen/"), 8u);  // 4..13 without 11 (failed) and 12 (no id)
    for (int n = 1; n <= 13; ++n) {
        const auto st = e.p.hole(n).serverStatus;
        if (n == 11) {
            EXPECT_EQ(st, "failed");
        } else if (n >= 4 && n != 12) {
            EXPECT_EQ(st, "queued") << n;
        } else
            EXPECT_FALSE(st) << n;
    }
}

}  // namespace
}  // namespace quendira
