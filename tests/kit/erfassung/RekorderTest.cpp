#include "kit/erfassung/Rekorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/Tonhilfe.h"
#include "gemeinsam/Warten.h"
#include "kit/erfassung/RekorderFehler.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const std::string id = "3c2b1a09-8f7e-4d6c-9b5a-4f3e2d1c0b9a";

// A sound server of the test's own: it fails where told, and delivers what the test hands it.
class Testsystem : public Tonsystem {
public:
    struct Quelle : Tonquelle {
        Quelle(Testsystem& s, Spur spur) : system(s), spur(spur) { ++system.offen[spur]; }
        ~Quelle() override {
            --system.offen[spur];
            std::lock_guard sperre(system.mutex);
            // What a real source still holds when it is taken down, it hands over right here.
            if (auto rest = system.rest.extract(spur); !rest.empty() && system.lieferungen.contains(spur))
                system.lieferungen[spur](testton::sinus(kanaele(spur), 4800, 440.0), rest.mapped());
            system.lieferungen.erase(spur);
        }
        Testsystem& system;
        Spur spur;
    };

    std::unique_ptr<Tonquelle> oeffnen(Spur spur, Lieferung lieferung, Aenderung) override {
        if (beimOeffnen) beimOeffnen(spur);
        if (scheitert[spur])
            throw RekorderFehler(spur == Spur::mic ? "Mikrofon hat kein Format" : "Systemton starten", -1);
        ++geoeffnet[spur];
        auto q = std::make_unique<Quelle>(*this, spur);
        if (liefertSofort)
            for (int i = 0; i < 20; ++i)
                lieferung(testton::sinus(kanaele(spur), 4800, 440.0), 100.0 + 0.1 * i);
        std::lock_guard sperre(mutex);
        lieferungen[spur] = std::move(lieferung);
        return q;
    }
    std::shared_ptr<void> beobachten(Aenderung aenderung) override {
        std::lock_guard sperre(mutex);
        this->aenderung = std::move(aenderung);
        return std::make_shared<int>(0);
    }
    void liefern(Spur spur, std::uint32_t frames, double t) {
        std::lock_guard sperre(mutex);
        if (lieferungen.contains(spur)) lieferungen[spur](testton::sinus(kanaele(spur), frames, 440.0), t);
    }

    std::mutex mutex;
    std::map<Spur, Lieferung> lieferungen;
    Aenderung aenderung;
    std::map<Spur, std::atomic<int>> offen, geoeffnet;
    std::map<Spur, std::atomic<bool>> scheitert;
    bool liefertSofort = false;   // a source that delivers two seconds while the start goes on
    std::map<Spur, double> rest;  // a last block ending then, handed over when the source goes
    std::function<void(Spur)> beimOeffnen;
};

struct Aufbau : test::Aufnahmeplatz {
    Aufbau() { aufnahme(id); }
    std::unique_ptr<Rekorder> rekorder() {
        return std::make_unique<Rekorder>(id, tresor, ablage, std::map<std::string, std::int64_t>{{"mic", 4}},
                                          nullptr, system, [this] { return jetzt.load(); });
    }
    bool warteAuf(const std::string& zeile, int anzahl = 1) {
        return test::bisWahr([&] { return log.zaehle(zeile) >= anzahl; }, std::chrono::seconds(5),
                             std::chrono::milliseconds(10));
    }

    std::shared_ptr<Testsystem> system = std::make_shared<Testsystem>();
    std::atomic<double> jetzt{100.0};
};

}  // namespace

TEST(Rekorder, MikrofonOhneFormatVerhindertDenStart) {
    Aufbau a;
    a.system->scheitert[Spur::mic] = true;
    auto r = a.rekorder();
    try {
        r->starten();
        FAIL() << "kein Fehler";
    } catch (const RekorderFehler& e) {
        EXPECT_STREQ(e.what(), "Mikrofon hat kein Format fehlgeschlagen (-1)");
    }
    EXPECT_EQ(a.system->offen[Spur::system], 0);
    EXPECT_EQ(a.system->geoeffnet[Spur::system], 0);
    EXPECT_EQ(a.log.zaehle(" läuft"), 0);
}

TEST(Rekorder, HalbGebauterRekorderHinterlaesstNichts) {
    Aufbau a;
    a.system->scheitert[Spur::system] = true;
    a.system->liefertSofort = true;
    auto r = a.rekorder();
    EXPECT_THROW(r->starten(), RekorderFehler);
    EXPECT_EQ(a.system->offen[Spur::mic], 0);  // the microphone that was built is torn down again
    EXPECT_TRUE(r->leeren(std::chrono::seconds(5)));
    r.reset();
    // What the microphone delivered before the failure left no journal and no chunk behind.
    EXPECT_TRUE(!fs::exists(a.ordner / "offen") || fs::is_empty(a.ordner / "offen"));
    EXPECT_TRUE(a.ablage.ausstehend(id).empty());
    EXPECT_EQ(a.log.zaehle("Stück "), 0);
}

