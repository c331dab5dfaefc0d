/*
 * Sine tones go through StueckSchreiber in microphone-sized buffers, and the tests check what
 * reaches the disk: stored chunks, their hashes in the recording's record, and journals for chunks
 * still open. Each test builds an Umgebung, takes writers from it, feeds them with tonSchreiben,
 * then closes them or looks at them in mid-chunk. A lowered file-size limit stands in for a full
 * disk. The crash test starts this same binary again as a child, kills it while it records and
 * lets Rettung rebuild the open chunks from the journals left behind.
 */
#include "kit/erfassung/StueckSchreiber.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Tonhilfe.h"
#include "gemeinsam/Warten.h"
#include "kit/Datei.h"
#include "kit/Sha256.h"
#include "kit/erfassung/Eingang.h"
#include "kit/erfassung/M4a.h"
#include "kit/erfassung/Rettung.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

// Parent and child of the crash test both use this constant: the parent finds the killed child's
// recording under it.
const std::string id = "5d1c8a3e-0f42-4b7a-8e19-2c6d4b9a7f01";

// The constructor creates the recording's record before a writer exists. The crash child passes
// its parent's folder as root; the other tests leave it empty.
struct Umgebung : test::Aufnahmeplatz {
    explicit Umgebung(const fs::path& wurzel = {}) : Aufnahmeplatz(wurzel) { aufnahme(id); }
    std::vector<StueckId> angekuendigt;

    // `proStueck` is the chunk length in frames; a value of 4800 closes a chunk with each full
    // buffer. The callback captures `this`, so a writer must be gone before its Umgebung, which
    // holds when it is declared after it.
    std::unique_ptr<StueckSchreiber> schreiber(Spur spur,
                                               std::uint32_t proStueck = StueckSchreiber::proStueckStandard,
                                               std::int64_t erste = 0) {
        return std::make_unique<StueckSchreiber>(
            spur, id, tresor, ablage, [this](const StueckId& s) { angekuendigt.push_back(s); }, erste,
            proStueck);
    }
    fs::path journal(const std::string& spur, std::int64_t seq) const {
        return Journal::ordner(wurzel) / Journal::dateiname(id, spur, seq);
    }
};

// Writes `frames` of a tone in 4800-frame buffers, as a microphone delivers them.
void tonSchreiben(StueckSchreiber& s, std::int64_t frames, double hz) {
    // Starting at the writer's own count keeps the sine's phase running across calls, so a second
    // call adds no jump to the tone.
    std::int64_t ab = s.geschrieben();
    const std::int64_t ende = ab + frames;
    while (ab < ende) {
        // The last buffer takes only the rest: 7200 frames go out as 4800 and 2400.
        const auto n = std::uint32_t(std::min<std::int64_t>(4800, ende - ab));
        s.schreibe(testton::sinus(kanaele(s.spur()), n, hz, ab));
        ab += n;
    }
}

// A file-size limit for this process: the disk refuses larger files, also for root.
class KnappePlatte {
public:
    // Writing past the limit raises SIGXFSZ, which would end the process; ignored, it leaves the
    // write to fail with an error the writer can handle. The signal stays ignored after the
    // destructor.
    explicit KnappePlatte(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &vorher_);
        rlimit knapp = vorher_;
        // Only the soft limit drops. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        knapp.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &knapp);
    }
    ~KnappePlatte() { ::setrlimit(RLIMIT_FSIZE, &vorher_); }

private:
    rlimit vorher_{};
};

}  // namespace

