#include "kit/geraet/Lauf.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "kit/geraet/KindHilfe.h"
#include "kit/geraet/Rohr.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const fs::path& kind = test::kindProgramm;
using test::text;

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

TEST(Lauf, KindWartetSchlafendNichtKreisend) {
    // Our environment passes on, but OpenMP's threads wait asleep whatever the user had set.
    ::setenv("OMP_WAIT_POLICY", "active", 1);
    ::setenv("GOMP_SPINCOUNT", "infinite", 1);
    ::setenv("QUENDIRA_PROBE", "da", 1);
    Lauf lauf;
    const auto r =
        lauf.starten("/bin/sh", {"-c",
                                 "printf '%s|%s|%s' \"$OMP_WAIT_POLICY\" \"${GOMP_SPINCOUNT-ohne}\" "
                                 "\"$QUENDIRA_PROBE\"; env | grep -c OMP_WAIT_POLICY"});
    ::unsetenv("OMP_WAIT_POLICY");
    ::unsetenv("GOMP_SPINCOUNT");
    ::unsetenv("QUENDIRA_PROBE");
    EXPECT_EQ(r.aus, "passive|ohne|da1\n");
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

// A child that ignores SIGTERM would hold its job, and the on-device queue behind it, for ever:
// after the grace time it gets SIGKILL.
TEST(Lauf, AbbrechenToetetEinKindDasSigtermUebergeht) {
    test::Mitschrift log;
    Lauf lauf(std::chrono::milliseconds(200));
    std::promise<pid_t> bereit;
    auto ergebnis = std::async(std::launch::async, [&] {
        return fallVon([&] {
            bool einmal = false;
            lauf.starten(kind, {"taub", "pid", "haengen"}, {}, nullptr, [&](const std::string& zeile) {
                if (!std::exchange(einmal, true)) bereit.set_value(std::stoi(zeile));
            });
        });
    });
    const pid_t pid = bereit.get_future().get();
    lauf.abbrechen();
    if (ergebnis.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "das Kind hängt nach SIGTERM";
        ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(ergebnis.get(), LaufFehler::Fall::abgebrochen);
    EXPECT_TRUE(log.hatZeile("Lauf: kind endete nicht auf SIGTERM, nach 200 ms SIGKILL"));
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
