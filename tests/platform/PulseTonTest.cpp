#include "platform/PulseTon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Tonhilfe.h"
#include "gemeinsam/Warten.h"
#include "kit/erfassung/M4a.h"
#include "kit/erfassung/Rekorder.h"
#include "kit/erfassung/RekorderFehler.h"

using namespace quendira;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string id = "7e6d5c4b-3a29-4187-9f6e-5d4c3b2a1908";

// The recording place on a private sound server.
struct Tonplatz : test::Aufnahmeplatz {
    Tonplatz() { aufnahme(id); }
    std::unique_ptr<Rekorder> rekorder(std::shared_ptr<Tonsystem> ton = nullptr) {
        return std::make_unique<Rekorder>(id, tresor, ablage, std::map<std::string, std::int64_t>{}, nullptr,
                                          ton ? ton : std::make_shared<PulseTonsystem>(pulse.server()));
    }
    test::PulseTestserver pulse;
};

// The real sound system, whose thread can be made to hold one delivery until the stop is under
// way, as a loop thread does that lost the processor just then on a busy machine: the block
// reaches the recorder behind the stop.
class SaeumigesTonsystem : public Tonsystem {
public:
    explicit SaeumigesTonsystem(const std::string& server)
        : echt_(std::make_shared<PulseTonsystem>(server)) {}

    std::unique_ptr<Tonquelle> oeffnen(Spur spur, Lieferung lieferung, Aenderung stoerung) override {
        return echt_->oeffnen(
            spur,
            [this, lieferung = std::move(lieferung)](TonPuffer puffer, double zeit) {
                if (std::unique_lock sperre(mutex_); halten_ && !gehalten_) {
                    gehalten_ = true;
                    wecker_.notify_all();
                    wecker_.wait_for(sperre, 10s, [&] { return losgelassen_; });
                    sperre.unlock();
                    std::this_thread::sleep_for(500ms);  // meanwhile the stop begins
                }
                lieferung(std::move(puffer), zeit);
            },
            std::move(stoerung));
    }
    std::shared_ptr<void> beobachten(Aenderung aenderung) override {
        return echt_->beobachten(std::move(aenderung));
    }

    // Holds the next delivery; true once it is held.
    bool halten() {
        std::unique_lock sperre(mutex_);
        halten_ = true;
        return wecker_.wait_for(sperre, 10s, [&] { return gehalten_; });
    }
    // The held delivery goes on half a second from now.
    void loslassen() {
        std::lock_guard sperre(mutex_);
        losgelassen_ = true;
        wecker_.notify_all();
    }

private:
    std::shared_ptr<PulseTonsystem> echt_;
    std::mutex mutex_;
    std::condition_variable wecker_;
    bool halten_ = false;
    bool gehalten_ = false;
    bool losgelassen_ = false;
};

}  // namespace

TEST(PulseRekorder, JedeSpurTraegtIhrenTon) {
    Tonplatz p;
    auto r = p.rekorder();
    r->starten();
    EXPECT_EQ(p.log.zaehle("Systemton: Ausgabe spk, 48000 Hz, 2 Kanäle"), 1);
    EXPECT_EQ(p.log.zaehle("Mikrofon: 48000 Hz, 1 Kanäle"), 1);
    // Longer than the recording: on a busy machine a player can start seconds late, and the
    // end of the recording must still hold both tones.
    auto system = p.pulse.spielen("spk", 1000.0, 60.0, 2);
    auto mic = p.pulse.spielen("micfeed", 440.0, 60.0, 1);
    ASSERT_TRUE(test::bisWahr([&] { return r->pegel().system > 0.2f && r->pegel().mic > 0.2f; }, 20s));
    Pegel hoechster;
    // About five seconds of both tones, with the levels read along as the interface does.
    EXPECT_FALSE(test::bisWahr(
        [&] {
            const Pegel jetzt = r->pegel();
            hoechster.system = std::max(hoechster.system, jetzt.system);
            hoechster.mic = std::max(hoechster.mic, jetzt.mic);
            return false;
        },
        5s));
    const AufnahmeErgebnis e = r->beenden();
    EXPECT_GT(hoechster.system, 0.5f);
    EXPECT_GT(hoechster.mic, 0.5f);
    EXPECT_EQ(e.stuecke, (std::map<std::string, std::int64_t>{{"mic", 1}, {"system", 1}}));
    EXPECT_GE(e.dauerMs, 4900);
    for (const auto& [spur, hz, andere] :
         {std::tuple{"system", 1000.0, 440.0}, std::tuple{"mic", 440.0, 1000.0}}) {
        SCOPED_TRACE(spur);
        const TonPuffer ton = M4a::dekodieren(p.ablage.lies(id, {spur, 0}, p.tresor));
        EXPECT_NEAR(double(ton.frames()), double(e.dauerMs) * 48.0, 48000.0);
        const float* ende = ton.kanal(0) + ton.frames() - 48000;  // the last second: both tones play
        EXPECT_GT(testton::leistung(ende, 24000, hz), 1000 * testton::leistung(ende, 24000, andere));
    }
}