TEST(StueckSchreiber, FuenfundsechzigSekundenGebenDreiPlusDreiStuecke) {
    Umgebung u;
    auto system = u.schreiber(Spur::system);
    auto mic = u.schreiber(Spur::mic);
    tonSchreiben(*system, 65 * 48000, 1000.0);
    tonSchreiben(*mic, 65 * 48000, 440.0);
    // The third chunk holds only 5 s and does not fill up by itself; closing is what stores it and
    // takes `seq` from 2 to 3.
    system->schliessen();
    mic->schliessen();
    EXPECT_EQ(system->seq(), 3);
    EXPECT_EQ(mic->seq(), 3);
    system.reset();  // waits for the store notes
    mic.reset();

    const auto a = u.ablage.hole(id);
    EXPECT_EQ(a->stuecke, (std::map<std::string, std::int64_t>{{"mic", 3}, {"system", 3}}));
    EXPECT_EQ(a->hashes.size(), 6u);
    EXPECT_EQ(u.angekuendigt.size(), 6u);
    EXPECT_TRUE(fs::is_empty(Journal::ordner(u.wurzel)));
    // 65 s are 3120000 frames: two full chunks of 1440000 and a rest of 240000.
    const std::uint32_t soll[] = {1440000, 1440000, 240000};
    for (const auto& [spur, hz, andere] :
         {std::tuple{"system", 1000.0, 440.0}, std::tuple{"mic", 440.0, 1000.0}}) {
        for (std::int64_t seq = 0; seq < 3; ++seq) {
            SCOPED_TRACE(std::string(spur) + "/" + std::to_string(seq));
            EXPECT_TRUE(fs::exists(u.ablage.ordner(id) / fmt::format("{}-{:05}.enc", spur, seq)));
            const Daten m4a = u.ablage.lies(id, {spur, seq}, u.tresor);
            // The hash is that of the readable M4A that `lies` returns.
            EXPECT_EQ(a->hashes.at(StueckId{spur, seq}.schluessel()), Sha256::hexVon(m4a));
            const TonPuffer ton = M4a::dekodieren(m4a);
            // This must stop the test on a wrong length, because the pointer below reads 9600
            // frames from the middle on.
            ASSERT_EQ(ton.frames(), soll[seq]);
            EXPECT_EQ(ton.format().kanaele, std::string(spur) == "system" ? 2u : 1u);
            const float* mitte = ton.kanal(0) + ton.frames() / 2;
            // Each track must carry its own tone and not the other's, which shows swapped or mixed
            // tracks. 9600 frames are 200 ms, whole periods of both tones: 200 at 1000 Hz and 88
            // at 440 Hz.
            EXPECT_GT(testton::leistung(mitte, 9600, hz), 100 * testton::leistung(mitte, 9600, andere));
            testton::schreibeDatei(u.ordner / "klar.m4a", m4a);
            const auto probe = testton::ausfuehren("ffprobe -v error -show_streams -of flat " +
                                                   (u.ordner / "klar.m4a").string());
            EXPECT_NE(probe.find("codec_name=\"aac\""), std::string::npos) << probe;
            EXPECT_NE(probe.find("profile=\"LC\""), std::string::npos);
            EXPECT_NE(probe.find("sample_rate=\"48000\""), std::string::npos);
            EXPECT_NE(probe.find(std::string("channels=") + (std::string(spur) == "system" ? "2" : "1")),
                      std::string::npos);
        }
    }
    EXPECT_EQ(u.log.zaehle("Stück system/2 abgelegt: 5.0 s, "), 1);
}

TEST(StueckSchreiber, GrenzeMittenImPufferUndStoppNachZehnSekunden) {
    Umgebung u;
    auto s = u.schreiber(Spur::mic, 9600);
    // 7200 frames put the writer between two buffer limits, so that the next buffer straddles the
    // chunk's end at 9600.
    tonSchreiben(*s, 7200, 440.0);
    s->schreibe(testton::sinus(1, 4800, 440.0, 7200));  // 2400 complete the chunk, 2400 open the next
    EXPECT_EQ(s->seq(), 1);
    EXPECT_EQ(s->imStueck(), 2400u);
    EXPECT_TRUE(s->offen());
    EXPECT_EQ(M4a::dekodieren(u.ablage.lies(id, {"mic", 0}, u.tresor)).frames(), 9600u);

    auto lang = u.schreiber(Spur::system);
    tonSchreiben(*lang, 480000, 1000.0);
    lang->schliessen();
    EXPECT_EQ(lang->seq(), 1);
    EXPECT_FALSE(lang->offen());
    // 480000 frames are 468.75 AAC packets of 1024 frames, so the file must state its valid
    // length; counting packets would give too much.
    EXPECT_EQ(M4a::lesen(u.ablage.lies(id, {"system", 0}, u.tresor)).gueltig, 480000);
}

