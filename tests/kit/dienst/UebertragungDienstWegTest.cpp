// The upload queue against the local test service: the whole road of a recording, to the
// service or by way of this computer, and what the service and the account allow of it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungDienstHilfe.h"
#include "kit/Sha256.h"

namespace quendira {
namespace {

using nlohmann::json;

using test::aufDemGeraet;
using test::beendet;
using test::Puffer;
using test::transkript;
using test::transkriptAblegen;
using test::Umgebung;

// Runs a finished recording with all its extras and a running one through a single pass, then
// compares three views of the result: the local record, what the service stored, and the log. A
// second pass at the end shows that the work is not repeated.
TEST(UebertragungDienstTest, AufnahmeKommtGanzZumDienst) {
    Umgebung e;
    const auto klar = beendet(e.p, 1, "u1", 3);
    // Setting notizenGesendet to false marks the notes as still to be sent; the pass has to turn
    // it to true. The gap has no such flag, because it travels inside the finish report.
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.notizen = std::vector<Stichpunkt>{{"n1", 1000, "Erster Punkt"}, {"n2", 50000, "Zweiter"}};
        r.notizenGesendet = false;
        r.luecken = {{"mic", 30000, 1200, "Gerät gewechselt"}};
    });
    // A recording still running: its chunks go up, nothing is reported.
    e.p.neu(2, "u1", 1);
    const Daten laufend = e.p.stueck(2, "mic", 0);

    EXPECT_TRUE(e.u.durchlauf());

    const Aufnahme a = e.p.hole(1);
    // Fatal on purpose: serverId is dereferenced further down, and an empty optional there would
    // be undefined behaviour.
    ASSERT_TRUE(a.serverId);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(a.serverStatus, "queued");
    EXPECT_EQ(a.notizenGesendet, true);
    // Two tracks, system and mic, with three chunks each make six confirmations. Once they are all
    // in, no local file may be left.
    EXPECT_EQ(a.bestaetigt.size(), 6u);
    EXPECT_TRUE(e.p.dateien(1).empty());
    EXPECT_EQ(e.u.stand().fertigCodes.at(Puffer::id(1)), 202);

    const json s = e.serverAufnahme(1);
    EXPECT_EQ(s["anlage"]["title"], "Besprechung 1");
    EXPECT_FALSE(s["anlage"].contains("transcriptionRoute"));
    ASSERT_EQ(s["stuecke"].size(), klar.size());
    // Each chunk is checked against its clear bytes three ways: the hash the service reports, the
    // hash kept in the local record, and the content read back from the service.
    for (const auto& [schluessel, daten] : klar) {
        EXPECT_EQ(s["stuecke"][schluessel]["sha256"], Sha256::hexVon(daten)) << schluessel;
        EXPECT_EQ(s["stuecke"][schluessel]["sha256"], a.hashes.at(schluessel)) << schluessel;
        EXPECT_EQ(e.dienst.stueck(*a.serverId, schluessel), alsText(daten)) << schluessel;
    }
    ASSERT_EQ(s["fertig"].size(), 1u);
    // The finish report carries counts per track, not last indices: 3 stands for mic/0 to mic/2.
    EXPECT_EQ(s["fertig"][0]["chunks"], json({{"system", 3}, {"mic", 3}}));
    EXPECT_EQ(s["fertig"][0]["durationMs"], 90000);
    EXPECT_EQ(s["fertig"][0]["luecken"][0]["grund"], "Gerät gewechselt");
    EXPECT_EQ(s["notizen"].size(), 2u);

    const Aufnahme b = e.p.hole(2);
    EXPECT_FALSE(b.fertigGemeldet);
    EXPECT_EQ(e.serverAufnahme(2)["stuecke"]["mic/0"]["sha256"], Sha256::hexVon(laufend));
    EXPECT_TRUE(e.serverAufnahme(2)["fertig"].empty());

    // The log shows the clear size and only the first 12 hex digits of the hash.
    const std::string sha = Sha256::hexVon(klar.at("mic/2"));
    EXPECT_TRUE(e.log.hatZeile("Stück mic/2 bestätigt (" + std::to_string(klar.at("mic/2").size()) +
                               " Byte, " + sha.substr(0, 12) + ")"));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + " beim Server angelegt: " + *a.serverId));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + ": 2 Notizen gesendet"));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + " fertig gemeldet: 202, [\"system\": 3, \"mic\": 3]"));

    // A second pass has nothing left to do for it.
    const std::size_t vorher = e.dienst.anfragen().size();
    EXPECT_TRUE(e.u.durchlauf());
    // The total covers requests of every kind, so a repeated pass may not even ask for a status,
    // for either recording.
    EXPECT_EQ(e.dienst.anfragen().size(), vorher);
    EXPECT_EQ(e.serverAufnahme(1)["notizen"].size(), 2u);
}