// What the server captured until the stop is on both tracks, also what it had not sent yet and
// what its thread delivered while the stop was under way: each track reaches the recording's end
// but for the source's own latency.
TEST(PulseRekorder, DerTonBisZumStoppIstAufDenSpuren) {
    for (const bool lieferungImStopp : {false, true}) {
        SCOPED_TRACE(lieferungImStopp ? "eine Lieferung kommt im Stopp" : "ohne Verzug");
        Tonplatz p;
        auto system = p.pulse.spielen("spk", 1000.0, 60.0, 2);
        auto mic = p.pulse.spielen("micfeed", 440.0, 60.0, 1);
        auto saeumig = std::make_shared<SaeumigesTonsystem>(p.pulse.server());
        auto r = p.rekorder(saeumig);
        r->starten();
        ASSERT_TRUE(test::bisWahr([&] { return r->pegel().system > 0.2f && r->pegel().mic > 0.2f; }, 20s));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (lieferungImStopp) {
            ASSERT_TRUE(saeumig->halten());
            saeumig->loslassen();
        }
        const AufnahmeErgebnis e = r->beenden();
        EXPECT_TRUE(e.luecken.empty());
        for (const auto& spur : {"system", "mic"}) {
            SCOPED_TRACE(spur);
            const TonPuffer ton = M4a::dekodieren(p.ablage.lies(id, {spur, 0}, p.tresor));
            EXPECT_GE(double(ton.frames()) / 48.0, double(e.dauerMs) - 60.0);
        }
    }
}

