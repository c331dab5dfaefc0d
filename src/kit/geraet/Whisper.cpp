/*
 * Runs whisper-cli as a child process on a recording and turns its JSON into segments with words
 * and times. The WAV goes in on standard input, the JSON comes back through a `Rohr`, and progress
 * and the speech ranges are picked from the error output. Invalid bytes are swapped for private
 * characters before parsing and turned back once a word's tokens are joined, because one character
 * can be spread over two tokens. Word times are then fitted into their segment, through the speech
 * ranges where those agree with it. A prompt is sized beforehand in separate runs that report its
 * token count.
 */
#include "kit/geraet/Whisper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>
#include <set>

#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "kit/Ablageort.h"
#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/Protokoll.h"
#include "kit/Zeichen.h"
#include "kit/geraet/Rohr.h"

namespace quendira {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The language codes of whisper.cpp 1.9.1 (its table g_lang), in its order.
const std::set<std::string, std::less<>>& whisperSprachen() {
    static const std::set<std::string, std::less<>> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

// Numbers from child output, read without the locale and only when the whole text is the number.
template <typename T>
std::optional<T> zahl(std::string_view text) {
    // "12" gives 12; "12 ", "+12", an empty text and a number too large for T give nothing.
    T wert{};
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (fehler != std::errc() || ende != text.data() + text.size()) return std::nullopt;
    return wert;
}

// An invalid byte b kept as the character U+F700 + b, in the private use area, which whisper's
// texts do not use.
void geschuetztAnhaengen(std::string& ziel, unsigned char b) {
    // Byte C3 becomes U+F7C3, written as EF 9F 83. The macro does not check the space, but these
    // characters take three bytes and the buffer holds the longest UTF-8 sequence.
    std::uint8_t puffer[U8_MAX_LENGTH];
    std::int32_t laenge = 0;
    U8_APPEND_UNSAFE(puffer, laenge, 0xF700 + b);
    ziel.append(reinterpret_cast<const char*>(puffer), static_cast<std::size_t>(laenge));
}

// The \w of regular expressions in their Unicode form: letters, marks, numbers and connector
// punctuation such as the underscore.
bool hatWortzeichen(std::string_view text) {
    // Invalid bytes arrive as negative values and do not count. `woerter` uses the answer to tell
    // words from bare punctuation.
    bool gefunden = false;
    Zeichen::durchlaufen(text, [&](std::int32_t zeichen, std::string_view) {
        constexpr auto wortarten = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_PC_MASK;
        gefunden = gefunden || (zeichen >= 0 && (U_GET_GC_MASK(zeichen) & wortarten) != 0);
    });
    return gefunden;
}

// whisper-cli's fields are read forgivingly: a missing or mistyped one takes its default, so one
// odd token never fails a whole track.
std::string textVon(const json& objekt, const char* schluessel) {
    return JsonLesen::text(objekt, schluessel).value_or(std::string());
}

// A special token's text as whisper.cpp names them: "[_BEG_]", "[_TT_50]", "[_LANG_de]" ...
bool istSondertoken(std::string_view text) {
    // Four characters are the least: "[_", one more and "]". For "[_BEG_]" the part checked is
    // "BEG_"; a space or any other sign inside makes it ordinary text.
    if (text.size() < 4 || !text.starts_with("[_") || !text.ends_with(']')) return false;
    return std::ranges::all_of(text.substr(2, text.size() - 3), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The protected bytes of `entschaerfen` as bytes again; everything else stays as it is.
std::string geschuetztZuBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    Zeichen::durchlaufen(text, [&](std::int32_t zeichen, std::string_view stueck) {
        if (zeichen >= 0xF700 && zeichen <= 0xF7FF) {
            // The low byte of the character is the original byte: U+F7C3 gives C3 again.
            bytes += static_cast<char>(zeichen & 0xFF);
        } else {
            bytes += stueck;
        }
    });
    return bytes;
}

// The length of the character begun at the end of `bytes` whose remaining bytes are missing.
std::size_t begonnenesZeichen(std::string_view bytes) {
    std::string_view letztes;
    bool ungueltig = false;
    Zeichen::durchlaufen(bytes, [&](std::int32_t zeichen, std::string_view stueck) {
        letztes = stueck;
        ungueltig = zeichen < 0;
    });
    if (!ungueltig) return 0;
    const auto anfang = static_cast<std::uint8_t>(letztes.front());
    // The last piece counts as begun when it opens with a lead byte and is shorter than that byte
    // announces. E2 announces two more, so E2 82 gives 2. A stray continuation byte gives 0.
    return U8_IS_LEAD(anfang) && letztes.size() <= static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(anfang))
               ? letztes.size()
               : 0;
}

// whisper-cli holds back the bytes of a character cut at a token's end and puts the next token's
// text behind them. When that token is the special one closing the segment, the character never
// completes: the special token is cut off, and the begun character with it, since no byte of it
// can follow in this segment. Other texts stay as they are.
std::string tokenText(const json& token) {
    // For "Caf", a protected C3 and "[_TT_50]" the result is "Caf": the bytes before the special
    // token are restored, C3 is seen to need one more byte, and both go.
    std::string text = textVon(token, "text");
    const std::size_t sonder = text.rfind("[_");
    // A text that is a special token from its first character is returned whole; `woerter` drops
    // it by its "[_".
    if (sonder == 0 || sonder == std::string::npos || !istSondertoken(std::string_view(text).substr(sonder)))
        return text;
    std::string bytes = geschuetztZuBytes(std::string_view(text).substr(0, sonder));
    const std::size_t begonnen = begonnenesZeichen(bytes);
    if (begonnen == 0) return text;
    bytes.resize(bytes.size() - begonnen);
    // Other invalid bytes are protected again, because they may be the rest of a character that
    // the previous token began.
    return Whisper::entschaerfen(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Start and end in milliseconds. A missing value reads as 0, which the later fitting into the
// segment has to cope with.
std::pair<std::int64_t, std::int64_t> versatz(const json& objekt) {
    const json* offsets = JsonLesen::unterobjekt(objekt, "offsets");
    if (!offsets) return {0, 0};
    return {JsonLesen::ganzzahl(*offsets, "from").value_or(0),
            JsonLesen::ganzzahl(*offsets, "to").value_or(0)};
}

// When whisper-cli ends with 0 but wrote nothing, its reason is an "error:" line above its usage
// text (an unknown argument or language); the tail alone would show only the usage.
std::string fehlerText(const LaufErgebnis& r) {
    // Collects all lines with "error:" and keeps their beginning. Without such a line, or with
    // another exit code, the last 500 characters of the error output are used.
    if (r.code == 0) {
        std::string zeilen;
        std::size_t anfang = 0;
        while (anfang < r.err.size()) {
            std::size_t ende = r.err.find('\n', anfang);
            // The last line may lack its line break.
            if (ende == std::string::npos) ende = r.err.size();
            const std::string_view zeile(r.err.data() + anfang, ende - anfang);
            if (zeile.find("error:") != std::string_view::npos) {
                if (!zeilen.empty()) zeilen += '\n';
                zeilen += zeile;
            }
            anfang = ende + 1;
        }
        if (!zeilen.empty()) return Zeichen::anfang(zeilen, 500);
    }
    return Zeichen::ende(r.err, 500);
}

}  // namespace

// Several of these are needed elsewhere: `-pp` prints the progress that `fortschrittsZeile` reads,
// `--vad` the speech ranges for `vadAbschnitte`, `-ojf` the tokens for `woerter`, and `-of` points
// the JSON at the pipe. A prompt of 180 tokens gives `-mc 181`; without a prompt the limit is left
// out.
std::vector<std::string> Whisper::argumente(const WhisperEinstellung& e, const std::string& sprache,
                                            const fs::path& basis, const std::string& prompt,
                                            int promptTokens) {
    std::vector<std::string> a = {"-m",           e.modell.string(),
                                  "-l",           sprache,
                                  "-t",           std::to_string(e.threads),
                                  "-sns",         "--vad",
                                  "-vm",          e.vad.string(),
                                  "-ojf",         "-of",
                                  basis.string(), "-pp",
                                  "-f",           "-"};
    if (!prompt.empty()) {
        a.insert(a.end(),
                 {"--prompt", prompt, "--carry-initial-prompt", "-mc", std::to_string(promptTokens + 1)});
    }
    return a;
}

// `-mc 2` leaves so little room that whisper-cli calls the prompt too long and names its token
// count, which is what `promptTokens` looks for. The run's transcript is not used.
std::vector<std::string> Whisper::zaehlArgumente(const WhisperEinstellung& e, const std::string& prompt) {
    return {"-m",
            e.modell.string(),
            "-l",
            "de",
            "-mc",
            "2",
            "--carry-initial-prompt",
            "--prompt",
            prompt,
            "-nt",
            "-f",
            "-"};
}

std::string Whisper::protokollZeile(const std::vector<std::string>& argumente) {
    std::string zusammen;
    for (const auto& a : argumente) {
        // Arguments with a slash are left out, which keeps file paths written with one out of the
        // log; their flags remain, as in "-m -l de".
        if (a.find('/') != std::string::npos) continue;
        if (!zusammen.empty()) zusammen += ' ';
        zusammen += a;
    }
    return "Gerät: whisper-cli " + Zeichen::anfang(zusammen, 400);
}

// The returned function owns the callback and is called line by line. "progress =  45%" reports
// 0.45; other lines, an empty callback and a number too large to read do nothing.
Lauf::Zeile Whisper::fortschrittsZeile(Fortschritt fortschritt) {
    return [fortschritt = std::move(fortschritt)](const std::string& zeile) {
        static const std::regex muster(R"(progress =\s*(\d+)%)");
        std::smatch treffer;
        if (!fortschritt || !std::regex_search(zeile, treffer, muster)) return;
        if (const auto n = zahl<long long>(treffer.str(1))) fortschritt(static_cast<double>(*n) / 100.0);
    };
}

// An unknown code falls back to German instead of failing the run. The wish is repaired and cut to
// 20 characters before it reaches the log.
std::string Whisper::sprache(const std::string& wunsch) {
    if (wunsch == "auto" || whisperSprachen().contains(wunsch)) return wunsch;
    Protokoll::schreibe("Gerät: Sprache \"" + Zeichen::anfang(Zeichen::heilen(wunsch), 20) +
                        "\" kennt whisper-cli nicht, erkannt wird Deutsch");
    return "de";
}

// A token count handed in, such as the one from `promptBauen`, saves a counting run. With an empty
// prompt the count is neither found out nor used.
std::vector<Abschnitt> Whisper::transkribieren(const ErkennungsTon& ton, const std::string& prompt,
                                               std::optional<int> promptTokens,
                                               const std::string& spracheWunsch,
                                               const WhisperEinstellung& einstellung, Lauf& lauf,
                                               bool protokollieren, const Fortschritt& fortschritt,
                                               const std::optional<fs::path>& wurzel) {
    // The folder goes with `rohr` on every path out of here, failures included.
    Rohr rohr(wurzel ? *wurzel : Ablageort::wurzel());
    int tokens = 0;
    if (!prompt.empty())
        tokens = promptTokens ? *promptTokens : Whisper::promptTokens(prompt, einstellung, lauf);
    const auto args = argumente(einstellung, sprache(spracheWunsch), rohr.basis(), prompt, tokens);
    if (protokollieren) Protokoll::schreibe(protokollZeile(args));
    const auto r = lauf.starten(einstellung.programm, args, ton.wav, &rohr, fortschrittsZeile(fortschritt));
    // An exit code of 0 is not enough: whisper-cli can end that way without having written
    // anything, and that is a failure too.
    if (r.code != 0 || !r.rohr) throw LaufFehler::programm("whisper-cli", r.code, fehlerText(r));
    return lesen(*r.rohr, vadAbschnitte(r.err));
}

// Reads the count from a message of whisper-cli, run on a short silent recording that is built
// once and reused. Without the message, or with an unreadable number in it, the count is 1.
int Whisper::promptTokens(const std::string& prompt, const WhisperEinstellung& einstellung, Lauf& lauf) {
    static const Daten stille = [] {
        const std::vector<std::int16_t> nullen(16000, 0);
        return GeraetTon::wav(nullen);
    }();
    const auto r = lauf.starten(einstellung.programm, zaehlArgumente(einstellung, prompt), stille);
    static const std::regex muster(R"(initial prompt is too long \((\d+) tokens\))");
    // The message is looked for in both output streams.
    const std::string beide = r.err + r.aus;
    std::smatch treffer;
    if (!std::regex_search(beide, treffer, muster)) return 1;
    const auto n = zahl<int>(treffer.str(1));
    return n ? *n : 1;
}

// Joins the entries as "a, b, c." and drops entries from the end until the prompt fits, so the
// most important ones belong in front. Returns the text with its token count; an empty list gives
// an empty text and 0 without starting a run.
std::pair<std::string, int> Whisper::promptBauen(const std::vector<std::string>& eintraege,
                                                 const WhisperEinstellung& einstellung, Lauf& lauf) {
    if (eintraege.empty()) return {"", 0};
    auto bauen = [](const std::vector<std::string>& liste) {
        std::string text;
        for (const auto& e : liste) {
            if (!text.empty()) text += ", ";
            text += e;
        }
        return text + ".";
    };
    std::vector<std::string> liste = eintraege;
    std::string text = bauen(liste);
    int tokens = promptTokens(text, einstellung, lauf);
    // A single entry is kept even when it is above the target.
    while (tokens > promptTokenZiel && liste.size() >= 2) {
        const auto anzahl = static_cast<long long>(liste.size());
        // Shortens in proportion: with a target of 200, say, 50 entries of 250 tokens become 40.
        // Every round costs another counting run, so this takes fewer than dropping entries one by
        // one.
        long long behalten = static_cast<long long>(static_cast<double>(anzahl) * promptTokenZiel / tokens);
        // At least one entry goes and at least one stays, which makes the loop end even when the
        // estimate would keep them all.
        behalten = std::max(1LL, std::min(behalten, anzahl - 1));
        liste.resize(static_cast<std::size_t>(behalten));
        text = bauen(liste);
        tokens = promptTokens(text, einstellung, lauf);
    }
    return {text, tokens};
}

// Ranges in seconds, in the order they were printed. The pattern also matches something like
// "1.2.3", which `zahl` then refuses, and that range is left out.
Whisper::VadAbschnitte Whisper::vadAbschnitte(std::string_view stderrText) {
    static const std::regex muster(R"(VAD segment \d+: start = ([\d.]+), end = ([\d.]+))");
    VadAbschnitte abschnitte;
    for (std::cregex_iterator it(stderrText.data(), stderrText.data() + stderrText.size(), muster), ende;
         it != ende; ++it) {
        const auto start = zahl<double>((*it)[1].str());
        const auto schluss = zahl<double>((*it)[2].str());
        if (start && schluss) abschnitte.emplace_back(*start, *schluss);
    }
    return abschnitte;
}

// Maps times in the shortened audio, where the speech ranges follow each other with 0.2 s between
// them, back to the recording. For ranges 1–3 s and 10–12 s the second begins at 2.2 s, so 2.7 s
// becomes 10.5 s. Without ranges there is nothing to map. The function holds copies and outlives
// `vad`.
std::optional<Whisper::Umrechner> Whisper::umrechner(const VadAbschnitte& vad) {
    if (vad.empty()) return std::nullopt;
    std::vector<double> kurz(vad.size(), 0.0);
    for (std::size_t i = 1; i < vad.size(); ++i)
        kurz[i] = kurz[i - 1] + (vad[i - 1].second - vad[i - 1].first) + 0.2;
    return [vad, kurz](std::int64_t ms, bool start) -> std::int64_t {
        const double t = static_cast<double>(ms) / 1000.0;
        const auto k = static_cast<std::size_t>(std::upper_bound(kurz.begin(), kurz.end(), t) - kurz.begin());
        // The last range that begins at or before t; a time before the first one also goes to the
        // first.
        const std::size_t i = std::max<std::size_t>(k, 1) - 1;
        const double u = vad[i].first + (t - kurz[i]);
        double ergebnis;
        // With the ranges above, 2.1 s lies in the gap: as a start it becomes 10 s, as an end 3 s.
        if (start && u > vad[i].second && i + 1 < vad.size()) {
            ergebnis = vad[i + 1].first;  // a start in the gap after a segment belongs to the next one
        } else {
            ergebnis = std::min(std::max(u, vad[i].first), vad[i].second);
        }
        return static_cast<std::int64_t>(std::nearbyint(ergebnis * 1000.0));  // halves to even
    };
}

// The result is valid UTF-8, as the JSON parser needs it, and no byte is lost: `geschuetztZuBytes`
// restores them later.
std::string Whisper::entschaerfen(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    const std::string_view roh(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Zeichen::durchlaufen(roh, [&](std::int32_t zeichen, std::string_view stueck) {
        if (zeichen >= 0) {
            text += stueck;
        } else {
            // Byte by byte: the next byte of an invalid sequence never starts a valid one.
            for (const char b : stueck) geschuetztAnhaengen(text, static_cast<unsigned char>(b));
        }
    });
    return text;
}

std::string Whisper::steuerzeichenMaskieren(std::string_view json) {
    static constexpr char ziffern[] = "0123456789abcdef";
    std::string aus;
    aus.reserve(json.size());
    bool imText = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!imText) {
            if (c == '"') imText = true;
            aus += c;
            continue;
        }
        // A backslash and the character behind it are copied together, otherwise an escaped quote
        // would seem to end the string.
        if (c == '\\' && i + 1 < json.size()) {
            aus += c;
            aus += json[++i];
        } else if (c == '"') {
            imText = false;
            aus += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            aus += "\\u00";
            aus += ziffern[(c >> 4) & 0x0F];
            aus += ziffern[c & 0x0F];
        } else {
            aus += c;
        }
    }
    return aus;
}

// The bytes come back first, so that C3 from one token and A9 from the next join to "é";
// `Zeichen::heilen` then sees only what is still broken.
std::string Whisper::heil(std::string_view text) {
    return Zeichen::heilen(geschuetztZuBytes(text));
}

// The first pass joins tokens to words, the second repairs the texts and hangs bare punctuation
// onto the word before. " Hal", "lo", " Welt", "." become "Hallo" and "Welt.".
std::vector<Wort> Whisper::woerter(const json& tokens) {
    if (!tokens.is_array()) return {};
    std::vector<Wort> roh;
    for (const auto& token : tokens) {
        const std::string text = tokenText(token);
        if (text.empty() || text.starts_with("[_")) continue;
        const double p = JsonLesen::zahl(token, "p").value_or(0.0);
        const auto [von, bis] = versatz(token);
        // A leading space begins a new word. The first token does so even without one, since there
        // is no word to append it to.
        if (text.front() == ' ' || roh.empty()) {
            roh.push_back(Wort{Zeichen::trimmen(text), p, von, bis});
        } else {
            Wort& letztes = roh.back();
            letztes.text += text;
            // The least certain token decides: 0.9 and 0.6 make a word of 0.6.
            letztes.p = std::min(letztes.p, p);
            letztes.endMs = bis;
        }
    }
    std::vector<Wort> woerter;
    for (auto& w : roh) {
        // Repaired only now that the tokens are joined; earlier, the two halves of a split
        // character would each count as broken.
        std::string text = heil(w.text);
        if (!woerter.empty() && !hatWortzeichen(text)) {
            // Punctuation standing alone lends its text but not its time or probability. At the
            // very beginning, with no word before it, it stays as an entry of its own.
            woerter.back().text += text;
        } else if (!text.empty()) {
            woerter.push_back(Wort{std::move(text), w.p, w.startMs, w.endMs});
        }
    }
    return woerter;
}

// Word times are first mapped through the speech ranges. If there are none, or the mapped times do
// not match the segment, the words are spread evenly over the segment instead.
void Whisper::wortzeitenAnpassen(Abschnitt& a, const std::optional<Umrechner>& umrechner) {
    // A segment never starts after its end; its words stay inside it.
    a.endMs = std::max(a.startMs, a.endMs);
    if (a.woerter.empty()) return;
    if (umrechner) {
        std::vector<std::pair<std::int64_t, std::int64_t>> zeiten;
        for (const auto& w : a.woerter)
            zeiten.emplace_back((*umrechner)(w.startMs, true), (*umrechner)(w.endMs, false));
        const std::int64_t ersterStart = zeiten.front().first;
        // Plausible means that the first word starts no more than 500 ms before the segment and
        // before its end, and that the last word ends no more than 500 ms after it.
        if (ersterStart >= a.startMs - 500 && ersterStart < a.endMs &&
            zeiten.back().second <= a.endMs + 500) {
            // The segment may start later than reported but not earlier: at 1000–5000 with a first
            // word at 1300 it now starts at 1300.
            a.startMs = std::max(a.startMs, ersterStart);
            for (std::size_t i = 0; i < a.woerter.size(); ++i) {
                const auto [s, e] = zeiten[i];
                a.woerter[i].startMs = std::max(a.startMs, s);
                a.woerter[i].endMs = std::max(s, std::min(a.endMs, e));
            }
            return;
        }
    }
    const auto f = static_cast<double>(a.woerter.front().startMs);
    // At least 1 ms, so the division below cannot be by zero.
    const double spanne = std::max(f + 1, static_cast<double>(a.woerter.back().endMs)) - f;
    // Words from 0 to 2000 in a segment 10000–14000 give a factor of 2, and a word at 500 lands at
    // 11000.
    const double faktor = (static_cast<double>(a.endMs) - static_cast<double>(a.startMs)) / spanne;
    const auto segStart = static_cast<double>(a.startMs);
    // Compared before the cast, which is undefined for a value outside the 64-bit range.
    auto imAbschnitt = [&](double zeit) {
        // Written as a negation so that NaN, which fails every comparison, would end up at the
        // segment's start as well.
        if (!(zeit > static_cast<double>(a.startMs))) return a.startMs;
        if (zeit >= static_cast<double>(a.endMs)) return a.endMs;
        return static_cast<std::int64_t>(zeit);
    };
    for (auto& w : a.woerter) {
        const auto start = imAbschnitt(faktor * (static_cast<double>(w.startMs) - f) + segStart);
        const auto ende = imAbschnitt(faktor * (static_cast<double>(w.endMs) - f) + segStart);
        w.startMs = start;
        w.endMs = std::max(start, ende);
    }
}

// The order matters: invalid bytes are protected and control characters escaped before the strict
// parser sees the text. Output that is not a JSON object is a failure, whereas a missing
// "transcription" list means no segments.
std::vector<Abschnitt> Whisper::lesen(std::span<const std::uint8_t> bytes, const VadAbschnitte& vad) {
    const auto karte = umrechner(vad);
    const json wurzel = JsonStreng::parsen(steuerzeichenMaskieren(entschaerfen(bytes)));
    if (!wurzel.is_object()) throw LaufFehler::programm("whisper-cli", 0, "JSON ohne Inhalt");
    std::vector<Abschnitt> abschnitte;
    const json* liste = JsonLesen::liste(wurzel, "transcription");
    if (!liste) return abschnitte;
    for (const auto& segment : *liste) {
        Abschnitt a;
        a.text = Zeichen::trimmen(heil(textVon(segment, "text")));
        // Segments without text are left out before their times and words are read.
        if (a.text.empty()) continue;
        std::tie(a.startMs, a.endMs) = versatz(segment);
        if (const json* tokens = JsonLesen::liste(segment, "tokens")) a.woerter = woerter(*tokens);
        // The map goes to the words alone; the segment's own times are taken as times in the
        // recording.
        wortzeitenAnpassen(a, karte);
        abschnitte.push_back(std::move(a));
    }
    return abschnitte;
}

}  // namespace quendira
