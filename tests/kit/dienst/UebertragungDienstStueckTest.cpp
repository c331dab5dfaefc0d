// The upload queue against the local test service: chunks that clash, do not open or are not
// kept, and what becomes of their recording.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungDienstHilfe.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Sha256.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"

namespace quendira {
namespace {

using nlohmann::json;

using test::aufDemGeraet;
using test::beendet;
using test::Puffer;
using test::transkript;
using test::transkriptAblegen;
using test::Umgebung;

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

// A last chunk whose box no longer opens because a byte of its audio is damaged still carries
// its own length in its header: the stand-in takes that length, not the record's end, which
// belongs to the longer track.
TEST(UebertragungDienstTest, ErsatzstueckNimmtDieLaengeAusDemKopfDesStuecks) {
    Umgebung e;
    e.p.neu(1, "u1", 30);
    e.p.stueck(1, "system", 0);
    e.p.stueck(1, "system", 1);
    e.p.stueck(1, "mic", 0);
    constexpr std::uint32_t frames = 242137;  // the microphone's last chunk, 5.04 s
    AacKodierer k(spurFormat(1));
    const TonPuffer ton = testton::sinus(1, frames, 440.0);
    auto pakete = k.ziehen(&ton, false);
    for (auto& p : k.ziehen(nullptr, true)) pakete.push_back(std::move(p));
    e.p.tresor.legeAb(Puffer::id(1), "mic", 1,
                      M4a::zusammensetzen(k.kanaele(), k.cookie(), pakete, frames, k.vorlauf()));
    const auto datei = e.p.ordner.pfad() / "aufnahmen" / Puffer::id(1) / "mic-00001.enc";
    {
        std::fstream f(datei, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(400);  // inside the packets, far from the header at the end
        const char alt = char(f.get());
        f.seekp(400);
        f.put(char(alt ^ 0x5a));
    }
    e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
        r.stuecke = {{"system", 2}, {"mic", 2}};
        r.lokalFertig = true;
        r.dauerMs = 35111;  // the system track's end: 5.111 s into chunk 1
    });
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_TRUE(e.u.durchlauf());
    const Aufnahme a = e.p.hole(1);
    ASSERT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(a.luecken, (std::vector<Luecke>{{"mic", 30000, 5045, "Stück nicht lesbar"}}));
    EXPECT_EQ(M4a::dekodieren(alsDaten(e.dienst.stueck(*a.serverId, "mic/1"))).frames(), frames);
}

// A buffer key that opens none of a recording's chunks. They are not lost (the key is wrong,
// not they), so they wait where they are and nothing is replaced; the finish, which could only
// report every chunk missing and blame the service, is not sent; the record says it is the
// key. Once the key fits again, the recording goes up by itself.
TEST(UebertragungDienstTest, FalscherSchluesselSendetKeinenAbschluss) {
    Umgebung e;
    beendet(e.p, 1, "u1", 2);
    const auto dateien = e.p.dateien(1);
    {
        Uebertragung falsch(e.p.ablage, Tresor(test::testschluessel(9), e.p.ordner.pfad()));
        falsch.setzeKonten({{"u1", Schnittstelle(e.dienst.basis(), "token-u1")}}, "u1");
        EXPECT_TRUE(falsch.durchlauf());
        EXPECT_TRUE(falsch.durchlauf());
    }
    Aufnahme a = e.p.hole(1);
    EXPECT_EQ(a.fehler, Aufnahme::schluesselFehler);
    EXPECT_EQ(a.fehler, "Pufferschlüssel passt nicht: kein Stück der Aufnahme lässt sich entschlüsseln");
    EXPECT_EQ(e.p.dateien(1), dateien);
    EXPECT_TRUE(a.luecken.empty());
    EXPECT_FALSE(a.fertigGemeldet);
    EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 0u);
    EXPECT_EQ(e.anfragen("POST", "/fertig"), 0u);
    EXPECT_EQ(e.log.anzahl("Aufnahme " + a.id + ": Pufferschlüssel passt nicht: "), 1u);

    EXPECT_TRUE(e.u.durchlauf());
    a = e.p.hole(1);
    EXPECT_FALSE(a.fehler);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_EQ(e.serverAufnahme(1)["stuecke"].size(), 4u);
    EXPECT_FALSE(e.serverAufnahme(1)["fertig"][0].contains("luecken"));
}