TEST(Rekorder, PauseWeiterUndStoppInDerPause) {
    Aufbau a;
    auto r = a.rekorder();
    r->starten();
    EXPECT_EQ(a.log.zaehle("Aufnahme " + id + " läuft"), 1);
    for (int i = 1; i <= 100; ++i) {
        a.system->liefern(Spur::mic, 4800, 100.0 + 0.1 * i);
        a.system->liefern(Spur::system, 4800, 100.0 + 0.1 * i);
    }
    // Pause and continue run on the queue and read the clock there: let each one run first.
    auto schritt = [&](double zeit, void (Rekorder::*was)()) {
        a.jetzt = zeit;
        (r.get()->*was)();
        ASSERT_TRUE(r->leeren(std::chrono::seconds(5)));
    };
    schritt(105.0, &Rekorder::fortsetzen);  // nothing to continue
    schritt(110.0, &Rekorder::pausieren);
    schritt(112.0, &Rekorder::pausieren);  // a second pause does nothing: one pause of the whole span
    schritt(115.0, &Rekorder::fortsetzen);
    a.system->liefern(Spur::mic, 4800, 115.1);
    schritt(120.0, &Rekorder::pausieren);
    a.system->liefern(Spur::mic, 4800, 121.0);  // dropped
    a.jetzt = 130.0;
    const AufnahmeErgebnis e = r->beenden();
    EXPECT_EQ(e.dauerMs, 15000);  // 30 s less the finished 5 s pause and the running 10 s one
    EXPECT_EQ(e.stuecke, (std::map<std::string, std::int64_t>{{"mic", 5}, {"system", 1}}));
    EXPECT_EQ(e.hashes.size(), 2u);
    EXPECT_TRUE(e.hashes.contains("mic/4"));
    EXPECT_TRUE(e.luecken.empty());
    EXPECT_EQ(a.log.zaehle("Pause"), 2);
    EXPECT_EQ(a.log.zaehle("weiter"), 1);
    EXPECT_EQ(a.log.zaehle("Aufnahme beendet: 15.0 s, Stücke [\"system\": 1, \"mic\": 5], Lücken 0"), 1);
    EXPECT_EQ(a.system->offen[Spur::mic], 0);
    EXPECT_EQ(r->pegel(), Pegel{});
    EXPECT_EQ(r->beenden().dauerMs, 15000);  // a second stop reports the same
}