// The writer encodes a second at a time: what came since, not encoded yet, belongs to the open
// chunk all the same, for the stop as for the recorder's questions.
TEST(StueckSchreiber, StoppNimmtAuchDenTonDerNochNichtKodiertIst) {
    struct Fall {
        const char* name;
        // 14400 frames are 300 ms, so nothing has been encoded yet; 482400 leave 2400 frames
        // waiting behind ten encoded seconds.
        std::int64_t frames;
    } faelle[] = {{"vor der ersten Sekunde", 14400}, {"nach zehn Sekunden und 50 ms", 482400}};
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Umgebung u;
        auto s = u.schreiber(Spur::system);
        tonSchreiben(*s, fall.frames, 1000.0);
        EXPECT_TRUE(s->offen());
        EXPECT_EQ(s->imStueck(), std::uint32_t(fall.frames));
        EXPECT_EQ(s->geschrieben(), fall.frames);
        s->schliessen();
        EXPECT_FALSE(s->offen());
        ASSERT_EQ(s->seq(), 1);
        const Daten m4a = u.ablage.lies(id, {"system", 0}, u.tresor);
        EXPECT_EQ(M4a::lesen(m4a).gueltig, fall.frames);
        const TonPuffer ton = M4a::dekodieren(m4a);
        ASSERT_EQ(std::int64_t(ton.frames()), fall.frames);
        // The last 100 ms carry the tone, not silence.
        EXPECT_GT(testton::leistung(ton.kanal(0) + ton.frames() - 4800, 4800, 1000.0), 1e-3);
    }
}

TEST(StueckSchreiber, StilleInSekundenstueckenMitJournal) {
    Umgebung u;
    auto s = u.schreiber(Spur::mic);
    s->stille(100000);
    // Zero and negative lengths add nothing: the count below stays at 100000.
    s->stille(0);
    s->stille(-5);
    EXPECT_EQ(s->geschrieben(), 100000);
    // 48000 + 48000 frames gave one journal record each; the last 4000 wait for the next save.
    const auto inhalt = Journal::lesen(u.journal("mic", 0), id, "mic", 0, u.tresor);
    ASSERT_TRUE(inhalt);
    // The count is one higher than the number of audio records, here two.
    EXPECT_EQ(inhalt->eintraege, 3);
    EXPECT_EQ(inhalt->frames, 96000);
    EXPECT_FALSE(inhalt->unlesbarAb);
}

TEST(StueckSchreiber, OhneJournalordnerWirdTrotzdemAbgelegt) {
    Umgebung u;
    // A plain file takes the journal folder's name, so creating a journal fails for each of the
    // three chunks.
    u.ordner.schreibe("offen", "kein Ordner");
    auto s = u.schreiber(Spur::mic, 4800);
    tonSchreiben(*s, 3 * 4800, 440.0);
    EXPECT_EQ(s->seq(), 3);
    EXPECT_EQ(s->hashes().size(), 3u);
    EXPECT_EQ(u.log.zaehle("Spur mic: Journal für Stück "), 3);
    EXPECT_EQ(u.log.zaehle(" ließ sich nicht anlegen: "), 3);
}

TEST(StueckSchreiber, JournalFehlerNurEinmalGemeldet) {
    Umgebung u;
    auto s = u.schreiber(Spur::mic);
    tonSchreiben(*s, 48000, 440.0);  // record 1 is written
    {
        // The journal may grow by ten bytes at most, too few for another second's record. What a
        // cut-off write leaves must not spoil the entries read back below.
        KnappePlatte platte(Journal::ordner(u.wurzel).empty() ? 0 : fs::file_size(u.journal("mic", 0)) + 10);
        tonSchreiben(*s, 3 * 48000, 440.0);
    }
    EXPECT_EQ(u.log.zaehle("Spur mic: Journal schreiben fehlgeschlagen: "), 1);
    EXPECT_GT(s->ungesichert(), 3u * 46);  // three seconds of packets kept for the next save
    tonSchreiben(*s, 48000, 440.0);        // the disk takes them again: all in one record
    EXPECT_EQ(s->ungesichert(), 0u);
    const auto inhalt = Journal::lesen(u.journal("mic", 0), id, "mic", 0, u.tresor);
    ASSERT_TRUE(inhalt);
    EXPECT_EQ(inhalt->eintraege, 3);
    // One second before the limit, three held back during it and one after it.
    EXPECT_EQ(inhalt->frames, 5 * 48000);
}

