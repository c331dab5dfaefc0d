#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/Daten.h"
#include "kit/geraet/Abschnitt.h"
#include "kit/geraet/GeraetErgebnis.h"
#include "kit/geraet/Lauf.h"
#include "kit/geraet/Whisper.h"

namespace quendira {

// The recognition of each track, kept by the caller between runs, so that a run cut short after a
// track was recognised does not recognise it again. Either callback may be called from any thread;
// a miss is absent, a failed store is the cache's own business.
struct GeraetZwischen {
    std::function<std::optional<std::vector<Abschnitt>>(const std::string& spur, const std::string& kennung)>
        laden;
    std::function<void(const std::string& spur, const std::string& kennung, const std::vector<Abschnitt>&)>
        speichern;

    static GeraetZwischen keiner();
};

// The transcription of one finished recording on this computer: each track decoded and levelled,
// recognised by whisper-cli and, where it carries other voices, split into speakers with
// quendira-stimmen. Blocks the calling thread until both tracks are done.
namespace GeraetTranskription {

inline constexpr const char* whisperModell = "ggml-large-v3.bin";

// Where the outside programs and models are, fixed for one call.
struct Umgebung {
    WhisperEinstellung whisper;
    std::filesystem::path sprecherModell;
    int threads = 1;                              // for quendira-stimmen
    std::optional<std::filesystem::path> wurzel;  // data root for the work folders
};

// Stage, track (absent where none applies) and share done; called from several threads.
using Melder = std::function<void(GeraetStufe, const std::optional<std::string>& spur, double anteil)>;

// `system` and `mic`: the plain chunks of a track in playing order, absent when it has none.
// With both tracks the system track is split into speakers and every microphone segment is "ich";
// a single track, also the microphone alone, is split into speakers.
// The chunks are taken over and given up track by track as they are decoded.
GeraetErgebnis verarbeiten(std::optional<std::vector<Daten>> system, std::optional<std::vector<Daten>> mic,
                           const std::vector<std::string>& eintraege, const std::string& sprache, Lauf& lauf,
                           const GeraetZwischen& zwischen, const Melder& melder, const Umgebung& umgebung);

// The cache key of a track: SHA-256 over the SHA-256 of its WAV, the prompt, the language and the
// recognition model's file name (zero bytes between), as 64 lower-case hex digits.
std::string kennung(const Daten& wav, const std::string& prompt, const std::string& sprache);

}  // namespace GeraetTranskription
}  // namespace quendira
