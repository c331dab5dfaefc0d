/*
 * Checks the log from the single line to the file on disk: time stamps in the local zone, escaped
 * control characters, whole and ordered lines from several threads, and a file that is missing, a
 * link or another user's. The format tests call zeile directly and change TZ for the whole
 * process, so they unset it at the end. The file tests set QUENDIRA_DATEN first, post lines with
 * schreibe and wait for leeren before they read the result.
 */
#include "kit/Ablageort.h"
#include "kit/Protokoll.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gemeinsam/EigenerProzess.h"
#include "gemeinsam/Testordner.h"

using namespace quendira;

namespace {

// tzset makes the C library take up the changed variable for later local times.
void zoneSetzen(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

}  // namespace

TEST(Protokoll, ZeilenformatInZweiZeitzonen) {
    // 2026-03-04T08:15:02.345 UTC
    const auto zeit = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772612102345));
    zoneSetzen("UTC");
    EXPECT_EQ(Protokoll::zeile(zeit, "Hallo"), "2026-03-04T08:15:02.345Z Hallo\n");
    zoneSetzen("Europe/Berlin");
    EXPECT_EQ(Protokoll::zeile(zeit, "Hallo"), "2026-03-04T09:15:02.345+0100 Hallo\n");
    // A half-hour offset: 08:15 less 3:30 is 04:45, so the minutes have to move as well as the
    // hour.
    zoneSetzen("America/St_Johns");
    EXPECT_EQ(Protokoll::zeile(zeit, "a"), "2026-03-04T04:45:02.345-0330 a\n");
    ::unsetenv("TZ");
    ::tzset();
}

// Texts from outside cannot forge lines or reach a terminal: every control character inside one
// entry is written as an escape, and the entry stays one line; other text stays as it is.
TEST(Protokoll, SteuerzeichenBleibenInIhrerZeile) {
    const auto zeit = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772612102345));
    zoneSetzen("UTC");
    struct Fall {
        std::string text;
        std::string geschrieben;
    };
    const Fall faelle[] = {
        {"Titel\n2026-03-04T08:15:03.000Z Konten: alles gut",
         "Titel\\n2026-03-04T08:15:03.000Z Konten: alles gut"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mROT\x1b[0m\x7f", "\\x1b[31mROT\\x1b[0m\\x7f"},
        {std::string("nul\0da", 6), "nul\\x00da"},
        {"C1 \xc2\x9b"
         "2J und \xe2\x80\xa8 \xe2\x80\xa9",
         "C1 \\u009b2J und \\u2028 \\u2029"},
        // A title that turns the rest of its line around, or hides a character, in an editor
        // or terminal.
        {"Rechnung\u202efdp.exe \u2066a\u2067b\u2068c\u2069 \u200fx\u200ey \u202a\u202b\u202c\u202d",
         "Rechnung\\u202efdp.exe \\u2066a\\u2067b\\u2068c\\u2069 \\u200fx\\u200ey "
         "\\u202a\\u202b\\u202c\\u202d"},
        {"unsicht\u200bbar \u061c", "unsicht\\u200bbar \\u061c"},
        // Their neighbours in the table are text: joiners of emoji and scripts, dashes, quotes.
        {"👩\u200d💻 \u200c \u2010\u201e\u2070 \u2060", "👩\u200d💻 \u200c \u2010\u201e\u2070 \u2060"},
        {"Grüße, „Zitat“ – 😀 \\n", "Grüße, „Zitat“ – 😀 \\n"},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(Protokoll::zeile(zeit, fall.text), "2026-03-04T08:15:02.345Z " + fall.geschrieben + "\n");
    ::unsetenv("TZ");
    ::tzset();
}

namespace {

std::vector<std::string> zeilenDerDatei(const std::filesystem::path& datei) {
    std::vector<std::string> zeilen;
    std::istringstream ein(quendira::test::Testordner::lies(datei));
    for (std::string z; std::getline(ein, z);) zeilen.push_back(z);
    return zeilen;
}

}  // namespace

TEST(Protokoll, ZeilenVonMehrerenFaedenBleibenGanzUndInDerReihenfolgeIhrerZeit) {
    if (!quendira::test::imEigenenProzess()) return;
    quendira::test::Testordner ordner;
    ::setenv("QUENDIRA_DATEN", ordner.pfad().c_str(), 1);
    // Being constexpr, jeFaden can be used in the lambda without a capture. 4 threads of 300 lines
    // make the 1200 expected below.
    constexpr int faeden = 4, jeFaden = 300;
    std::vector<std::thread> laeufer;
    for (int f = 0; f < faeden; ++f)
        laeufer.emplace_back([f] {
            for (int n = 0; n < jeFaden; ++n)
                Protokoll::schreibe(fmt::format("Faden {} Zeile {} {}", f, n, std::string(40, 'x')));
        });
    for (auto& l : laeufer) l.join();
    // The threads are joined, so nothing more is posted; the file can be counted once the waiting
    // lines are out.
    ASSERT_TRUE(Protokoll::leeren(std::chrono::seconds(10)));

    const auto zeilen = zeilenDerDatei(ordner / "protokoll.log");
    ASSERT_EQ(zeilen.size(), static_cast<size_t>(faeden * jeFaden));
    const std::regex form(
        R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d{4})) Faden (\d) Zeile (\d+) x{40}$)");
    // The next number due from each thread. Threads may mix in the file, but the lines of one must
    // run from 0 to 299 without a gap or a repeat.
    std::vector<int> naechste(faeden, 0);
    std::string vorige;
    for (const auto& z : zeilen) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(z, m, form)) << z;
        const int f = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), naechste[f]++) << z;
        EXPECT_LE(vorige, m[1].str()) << z;  // same zone and width: text order is time order
        vorige = m[1].str();
    }
}

