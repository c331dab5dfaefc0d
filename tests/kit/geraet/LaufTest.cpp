#include "kit/Ablageort.h"
#include "kit/geraet/Lauf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "gemeinsam/Testordner.h"
#include "gemeinsam/Umaske.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const fs::path kind = fs::path(QUENDIRA_FAKES) / "kind";

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

LaufFehler::Fall fallVon(const std::function<void()>& tat) {
    try {
        tat();
    } catch (const LaufFehler& f) {
        return f.fall();
    }
    ADD_FAILURE() << "kein LaufFehler";
    return LaufFehler::Fall::fehlt;
}

}  // namespace

TEST(Lauf, SammeltAusgabeFehlerUndEingabe) {
    Lauf lauf;
    const auto eins = lauf.starten(kind, {"aus:hallo", "err:welt\\n", "exit:3"});
    EXPECT_EQ(eins.code, 3);
    EXPECT_EQ(eins.aus, "hallo");
    EXPECT_EQ(eins.err, "welt\n");
    EXPECT_FALSE(eins.rohr);

    // Input far larger than a pipe holds, while the child writes back all of it.
    const Bytes gross(3 * 1024 * 1024, 'x');
    const auto zwei = lauf.starten(kind, {"echo"}, gross);
    EXPECT_EQ(zwei.code, 0);
    EXPECT_EQ(zwei.aus.size(), gross.size());

    // Invalid UTF-8 is replaced, not passed on.
    const auto drei = lauf.starten(kind, {"aus:a\xff"});
    EXPECT_EQ(drei.aus, "a\xEF\xBF\xBD");
}

TEST(Lauf, ZeilenDerFehlerausgabe) {
    struct Fall {
        std::string err;
        std::vector<std::string> zeilen;
    };
    const std::vector<Fall> faelle = {
        {"a\\rb\\n", {"a", "b"}},
        {"a\\r\\nb", {"a", ""}},  // CR LF gives an empty line; the unterminated b is not passed
        {"\\n\\nx\\n", {"", "", "x"}},
        {"ohne Ende", {}},
    };
    for (const auto& fall : faelle) {
        Lauf lauf;
        std::vector<std::string> zeilen;
        lauf.starten(kind, {"err:" + fall.err}, {}, nullptr,
                     [&](const std::string& z) { zeilen.push_back(z); });
        EXPECT_EQ(zeilen, fall.zeilen) << fall.err;
    }
}

TEST(Lauf, RohrGeschriebenUndNicht) {
    test::Testordner wurzel;
    Lauf lauf;
    {
        Rohr rohr(wurzel.pfad());
        const auto r = lauf.starten(kind, {"rohr:" + rohr.pfad().string() + ":{\"a\":1}"}, {}, &rohr);
        ASSERT_TRUE(r.rohr);
        EXPECT_EQ(text(*r.rohr), "{\"a\":1}");
    }
    {
        // A child that never opens the pipe: absent, not empty, and no hang.
        Rohr rohr(wurzel.pfad());
        const auto r = lauf.starten(kind, {"exit:0"}, {}, &rohr);
        EXPECT_FALSE(r.rohr);
    }
    {
        // Megabytes through the pipe while the child still runs, and output after it.
        Rohr rohr(wurzel.pfad());
        const auto r =
            lauf.starten(kind, {"viel-rohr:" + rohr.pfad().string() + ":5000000", "aus:fertig"}, {}, &rohr);
        ASSERT_TRUE(r.rohr);
        EXPECT_EQ(r.rohr->size(), 5000000u);
        EXPECT_EQ(r.aus, "fertig");
    }
    {
        // Opened and closed without a byte: nothing was written, so absent.
        Rohr rohr(wurzel.pfad());
        const auto r = lauf.starten(kind, {"rohr:" + rohr.pfad().string() + ":"}, {}, &rohr);
        EXPECT_FALSE(r.rohr);
    }
    EXPECT_TRUE(fs::is_empty(wurzel.pfad() / "arbeit"));
}

