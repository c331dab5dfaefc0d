#include "kit/geraet/GeraetTon.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <numbers>

#include "kit/Protokoll.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/LaufFehler.h"

namespace quendira {

namespace {

// The WAV's 32-bit size fields hold fewer samples than this (about 37 hours).
constexpr std::size_t wavHoechstens = (std::size_t(1) << 31) - 18;

// A rate with its fraction, as the error text shows it: "44100.0".
std::string rateText(double rate) {
    char puffer[64];
    const auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof(puffer), rate);
    std::string text(puffer, fehler == std::errc() ? ende : puffer);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// Little-endian fields written into a buffer of known size.
void le16(std::uint8_t* d, std::uint16_t v) {
    d[0] = static_cast<std::uint8_t>(v & 0xFF);
    d[1] = static_cast<std::uint8_t>(v >> 8);
}

void le32(std::uint8_t* d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// One filter stage in direct form I, sample by sample, from zero state.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double filtern(double v) {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Samples of a whole track in an anonymous mapping of their own: it grows by remapping, without a
// copy and without holding old and new at once, and gives back the pages already consumed while
// the WAV is built from it, so the track's floats and its WAV never take their full room together.
class Probenlager {
public:
    Probenlager() = default;
    ~Probenlager() {
        if (daten_ != nullptr) ::munmap(daten_, bytes_);
    }
    Probenlager(const Probenlager&) = delete;
    Probenlager& operator=(const Probenlager&) = delete;

    void anhaengen(std::span<const float> neu) {
        if (anzahl_ + neu.size() > bytes_ / sizeof(float)) wachsen(anzahl_ + neu.size());
        if (!neu.empty()) std::memcpy(daten_ + anzahl_, neu.data(), neu.size_bytes());
        anzahl_ += neu.size();
    }
    std::span<float> proben() { return {daten_, anzahl_}; }

    // The samples before `bis` are not read again.
    void freigebenBis(std::size_t bis) {
        const std::size_t seite = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t ende = bis * sizeof(float) / seite * seite;
        if (ende <= frei_) return;
        ::madvise(reinterpret_cast<char*>(daten_) + frei_, ende - frei_, MADV_DONTNEED);
        frei_ = ende;
    }

private:
    void wachsen(std::size_t mindestens) {
        const std::size_t seite = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t neu = std::max({mindestens * sizeof(float), bytes_ * 2, std::size_t(16) << 20});
        neu = (neu + seite - 1) / seite * seite;
        void* ort = daten_ == nullptr
                        ? ::mmap(nullptr, neu, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                        : ::mremap(daten_, bytes_, neu, MREMAP_MAYMOVE);
        if (ort == MAP_FAILED) throw std::bad_alloc();
        daten_ = static_cast<float*>(ort);
        bytes_ = neu;
    }

    float* daten_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t anzahl_ = 0;
    std::size_t frei_ = 0;
};

void wavKopf(std::uint8_t* k, std::size_t anzahl) {
    const auto groesse = static_cast<std::uint32_t>(anzahl * 2);
    std::memcpy(k, "RIFF", 4);
    le32(k + 4, 36 + groesse);
    std::memcpy(k + 8, "WAVEfmt ", 8);
    le32(k + 16, 16);
    le16(k + 20, 1);      // integer PCM
    le16(k + 22, 1);      // mono
    le32(k + 24, 16000);  // samples per second
    le32(k + 28, 32000);  // bytes per second
    le16(k + 32, 2);      // bytes per frame
    le16(k + 34, 16);     // bits per sample
    std::memcpy(k + 36, "data", 4);
    le32(k + 40, groesse);
}

// The quantised samples as WAV, block by block into room reserved (not yet touched) for all of
// it, each block's floats given back once it is written.
Daten wavAus(Probenlager& lager) {
    const auto proben = lager.proben();
    Daten d;
    d.reserve(44 + 2 * proben.size());
    d.resize(44);
    wavKopf(d.data(), proben.size());
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<std::uint8_t> block(2 * kBlock);
    for (std::size_t ab = 0; ab < proben.size(); ab += kBlock) {
        const std::size_t n = std::min(kBlock, proben.size() - ab);
        for (std::size_t i = 0; i < n; ++i) {
            le16(block.data() + 2 * i, static_cast<std::uint16_t>(GeraetTon::quantisieren(proben[ab + i])));
        }
        d.insert(d.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * n));
        lager.freigebenBis(ab + n);
    }
    return d;
}

double blockLautheit(double z) {
    return 10.0 * std::log10(std::max(z, 1e-12)) - 0.691;
}

}  // namespace

GeraetTonFehler GeraetTonFehler::lesen(const std::string& text, std::int32_t status) {
    return GeraetTonFehler(Fall::lesen, "Ton nicht lesbar (" + text + ", " + std::to_string(status) + ")");
}

GeraetTonFehler GeraetTonFehler::umwandeln(const std::string& text) {
    return GeraetTonFehler(Fall::umwandeln, "Ton nicht umwandelbar (" + text + ")");
}

// ---- Wandler ----

GeraetTon::Wandler::Wandler(double quelle) : quelle_(quelle) {
    if (quelle == rate) return;
    const auto fehler = [&] { return GeraetTonFehler::umwandeln("Wandler " + rateText(quelle) + " Hz"); };
    if (!(quelle >= 1.0 && quelle <= 1e6) || quelle != std::floor(quelle)) throw fehler();
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* roh = nullptr;
    const int rc = swr_alloc_set_opts2(&roh, &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &mono,
                                       AV_SAMPLE_FMT_FLT, static_cast<int>(quelle), 0, nullptr);
    swr_.reset(roh);
    if (rc < 0) throw fehler();
    // The best converter at hand: SoX's resampler at its highest precision, else FFmpeg's own with
    // a long filter. Recognition profits from a clean band edge more than from speed here.
    av_opt_set_int(swr_.get(), "resampler", SWR_ENGINE_SOXR, 0);
    av_opt_set_double(swr_.get(), "precision", 28, 0);
    if (swr_init(swr_.get()) < 0) {
        av_opt_set_int(swr_.get(), "resampler", SWR_ENGINE_SWR, 0);
        av_opt_set_int(swr_.get(), "filter_size", 64, 0);
        if (swr_init(swr_.get()) < 0) throw fehler();
    }
}

GeraetTon::Wandler::~Wandler() = default;

std::vector<float> GeraetTon::Wandler::wandeln(std::span<const float> proben, bool ende) {
    if (quelle_ == rate) return std::vector<float>(proben.begin(), proben.end());
    std::vector<float> aus;
    const int kapazitaet =
        static_cast<int>(std::floor(static_cast<double>(proben.size()) * rate / quelle_)) + 4096;
    std::vector<float> puffer(static_cast<std::size_t>(kapazitaet));
    auto umsetzen = [&](const std::uint8_t** ein, int anzahl) {
        std::uint8_t* ziel = reinterpret_cast<std::uint8_t*>(puffer.data());
        const int n = swr_convert(swr_.get(), &ziel, kapazitaet, ein, anzahl);
        if (n < 0) throw GeraetTonFehler::umwandeln(ffmpegFehler(n));
        aus.insert(aus.end(), puffer.begin(), puffer.begin() + n);
        return n;
    };
    // The room covers all output of this input; what the filter holds back stays in it for the
    // next chunk, unless this is the end, which drains it.
    const std::uint8_t* ein = reinterpret_cast<const std::uint8_t*>(proben.data());
    umsetzen(&ein, static_cast<int>(proben.size()));
    if (ende) {
        while (umsetzen(nullptr, 0) > 0) {
        }
    }
    return aus;
}

// ---- Decoding ----

std::pair<std::vector<float>, double> GeraetTon::dekodieren(std::span<const std::uint8_t> stueck,
                                                            const std::string& name) {
    TonPuffer ton;
    try {
        ton = M4a::dekodieren(stueck);
    } catch (const std::exception& f) {
        Protokoll::schreibe("Gerät: " + name + ": " + f.what());
        throw GeraetTonFehler::lesen(name, -1);
    }
    const std::uint32_t kanaele = std::max<std::uint32_t>(ton.format().kanaele, 1);
    std::vector<float> mono(ton.frames());
    if (kanaele == 1) {
        std::memcpy(mono.data(), ton.kanal(0), sizeof(float) * mono.size());
    } else {
        for (std::uint32_t f = 0; f < ton.frames(); ++f) {
            float summe = 0;
            for (std::uint32_t k = 0; k < kanaele; ++k) summe += ton.kanal(k)[f];
            mono[f] = summe / static_cast<float>(kanaele);
        }
    }
    return {std::move(mono), ton.format().rate};
}

// ---- Loudness and levelling ----

double GeraetTon::lautheit(std::span<const float> proben, double r) {
    const auto blockLaenge = static_cast<std::size_t>(std::floor(0.4 * r));
    const auto schritt = static_cast<std::size_t>(std::floor(0.1 * r));
    if (proben.size() < blockLaenge || schritt == 0) return -70;

    Biquad hochRegal{}, hochPass{};
    {
        const double k = std::tan(std::numbers::pi * 1681.974450955533 / r);
        const double q = 0.7071752369554196, vh = 1.5848647011308556, vb = 1.2587209302325617;
        const double d = 1 + k / q + k * k;
        hochRegal = {(vh + vb * k / q + k * k) / d, 2 * (k * k - vh) / d, (vh - vb * k / q + k * k) / d,
                     2 * (k * k - 1) / d, (1 - k / q + k * k) / d};
    }
    {
        const double k = std::tan(std::numbers::pi * 38.13547087602444 / r);
        const double q = 0.5003270373238773;
        const double d = 1 + k / q + k * k;
        hochPass = {1, -2, 1, 2 * (k * k - 1) / d, (1 - k / q + k * k) / d};
    }

    // Filtered as the samples come, one piece's sum of squares at a time: no copy of the track.
    std::vector<double> stuecke(proben.size() / schritt, 0.0);
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        double summe = 0;
        for (std::size_t j = i * schritt; j < (i + 1) * schritt; ++j) {
            const double y = hochPass.filtern(hochRegal.filtern(static_cast<double>(proben[j])));
            summe += y * y;
        }
        stuecke[i] = summe;
    }
    std::vector<double> bloecke;
    for (std::size_t i = 0; i + 4 <= stuecke.size(); ++i) {
        bloecke.push_back((stuecke[i] + stuecke[i + 1] + stuecke[i + 2] + stuecke[i + 3]) /
                          static_cast<double>(blockLaenge));
    }
    auto mittel = [](const std::vector<double>& z) {
        double s = 0;
        for (double v : z) s += v;
        return s / static_cast<double>(z.size());
    };
    std::vector<double> ueberAbsolut;
    for (double z : bloecke) {
        if (blockLautheit(z) > -70) ueberAbsolut.push_back(z);
    }
    if (ueberAbsolut.empty()) return -70;
    const double relativ = blockLautheit(mittel(ueberAbsolut)) - 10;
    std::vector<double> behalten;
    for (double z : ueberAbsolut) {
        if (blockLautheit(z) > relativ) behalten.push_back(z);
    }
    if (behalten.empty()) return -70;
    return blockLautheit(mittel(behalten));
}

void GeraetTon::angleichen(std::span<float> proben, double lufs, double ziel, double spitze) {
    if (!(lufs > -70) || proben.empty()) return;
    const auto gain = static_cast<float>(std::pow(10.0, (ziel - lufs) / 20.0));
    const auto p = static_cast<float>(std::pow(10.0, spitze / 20.0));
    constexpr std::size_t vorschau = 80;     // 5 ms at 16 kHz
    constexpr float abklingen = 0.9993752f;  // 100 ms release at 16 kHz

    const auto noetig = [&](std::size_t i) {
        const float betrag = std::fabs(proben[i] * gain);
        return betrag > p ? p / betrag : 1.0f;
    };
    // The minimum of the needed gains of samples j .. j + 80, by a monotone queue: linear time, and
    // only the look-ahead held. Samples ahead of j are still unchanged when they enter it.
    std::deque<std::pair<std::size_t, float>> fenster;
    const std::size_t n = proben.size();
    std::size_t naechstes = 0;
    float g = 1.0f;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t bis = std::min(n - 1, j + vorschau);
        while (naechstes <= bis) {
            const float neu = noetig(naechstes);
            while (!fenster.empty() && fenster.back().second >= neu) fenster.pop_back();
            fenster.emplace_back(naechstes++, neu);
        }
        while (fenster.front().first < j) fenster.pop_front();
        const float huelle = fenster.front().second;
        if (huelle < g) {
            g = huelle;
        } else {
            g = std::min(huelle + (g - huelle) * abklingen, 1.0f);
        }
        proben[j] = g * (proben[j] * gain);
    }
}

