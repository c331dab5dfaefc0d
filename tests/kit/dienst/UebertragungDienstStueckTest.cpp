// The upload queue against the local test service: chunks that clash, do not open or are not
// kept, and what becomes of their recording.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungDienstHilfe.h"
#include "gemeinsam/Tonhilfe.h"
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
        aufDemGeraet(e.p, 2, false);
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

}  // namespace
}  // namespace quendira