// A kill at any step of the repair of a chunk that no longer opens: the next start finishes the
// recording with the gap reported once and every chunk number on the service. Before, a kill
// after the chunk was moved aside left a number the service then missed for good, and one after
// the stand-in was written sent it without the gap.
TEST(UebertragungDienstTest, ReparaturUnlesbarerStueckeUeberstehtAbbruchAnJedemSchritt) {
    for (int schritt = 1; schritt <= 4; ++schritt) {
        SCOPED_TRACE(schritt);
        Umgebung e;
        beendet(e.p, 1, "u1", 2);
        const auto ordner = e.p.ordner.pfad() / "aufnahmen" / Puffer::id(1);
        std::ofstream(ordner / "system-00001.enc", std::ios::binary | std::ios::trunc)
            << std::string(100, 'x');

        const pid_t kind = fork();
        ASSERT_GE(kind, 0);
        if (kind == 0) {
            // A process of its own on the same data root, as the program after a start; it
            // dies at the step as a crash would, without unwinding anything.
            Ablage ablage(e.p.ordner.pfad());
            Uebertragung::Uhr uhr;
            uhr.ersatzSchritt = [schritt](int n) {
                if (n == schritt) _exit(0);
            };
            Uebertragung u(ablage, Tresor(test::testschluessel(), e.p.ordner.pfad()), std::move(uhr));
            u.setzeKonten({{"u1", Schnittstelle(e.dienst.basis(), "token-u1")}}, "u1");
            u.durchlauf();
            _exit(3);  // the step never came
        }
        int zustand = 0;
        ASSERT_EQ(waitpid(kind, &zustand, 0), kind);
        ASSERT_TRUE(WIFEXITED(zustand));
        ASSERT_EQ(WEXITSTATUS(zustand), 0);

        Ablage ablage(e.p.ordner.pfad());
        Uebertragung u(ablage, e.p.tresor);
        u.setzeKonten({{"u1", Schnittstelle(e.dienst.basis(), "token-u1")}}, "u1");
        EXPECT_TRUE(u.durchlauf());
        EXPECT_TRUE(u.durchlauf());
        const Aufnahme a = *ablage.hole(Puffer::id(1));
        EXPECT_TRUE(a.fertigGemeldet);
        const Luecke luecke{"system", 30000, 30000, Luecke::unlesbar};
        EXPECT_EQ(a.luecken, std::vector<Luecke>{luecke});
        EXPECT_EQ(a.fehler,
                  "Stück system/1 lässt sich nicht entschlüsseln, in der Spur system fehlen 0:30 bis 1:00");
        EXPECT_TRUE(std::filesystem::exists(ordner / "system-00001.enc.konflikt"));
        ASSERT_TRUE(a.serverId);
        const json s = e.dienst.aufnahme(*a.serverId);
        EXPECT_EQ(s["stuecke"].size(), 4u);
        ASSERT_EQ(s["fertig"].size(), 1u);
        EXPECT_EQ(
            s["fertig"][0]["luecken"],
            json::array(
                {{{"spur", "system"}, {"beiMs", 30000}, {"dauerMs", 30000}, {"grund", Luecke::unlesbar}}}));
        // The chunk that went up in its place is the silence, not the broken original.
        const TonPuffer ton = M4a::dekodieren(alsDaten(e.dienst.stueck(*a.serverId, "system/1")));
        EXPECT_EQ(ton.frames(), 1440000u);
        EXPECT_EQ(a.hashes.at("system/1"),
                  Sha256::hexVon(alsDaten(e.dienst.stueck(*a.serverId, "system/1"))));
    }
}