// A stop, a pause or a rebuild of both sides asked for while the recorder's queue stands still
// (a slow disk, a busy machine): what the server delivered meanwhile waits on the queue. The
// recording lasts from the start to the call of the stop, less the pause, whenever the queue gets
// to them; the tracks hold just that, in order, without a gap but the rebuild's own and with both
// tones to the last second.
TEST(PulseRekorder, StoppPauseUndNeuaufbauHinterStehenderSchlange) {
    // Takes the live audio on the recorder's queue; once asked, it holds the queue for a while.
    struct Stau : TonAbnehmer {
        std::atomic<bool> halten{false};
        void ton(Spur, const TonPuffer&, std::int64_t) override {
            if (halten.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
    };
    using Uhr = std::chrono::steady_clock;
    const auto sekunden = [](Uhr::duration d) { return std::chrono::duration<double>(d).count(); };
    for (const std::string fall : {"Stopp", "Pause", "Neuaufbau"}) {
        SCOPED_TRACE(fall + " während des Staus");
        Tonplatz p;
        auto system = p.pulse.spielen("spk", 1000.0, 60.0, 2);
        auto mic = p.pulse.spielen("micfeed", 440.0, 60.0, 1);
        auto r = p.rekorder();
        auto stau = std::make_shared<Stau>();
        r->setzeAbnehmer(stau);
        const auto vorStart = Uhr::now();
        r->starten();
        const auto nachStart = Uhr::now();
        ASSERT_TRUE(test::bisWahr([&] { return r->pegel().system > 0.2f && r->pegel().mic > 0.2f; }, 20s));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stau->halten = true;
        ASSERT_TRUE(test::bisWahr([&] { return !stau->halten; }, 5s));
        double pause = 0;
        if (fall == "Neuaufbau") {
            r->geraetewechselNachstellen();
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the stand-still
        }
        if (fall == "Pause") {
            const auto anfang = Uhr::now();
            r->pausieren();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            r->fortsetzen();
            pause = sekunden(Uhr::now() - anfang);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // past the stand-still
        }
        const auto vorStopp = Uhr::now();
        const AufnahmeErgebnis e = r->beenden();
        EXPECT_GE(double(e.dauerMs) / 1000.0, sekunden(vorStopp - nachStart) - pause - 0.05);
        EXPECT_LE(double(e.dauerMs) / 1000.0, sekunden(vorStopp - vorStart) - pause + 0.1);
        for (const auto& l : e.luecken)
            if (l.grund != "Test: Gerätewechsel nachgestellt")
                ADD_FAILURE() << "Lücke " << l.spur << " bei " << l.beiMs << " ms: " << l.dauerMs << " ("
                              << l.grund << ")";
        for (const auto& [spur, hz, andere] :
             {std::tuple{"system", 1000.0, 440.0}, std::tuple{"mic", 440.0, 1000.0}}) {
            SCOPED_TRACE(spur);
            const TonPuffer ton = M4a::dekodieren(p.ablage.lies(id, {spur, 0}, p.tresor));
            ASSERT_GT(ton.frames(), 48000u);
            EXPECT_NEAR(double(ton.frames()) / 48.0, double(e.dauerMs), 150.0);
            const float* ende = ton.kanal(0) + ton.frames() - 48000;
            EXPECT_GT(testton::leistung(ende, 24000, hz), 100 * testton::leistung(ende, 24000, andere));
        }
    }
}

TEST(PulseRekorder, MehrfacherWechselDerAusgabeGibtEinenNeuaufbau) {
    Tonplatz p;
    p.pulse.pactl("load-module module-null-sink sink_name=spk2 rate=44100 channels=2");
    auto r = p.rekorder();
    r->starten();
    p.pulse.pactl("set-default-sink spk2");
    p.pulse.pactl("set-default-sink spk");
    p.pulse.pactl("set-default-sink spk2");
    ASSERT_TRUE(test::bisWahr([&] { return p.log.zaehle("Systemton: Ausgabe spk2, 44100 Hz") == 1; }, 10s));
    EXPECT_EQ(p.log.zaehle("Neuaufbau system: Ausgabegerät gewechselt"), 1);
    EXPECT_EQ(p.log.zaehle("Neuaufbau mic"), 0);
    EXPECT_EQ(p.log.zaehle("Wandlung 44100 Hz 2 Kanäle verschränkt nach 48000 Hz 2 Kanäle"), 0);
    auto ton = p.pulse.spielen("spk2", 1000.0, 2.0, 2);  // converted from the new sink's rate
    ASSERT_TRUE(test::bisWahr(
        [&] { return p.log.zaehle("Wandlung 44100 Hz 2 Kanäle verschränkt nach 48000 Hz 2 Kanäle") == 1; },
        10s));
    r->beenden();
}

TEST(PulseRekorder, OhneAusgabeEinVersuchProSekundeBisEineWiederkommt) {
    Tonplatz p;
    const std::string modul = p.pulse.pactl("load-module module-null-sink sink_name=spk2 channels=2");
    p.pulse.pactl("set-default-sink spk2");
    auto r = p.rekorder();
    r->starten();
    EXPECT_EQ(p.log.zaehle("Systemton: Ausgabe spk2"), 1);
    // The default sink goes away: the system side follows the new default.
    p.pulse.pactl("unload-module " + modul);
    ASSERT_TRUE(test::bisWahr([&] { return p.log.zaehle("Systemton: Ausgabe ") == 2; }, 10s));
    EXPECT_EQ(p.log.zaehle("Systemton: Ausgabe spk, "), 1);
    // No sink at all: one failed attempt per second, then the capture resumes on a new sink.
    p.pulse.pactl("unload-module module-null-sink");
    ASSERT_TRUE(test::bisWahr([&] { return p.log.zaehle("Neuaufbau system fehlgeschlagen: ") >= 3; }, 10s));
    const int fehlversuche = p.log.zaehle("Neuaufbau system fehlgeschlagen: ");
    EXPECT_LE(fehlversuche, 4);
    p.pulse.pactl("load-module module-null-sink sink_name=spk3");
    ASSERT_TRUE(test::bisWahr([&] { return p.log.zaehle("Systemton: Ausgabe spk3") == 1; }, 10s));
    r->beenden();
    const int nachDemStopp = p.log.zaehle("Neuaufbau ");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // a retry would have come by now
    EXPECT_EQ(p.log.zaehle("Neuaufbau "), nachDemStopp);
}

TEST(PulseRekorder, AngehalteneQuelleGibtEineLuecke) {
    Tonplatz p;
    auto r = p.rekorder();
    r->starten();
    auto ton = p.pulse.spielen("micfeed", 440.0, 8.0, 1);
    ASSERT_TRUE(test::bisWahr([&] { return r->pegel().mic > 0.5f; }, 10s));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.pulse.pactl("suspend-source vmic 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the time the source is away
    p.pulse.pactl("suspend-source vmic 0");
    ASSERT_TRUE(test::bisWahr([&] { return p.log.zaehle("Lücke mic bei ") >= 1; }, 10s));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto e = r->beenden();
    int mic = 0;
    for (const auto& l : e.luecken)
        if (l.spur == "mic") {
            ++mic;
            EXPECT_EQ(l.grund, "Aussetzer");
            EXPECT_GT(l.dauerMs, 800);
        }
    EXPECT_EQ(mic, 1);
}

// Players at 20 ms latency make PulseAudio deliver every 5 ms; the recorder's queue still gets
// the audio in blocks of about 100 ms, and all of it.
TEST(PulseRekorder, LieferungenKommenInBloeckenVonEtwaHundertMillisekunden) {
    test::PulseTestserver pulse;
    auto system = pulse.spielen("spk", 1000.0, 6.0, 2);
    auto mic = pulse.spielen("micfeed", 440.0, 6.0, 1);
    struct Zaehlung {
        std::mutex mutex;
        int puffer = 0;
        std::int64_t frames = 0;
    };
    std::map<Spur, Zaehlung> zaehlung;
    PulseTonsystem ton(pulse.server());
    std::map<Spur, std::unique_ptr<Tonquelle>> quellen;
    for (Spur spur : alleSpuren)
        quellen[spur] = ton.oeffnen(
            spur,
            [&z = zaehlung[spur]](TonPuffer p, double) {
                std::lock_guard sperre(z.mutex);
                ++z.puffer;
                z.frames += p.frames();
            },
            [](Spur, std::string) {});
    const auto frames = [&](Spur spur) {
        std::lock_guard sperre(zaehlung[spur].mutex);
        return zaehlung[spur].frames;
    };
    EXPECT_TRUE(test::bisWahr(
        [&] { return frames(Spur::system) > 3 * 48000 && frames(Spur::mic) > 3 * 48000; }, 10s));
    quellen.clear();
    for (Spur spur : alleSpuren) {
        SCOPED_TRACE(std::string(text(spur)));
        Zaehlung& z = zaehlung[spur];
        // Shorter blocks where the deliveries paused (the start, a loaded machine) are allowed
        // for: at least half a block on average, where one per delivery would be a twentieth.
        EXPECT_LE(z.puffer, z.frames / 2400 + 10) << z.frames << " frames";
    }
}

TEST(PulseRekorder, MonitorAlsStandardquelleIstKeinMikrofon) {
    Tonplatz p;
    p.pulse.pactl("set-default-source spk.monitor");
    auto r = p.rekorder();
    try {
        r->starten();
        FAIL() << "kein Fehler";
    } catch (const RekorderFehler& f) {
        EXPECT_STREQ(f.what(), "Mikrofon hat kein Format fehlgeschlagen (-1)");
    }
}
