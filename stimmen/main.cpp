// quendira-stimmen: loads a speaker-embedding model once, takes one track of 16 kHz mono audio on
// standard input and then answers any number of time-range requests with one embedding each.
// Binary and little-endian throughout:
//   in:  u64 N, N x f32 samples, then requests of 2 x f64 (start, end in seconds)
//   out: i32 D once all samples are read, then D x f32 per request (zeros when the extractor is
//        not ready for the range); a negative start asks for 1.5 s of silence.
// Exit codes: 0 input ended at or inside a request, 2 usage, 3 model not loadable,
// 4 input ended before all samples, or no memory for them.
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "SherpaOnnx.h"

static_assert(std::endian::native == std::endian::little, "the wire protocol is little-endian");

namespace {

constexpr int abtastrate = 16000;
constexpr std::size_t stilleProben = 24000;
constexpr std::size_t stillePuffer = 32000;

// A day of audio. A larger count is no track of ours; refusing it here matters because the
// kernel would accept almost any allocation and end the program later, when it touches the pages.
// It also keeps every range within the 32-bit count of the extractor's input.
constexpr std::uint64_t hoechstensProben = 24ull * 3600 * abtastrate;

// Reads exactly n bytes; false when the input ends (or fails) first.
bool lesen(void* ziel, std::size_t n) {
    auto* p = static_cast<char*>(ziel);
    while (n > 0) {
        const ssize_t r = ::read(0, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Unchecked: a client that has gone ends this program through SIGPIPE.
void schreiben(const void* daten, std::size_t n) {
    const auto* p = static_cast<const char*>(daten);
    while (n > 0) {
        const ssize_t r = ::write(1, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

// Seconds to a sample position within 0..n, clamped before the conversion so that no value
// (infinite, huge, not a number) is ever converted out of range.
std::uint64_t position(double sekunden, std::uint64_t n) {
    const double wert = sekunden * abtastrate;
    if (std::isnan(wert) || wert <= 0) return 0;
    if (wert >= static_cast<double>(n)) return n;
    return static_cast<std::uint64_t>(wert);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Aufruf: quendira-stimmen <modell.onnx> <threads>\n", stderr);
        return 2;
    }
    SherpaOnnxSpeakerEmbeddingExtractorConfig konfiguration{};
    konfiguration.model = argv[1];
    konfiguration.num_threads = static_cast<int32_t>(std::atoi(argv[2]));
    konfiguration.debug = 0;
    konfiguration.provider = "cpu";
    // Released on every way out, so that a refused input leaves nothing behind.
    const std::unique_ptr<const SherpaOnnxSpeakerEmbeddingExtractor,
                          decltype(&SherpaOnnxDestroySpeakerEmbeddingExtractor)>
        halter(SherpaOnnxCreateSpeakerEmbeddingExtractor(&konfiguration),
               &SherpaOnnxDestroySpeakerEmbeddingExtractor);
    const auto* extraktor = halter.get();
    if (extraktor == nullptr) {
        std::fprintf(stderr, "Modell nicht lesbar: %s\n", argv[1]);
        return 3;
    }
    const int32_t dimension = SherpaOnnxSpeakerEmbeddingExtractorDim(extraktor);

    std::uint64_t n = 0;
    if (!lesen(&n, sizeof(n))) return 4;
    if (n > hoechstensProben) return 4;
    struct Freigabe {
        void operator()(float* p) const { std::free(p); }
    };
    const std::unique_ptr<float, Freigabe> puffer(
        static_cast<float*>(std::malloc(sizeof(float) * (n > 0 ? n : 1))));
    float* proben = puffer.get();
    if (proben == nullptr) return 4;
    if (!lesen(proben, sizeof(float) * n)) return 4;

    const std::vector<float> stille(stillePuffer, 0.0f);
    const std::vector<float> nullen(dimension > 0 ? static_cast<std::size_t>(dimension) : 0, 0.0f);
    schreiben(&dimension, sizeof(dimension));

    double bereich[2];
    while (lesen(bereich, sizeof(bereich))) {
        const float* eingabe = stille.data();
        std::uint64_t anzahl = stilleProben;
        if (!(bereich[0] < 0)) {
            const std::uint64_t lo = position(bereich[0], n);
            const std::uint64_t hi = position(bereich[1], n);
            eingabe = proben + lo;
            anzahl = hi > lo ? hi - lo : 0;
        }
        const auto* strom = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extraktor);
        SherpaOnnxOnlineStreamAcceptWaveform(strom, abtastrate, eingabe, static_cast<int32_t>(anzahl));
        SherpaOnnxOnlineStreamInputFinished(strom);
        if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extraktor, strom) != 0) {
            const float* einbettung = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extraktor, strom);
            schreiben(einbettung, sizeof(float) * nullen.size());
            SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(einbettung);
        } else {
            schreiben(nullen.data(), sizeof(float) * nullen.size());
        }
        SherpaOnnxDestroyOnlineStream(strom);
    }

    return 0;
}