// Something in the service's place (a proxy, a front end under maintenance) that answers a
// call with success and a page of its own, with nothing, or with more than any answer of the
// service, has kept nothing: what the call carries stays to be sent, the queue backs off as for
// a 503 and says the service answers wrongly, and once the front end is mended the recording
// goes on by itself. Before, the recording waited aside until its record was edited by hand,
// and a finish or notes answered so counted as received.
TEST(UebertragungDienstTest, FalscheErfolgsantwortWirdWiederholtBisDerDienstRichtigAntwortet) {
    struct Antwort {
        const char* was;
        json regel;
        std::string grund;
    };
    const Antwort antworten[] = {
        {"HTML",
         {{"status", 200}, {"koerper", "<!DOCTYPE html><p>Wartung</p>"}, {"inhaltsart", "text/html"}},
         "Antwort ist kein JSON-Objekt"},
        {"leer", {{"status", 200}}, "Antwort ist kein JSON-Objekt"},
        {"JSON-Liste", {{"status", 200}, {"koerper", json::array({1})}}, "Antwort ist kein JSON-Objekt"},
        {"zu groß",
         {{"status", 200}, {"koerper", "{\"x\": \"" + std::string(17 * 1024 * 1024, 'x') + "\"}"}},
         "Antwort zu groß (mehr als 16 MiB)"},
    };
    // The recording, made so that the call is the next one its upload makes.
    const auto aufDemDienst = [](Umgebung& e) {
        const std::string sid =
            e.dienst.steuern("aufnahmen/neu", {{"nutzer", "u1"}, {"status", "uploading"}})["id"];
        e.p.ablage.aendere(Puffer::id(1), [&](Aufnahme& r) { r.serverId = sid; });
    };
    const auto hier = [&](Umgebung& e) {
        aufDemGeraet(e.p, 1, false);
        aufDemDienst(e);
    };
    struct Aufruf {
        const char* was;
        std::string pfad;
        std::function<void(Umgebung&)> vorbereiten;
        std::function<bool(Umgebung&)> erledigt;
    };
    const Aufruf aufrufe[] = {
        {"anlegen", "^/api/v1/aufnahmen$", [](Umgebung&) {},
         [](Umgebung& e) { return e.p.hole(1).serverId && e.p.hole(1).fertigGemeldet; }},
        {"stueckSenden", "/stuecke/", aufDemDienst,
         [](Umgebung& e) { return e.p.hole(1).bestaetigt.size() == 2 && e.p.dateien(1).empty(); }},
        {"notizenSenden", "/notizen$",
         [&](Umgebung& e) {
             hier(e);
             e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) { r.notizen = {{{"n1", 1000, "Hallo"}}}; });
         },
         [](Umgebung& e) {
             return e.p.hole(1).notizenGesendet == true && e.serverAufnahme(1)["notizenEmpfangen"] == 1 &&
                    e.p.hole(1).fertigGemeldet;
         }},
        {"fertig", "/fertig$", hier,
         [](Umgebung& e) {
             return e.p.hole(1).fertigGemeldet && e.p.hole(1).serverStatus == "transcribing" &&
                    e.serverAufnahme(1)["fertig"].size() == 1;
         }},
        {"transkriptSenden", "/transkript$",
         [&](Umgebung& e) {
             hier(e);
             e.p.ablage.aendere(Puffer::id(1), [](Aufnahme& r) {
                 r.fertigGemeldet = true;
                 r.serverStatus = "transcribing";
             });
             transkriptAblegen(e.p, 1, json(transkript()).dump());
         },
         [](Umgebung& e) {
             return e.p.hole(1).geraet->hochgeladen && !e.serverAufnahme(1)["transkript"].is_null();
         }},
    };
    for (const auto& antwort : antworten) {
        for (const auto& aufruf : aufrufe) {
            SCOPED_TRACE(std::string(antwort.was) + ", " + aufruf.was);
            Umgebung e;
            beendet(e.p, 1, "u1", 1);
            aufruf.vorbereiten(e);
            const auto dateien = e.p.dateien(1);
            json regel = antwort.regel;
            regel["pfad"] = aufruf.pfad;
            e.dienst.fehler(regel);

            const std::string beschreibung = "Server antwortet fehlerhaft (" +
                                             std::to_string(antwort.regel["status"].get<int>()) +
                                             "): " + antwort.grund;
            for (int durchlauf = 0; durchlauf < 2; ++durchlauf) {
                EXPECT_FALSE(e.u.durchlauf());
                EXPECT_FALSE(e.p.hole(1).fehler);
                EXPECT_FALSE(aufruf.erledigt(e));
                EXPECT_EQ(e.p.dateien(1), dateien);
                EXPECT_EQ(e.u.stand().letzterFehler, beschreibung);
            }
            EXPECT_EQ(e.log.anzahl("Übertragung: " + beschreibung + ", neuer Versuch in 1 s"), 2u);
            EXPECT_EQ(e.log.anzahl(" bestätigt ("), 0u);

            // Mended: the recording goes on without a hand on its record.
            e.dienst.fehlerLoeschen();
            EXPECT_TRUE(e.u.durchlauf());
            EXPECT_TRUE(aufruf.erledigt(e));
            EXPECT_FALSE(e.p.hole(1).fehler);
            EXPECT_FALSE(e.u.stand().letzterFehler);
        }
    }
}

}  // namespace
}  // namespace quendira
