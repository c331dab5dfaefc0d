// The upload queue against the local test service: the whole road of a recording, the error
// table of a pass, the branches of the upload of one recording and the status refresh.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungHilfe.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Warten.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/GeraetErgebnis.h"

namespace quendira {
namespace {

using nlohmann::json;
using test::Mitschrift;
using test::Puffer;
using test::Testdienst;

struct Umgebung {
    Testdienst dienst;
    Puffer p;
    Mitschrift log;
    Uebertragung u{p.ablage, p.tresor};

    Umgebung() {
        u.setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")},
                       {"u2", Schnittstelle(dienst.basis(), "token-u2")}},
                      "u1");
    }

    // Every request of the queue that matches method and a part of its target.
    std::size_t anfragen(const std::string& methode, const std::string& teil) const {
        std::size_t n = 0;
        for (const auto& a : dienst.anfragen()) {
            n += a["methode"] == methode && a["ziel"].get<std::string>().find(teil) != std::string::npos;
        }
        return n;
    }

    json serverAufnahme(int n) { return dienst.aufnahme(*p.hole(n).serverId); }
};

// A finished two-track recording with `stuecke` chunks per track; returns the plain chunks.
std::map<std::string, Daten> beendet(Puffer& p, int n, const std::string& konto, int stuecke,
                                     int vorMinuten = 10) {
    Aufnahme a = p.neu(n, konto, vorMinuten);
    std::map<std::string, Daten> klar;
    for (int seq = 0; seq < stuecke; ++seq) {
        for (const char* spur : {"system", "mic"}) {
            klar[std::string(spur) + "/" + std::to_string(seq)] = p.stueck(n, spur, seq, 2000 + seq);
        }
    }
    p.ablage.aendere(a.id, [&](Aufnahme& r) {
        r.lokalFertig = true;
        r.dauerMs = stuecke * 30000;
    });
    return klar;
}

GeraetErgebnis transkript() {
    GeraetErgebnis e;
    e.abschnitte = {
        {"system", 0, 1500, "Guten Morgen.", "S1", {{"Guten", 0.9, 0, 600}, {"Morgen.", 0.8, 700, 1500}}},
        {"mic", 1600, 2000, "Hallo", "ich", {}}};
    e.dauerMs = 2000;
    e.zeiten = {{"ton", 0.5}, {"transkription", 2.0}, {"gesamt", 2.5}};
    e.modell = "ggml-large-v3.bin";
    e.promptEintraege = 2;
    e.lautheit = {{"mic", -20.5}};
    return e;
}

void transkriptAblegen(Puffer& p, int n, const std::string& inhalt) {
    p.ablage.geheimSchreiben(Puffer::id(n), "transkript", alsDaten(inhalt), p.tresor);
    p.ablage.aendere(Puffer::id(n), [](Aufnahme& r) { r.geraet->fertig = true; });
}

TEST(UebertragungDienstTest, AufnahmeKommtGanzZumDienst) {
    Umgebung e;
    const auto klar = beendet(e.p, 1, "u1", 3);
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
    ASSERT_TRUE(a.serverId);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(a.serverStatus, "queued");
    EXPECT_EQ(a.notizenGesendet, true);
    EXPECT_EQ(a.bestaetigt.size(), 6u);
    EXPECT_TRUE(e.p.dateien(1).empty());
    EXPECT_EQ(e.u.stand().fertigCodes.at(Puffer::id(1)), 202);

    const json s = e.serverAufnahme(1);
    EXPECT_EQ(s["anlage"]["title"], "Besprechung 1");
    EXPECT_FALSE(s["anlage"].contains("transcriptionRoute"));
    ASSERT_EQ(s["stuecke"].size(), klar.size());
    for (const auto& [schluessel, daten] : klar) {
        EXPECT_EQ(s["stuecke"][schluessel]["sha256"], Tresor::sha256(daten)) << schluessel;
        EXPECT_EQ(s["stuecke"][schluessel]["sha256"], a.hashes.at(schluessel)) << schluessel;
        EXPECT_EQ(e.dienst.stueck(*a.serverId, schluessel), alsText(daten)) << schluessel;
    }
    ASSERT_EQ(s["fertig"].size(), 1u);
    EXPECT_EQ(s["fertig"][0]["chunks"], json({{"system", 3}, {"mic", 3}}));
    EXPECT_EQ(s["fertig"][0]["durationMs"], 90000);
    EXPECT_EQ(s["fertig"][0]["luecken"][0]["grund"], "Gerät gewechselt");
    EXPECT_EQ(s["notizen"].size(), 2u);

    const Aufnahme b = e.p.hole(2);
    EXPECT_FALSE(b.fertigGemeldet);
    EXPECT_EQ(e.serverAufnahme(2)["stuecke"]["mic/0"]["sha256"], Tresor::sha256(laufend));
    EXPECT_TRUE(e.serverAufnahme(2)["fertig"].empty());

    const std::string sha = Tresor::sha256(klar.at("mic/2"));
    EXPECT_TRUE(e.log.hatZeile("Stück mic/2 bestätigt (" + std::to_string(klar.at("mic/2").size()) +
                               " Byte, " + sha.substr(0, 12) + ")"));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + " beim Server angelegt: " + *a.serverId));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + ": 2 Notizen gesendet"));
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id + " fertig gemeldet: 202, [\"system\": 3, \"mic\": 3]"));

    // A second pass has nothing left to do for it.
    const std::size_t vorher = e.dienst.anfragen().size();
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.dienst.anfragen().size(), vorher);
    EXPECT_EQ(e.serverAufnahme(1)["notizen"].size(), 2u);
}