// On the device route the audio still goes up, but the confirmed chunks stay on disk, renamed with
// the suffix .behalten, until the transcript has been uploaded.
TEST(UebertragungDienstTest, GeraetewegBehaeltStueckeBisZumTranskript) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    aufDemGeraet(e.p, 1);
    EXPECT_TRUE(e.u.durchlauf());
    Aufnahme a = e.p.hole(1);
    EXPECT_EQ(e.serverAufnahme(1)["anlage"]["transcriptionRoute"], "geraet");
    EXPECT_TRUE(
        e.log.hatZeile("Aufnahme " + a.id + " beim Server angelegt: " + *a.serverId + ", Weg geraet"));
    EXPECT_EQ(a.serverStatus, "transcribing");
    EXPECT_EQ(e.p.dateien(1),
              (std::vector<std::string>{"mic-00000.enc.behalten", "mic-00001.enc.behalten",
                                        "system-00000.enc.behalten", "system-00001.enc.behalten"}));
    // Kept files alone do not make a recording open. Storing the transcript does, which is what
    // lets the next pass pick it up again.
    EXPECT_TRUE(Uebertragung::offen(a) == false);

    transkriptAblegen(e.p, 1, json(transkript()).dump());
    EXPECT_TRUE(Uebertragung::offen(e.p.hole(1)));
    EXPECT_TRUE(e.u.durchlauf());
    a = e.p.hole(1);
    EXPECT_TRUE(a.geraet->hochgeladen);
    EXPECT_EQ(a.serverStatus, "summarizing");
    EXPECT_TRUE(e.p.dateien(1).empty());
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + ": Transkript vom Gerät hochgeladen, 2 Abschnitte"));

    const json t = e.serverAufnahme(1)["transkript"];
    EXPECT_EQ(t["durationMs"], 2000);
    EXPECT_EQ(t["abschnitte"], json(transkript().abschnitte));
    EXPECT_EQ(t["geraet"]["modell"], "ggml-large-v3.bin");
    EXPECT_EQ(t["geraet"]["zeiten"]["transkription"], 2.0);
    // rfind with position 0 tests for a prefix. The next check rules out a lone question mark
    // after it.
    EXPECT_EQ(t["geraet"]["app"].get<std::string>().rfind("quendira-mac ", 0), 0u);
    EXPECT_NE(t["geraet"]["app"], "quendira-mac ?");
    // contains() is also true for a key holding null, so these keys must be left out altogether.
    EXPECT_FALSE(t.contains("lautheit"));
    EXPECT_FALSE(t.contains("promptEintraege"));
}

// With the third argument false no chunk is ever sent. The finish report still goes out, with an
// empty chunk map, and all four files wait locally for the transcript.
TEST(UebertragungDienstTest, TonBleibtAufDemGeraet) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    aufDemGeraet(e.p, 1, false);
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
    EXPECT_EQ(e.serverAufnahme(1)["fertig"][0]["chunks"], json::object());
    EXPECT_EQ(e.p.dateien(1).size(), 4u);

    transkriptAblegen(e.p, 1, json(transkript()).dump());
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_TRUE(e.p.dateien(1).empty());  // all audio goes once the transcript is there
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
}

// Here the service itself turns the audio away. The first pass only switches the recording to the
// device route; the second one reports it finished.
TEST(UebertragungDienstTest, DienstNimmtKeinenTon) {
    Umgebung e;
    beendet(e.p, 1, "u2", 2);
    EXPECT_TRUE(e.u.durchlauf());
    Aufnahme a = e.p.hole(1);
    EXPECT_EQ(a.weg, "geraet");
    EXPECT_EQ(a.tonAnServer, false);
    ASSERT_TRUE(a.geraet);
    EXPECT_TRUE(a.bestaetigt.empty());
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id +
                               ": Server nimmt keinen Ton (nur auf dem Gerät), transkribiere hier"));
    // One refused PUT is enough: the other three of the four chunks are not tried.
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 1u);
    EXPECT_FALSE(a.fertigGemeldet);

    EXPECT_TRUE(e.u.durchlauf());  // no audio any more; the finish goes with an empty chunk map
    a = e.p.hole(1);
    // The count runs over both passes, so 1 means the second pass sent no chunk.
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 1u);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(a.serverStatus, "transcribing");
    EXPECT_EQ(e.serverAufnahme(1)["fertig"][0]["chunks"], json::object());
}

TEST(UebertragungDienstTest, AbgelehnterWegWirdOhneWegAngelegt) {
    for (bool tonDarf : {true, false}) {
        Umgebung e;
        beendet(e.p, 1, "u1", 1);
        aufDemGeraet(e.p, 1, tonDarf);
        // The pattern ends right after the collection path, so only the creation call is hit, and
        // with anzahl 1 only the first. A second attempt would reach the service normally.
        e.dienst.fehler({{"pfad", "^/api/v1/aufnahmen$"},
                         {"methode", "POST"},
                         {"status", 400},
                         {"koerper", json{{"fehler", "Weg nicht erlaubt"}}},
                         {"anzahl", 1}});
        EXPECT_TRUE(e.u.durchlauf());
        const Aufnahme a = e.p.hole(1);
        const std::string id = a.id;
        if (tonDarf) {
            EXPECT_TRUE(e.log.hatZeile("Aufnahme " + id +
                                       ": Weg geraet abgelehnt (Weg nicht erlaubt), lege ohne Weg an"));
            // These are optionals, so the test is for presence: tonAnServer must be unset, and a
            // stored false would fail here.
            EXPECT_FALSE(a.weg || a.tonAnServer || a.geraet);
            ASSERT_TRUE(a.serverId);
            EXPECT_TRUE(e.log.hatZeile("Aufnahme " + id + " beim Server angelegt: " + *a.serverId));
            EXPECT_FALSE(e.serverAufnahme(1)["anlage"].contains("transcriptionRoute"));
            EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 2u);
            EXPECT_TRUE(a.fertigGemeldet);
        } else {
            // Created without a route the recording would send its audio: it waits aside.
            EXPECT_EQ(e.anfragen("POST", "/api/v1/aufnahmen"), 1u);
            EXPECT_FALSE(a.serverId);
            EXPECT_EQ(a.fehler, "Server: Weg geraet abgelehnt (Weg nicht erlaubt)");
            // The route stays in the record, so the ban on sending audio is not lost along with
            // the refusal.
            EXPECT_EQ(a.weg, "geraet");
            EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
        }
    }
}

}  // namespace
}  // namespace quendira
