// The record a start stores, made without a model: title, account, route and continuation.
#include <gtest/gtest.h>

#include "app/modell/AppModell.h"

using namespace quendira;
using namespace std::chrono_literals;

namespace {

using Karte = std::map<std::string, std::int64_t>;

// A fixed start keeps the default title and the pause lengths computed from it the same in every
// run.
const auto beginn = std::chrono::system_clock::time_point(1'800'000'000s);

// The first allowed route becomes the default one, so the list must not be empty: `front` on an
// empty vector is undefined. It is read from `w` because the parameter has already been moved
// from.
Ich::Wege wege(std::vector<std::string> erlaubt, bool nurGeraet = false) {
    Ich::Wege w;
    w.transkription.erlaubt = std::move(erlaubt);
    w.transkription.standard = w.transkription.erlaubt.front();
    w.nurGeraet = nurGeraet;
    return w;
}

// A plain new recording without routes, event or earlier part. Each test overwrites just the
// fields it is about.
Aufnahmewunsch wunsch() {
    return Aufnahmewunsch{"a1",         "Planung", beginn,       std::nullopt, std::string("srv|u1"),
                          std::nullopt, false,     std::nullopt, std::nullopt};
}

}  // namespace

TEST(AufnahmeAnlegen, TitelUndKonto) {
    // Blanks are stripped first; if nothing remains, the default title for the start time is used.
    // The limit of 200 counts characters, not bytes: 250 letters are cut to 200, while 199 letters
    // and an "ä" stay whole. Cutting by bytes would split that last character.
    const struct {
        std::string titel;
        std::string erwartet;
    } faelle[] = {
        {"Planung", "Planung"},
        {"\u00a0\u2003 Planung \t\u3000\n", "Planung"},  // Unicode blanks of a pasted text
        {" \t\n", AppModell::standardTitel(beginn)},
        {"", AppModell::standardTitel(beginn)},
        {std::string(250, 't'), std::string(200, 't')},
        {std::string(199, 't') + "ä", std::string(199, 't') + "ä"},  // 200 characters, 201 bytes
    };
    for (const auto& fall : faelle) {
        Aufnahmewunsch w = wunsch();
        w.titel = fall.titel;
        w.terminId = "t-9";
        const Aufnahme a = AppModell::aufnahmeAnlegen(w);
        EXPECT_EQ(a.titel, fall.erwartet) << fall.titel;
        EXPECT_EQ(a.id, "a1");
        EXPECT_EQ(a.beginn, beginn);
        EXPECT_EQ(a.spuren, (std::vector<std::string>{"system", "mic"}));
        EXPECT_EQ(a.terminId, "t-9");
        EXPECT_EQ(a.konto, "srv|u1");
        // A new recording has no id from the service yet. Only a continuation brings one along,
        // together with its first gaps.
        EXPECT_FALSE(a.serverId);
        EXPECT_FALSE(a.fortsetzung);
        EXPECT_TRUE(a.luecken.empty());
    }
}

TEST(AufnahmeAnlegen, Weg) {
    const struct {
        std::string name;
        std::optional<Ich::Wege> wege;
        bool hierGewuenscht;
        std::optional<std::string> weg;
        // Has three states. When the device is the only route, it is `false` and the audio must
        // not go to the server; when the device was merely chosen, it stays unset, as it does
        // without a route.
        std::optional<bool> tonAnServer;
    } faelle[] = {
        {"ohne Wege", std::nullopt, true, std::nullopt, std::nullopt},
        {"nur Gerät, auch ungewünscht", wege({"geraet"}, true), false, "geraet", false},
        {"Gerät erlaubt und gewünscht", wege({"server", "geraet"}), true, "geraet", std::nullopt},
        {"Gerät erlaubt, nicht gewünscht", wege({"server", "geraet"}), false, std::nullopt, std::nullopt},
        {"Gerät nicht erlaubt", wege({"server"}), true, std::nullopt, std::nullopt},
    };
    for (const auto& fall : faelle) {
        Aufnahmewunsch w = wunsch();
        w.wege = fall.wege;
        w.hierGewuenscht = fall.hierGewuenscht;
        const Aufnahme a = AppModell::aufnahmeAnlegen(w);
        EXPECT_EQ(a.weg, fall.weg) << fall.name;
        EXPECT_EQ(a.tonAnServer, fall.tonAnServer) << fall.name;
        // The device state exists exactly when the route is set, so later steps can rely on
        // finding it.
        EXPECT_EQ(a.geraet.has_value(), fall.weg.has_value()) << fall.name;
    }
}

TEST(AufnahmeAnlegen, Fortsetzung) {
    constexpr std::int64_t groesste = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::string name;
        FortsetzenAntwort antwort;
        // The pause is this span minus the earlier part's length on each track: 15 min are 900000
        // ms, less 600000 leaves 300000. A gap of 60000 in "system" lengthens that track to
        // 660000, so its pause is 240000 while "mic" keeps 300000. A start after 5 min would give
        // a negative value and yields 0.
        std::chrono::system_clock::duration weiterNach;  // from the earlier part's start
        // The chunk number at which each track goes on. A track that the service does not name
        // starts at 0, so both tracks are always present.
        Karte ab;
        std::int64_t pauseSystem;
        std::int64_t pauseMic;
    } faelle[] = {
        {"Pause bis jetzt, Stücke je Spur",
         {600000, {{"system", 20}}, {}},
         15min,
         {{"system", 20}, {"mic", 0}},
         300000,
         300000},
        {"Lücken einer Spur verlängern ihren Teil",
         {600000, {}, {Luecke{"system", 1000, 60000, "Gerät"}}},
         15min,
         {{"system", 0}, {"mic", 0}},
         240000,
         300000},
        {"Start vor dem Ende des ersten Teils",
         {600000, {{"mic", 3}}, {}},
         5min,
         {{"system", 0}, {"mic", 3}},
         0,
         0},
        {"Bruchteile werden abgeschnitten",
         {600000, {}, {}},
         10min + 1500us,
         {{"system", 0}, {"mic", 0}},
         1,
         1},
        {"Zahlen am Rand laufen nicht über",
         {groesste, {}, {Luecke{"system", 0, groesste, "x"}}},
         15min,
         {{"system", 0}, {"mic", 0}},
         0,
         0},
    };
    for (const auto& fall : faelle) {
        ServerAufnahme frueher;
        frueher.id = "srv-7";
        // Set back from the fixed start, so the time between the two parts is exactly the span of
        // the case. With 10 min and 1500 µs, 1.5 ms remain and are cut to 1.
        frueher.beginn = beginn - fall.weiterNach;
        Aufnahmewunsch w = wunsch();
        w.fortsetzen = frueher;
        w.weiter = fall.antwort;
        w.wege = wege({"geraet"}, true);  // a continuation keeps the earlier part's route
        const Aufnahme a = AppModell::aufnahmeAnlegen(w);
        EXPECT_EQ(a.serverId, "srv-7") << fall.name;
        EXPECT_EQ(a.stuecke, fall.ab) << fall.name;
        ASSERT_TRUE(a.fortsetzung) << fall.name;
        // The length is passed on unchanged, even at the largest 64-bit value, where adding a gap
        // to it would overflow.
        EXPECT_EQ(a.fortsetzung->abMs, fall.antwort.dauerMs) << fall.name;
        EXPECT_EQ(a.fortsetzung->abStueck, fall.ab) << fall.name;
        // Both pauses sit where the earlier part ended, "system" before "mic". They are entered
        // even with length 0, so a continuation has one for each track.
        EXPECT_EQ(a.luecken,
                  (std::vector<Luecke>{Luecke{"system", fall.antwort.dauerMs, fall.pauseSystem, "Pause"},
                                       Luecke{"mic", fall.antwort.dauerMs, fall.pauseMic, "Pause"}}))
            << fall.name;
        EXPECT_FALSE(a.weg) << fall.name;
    }
}