TEST(UebertragungDienstTest, GeraetewegBehaeltStueckeBisZumTranskript) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.weg = "geraet";
        r.geraet = GeraetStand{};
    });
    EXPECT_TRUE(e.u.durchlauf());
    Aufnahme a = e.p.hole(1);
    EXPECT_EQ(e.serverAufnahme(1)["anlage"]["transcriptionRoute"], "geraet");
    EXPECT_TRUE(
        e.log.hatZeile("Aufnahme " + a.id + " beim Server angelegt: " + *a.serverId + ", Weg geraet"));
    EXPECT_EQ(a.serverStatus, "transcribing");
    EXPECT_EQ(e.p.dateien(1),
              (std::vector<std::string>{"mic-00000.enc.behalten", "mic-00001.enc.behalten",
                                        "system-00000.enc.behalten", "system-00001.enc.behalten"}));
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
    EXPECT_EQ(t["geraet"]["app"].get<std::string>().rfind("quendira-mac ", 0), 0u);
    EXPECT_NE(t["geraet"]["app"], "quendira-mac ?");
    EXPECT_FALSE(t.contains("lautheit"));
    EXPECT_FALSE(t.contains("promptEintraege"));
}

TEST(UebertragungDienstTest, TonBleibtAufDemGeraet) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.weg = "geraet";
        r.tonAnServer = false;
        r.geraet = GeraetStand{};
    });
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
    EXPECT_EQ(e.serverAufnahme(1)["fertig"][0]["chunks"], json::object());
    EXPECT_EQ(e.p.dateien(1).size(), 4u);

    transkriptAblegen(e.p, 1, json(transkript()).dump());
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_TRUE(e.p.dateien(1).empty());  // all audio goes once the transcript is there
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
}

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
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 1u);
    EXPECT_FALSE(a.fertigGemeldet);

    EXPECT_TRUE(e.u.durchlauf());  // no audio any more; the finish goes with an empty chunk map
    a = e.p.hole(1);
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 1u);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(a.serverStatus, "transcribing");
    EXPECT_EQ(e.serverAufnahme(1)["fertig"][0]["chunks"], json::object());
}

TEST(UebertragungDienstTest, AbgelehnterWegWirdOhneWegAngelegt) {
    for (bool tonDarf : {true, false}) {
        Umgebung e;
        beendet(e.p, 1, "u1", 1);
        e.p.ablage.aendere(Puffer::id(1), [&](Aufnahme& r) {
            r.weg = "geraet";
            if (!tonDarf) r.tonAnServer = false;
            r.geraet = GeraetStand{};
        });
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
            EXPECT_EQ(a.weg, "geraet");
            EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
        }
    }
}