std::int16_t GeraetTon::quantisieren(float x) {
    if (std::isnan(x)) return 32767;
    const double v = std::round(static_cast<double>(x) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

Daten GeraetTon::wav(std::span<const std::int16_t> proben) {
    Daten d(44 + 2 * proben.size());
    std::uint8_t* k = d.data();
    wavKopf(k, proben.size());
    for (std::size_t i = 0; i < proben.size(); ++i)
        le16(k + 44 + 2 * i, static_cast<std::uint16_t>(proben[i]));
    return d;
}

std::vector<float> ErkennungsTon::werte(std::size_t ab, std::size_t n) const {
    const std::size_t alle = anzahl();
    ab = std::min(ab, alle);
    n = std::min(n, alle - ab);
    std::vector<float> ergebnis(n);
    const std::uint8_t* k = wav.data() + 44 + 2 * ab;
    for (std::size_t i = 0; i < n; ++i) {
        const auto probe = static_cast<std::int16_t>(k[2 * i] | (k[2 * i + 1] << 8));
        ergebnis[i] = static_cast<float>(probe) / 32768.0f;
    }
    return ergebnis;
}

// ---- The whole track ----

ErkennungsTon GeraetTon::fuerErkennung(std::vector<Daten> stuecke, const Abbruch& abbruch) {
    Probenlager alle;
    std::unique_ptr<Wandler> wandler;
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        if (abbruch && abbruch()) throw LaufFehler::abgebrochen();
        auto [proben, quelle] = dekodieren(stuecke[i], "Stück " + std::to_string(i));
        // The chunk's pages go back to the system at once: freed alone they would stay with the
        // allocator, among the other track's chunks, while this track's samples grow.
        Daten().swap(stuecke[i]);
        ::malloc_trim(0);
        // A new rate gets a new converter; the old one's tail is dropped with it.
        if (!wandler || wandler->quelle() != quelle) wandler = std::make_unique<Wandler>(quelle);
        alle.anhaengen(wandler->wandeln(proben, i + 1 == stuecke.size()));
        if (alle.proben().size() >= wavHoechstens) throw GeraetTonFehler::umwandeln("Ton zu lang");
    }
    ErkennungsTon ton;
    ton.lautheitVorher = lautheit(alle.proben(), rate);
    const char* roh = std::getenv("QUENDIRA_GERAET_ROH");
    if (roh == nullptr || std::strcmp(roh, "1") != 0)
        angleichen(alle.proben(), ton.lautheitVorher, -20, -1.5);
    ton.wav = wavAus(alle);
    return ton;
}

}  // namespace quendira