TEST(Lauf, RohrOrdnerUndRechte) {
    test::Testordner wurzel;
    ::umask(0022);
    fs::path ordner;
    {
        Rohr rohr(wurzel.pfad());
        ordner = rohr.ordner();
        EXPECT_EQ(ordner.parent_path(), wurzel.pfad() / "arbeit");
        EXPECT_EQ(ordner.filename().string().size(), 36u);
        EXPECT_EQ(rohr.basis(), ordner / "aus");
        EXPECT_EQ(rohr.pfad(), ordner / "aus.json");
        struct stat info {};
        ASSERT_EQ(::stat(rohr.pfad().c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(ordner.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        rohr.weg();
        EXPECT_FALSE(fs::exists(ordner));
    }
    Rohr liegenGeblieben(wurzel.pfad());
    Rohr::aufraeumen(wurzel.pfad());
    EXPECT_FALSE(fs::exists(wurzel.pfad() / "arbeit"));
}

TEST(Lauf, ExitCodesUndSignale) {
    Lauf lauf;
    EXPECT_EQ(lauf.starten(kind, {}).code, 0);
    EXPECT_EQ(lauf.starten(kind, {"exit:255"}).code, 255);
    EXPECT_EQ(lauf.starten(kind, {"signal:9"}).code, 137);
    EXPECT_EQ(lauf.starten(kind, {"signal:15"}).code, 143);
}

TEST(Lauf, KindErbtNurDreiDeskriptorenUndSigpipeStandard) {
    // A descriptor without close-on-exec, as a careless library would open it.
    const int offen = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(offen, 3);
    Lauf lauf;
    const auto r = lauf.starten(kind, {"fds", "aus: ", "sigpipe"});
    ::close(offen);
    EXPECT_EQ(r.aus, "0 1 2 standard");
}

TEST(Lauf, FehlendesProgramm) {
    test::Testordner ordner;
    const fs::path nichtAusfuehrbar = ordner.pfad() / "datei";
    std::ofstream(nichtAusfuehrbar) << "#!/bin/sh\n";
    for (const fs::path& pfad : {ordner.pfad() / "gibt-es-nicht", nichtAusfuehrbar, ordner.pfad()}) {
        Lauf lauf;
        try {
            lauf.starten(pfad, {});
            ADD_FAILURE() << pfad;
        } catch (const LaufFehler& f) {
            EXPECT_EQ(f.fall(), LaufFehler::Fall::fehlt);
            EXPECT_EQ(std::string(f.what()), "Programm fehlt: " + pfad.string());
        }
        EXPECT_EQ(fallVon([&] { lauf.dauerhaft(pfad, {}); }), LaufFehler::Fall::fehlt);
    }
}

TEST(Lauf, AbbrechenBeendetLaufendesKind) {
    Lauf lauf;
    std::promise<void> bereit;
    auto ergebnis = std::async(std::launch::async, [&] {
        return fallVon([&] {
            bool einmal = false;
            lauf.starten(kind, {"err:bereit\\n", "haengen"}, {}, nullptr, [&](const std::string&) {
                if (!std::exchange(einmal, true)) bereit.set_value();
            });
        });
    });
    bereit.get_future().wait();
    lauf.abbrechen();
    EXPECT_EQ(ergebnis.get(), LaufFehler::Fall::abgebrochen);
    EXPECT_TRUE(lauf.abgebrochen());

    // A cancelled runner stays cancelled and starts nothing.
    EXPECT_EQ(fallVon([&] { lauf.starten(kind, {}); }), LaufFehler::Fall::abgebrochen);
    EXPECT_EQ(fallVon([&] { lauf.dauerhaft(kind, {"echo"}); }), LaufFehler::Fall::abgebrochen);
    EXPECT_EQ(std::string(LaufFehler::abgebrochen().what()), "abgebrochen");
}

TEST(Lauf, DauerProzessImWechsel) {
    Lauf lauf;
    auto p = lauf.dauerhaft(kind, {"echo"});
    EXPECT_EQ(p->p().name(), "kind");
    for (const std::string_view wort : {"eins", "zwei"}) {
        p->schreiben(bytes(wort));
        EXPECT_EQ(text(p->lesen(wort.size())), wort);
    }
    p->schliessen();
    EXPECT_EQ(p->p().warten(), 0);
}

TEST(Lauf, DauerProzessEndetVorDerAntwort) {
    Lauf lauf;
    // Standard error far beyond a pipe's capacity first: the child must not block on it.
    auto p = lauf.dauerhaft(kind, {"viel-err:1000000", "err:Modell kaputt\\n", "aus:ab", "exit:5"});
    try {
        p->lesen(4);
        ADD_FAILURE() << "kein Fehler";
    } catch (const LaufFehler& f) {
        EXPECT_EQ(f.fall(), LaufFehler::Fall::programm);
        EXPECT_EQ(f.name(), "kind");
        EXPECT_EQ(f.code(), 5);
        EXPECT_EQ(f.text().size(), 300u);
        EXPECT_TRUE(f.text().ends_with("eeeModell kaputt\n"));
        EXPECT_EQ(std::string(f.what()), "kind endete mit 5: " + f.text());
    }
    // Writing to the child that has gone fails with EPIPE and does not end this program.
    try {
        p->schreiben(bytes("noch etwas"));
        ADD_FAILURE() << "kein Schreibfehler";
    } catch (const std::system_error& f) {
        EXPECT_EQ(f.code().value(), EPIPE);
    }
}

TEST(Lauf, DauerProzessAbgebrochen) {
    Lauf lauf;
    auto p = lauf.dauerhaft(kind, {"haengen"});
    lauf.abbrechen();
    try {
        p->lesen(4);
        ADD_FAILURE() << "kein Fehler";
    } catch (const LaufFehler& f) {
        EXPECT_EQ(f.fall(), LaufFehler::Fall::programm);
        EXPECT_EQ(f.code(), 143);
    }
}

TEST(Lauf, DauerProzessUeberlebtSeinenLauf) {
    auto lauf = std::make_unique<Lauf>();
    auto p = lauf->dauerhaft(kind, {"echo"});
    lauf.reset();
    p->schreiben(bytes("x"));
    EXPECT_EQ(text(p->lesen(1)), "x");
    p.reset();  // closes and waits without its runner
}

TEST(Helfer, Fundort) {
    ::setenv("HOME", "/heim/nutzer", 1);
    ::setenv("QUENDIRA_HELFER", "/opt/helfer", 1);
    EXPECT_EQ(Helfer::url("whisper-cli"), fs::path("/opt/helfer/whisper-cli"));

    // Empty counts as not set: next to the program, where the build puts the helpers ...
    ::setenv("QUENDIRA_HELFER", "", 1);
    const fs::path daneben = fs::path(QUENDIRA_HELFER_BAU) / "nur-fuer-test";
    std::ofstream(daneben) << "#!/bin/sh\n";
    fs::permissions(daneben, fs::perms::owner_all);
    EXPECT_EQ(fs::weakly_canonical(Helfer::url("nur-fuer-test")), fs::weakly_canonical(daneben));
    fs::remove(daneben);

    // ... else below the home folder, unchecked.
    ::unsetenv("QUENDIRA_HELFER");
    EXPECT_EQ(Helfer::url("nur-fuer-test"),
              fs::path("/heim/nutzer/.local/share/Quendira/vendor/bin/nur-fuer-test"));

    // Without HOME the account's home folder, never a path relative to where the program started.
    ::unsetenv("HOME");
    const fs::path ohneHome = Helfer::url("nur-fuer-test");
    EXPECT_TRUE(ohneHome.is_absolute()) << ohneHome;
    EXPECT_EQ(ohneHome, Ablageort::heim() / ".local/share/Quendira/vendor/bin/nur-fuer-test");
}

TEST(Helfer, Threads) {
    EXPECT_EQ(Helfer::threadsAus(12, 24), 8);
    EXPECT_EQ(Helfer::threadsAus(4, 8), 4);
    EXPECT_EQ(Helfer::threadsAus(std::nullopt, 6), 6);
    EXPECT_EQ(Helfer::threadsAus(std::nullopt, 20), 8);
    EXPECT_EQ(Helfer::threadsAus(0, 3), 3);

    // The harness's setting takes the rule's place; anything but 1 to 8 leaves the rule.
    const char* vorher = std::getenv("QUENDIRA_TEST_THREADS");
    const std::optional<std::string> gesetzt = vorher ? std::optional<std::string>(vorher) : std::nullopt;
    ::unsetenv("QUENDIRA_TEST_THREADS");
    const int regel = Helfer::threads();
    EXPECT_GE(regel, 1);
    EXPECT_LE(regel, 8);
    for (const auto& [wert, erwartet] : std::vector<std::pair<std::string, int>>{{"1", 1},
                                                                                 {"2", 2},
                                                                                 {"8", 8},
                                                                                 {"0", regel},
                                                                                 {"9", regel},
                                                                                 {"-2", regel},
                                                                                 {"2x", regel},
                                                                                 {"", regel}}) {
        ::setenv("QUENDIRA_TEST_THREADS", wert.c_str(), 1);
        EXPECT_EQ(Helfer::threads(), erwartet) << wert;
    }
    if (gesetzt)
        ::setenv("QUENDIRA_TEST_THREADS", gesetzt->c_str(), 1);
    else
        ::unsetenv("QUENDIRA_TEST_THREADS");
}

TEST(Helfer, Nachrang) {
    const char* vorher = std::getenv("QUENDIRA_TEST_NACHRANG");
    const std::optional<std::string> gesetzt = vorher ? std::optional<std::string>(vorher) : std::nullopt;
    ::unsetenv("QUENDIRA_TEST_NACHRANG");
    EXPECT_EQ(Helfer::nachrang(), 10);
    for (const auto& [wert, erwartet] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"19", 19}, {"5", 5}, {"20", 10}, {"-1", 10}, {"x", 10}, {"", 10}}) {
        ::setenv("QUENDIRA_TEST_NACHRANG", wert.c_str(), 1);
        EXPECT_EQ(Helfer::nachrang(), erwartet) << wert;
    }
    if (gesetzt)
        ::setenv("QUENDIRA_TEST_NACHRANG", gesetzt->c_str(), 1);
    else
        ::unsetenv("QUENDIRA_TEST_NACHRANG");

    // Two packages of two cores with two threads each; cpu7 offline.
    test::Testordner sys;
    std::ofstream(sys.pfad() / "online") << "0-6\n";
    for (int cpu = 0; cpu < 8; ++cpu) {
        const fs::path t = sys.pfad() / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(t);
        std::ofstream(t / "physical_package_id") << (cpu / 4) << "\n";
        std::ofstream(t / "core_id") << (cpu % 2) << "\n";
    }
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad()), 4);
    fs::remove(sys.pfad() / "cpu3" / "topology" / "core_id");
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad()), std::nullopt);
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad() / "fehlt"), std::nullopt);
}

TEST(Lauf, RohrOrdnerSindVonAnfangAnPrivat) {
    test::Testordner wurzel;
    test::OffeneUmaske offen;
    Rohr rohr(wurzel.pfad());
    EXPECT_EQ(test::modus(wurzel.pfad() / "arbeit"), 0700u);
    EXPECT_EQ(test::modus(rohr.pfad().parent_path()), 0700u);
    EXPECT_EQ(test::modus(rohr.pfad()), 0600u);
}