TEST(UebertragungDienstTest, KonfliktLegtStueckBeiseiteUndDerAbschlussVermisstEs) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    e.dienst.fehler(
        {{"pfad", "/stuecke/mic/0$"}, {"status", 409}, {"koerper", json{{"fehler", "anderer Inhalt"}}}});
    EXPECT_TRUE(e.u.durchlauf());
    Aufnahme a = e.p.hole(1);
    EXPECT_TRUE(e.log.hatZeile("Stück mic/0: Konflikt 409, beiseitegelegt: anderer Inhalt"));
    EXPECT_EQ(e.p.dateien(1), std::vector<std::string>{"mic-00000.enc.konflikt"});
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 3u);  // the upload went on with the next chunk
    // The finish finds the chunk missing, and it is no longer pending here: set aside for good.
    EXPECT_EQ(e.u.stand().fertigCodes.at(a.id), 400);
    EXPECT_EQ(a.fehler, "Server: vermisst mic/0");
    EXPECT_FALSE(a.fertigGemeldet);
    EXPECT_TRUE(e.log.hatZeile("Aufnahme " + a.id +
                               ": Server vermisst [\"mic\": [0]], lokal nicht mehr vorhanden: [mic/0]"));
    const std::size_t vorher = e.dienst.anfragen().size();
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.dienst.anfragen().size(), vorher);
}

TEST(UebertragungDienstTest, UnlesbaresStueck) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2, 30);
    beendet(e.p, 2, "u1", 1, 20);
    const auto ordner = e.p.ordner.pfad() / "aufnahmen" / Puffer::id(1);
    // A chunk whose box does not open: lost for good.
    std::ofstream(ordner / "system-00000.enc", std::ios::binary | std::ios::trunc) << std::string(100, 'x');
    // A chunk that cannot be read at all this time (here: a folder in its place).
    std::filesystem::remove(ordner / "mic-00001.enc");
    std::filesystem::create_directory(ordner / "mic-00001.enc");

    EXPECT_FALSE(e.u.durchlauf());  // the read error fails the pass: retried after the back-off
    Aufnahme a = e.p.hole(1);
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 1u);  // mic/0
    EXPECT_EQ(e.log.anzahl("Übertragung: Stück mic/1 der Aufnahme "), 1u);
    // The account's other recording went up in the same pass.
    EXPECT_TRUE(e.p.hole(2).fertigGemeldet);
    EXPECT_FALSE(a.fertigGemeldet);

    // Once the chunk reads again it goes up; the lost one becomes a gap, and the recording is
    // finished with the rest.
    std::filesystem::remove(ordner / "mic-00001.enc");
    e.p.stueck(1, "mic", 1);
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_TRUE(std::filesystem::exists(ordner / "system-00000.enc.konflikt"));
    EXPECT_TRUE(e.u.durchlauf());
    a = e.p.hole(1);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(e.u.stand().fertigCodes.at(a.id), 202);
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 4u);
    EXPECT_EQ(a.luecken, (std::vector<Luecke>{{"system", 0, 30000, "Stück nicht lesbar"}}));
    EXPECT_EQ(a.fehler,
              "Stück system/0 lässt sich nicht entschlüsseln, in der Spur system fehlen 0:00 bis 0:30");
}

// A lost chunk takes a silent stand-in of its own length, so that the service gets every number
// and the tracks keep their timeline; the finish report names the loss as a gap of its track.
// While the recording runs the chunk waits: only its end tells how long the last chunk is.
TEST(UebertragungDienstTest, UnlesbaresStueckWirdZurLueckeSeinerSpur) {
    Umgebung e;
    e.p.neu(1, "u1", 30);
    for (int seq = 0; seq < 3; ++seq) {
        for (const char* spur : {"system", "mic"}) e.p.stueck(1, spur, seq);
    }
    const auto ordner = e.p.ordner.pfad() / "aufnahmen" / Puffer::id(1);
    for (const char* datei : {"system-00001.enc", "mic-00002.enc"})
        std::ofstream(ordner / datei, std::ios::binary | std::ios::trunc) << std::string(100, 'x');

    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 4u);
    EXPECT_EQ(e.p.dateien(1), (std::vector<std::string>{"mic-00002.enc", "system-00001.enc"}));
    EXPECT_TRUE(e.p.hole(1).luecken.empty());

    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.lokalFertig = true;
        r.dauerMs = 72000;
    });
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_TRUE(e.u.durchlauf());
    const Aufnahme a = e.p.hole(1);
    ASSERT_TRUE(a.fertigGemeldet);
    const std::vector<Luecke> luecken{{"system", 30000, 30000, "Stück nicht lesbar"},
                                      {"mic", 60000, 12000, "Stück nicht lesbar"}};
    EXPECT_EQ(a.luecken, luecken);
    EXPECT_EQ(a.fehler, "Stück mic/2 lässt sich nicht entschlüsseln, in der Spur mic fehlen 1:00 bis 1:12");
    EXPECT_EQ(e.p.dateien(1),
              (std::vector<std::string>{"mic-00002.enc.konflikt", "system-00001.enc.konflikt"}));
    EXPECT_TRUE(
        e.log.enthaelt("Stück system/1: nicht entschlüsselbar, beiseitegelegt, 30000 ms Stille an "
                       "seiner Stelle, Lücke ab 30000 ms: "));

    const json s = e.serverAufnahme(1);
    EXPECT_EQ(s["stuecke"].size(), 6u);
    ASSERT_EQ(s["fertig"].size(), 1u);
    EXPECT_EQ(s["fertig"][0]["chunks"], json({{"system", 3}, {"mic", 3}}));
    EXPECT_EQ(
        s["fertig"][0]["luecken"],
        json(json::array(
            {{{"spur", "system"}, {"beiMs", 30000}, {"dauerMs", 30000}, {"grund", "Stück nicht lesbar"}},
             {{"spur", "mic"}, {"beiMs", 60000}, {"dauerMs", 12000}, {"grund", "Stück nicht lesbar"}}})));
    for (const auto& [schluessel, kanaele, frames] :
         {std::tuple{"system/1", 2u, 1440000u}, std::tuple{"mic/2", 1u, 576000u}}) {
        const TonPuffer ton = M4a::dekodieren(alsDaten(e.dienst.stueck(*a.serverId, schluessel)));
        EXPECT_EQ(ton.format().kanaele, kanaele) << schluessel;
        EXPECT_EQ(ton.frames(), frames) << schluessel;
        float lautest = 0;
        for (std::uint32_t k = 0; k < ton.format().kanaele; ++k) {
            for (std::uint32_t i = 0; i < ton.frames(); ++i)
                lautest = std::max(lautest, std::abs(ton.kanal(k)[i]));
        }
        EXPECT_EQ(lautest, 0.0f) << schluessel;
    }
}

