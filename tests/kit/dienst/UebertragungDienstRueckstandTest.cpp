// The upload queue against the local test service: a backlog that breaks off, a program killed
// in its middle, and a run of faults; none of them loses a chunk.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungDienstHilfe.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Warten.h"
#include "kit/Sha256.h"

namespace quendira {
namespace {

using nlohmann::json;

using test::beendet;
using test::Puffer;
using test::Testdienst;
using test::Umgebung;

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
        const bool oben = dort.contains(schluessel) && dort[schluessel]["sha256"] == Sha256::hexVon(daten);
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
    Uebertragung u(p.ablage, p.tresor, {{}, pause, {}});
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
            EXPECT_EQ(s["stuecke"][schluessel]["sha256"], Sha256::hexVon(daten)) << schluessel;
        }
        EXPECT_EQ(s["fertig"].size(), 1u);
        EXPECT_TRUE(p.dateien(n).empty());
    }
    EXPECT_EQ(zustand[*p.hole(2).serverId]["notizen"].size(), 1u);
}

}  // namespace
}  // namespace quendira
