#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gemeinsam/Testordner.h"
#include "kit/Daten.h"

namespace quendira::test {

// What the on-device tests and the benchmark feed the on-device work: synthetic tracks, the
// chunks the recorder would store of them, whisper-cli's answer for the fake, a model folder.

// A voice-like sound at `sekunden` into the track: 140 Hz with five overtones.
float stimme(double sekunden);

// Gaussian noise of standard deviation `staerke` at `rate`, the same again for the same `saat`.
std::vector<float> rauschen(double sekunden, double rate, std::uint32_t saat, float staerke = 0.1f);

// That voice for the first half of `sekunden`, then noise, at 48 kHz.
std::vector<float> zweiStimmen(int sekunden = 16);

// Chunk `nummer` (30 s at 48 kHz) of a recording in which two speakers take 20 s turns on the
// system track: the voice, then noise; quiet noise on the microphone.
std::vector<float> stimmenWechsel(bool system, int nummer);

// A 48 kHz mono chunk, AAC in our m4a, as the recorder stores it.
Daten m4aStueck(const std::vector<float>& proben);

// whisper-cli's JSON: `segmente` segments of 4 s, words every 0.4 s, each segment one sentence.
std::string whisperJson(int segmente = 4);

// Every model of the standard catalogue is there (one byte each, the catalogue says so), in a
// folder below `ordner` that QUENDIRA_MODELLE points at, so no download runs.
std::filesystem::path alleModelleDa(const Testordner& ordner);

}  // namespace quendira::test