// When nothing of a recording opens (a wrong key, most likely), silence would be no rest to
// finish it with: its chunks wait aside, and so does the recording.
TEST(UebertragungDienstTest, NichtsLesbaresWirdNichtErsetzt) {
    Umgebung e;
    beendet(e.p, 1, "u1", 1);
    const auto ordner = e.p.ordner.pfad() / "aufnahmen" / Puffer::id(1);
    for (const char* datei : {"system-00000.enc", "mic-00000.enc"})
        std::ofstream(ordner / datei, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
    EXPECT_TRUE(e.u.durchlauf());
    const Aufnahme a = e.p.hole(1);
    EXPECT_EQ(e.p.dateien(1),
              (std::vector<std::string>{"mic-00000.enc.konflikt", "system-00000.enc.konflikt"}));
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 0u);
    EXPECT_TRUE(a.luecken.empty());
    EXPECT_FALSE(a.fertigGemeldet);
    EXPECT_EQ(a.fehler, "Server: vermisst mic/0, system/0");
}

// Something in the service's place (a proxy, a front end) that answers a chunk or a transcript
// with success and a page of its own, or with nothing, has kept nothing: the audio and the
// transcript stay here, and the recording waits aside with the reason.
TEST(UebertragungDienstTest, ErfolgOhneJsonObjektBehaeltTonUndTranskript) {
    struct Fall {
        const char* was;
        json regel;
    };
    const Fall faelle[] = {
        {"HTML",
         {{"status", 200}, {"koerper", "<!DOCTYPE html><p>Willkommen</p>"}, {"inhaltsart", "text/html"}}},
        {"leer", {{"status", 200}}},
        {"JSON-Liste", {{"status", 200}, {"koerper", json::array({1})}}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.was);
        Umgebung e;
        beendet(e.p, 1, "u1", 1);
        json regel = fall.regel;
        regel["pfad"] = "/stuecke/";
        e.dienst.fehler(regel);
        EXPECT_TRUE(e.u.durchlauf());
        Aufnahme a = e.p.hole(1);
        EXPECT_TRUE(a.bestaetigt.empty());
        EXPECT_EQ(e.p.dateien(1), (std::vector<std::string>{"mic-00000.enc", "system-00000.enc"}));
        EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 0u);
        EXPECT_FALSE(a.fertigGemeldet);
        EXPECT_EQ(a.fehler, "Server: Server 200: Antwort ist kein JSON-Objekt");
        EXPECT_EQ(e.log.anzahl(" bestätigt ("), 0u);
        EXPECT_EQ(e.anfragen("POST", "/fertig"), 0u);

        // A transcript made here, answered the same way: it stays for the next upload.
        beendet(e.p, 2, "u1", 1);
        e.p.ablage.aendere(Puffer::id(2), [](Aufnahme& r) {
            r.weg = "geraet";
            r.tonAnServer = false;
            r.geraet = GeraetStand{};
        });
        EXPECT_TRUE(e.u.durchlauf());
        ASSERT_TRUE(e.p.hole(2).fertigGemeldet);
        transkriptAblegen(e.p, 2, json(transkript()).dump());
        regel["pfad"] = "/transkript$";
        e.dienst.fehler(regel);
        EXPECT_TRUE(e.u.durchlauf());
        a = e.p.hole(2);
        EXPECT_FALSE(a.geraet->hochgeladen);
        EXPECT_TRUE(a.geraet->fertig);
        EXPECT_EQ(a.serverStatus, "transcribing");
        EXPECT_EQ(a.fehler, "Server: Server 200: Antwort ist kein JSON-Objekt");
        EXPECT_TRUE(e.p.ablage.geheimLesen(a.id, "transkript", e.p.tresor));
        EXPECT_EQ(e.p.dateien(2).size(), 3u);  // both chunks and the transcript
        EXPECT_TRUE(e.serverAufnahme(2)["transkript"].is_null());
    }
}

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
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.weg = "geraet";
        r.geraet = GeraetStand{};
    });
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
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.weg = "geraet";
        r.geraet = GeraetStand{};
    });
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
    e.p.ablage.aendere(Puffer::id(2), [](Aufnahme& r) {
        r.weg = "geraet";
        r.geraet = GeraetStand{};
    });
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