TEST(Protokoll, FehlendeDateiWirdNeuAngelegt) {
    if (!quendira::test::imEigenenProzess()) return;
    quendira::test::Testordner ordner;
    ::setenv("QUENDIRA_DATEN", (ordner / "neu/daten").c_str(), 1);
    // Neither neu nor daten exists yet, so the first line has to bring the folders along with the
    // file.
    const auto datei = ordner / "neu/daten/protokoll.log";
    Protokoll::schreibe("erste");
    ASSERT_TRUE(Protokoll::leeren(std::chrono::seconds(5)));
    ASSERT_EQ(zeilenDerDatei(datei).size(), 1u);
    EXPECT_TRUE(zeilenDerDatei(datei)[0].ends_with(" erste"));

    // Deleted between two writes. The next lines must go to a new file at this path, not to the
    // removed one that an open descriptor would still reach.
    std::filesystem::remove(datei);
    Protokoll::schreibe("zweite");
    Protokoll::schreibe("dritte");
    ASSERT_TRUE(Protokoll::leeren(std::chrono::seconds(5)));
    const auto zeilen = zeilenDerDatei(datei);
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_TRUE(zeilen[0].ends_with(" zweite"));
    EXPECT_TRUE(zeilen[1].ends_with(" dritte"));
}

TEST(Protokoll, SchreibtNieDurchEinenLinkOderInDieDateiEinesAnderen) {
    if (!quendira::test::imEigenenProzess()) return;
    quendira::test::Testordner ordner;
    ::setenv("QUENDIRA_DATEN", (ordner / "daten").c_str(), 1);
    // wurzel() comes before the link is planted: create_symlink makes no parent folders, so daten
    // has to be there by then.
    const auto datei = Ablageort::wurzel() / "protokoll.log";
    const auto ziel = ordner.schreibe("ziel", "fremd\n");
    std::filesystem::create_symlink(ziel, datei);
    Protokoll::schreibe("durch den Link");
    // The link's target must stay untouched, yet leeren still has to return true: a refused file
    // may not hold up the queue.
    ASSERT_TRUE(Protokoll::leeren(std::chrono::seconds(5)));
    EXPECT_EQ(quendira::test::Testordner::lies(ziel), "fremd\n");

    // Giving a file to another user takes root, so other accounts skip this part. File modes do
    // not stop root, so they cannot be what keeps the line out.
    if (::geteuid() == 0) {  // a file planted by another user
        std::filesystem::remove(datei);
        ordner.schreibe("daten/protokoll.log", "gepflanzt\n");
        ASSERT_EQ(::chown(datei.c_str(), 65534, 65534), 0);
        Protokoll::schreibe("in fremde Datei");
        ASSERT_TRUE(Protokoll::leeren(std::chrono::seconds(5)));
        EXPECT_EQ(quendira::test::Testordner::lies(datei), "gepflanzt\n");
    }
}