TEST(StueckSchreiber, AblegenScheitertUndWirdBeimBeendenNachgeholt) {
    Umgebung u;
    auto s = u.schreiber(Spur::mic, 4800);
    tonSchreiben(*s, 4 * 4800, 440.0);
    {
        // The limit lets the journal of chunk 4 come into being, as checked below, but is too
        // small for a stored chunk.
        KnappePlatte platte(600);
        tonSchreiben(*s, 2 * 4800, 440.0);  // chunks 4 and 5 cannot be stored
    }
    EXPECT_EQ(u.log.zaehle("Stück mic/4 ließ sich nicht ablegen: "), 1);
    EXPECT_EQ(u.log.zaehle("Stück mic/5 ließ sich nicht ablegen: "), 1);
    // A failed chunk keeps its number and the writer moves on, so a later retry stores it under
    // the same id.
    EXPECT_EQ(s->seq(), 6);
    EXPECT_FALSE(s->hashes().contains("mic/4"));
    EXPECT_FALSE(s->hashes().contains("mic/5"));
    EXPECT_TRUE(fs::exists(u.journal("mic", 4)));
    EXPECT_EQ(s->nachzuholen(), 2u);

    s->nachholen();
    EXPECT_TRUE(s->hashes().contains("mic/4"));
    EXPECT_TRUE(s->hashes().contains("mic/5"));
    // The journal goes only once its chunk is stored; until then it is the copy on disk.
    EXPECT_FALSE(fs::exists(u.journal("mic", 4)));
    EXPECT_EQ(M4a::dekodieren(u.ablage.lies(id, {"mic", 4}, u.tresor)).frames(), 4800u);
    // `hashes()` already knows the chunk, but the note in the record may still be on its way;
    // destroying the writer waits for it.
    s.reset();
    EXPECT_TRUE(u.ablage.hole(id)->hashes.contains("mic/4"));
}

// The child of the crash tests: records into the root it is given and waits to be killed. With
// QUENDIRA_ABSTURZ_PAUSE it records through the intake, as the recorder does, and pauses at the end.
TEST(Absturz, Kind) {
    const char* wurzel = std::getenv("QUENDIRA_ABSTURZ_WURZEL");
    if (!wurzel) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
    const bool pause = std::getenv("QUENDIRA_ABSTURZ_PAUSE") != nullptr;
    Umgebung u(wurzel);
    auto system = u.schreiber(Spur::system);
    auto mic = u.schreiber(Spur::mic);
    Eingang eingang(0.0, {{Spur::system, system.get()}, {Spur::mic, mic.get()}}, nullptr);
    // 40.5 s: chunk 0 stored, chunk 1 open 10.5 s in, its journal saved up to 10 s.
    for (std::int64_t ab = 0; ab < 40 * 48000 + 24000; ab += 4800) {
        if (pause) {
            // The time given is that of the buffer's end: the first one, from frame 0, ends at 0.1
            // s.
            const double t = double(ab + 4800) / 48000.0;
            eingang.verarbeiten(Spur::system, testton::sinus(2, 4800, 1000.0, ab), t);
            eingang.verarbeiten(Spur::mic, testton::sinus(1, 4800, 440.0, ab), t);
        } else {
            system->schreibe(testton::sinus(2, 4800, 1000.0, ab));
            mic->schreibe(testton::sinus(1, 4800, 440.0, ab));
        }
    }
    // The last buffer ends at 40.5 s too, so the pause begins without a gap.
    if (pause) eingang.pausieren(40.5);
    Journal::sicherungenAbwarten(std::chrono::seconds(10));
    // Renamed into place, so that the parent never reads the file before its number is in it.
    std::ofstream(std::string(wurzel) + "/bereit.teil") << system->geschrieben();
    fs::rename(std::string(wurzel) + "/bereit.teil", std::string(wurzel) + "/bereit");
    // The writers must not be destroyed here, or chunk 1 would no longer be an open chunk to
    // rescue. The loop covers a return from `pause` after a handled signal.
    for (;;) ::pause();
}