namespace quendira {
namespace {

// A pause that does not wait, so the loop runs pass after pass; the test waits for a state
// of the queue, not for time.
class KeinePause : public UebertragungsPause {
public:
    void warte(std::unique_lock<std::mutex>&, std::condition_variable&, std::chrono::duration<double>,
               const std::function<bool()>&) override {
        {
            std::lock_guard g(m_);
            ++durchlaeufe_;
        }
        cv_.notify_all();
    }
    // Waits (at most `hoechstens`) until `fertig` holds after a pass.
    bool bis(const std::function<bool()>& fertig, std::chrono::seconds hoechstens) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, hoechstens, [&] {
            g.unlock();
            const bool ja = fertig();
            g.lock();
            return ja;
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int durchlaeufe_ = 0;
};

// The record's file is saved beside the upload, not once per chunk; when the upload stops at an
// error it still holds every chunk confirmed until then.
TEST(UebertragungDienstTest, AbgebrochenerRueckstandHaeltDieBestaetigtenFest) {
    Umgebung e;
    beendet(e.p, 1, "u1", 8);
    e.dienst.fehler({{"pfad", "/stuecke/"}, {"status", 503}, {"ueberspringen", 6}});
    EXPECT_FALSE(e.u.durchlauf());

    Ablage vonDerPlatte{e.p.ordner.pfad()};
    const auto a = vonDerPlatte.hole(Puffer::id(1));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bestaetigt,
              (std::vector<std::string>{"mic/0", "system/0", "mic/1", "system/1", "mic/2", "system/2"}));
    EXPECT_EQ(vonDerPlatte.ausstehend(a->id).size(), 10u);
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 6u);
}

// The program is killed in the middle of a backlog, while chunks are confirmed and the record is
// saved beside the upload. Whatever the moment, every chunk is still pending here or stored on the
// service, and the next run brings the rest up, none more than once again.
TEST(UebertragungDienstTest, AbsturzMittenImRueckstandVerliertNichts) {
    Testdienst dienst;
    Puffer p;
    constexpr int stuecke = 30;
    const auto klar = beendet(p, 1, "u1", stuecke);
    dienst.fehler({{"pfad", "/stuecke/"}, {"verzoegerungMs", 15}});

    const pid_t elter = ::getpid();
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
        test::mitDemTestEnden(elter);
        Ablage ablage{p.ordner.pfad()};
        Uebertragung u{ablage, p.tresor};
        u.setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")}}, "u1");
        u.durchlauf();
        ::_exit(0);
    }
    auto empfangen = [&] {
        std::size_t n = 0;
        const json aufnahmen = dienst.zustand()["aufnahmen"];
        for (const auto& [_, a] : aufnahmen.items()) n += a["stuecke"].size();
        return n;
    };
    test::bisWahr([&] { return empfangen() >= 12 || ::waitpid(kind, nullptr, WNOHANG) != 0; },
                  std::chrono::seconds(60), std::chrono::milliseconds(2));
    ::kill(kind, SIGKILL);
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "der Lauf war vor dem Abbruch fertig";

