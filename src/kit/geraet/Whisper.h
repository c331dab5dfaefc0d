#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/geraet/Abschnitt.h"
#include "kit/geraet/GeraetTon.h"
#include "kit/geraet/Lauf.h"

namespace quendira {

struct WhisperEinstellung {
    std::filesystem::path programm;  // whisper-cli
    std::filesystem::path modell;    // ggml recognition model
    std::filesystem::path vad;       // ggml Silero voice-activity model
    int threads = 1;

    bool operator==(const WhisperEinstellung&) const = default;
};

// The driver of whisper-cli: one child per recognition run, the WAV on standard input, the full
// JSON result through a named pipe, progress and voice-activity segments on standard error.
// The finished recording and the live transcript use the same argument list.
namespace Whisper {

constexpr int promptTokenZiel = 200;

using Fortschritt = std::function<void(double)>;
using VadAbschnitte = std::vector<std::pair<double, double>>;  // seconds of the full audio
// Milliseconds of the voice-trimmed audio (and whether it is a start) -> milliseconds of the full audio.
using Umrechner = std::function<std::int64_t(std::int64_t ms, bool start)>;

// Blocks until whisper-cli has ended. An empty prompt means none; without a token count the
// prompt is measured first. `wurzel` is the data root for the work folder.
std::vector<Abschnitt> transkribieren(const ErkennungsTon& ton, const std::string& prompt,
                                      std::optional<int> promptTokens, const std::string& sprache,
                                      const WhisperEinstellung& einstellung, Lauf& lauf, bool protokollieren,
                                      const Fortschritt& fortschritt = {},
                                      const std::optional<std::filesystem::path>& wurzel = std::nullopt);

int promptTokens(const std::string& prompt, const WhisperEinstellung& einstellung, Lauf& lauf);

// The entries joined with ", " and closed with "."; cut from the end until it measures at most
// `promptTokenZiel` tokens or one entry is left.
std::pair<std::string, int> promptBauen(const std::vector<std::string>& eintraege,
                                        const WhisperEinstellung& einstellung, Lauf& lauf);

// The pieces of a run, open for tests.
std::vector<std::string> argumente(const WhisperEinstellung& einstellung, const std::string& sprache,
                                   const std::filesystem::path& basis, const std::string& prompt,
                                   int promptTokens);
std::vector<std::string> zaehlArgumente(const WhisperEinstellung& einstellung, const std::string& prompt);
std::string protokollZeile(const std::vector<std::string>& argumente);
Lauf::Zeile fortschrittsZeile(Fortschritt fortschritt);

// whisper-cli ends with 0 and only its usage text for a language it does not know, which would
// fail every run: such a code becomes "de" (with a log line). "auto" and its own codes pass.
std::string sprache(const std::string& wunsch);

// Reading the result.
std::vector<Abschnitt> lesen(std::span<const std::uint8_t> json, const VadAbschnitte& vad);
VadAbschnitte vadAbschnitte(std::string_view stderrText);
std::optional<Umrechner> umrechner(const VadAbschnitte& vad);
// Invalid UTF-8 bytes b become U+F700 + b, so that the JSON parser takes the text and no byte is lost.
std::string entschaerfen(std::span<const std::uint8_t> bytes);
// whisper-cli writes control characters raw inside its strings; they are escaped here so that one
// odd token cannot fail a whole track. Structure outside strings is left as it is.
std::string steuerzeichenMaskieren(std::string_view json);
// Undoes `entschaerfen` and replaces what is still invalid with U+FFFD.
std::string heil(std::string_view text);
std::vector<Wort> woerter(const nlohmann::json& tokens);
void wortzeitenAnpassen(Abschnitt& abschnitt, const std::optional<Umrechner>& umrechner);

}  // namespace Whisper
}  // namespace quendira
