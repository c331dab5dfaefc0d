/*
 * Measures and converts audio samples, and assembles the lines of the live transcript. On the
 * audio side, `bloecke` yields a mean level, `verstaerkung` turns such a level into a factor and
 * `pcm16` applies a factor. On the text side, `zeilen` merges and sorts the lines, then has
 * `echoMarkieren` compare word sets from `woerter`; `ohneEcho` filters by the flag set there.
 */
#include "kit/geraet/LiveText.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quendira::LiveText {

namespace {

constexpr std::size_t kBlock = rate / 10;
// The level in decibels at an RMS of 1e-6, below which the logarithm would run towards minus
// infinity.
constexpr float kStille = -120;
constexpr std::int64_t kNaheMs = 3000;
constexpr double kEchoAnteil = 0.7;

}  // namespace

// `mittel` averages the decibel values of the blocks above `hoerbar` only, so pauses do not pull
// it down; with no such block it keeps its initial value.
Pegel bloecke(std::span<const float> proben) {
    Pegel p;
    double summeHoerbar = 0;
    std::size_t hoerbare = 0;
    for (std::size_t anfang = 0; anfang < proben.size(); anfang += kBlock) {
        const auto block = proben.subspan(anfang, std::min(kBlock, proben.size() - anfang));
        double quadrate = 0;
        for (float x : block) quadrate += static_cast<double>(x) * x;
        // Dividing by the block's own size keeps a short last block from seeming quieter.
        const double rms = std::sqrt(quadrate / static_cast<double>(block.size()));
        const float pegel = rms > 1e-6 ? static_cast<float>(20 * std::log10(rms)) : kStille;
        p.spitze = std::max(p.spitze, pegel);
        if (pegel > hoerbar) {
            summeHoerbar += pegel;
            ++hoerbare;
        }
    }
    if (hoerbare) p.mittel = static_cast<float>(summeHoerbar / static_cast<double>(hoerbare));
    return p;
}

// Letters and numbers form words and anything else separates them, so "Don't, don't" gives just
// "don" and "t".
std::set<std::string> woerter(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language, such as the Turkish
    // dotless i.
    u.toLower(icu::Locale::getRoot());
    std::set<std::string> menge;
    icu::UnicodeString wort;
    auto abschliessen = [&] {
        if (wort.isEmpty()) return;
        std::string utf8;
        wort.toUTF8String(utf8);
        menge.insert(std::move(utf8));
        wort.remove();
    };
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK))
            wort.append(c);
        else
            abschliessen();
        i = u.moveIndex32(i, 1);
    }
    // A word that reaches the end of the text has no separator after it to store it.
    abschliessen();
    return menge;
}

void echoMarkieren(std::vector<LiveZeile>& zeilen) {
    struct SystemZeile {
        std::int64_t startMs, endMs;
        std::set<std::string> woerter;
    };
    std::vector<SystemZeile> system;
    for (const auto& z : zeilen) {
        if (z.spur == Spur::system) system.push_back({z.startMs, z.endMs, woerter(z.text)});
    }
    for (auto& z : zeilen) {
        if (z.spur != Spur::mic) continue;
        const auto w = woerter(z.text);
        // A single word matches too easily by chance, and an empty set would mean dividing by zero
        // below.
        if (w.size() < 2) {
            z.echo = false;
            continue;
        }
        std::set<std::string> gehoert;
        for (const auto& s : system) {
            // A microphone line from 10000 to 12000 ms is compared with system lines that end at
            // 7000 or later and start at 15000 or earlier.
            if (z.endMs < s.startMs - kNaheMs || s.endMs + kNaheMs < z.startMs) continue;
            gehoert.insert(s.woerter.begin(), s.woerter.end());
        }
        const auto gleich =
            std::count_if(w.begin(), w.end(), [&](const std::string& x) { return gehoert.count(x); });
        // Three of four distinct words (0.75) make an echo, two of three (0.67) do not. The words
        // may come from several system lines together.
        z.echo = static_cast<double>(gleich) / static_cast<double>(w.size()) >= kEchoAnteil;
    }
}

void zeilen(LiveStand& stand, const std::vector<LiveZeile>& fest,
            std::span<const std::vector<LiveZeile>> vorlaeufigJeSpur) {
    std::vector<LiveZeile> alle = fest;
    for (const auto& spur : vorlaeufigJeSpur) alle.insert(alle.end(), spur.begin(), spur.end());
    // Stable, so with equal start times committed lines stay ahead of provisional ones.
    std::stable_sort(alle.begin(), alle.end(),
                     [](const LiveZeile& a, const LiveZeile& b) { return a.startMs < b.startMs; });
    // Runs on the merged list, so committed microphone lines are judged anew against the current
    // provisional system lines.
    echoMarkieren(alle);
    stand.zeilen = std::move(alle);
}

std::vector<LiveZeile> ohneEcho(const std::vector<LiveZeile>& zeilen) {
    std::vector<LiveZeile> text;
    std::copy_if(zeilen.begin(), zeilen.end(), std::back_inserter(text),
                 [](const LiveZeile& z) { return !z.echo; });
    return text;
}

// Takes one RMS over the whole span, so a short sound in a long silence may still count as quiet.
bool leise(std::span<const float> proben) {
    double summe = 0;
    for (float x : proben) summe += static_cast<double>(x) * x;
    const double r = std::sqrt(summe / static_cast<double>(proben.size()));
    return r <= 1e-6 || 20 * std::log10(r) < hoerbar;
}

float verstaerkung(float mittel) {
    // Aims at -22 dB: a mean of -34 gives a factor of about 4, -60 would give about 79 and is held
    // at 16, and -10 stays at 1, since nothing is made quieter.
    const double g = std::pow(10.0, (-22.0 - static_cast<double>(mittel)) / 20.0);
    return static_cast<float>(std::clamp(g, 1.0, 16.0));
}

std::vector<std::int16_t> pcm16(std::span<const float> werte, float g) {
    std::vector<std::int16_t> aus(werte.size());
    for (std::size_t i = 0; i < werte.size(); ++i) {
        double x = std::round(static_cast<double>(werte[i]) * g * 32767.0);
        // `clamp` would let a NaN through, and converting that to an integer is undefined.
        if (std::isnan(x)) x = 0;
        aus[i] = static_cast<std::int16_t>(std::clamp(x, -32767.0, 32767.0));
    }
    return aus;
}

// Notes in brackets, parentheses or asterisks are removed first: "[Musik]" has no words, "(lacht)
// ja" does. An unclosed bracket stays, and its letters count.
bool hatWorte(const std::string& text) {
    static const std::regex notiz(R"(\[[^\]]*\]|\([^)]*\)|\*[^*]*\*)");
    const std::string rest = std::regex_replace(text, notiz, "");
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(rest);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        const auto art = u_charType(c);
        if (u_isUAlphabetic(c) || art == U_NON_SPACING_MARK || art == U_ENCLOSING_MARK ||
            art == U_COMBINING_SPACING_MARK || art == U_DECIMAL_DIGIT_NUMBER ||
            art == U_CONNECTOR_PUNCTUATION)
            return true;
    }
    return false;
}

}  // namespace quendira::LiveText