    Ablage danach{p.ordner.pfad()};
    const auto a = danach.hole(Puffer::id(1));
    ASSERT_TRUE(a && a->serverId);
    const auto ausstehend = danach.ausstehend(a->id);
    const json dort = dienst.aufnahme(*a->serverId)["stuecke"];
    EXPECT_LT(dort.size(), klar.size());
    for (const auto& [schluessel, daten] : klar) {
        const bool hier = std::find_if(ausstehend.begin(), ausstehend.end(), [&](const StueckId& s) {
                              return s.schluessel() == schluessel;
                          }) != ausstehend.end();
        const bool oben = dort.contains(schluessel) && dort[schluessel]["sha256"] == Tresor::sha256(daten);
        EXPECT_TRUE(hier || oben) << schluessel << " verloren";
        if (hier) {
            const StueckId stueck{schluessel.substr(0, schluessel.find('/')),
                                  std::stoll(schluessel.substr(schluessel.find('/') + 1))};
            EXPECT_EQ(danach.lies(a->id, stueck, p.tresor), daten) << schluessel;
        }
    }
    for (const auto& schluessel : a->bestaetigt) {
        EXPECT_TRUE(dort.contains(schluessel)) << schluessel;
    }

    dienst.fehlerLoeschen();
    Uebertragung u{danach, p.tresor};
    u.setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")}}, "u1");
    EXPECT_TRUE(u.durchlauf());
    EXPECT_TRUE(danach.hole(a->id)->fertigGemeldet);
    const json zuletzt = dienst.aufnahme(*a->serverId)["stuecke"];
    ASSERT_EQ(zuletzt.size(), klar.size());
    for (const auto& [schluessel, s] : zuletzt.items()) {
        EXPECT_LE(s["empfangen"].get<int>(), 2) << schluessel;
    }
    EXPECT_EQ(p.dateien(1), std::vector<std::string>{});
}

TEST(UebertragungDienstTest, StoerlaufVerliertNichtsUndEndetLeer) {
    Testdienst dienst;
    Puffer p;
    std::map<std::string, std::map<std::string, Daten>> klar;  // per record id
    for (int n = 1; n <= 3; ++n) klar[Puffer::id(n)] = beendet(p, n, "u1", 6, 10 * n);
    p.ablage.aendere(Puffer::id(2), [](Aufnahme& r) {
        r.notizen = std::vector<Stichpunkt>{{"n", 5, "Punkt"}};
    });

    // A bounded share of failures: server errors, dropped connections and slow answers.
    dienst.fehler({{"pfad", "^/api/v1/"}, {"status", 503}, {"anteil", 0.25}, {"anzahl", 25}});
    dienst.fehler({{"pfad", "^/api/v1/"}, {"abbrechen", true}, {"anteil", 0.2}, {"anzahl", 15}});
    dienst.fehler({{"pfad", "^/api/v1/"}, {"verzoegerungMs", 120}, {"anteil", 0.2}, {"anzahl", 15}});

    auto pause = std::make_shared<KeinePause>();
    Uebertragung u(p.ablage, p.tresor, {{}, pause});
    u.setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")}}, "u1");
    u.starten();
    const bool fertig = pause->bis(
        [&] {
            for (const auto& a : p.ablage.alle()) {
                if (!a.fertigGemeldet) return false;
            }
            const auto stand = u.stand();
            return stand.ausstehend == 0 && !stand.letzterFehler;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(fertig);

    const json zustand = dienst.zustand()["aufnahmen"];
    EXPECT_EQ(zustand.size(), 3u);  // each created once
    for (int n = 1; n <= 3; ++n) {
        const Aufnahme a = p.hole(n);
        EXPECT_FALSE(a.fehler) << *a.fehler;
        const json s = zustand[*a.serverId];
        ASSERT_EQ(s["stuecke"].size(), klar[a.id].size());
        for (const auto& [schluessel, daten] : klar[a.id]) {
            EXPECT_EQ(s["stuecke"][schluessel]["sha256"], Tresor::sha256(daten)) << schluessel;
        }
        EXPECT_EQ(s["fertig"].size(), 1u);
        EXPECT_TRUE(p.dateien(n).empty());
    }
    EXPECT_EQ(zustand[*p.hole(2).serverId]["notizen"].size(), 1u);
}

}  // namespace
}  // namespace quendira