TEST(Absturz, GekilltesKindWirdBeimNaechstenStartGerettet) {
    struct Fall {
        const char* name;
        bool pause;
        std::int64_t fehltHoechstens;  // frames of chunk 1 the rescue may miss
        std::int64_t dauerAb, dauerBis;
    } faelle[] = {
        // The rescue counts what the journalled packets hold: up to the last save, less the
        // encoder's lag.
        {"mitten im Stück", false, 48000, 30000 + 9000, 30000 + 10000},
        // A pause brings the journals up to date: only the encoder's lag is missing.
        {"in der Pause", true, 4096, 30000 + 10400, 30000 + 10500},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        test::Testordner ordner;
        // Taken before the fork, since in the child `getpid` gives the child's own number.
        const pid_t elter = ::getpid();
        const pid_t kind = ::fork();
        if (kind == 0) {
            test::mitDemTestEnden(elter);
            ::setenv("QUENDIRA_ABSTURZ_WURZEL", ordner.pfad().c_str(), 1);
            // Set in the child only, so the parent's environment does not carry it into another
            // case.
            if (fall.pause) ::setenv("QUENDIRA_ABSTURZ_PAUSE", "1", 1);
            ::execl("/proc/self/exe", "kit_tests", "--gtest_filter=Absturz.Kind",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A failed fork gives -1, and `kill` with -1 would signal every process it may reach.
        ASSERT_GT(kind, 0);
        // Waits for the child without a fixed sleep: it writes "bereit" when its journals are on disk.
        ASSERT_TRUE(test::bisWahr([&] { return fs::exists(ordner / "bereit"); }, std::chrono::seconds(60),
                                  std::chrono::milliseconds(10)));
        ::kill(kind, SIGKILL);
        int status = 0;
        ::waitpid(kind, &status, 0);
        // Death by signal shows that the child was still recording; a failed exec would have
        // exited with 127.
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::int64_t geschrieben = std::stoll(test::Testordner::lies(ordner / "bereit"));

        Tresor tresor(test::testschluessel(), ordner.pfad());
        Ablage ablage(ordner.pfad());
        testton::Mitschrift log;
        // One open chunk per track; chunk 0 of each was stored before the kill.
        EXPECT_EQ(Rettung::offeneStueckeRetten(tresor, ablage), 2);
        EXPECT_TRUE(fs::is_empty(Journal::ordner(ordner.pfad())));
        // Runs after the rescue, so that the closed record and its duration include the rescued
        // chunks.
        ablage.verwaisteAbschliessen(std::nullopt, tresor);
        const auto a = ablage.hole(id);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->lokalFertig);
        for (const std::string spur : {"system", "mic"}) {
            SCOPED_TRACE(spur);
            const TonPuffer ton = M4a::dekodieren(ablage.lies(id, {spur, 1}, tresor));
            // 1944000 frames written less chunk 0's 1440000 leave 504000, or 10.5 s. Without a
            // pause at least 456000 of them must come back, after a pause 499904.
            const std::int64_t imStueck = geschrieben - 1440000;
            EXPECT_GE(std::int64_t(ton.frames()), imStueck - fall.fehltHoechstens);
            EXPECT_LE(std::int64_t(ton.frames()), imStueck);
            EXPECT_TRUE(a->hashes.contains(spur + "/1"));
            const float* mitte = ton.kanal(0) + ton.frames() / 2;
            const double hz = spur == "system" ? 1000.0 : 440.0;
            // Neither track carries 1700 Hz, so this tells the tone from noise or silence.
            EXPECT_GT(testton::leistung(mitte, 9600, hz), 100 * testton::leistung(mitte, 9600, 1700.0));
        }
        EXPECT_GE(*a->dauerMs, fall.dauerAb);
        EXPECT_LE(*a->dauerMs, fall.dauerBis);
    }
}