TEST(Rekorder, GeraetewechselWirdEntprellt) {
    Aufbau a;
    auto r = a.rekorder();
    r->starten();
    // Three changes within 0.2 s are one rebuild. A busy machine can oversleep a pause past the
    // 0.3 s the rebuild waits for quiet; each such pause may then add one rebuild, never more.
    int langePausen = 0;
    auto zuletzt = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        const auto jetzt = std::chrono::steady_clock::now();
        if (i > 0 && jetzt - zuletzt >= std::chrono::milliseconds(300)) ++langePausen;
        zuletzt = jetzt;
        a.system->aenderung(Spur::system, "Ausgabegerät gewechselt");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    ASSERT_TRUE(a.warteAuf("Neuaufbau system: Ausgabegerät gewechselt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a second rebuild would have come by now
    const int neuaufbauten = a.log.zaehle("Neuaufbau system: ");
    EXPECT_GE(neuaufbauten, 1);
    EXPECT_LE(neuaufbauten, 1 + langePausen) << langePausen << " Pausen über 0,3 s";
    EXPECT_EQ(a.log.zaehle("Neuaufbau mic"), 0);
    EXPECT_EQ(a.system->geoeffnet[Spur::system], 1 + neuaufbauten);
    EXPECT_EQ(a.system->geoeffnet[Spur::mic], 1);
    r->beenden();
    a.system->aenderung(Spur::system, "Ausgabegerät gewechselt");  // after the stop: nothing
    r.reset();
    EXPECT_EQ(a.system->geoeffnet[Spur::system], 1 + neuaufbauten);
}

TEST(Rekorder, FehlschlagenderNeuaufbauWiederholtSichInEinerKette) {
    Aufbau a;
    auto r = a.rekorder();
    r->starten();
    const std::string fehlschlag = "Neuaufbau system fehlgeschlagen: ";
    a.system->scheitert[Spur::system] = true;
    a.system->aenderung(Spur::system, "Ausgabegerät gewechselt");
    ASSERT_TRUE(a.warteAuf(fehlschlag));
    // A second change while the retry is pending: its rebuild fails too and takes the retry over.
    a.system->aenderung(Spur::system, "Ausgabegerät gewechselt");
    ASSERT_TRUE(a.warteAuf(fehlschlag, 2));
    // One failure line per second: four more take at least about four seconds (two chains
    // would give them in two). A busy machine only makes the retries later, never earlier.
    const auto anfang = std::chrono::steady_clock::now();
    test::bisWahr([&] { return a.log.zaehle(fehlschlag) >= 6; }, std::chrono::seconds(7),
                  std::chrono::milliseconds(10));
    ASSERT_EQ(a.log.zaehle(fehlschlag), 6);
    EXPECT_GE(std::chrono::steady_clock::now() - anfang, std::chrono::milliseconds(3500));
    EXPECT_EQ(a.system->offen[Spur::system], 0);

    // The device returns: one rebuild, and no retry or planned rebuild left to follow it.
    const int vorher = a.system->geoeffnet[Spur::system];
    a.system->scheitert[Spur::system] = false;
    a.system->aenderung(Spur::system, "Ausgabegerät gewechselt");
    test::bisWahr([&] { return a.system->geoeffnet[Spur::system] != vorher; }, std::chrono::seconds(5),
                  std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past every retry still due
    EXPECT_EQ(a.system->geoeffnet[Spur::system], vorher + 1);
    EXPECT_EQ(a.system->offen[Spur::system], 1);
    EXPECT_EQ(a.log.zaehle(fehlschlag), 6);
    EXPECT_EQ(a.system->geoeffnet[Spur::mic], 1);
    r->beenden();
}

TEST(Rekorder, NachgestellterWechselGibtDerNaechstenLueckeDenGrund) {
    Aufbau a;
    auto r = a.rekorder();
    r->starten();
    a.system->liefern(Spur::mic, 4800, 100.1);
    a.system->liefern(Spur::system, 4800, 100.1);
    a.jetzt = 100.2;
    r->geraetewechselNachstellen();
    ASSERT_TRUE(r->leeren(std::chrono::seconds(5)));
    EXPECT_EQ(a.log.zaehle("Neuaufbau system: Test: Gerätewechsel nachgestellt"), 1);
    EXPECT_EQ(a.log.zaehle("Neuaufbau mic: Test: Gerätewechsel nachgestellt"), 1);
    a.system->liefern(Spur::mic, 4800, 100.3001);  // 0.1 s later than the clock: a 100 ms gap
    a.system->liefern(Spur::system, 4800, 100.3001);
    a.jetzt = 100.4;  // the stop comes after them: what is captured after it is left out
    const auto e = r->beenden();
    ASSERT_EQ(e.luecken.size(), 2u);
    for (const auto& l : e.luecken) {
        EXPECT_EQ(l.grund, "Test: Gerätewechsel nachgestellt");
        EXPECT_EQ(l.dauerMs, 100);
    }
}

// A source taken down on the queue (a rebuild, the stop) hands over its last audio right there.
// What the sources delivered before and still waits for the queue (on a busy machine, after a
// stall, seconds of it) reaches the intake first: the track keeps its order and gets no gap
// from it. Here the system side's rebuild holds the queue while the microphone's rebuild falls
// due and more audio of the microphone comes in behind it.
TEST(Rekorder, AbbauAufDerSchlangeKommtNachDemWasSchonWartet) {
    Aufbau a;
    auto r = a.rekorder();
    r->starten();
    a.system->liefern(Spur::mic, 4800, 100.1);
    ASSERT_TRUE(r->leeren(std::chrono::seconds(5)));
    std::promise<void> drin, weiter;
    std::shared_future<void> los = weiter.get_future().share();
    std::atomic<bool> einmal{false};
    a.system->beimOeffnen = [&](Spur spur) {
        if (spur != Spur::system || einmal.exchange(true)) return;
        drin.set_value();
        los.wait();
    };
    a.system->rest[Spur::mic] = 100.4;
    a.system->aenderung(Spur::system, "Test: Wechsel");
    a.system->aenderung(Spur::mic, "Test: Wechsel");
    drin.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the microphone's rebuild is due
    a.system->liefern(Spur::mic, 4800, 100.2);
    a.system->liefern(Spur::mic, 4800, 100.3);
    weiter.set_value();
    ASSERT_TRUE(a.warteAuf("Neuaufbau mic: Test: Wechsel"));
    ASSERT_TRUE(r->leeren(std::chrono::seconds(5)));
    const auto e = r->beenden();
    EXPECT_TRUE(e.luecken.empty()) << e.luecken.size() << " Lücken, die erste " << e.luecken.front().dauerMs
                                   << " ms bei " << e.luecken.front().beiMs << " ms";
}
