/*
 * Builds a complete m4a image in memory and decodes such an image back into planar float audio.
 * `zusammensetzen` checks the limits first and then writes ftyp, mdat and moov in one pass, with
 * the packets ahead of the tables so that their offset is already known when stco is written. Box
 * sizes are left at zero on opening and patched on closing, so boxes must be closed innermost
 * first. `dekodieren` feeds the packets to FFmpeg's AAC decoder in order and keeps only the frames
 * inside the edit window.
 */
#include "kit/erfassung/M4a.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "kit/Daten.h"
#include "kit/erfassung/Ffmpeg.h"
#include "kit/erfassung/RekorderFehler.h"

namespace quendira::M4a {

namespace {

// Appends big-endian fields and boxes whose size is patched when they close.
class Schreiber {
public:
    explicit Schreiber(std::size_t erwartet) { speicher_.d.reserve(erwartet); }

    void u8(std::uint8_t v) { speicher_.d.push_back(v); }
    void u16(std::uint16_t v) { grossEndianAnhaengen<2>(speicher_.d, v); }
    void u24(std::uint32_t v) { grossEndianAnhaengen<3>(speicher_.d, v); }
    void u32(std::uint32_t v) { grossEndianAnhaengen<4>(speicher_.d, v); }
    void u64(std::uint64_t v) { grossEndianAnhaengen<8>(speicher_.d, v); }
    void typ(const char (&t)[5]) { bytes({reinterpret_cast<const std::uint8_t*>(t), 4}); }
    void nullen(std::size_t n) { speicher_.d.insert(speicher_.d.end(), n, 0); }
    void bytes(std::span<const std::uint8_t> b) { speicher_.d.insert(speicher_.d.end(), b.begin(), b.end()); }

    // Returns the position of the size field, which `zu` needs to patch it. The size counts the 8
    // header bytes too, so a box closed right after opening says 8.
    std::size_t box(const char (&t)[5]) {
        const std::size_t anfang = speicher_.groesse();
        u32(0);
        typ(t);
        return anfang;
    }
    std::size_t vollbox(const char (&t)[5], std::uint8_t version, std::uint32_t flags) {
        const std::size_t anfang = box(t);
        u8(version);
        u24(flags);
        return anfang;
    }
    // The cast to 32 bits holds because `zusammensetzen` caps the payload at 0xffffff00 bytes,
    // which leaves room for the mdat header.
    void zu(std::size_t anfang) { patch32(anfang, std::uint32_t(speicher_.groesse() - anfang)); }
    void patch32(std::size_t position, std::uint32_t v) { speicher_.schreibe(position, grossEndian<4>(v)); }

    // A descriptor of the esds box, with the four-byte length form so that it can be patched.
    std::size_t deskriptor(std::uint8_t tag) {
        u8(tag);
        const std::size_t anfang = speicher_.groesse();
        u32(0);
        return anfang;
    }
    // Unlike a box, a descriptor does not count its own tag and length bytes, hence the 4 taken
    // off. The length is spread over four bytes of 7 bits, with the top bit set on all but the
    // last: 300 becomes 80 80 82 2c.
    void deskriptorZu(std::size_t anfang) {
        const std::uint32_t n = std::uint32_t(speicher_.groesse() - anfang - 4);
        const std::uint8_t b[4] = {std::uint8_t(0x80 | ((n >> 21) & 0x7f)),
                                   std::uint8_t(0x80 | ((n >> 14) & 0x7f)),
                                   std::uint8_t(0x80 | ((n >> 7) & 0x7f)), std::uint8_t(n & 0x7f)};
        speicher_.schreibe(anfang, b);
    }

    // The identity matrix: 1.0 is 0x10000 in 16.16 fixed point, but 0x40000000 in the last
    // element, which is 2.30.
    void matrix() {
        for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
    }

    std::size_t groesse() const { return speicher_.groesse(); }
    // Moves the buffer out, so this has to be the last call on the writer.
    std::vector<std::uint8_t> nehmen() { return std::move(speicher_.d); }

private:
    Speicher speicher_;
};

// The movie header: its time scale and length, the valid frames.
void filmkopf(Schreiber& s, const Pakettabelle& t) {
    auto mvhd = s.vollbox("mvhd", 0, 0);
    // Creation and modification time stay zero. The movie uses the same time scale as the media,
    // so durations in the edit list are plain frame counts and need no rounding.
    s.u32(0), s.u32(0), s.u32(zeitbasis), s.u32(std::uint32_t(t.gueltig));
    s.u32(0x00010000), s.u16(0x0100), s.nullen(10);
    s.matrix();
    s.nullen(24);
    // The next free track ID; the single track has ID 1.
    s.u32(2);
    s.zu(mvhd);
}

// The track header and the edit list.
void spurkopf(Schreiber& s, const Pakettabelle& t) {
    // Flags 3 mark the track as enabled and used in the movie; players may skip a track without
    // them.
    auto tkhd = s.vollbox("tkhd", 0, 0x000003);
    s.u32(0), s.u32(0), s.u32(1), s.u32(0), s.u32(std::uint32_t(t.gueltig));
    s.nullen(8);
    s.u16(0), s.u16(1), s.u16(0x0100), s.u16(0);
    s.matrix();
    s.u32(0), s.u32(0);
    s.zu(tkhd);

    // The edit list is the packet table: skip the priming, play exactly the valid frames.
    auto edts = s.box("edts");
    auto elst = s.vollbox("elst", 0, 0);
    s.u32(1);
    s.u32(std::uint32_t(t.gueltig));
    // The start is given in media time, so 2112 begins playback at frame 2112. The filler at the
    // end has no field of its own: it is whatever remains after start plus duration.
    s.u32(std::uint32_t(t.vorlauf));
    s.u16(1), s.u16(0);
    s.zu(elst);
    s.zu(edts);
}

// The media header over all packets and the sound handler.
void medienkopf(Schreiber& s, std::int64_t mediendauer) {
    auto mdhd = s.vollbox("mdhd", 0, 0);
    // Counts all packets, priming and filler included, whereas the movie and track headers give
    // only the valid frames.
    s.u32(0), s.u32(0), s.u32(zeitbasis), s.u32(std::uint32_t(mediendauer));
    s.u16(0x55c4), s.u16(0);  // language "und"
    s.zu(mdhd);
    auto hdlr = s.vollbox("hdlr", 0, 0);
    s.u32(0);
    // The handler type lies 8 bytes into the box content, where `lesen` looks for it to recognise
    // a sound track.
    s.typ("soun");
    s.nullen(12);
    for (char c : std::string_view("SoundHandler")) s.u8(std::uint8_t(c));
    s.u8(0);
    s.zu(hdlr);
}

// The sample description: AAC in mp4a with its decoder configuration and rates.
void tonbeschreibung(Schreiber& s, std::uint32_t kanaele, const std::vector<std::uint8_t>& cookie,
                     std::int64_t mediendauer, std::size_t nutzlast, std::size_t groesstes) {
    auto stsd = s.vollbox("stsd", 0, 0);
    s.u32(1);
    auto mp4a = s.box("mp4a");
    // Data reference 1 is the single "url " entry that `zusammensetzen` writes into dref.
    s.nullen(6), s.u16(1), s.nullen(8);
    // The rate is 16.16 fixed point; 48000 shifted by 16 still fits 32 unsigned bits. With these
    // fields 28 bytes precede the esds box, the distance `formatLesen` skips.
    s.u16(std::uint16_t(kanaele)), s.u16(16), s.u16(0), s.u16(0), s.u32(zeitbasis << 16);
    auto esds = s.vollbox("esds", 0, 0);
    auto es = s.deskriptor(0x03);
    s.u16(0), s.u8(0);
    auto dc = s.deskriptor(0x04);
    const double sekunden = double(mediendauer) / zeitbasis;
    // Average bits per second: 375 packets last 8 seconds, so 128000 payload bytes give 128000.
    // Without packets the duration is zero and the division is avoided.
    const auto mittel = sekunden > 0 ? std::uint32_t(double(nutzlast) * 8 / sekunden) : 0u;
    // 0x40 is MPEG-4 audio and 0x15 an audio stream. The buffer size has only 24 bits, so a larger
    // packet is capped rather than wrapped.
    s.u8(0x40), s.u8(0x15), s.u24(std::uint32_t(std::min<std::size_t>(groesstes, 0xffffff)));
    // Peak rate, as if every packet were as large as the largest: 400 bytes per 1024 frames give
    // 150000 bits per second.
    s.u32(std::uint32_t(std::min<std::size_t>(groesstes * 8 * zeitbasis / paketFrames, 0xffffffffu))),
        s.u32(mittel);
    // The cookie's descriptor sits inside the decoder configuration, which sits inside the stream
    // descriptor; each length must be patched after its children are complete.
    auto dsi = s.deskriptor(0x05);
    s.bytes(cookie);
    s.deskriptorZu(dsi);
    s.deskriptorZu(dc);
    auto sl = s.deskriptor(0x06);
    s.u8(0x02);
    s.deskriptorZu(sl);
    s.deskriptorZu(es);
    s.zu(esds);
    s.zu(mp4a);
    s.zu(stsd);
}

// One chunk with every packet at `datenAnfang`, each of `paketFrames` frames.
void pakettabellen(Schreiber& s, const std::vector<Paket>& pakete, std::size_t datenAnfang) {
    const std::uint32_t n = std::uint32_t(pakete.size());
    auto stts = s.vollbox("stts", 0, 0);
    // Without packets the tables are still written, with zero entries, so that an empty track
    // keeps all the boxes a reader requires.
    s.u32(n > 0 ? 1 : 0);
    if (n > 0) s.u32(n), s.u32(paketFrames);
    s.zu(stts);
    auto stsc = s.vollbox("stsc", 0, 0);
    s.u32(n > 0 ? 1 : 0);
    // One run: from chunk 1 on, n packets per chunk, using sample description 1.
    if (n > 0) s.u32(1), s.u32(n), s.u32(1);
    s.zu(stsc);
    auto stsz = s.vollbox("stsz", 0, 0);
    // A fixed size of 0 announces one size per packet. An empty packet keeps its entry with size
    // 0, so packet count and duration still agree.
    s.u32(0), s.u32(n);
    for (const Paket& p : pakete) s.u32(std::uint32_t(p.size()));
    s.zu(stsz);
    auto stco = s.vollbox("stco", 0, 0);
    s.u32(n > 0 ? 1 : 0);
    if (n > 0) s.u32(std::uint32_t(datenAnfang));
    s.zu(stco);
}

}  // namespace

// Splits the frames of all packets into priming, valid and filler. 100 packets are 102400 frames;
// with priming 2112 and 100000 recorded frames, 288 remain as filler. If the packets do not even
// cover the priming, as with 2 packets and 2112, priming is cut to 2048 and the other two become
// 0.
Pakettabelle tabelle(std::size_t pakete, std::int64_t vorlauf, std::int64_t gueltig) {
    const std::int64_t gesamt = std::int64_t(pakete) * paketFrames;
    Pakettabelle t;
    t.vorlauf = std::min(gesamt, vorlauf);
    t.gueltig = std::max<std::int64_t>(0, std::min(gesamt - vorlauf, gueltig));
    t.rest = std::max<std::int64_t>(0, gesamt - vorlauf - t.gueltig);
    return t;
}

// A write inside the image replaces bytes and keeps the size, which is what patching a box length
// relies on.
void Speicher::schreibe(std::size_t position, std::span<const std::uint8_t> bytes) {
    if (position + bytes.size() > d.size()) d.resize(position + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), d.begin() + std::ptrdiff_t(position));
}

// Returns how many bytes were copied: fewer than asked for near the end, 0 at or past it. The rest
// of `ziel` is left untouched.
std::size_t Speicher::lies(std::size_t position, std::span<std::uint8_t> ziel) const {
    if (position >= d.size()) return 0;
    const std::size_t n = std::min(ziel.size(), d.size() - position);
    std::copy_n(d.begin() + std::ptrdiff_t(position), n, ziel.begin());
    return n;
}

std::vector<std::uint8_t> zusammensetzen(std::uint32_t kanaele, const std::vector<std::uint8_t>& cookie,
                                         const std::vector<Paket>& pakete, std::int64_t gueltig,
                                         std::int64_t vorlauf) {
    if (kanaele == 0 || kanaele > 8 || cookie.size() > 0xffff)
        throw RekorderFehler("m4a im Speicher anlegen", -1);
    std::size_t nutzlast = 0;
    std::size_t groesstes = 0;
    for (const Paket& p : pakete) {
        nutzlast += p.size();
        groesstes = std::max(groesstes, p.size());
    }
    // Box sizes and the packet offset are 32-bit fields, so the payload has to stay below 4 GiB
    // with some room for headers.
    if (pakete.size() > 0xffffffffu || nutzlast > 0xffffff00u)
        throw RekorderFehler("m4a Pakete schreiben", -1);
    const Pakettabelle t = tabelle(pakete.size(), vorlauf, gueltig);
    const std::int64_t mediendauer = std::int64_t(pakete.size()) * paketFrames;
    constexpr std::int64_t grenze32 = std::numeric_limits<std::int32_t>::max();
    // The start of an edit is a signed 32-bit field in this box version, the durations are
    // unsigned. At 48 kHz the media duration thus ends just under 25 hours.
    if (t.vorlauf < 0 || t.vorlauf > grenze32 || t.rest > grenze32 || t.gueltig > 0xffffffffLL ||
        mediendauer > 0xffffffffLL)
        throw RekorderFehler("m4a Pakettabelle setzen", -1);

    // Only a reservation to avoid regrowth: payload, cookie, 4 bytes per packet for stsz and an
    // allowance for the fixed boxes.
    Schreiber s(nutzlast + 1024 + pakete.size() * 4 + cookie.size());
    auto ftyp = s.box("ftyp");
    s.typ("M4A ");
    s.u32(0);
    s.typ("M4A ");
    s.typ("mp42");
    s.typ("isom");
    s.zu(ftyp);

    auto mdat = s.box("mdat");
    // An offset from the start of the file, as stco demands: 28 bytes of ftyp plus the 8-byte mdat
    // header make 36.
    const std::size_t datenAnfang = s.groesse();
    for (const Paket& p : pakete) s.bytes(p);
    s.zu(mdat);

    auto moov = s.box("moov");
    filmkopf(s, t);

    auto trak = s.box("trak");
    spurkopf(s, t);

    auto mdia = s.box("mdia");
    medienkopf(s, mediendauer);

    auto minf = s.box("minf");
    auto smhd = s.vollbox("smhd", 0, 0);
    s.u16(0), s.u16(0);
    s.zu(smhd);
    auto dinf = s.box("dinf");
    auto dref = s.vollbox("dref", 0, 0);
    s.u32(1);
    // Flag 1 says that the media data lies in this same file, so no location follows.
    s.zu(s.vollbox("url ", 0, 1));
    s.zu(dref);
    s.zu(dinf);

    auto stbl = s.box("stbl");
    tonbeschreibung(s, kanaele, cookie, mediendauer, nutzlast, groesstes);

    pakettabellen(s, pakete, datenAnfang);

    // From here the open boxes close from the inside out; each size reaches to the current end of
    // the image, so closing a parent earlier would leave its later children outside.
    s.zu(stbl);
    s.zu(minf);
    s.zu(mdia);
    s.zu(trak);
    s.zu(moov);
    return s.nehmen();
}

TonPuffer dekodieren(std::span<const std::uint8_t> datei) {
    return dekodieren(lesen(datei));
}

TonPuffer dekodieren(const Inhalt& inhalt) {
    if (inhalt.kanaele == 0 || inhalt.kanaele > 8)
        throw M4aFehler("m4a unlesbar: Kanalzahl " + std::to_string(inhalt.kanaele));
    const std::int64_t gesamt = std::int64_t(inhalt.pakete.size()) * paketFrames;
    // `lesen` keeps `gueltig` within this total, so the limit also makes its conversion to 32 bits
    // lossless.
    if (gesamt > std::int64_t(std::numeric_limits<std::uint32_t>::max())) throw M4aFehler("m4a zu lang");
    TonPuffer ton(TonFormat{double(inhalt.rate ? inhalt.rate : zeitbasis), inhalt.kanaele, false},
                  std::uint32_t(inhalt.gueltig));
    // The count starts at zero and grows in `behalten`, so a stream that yields too little gives a
    // shorter buffer instead of unfilled frames.
    ton.setzeFrames(0);
    if (inhalt.pakete.empty() || inhalt.gueltig == 0) return ton;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    // A missing codec gives a null context, so the one check below covers both.
    CodecKontext k(codec ? avcodec_alloc_context3(codec) : nullptr);
    FrameZeiger frame(av_frame_alloc());
    PaketZeiger paket(av_packet_alloc());
    if (!k || !frame || !paket) throw M4aFehler("AAC-Dekoder fehlt");
    k->sample_rate = int(ton.format().rate);
    av_channel_layout_default(&k->ch_layout, int(inhalt.kanaele));
    // The context frees its extradata with FFmpeg's allocator, so the memory must come from there.
    // The zeroed padding is required because FFmpeg's bit readers may read past the end.
    if (!inhalt.cookie.empty()) {
        k->extradata =
            static_cast<std::uint8_t*>(av_mallocz(inhalt.cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!k->extradata) throw M4aFehler("AAC-Dekoder: kein Speicher");
        std::memcpy(k->extradata, inhalt.cookie.data(), inhalt.cookie.size());
        k->extradata_size = int(inhalt.cookie.size());
    }
    // Only a request; `abholen` checks the format that actually arrives.
    k->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (int rc = avcodec_open2(k.get(), codec, nullptr); rc < 0)
        throw M4aFehler("AAC-Dekoder öffnen fehlgeschlagen: " + ffmpegFehler(rc));

    std::int64_t gesehen = 0;  // decoded frames so far, priming included
    const std::int64_t von = inhalt.vorlauf;
    const std::int64_t bis = inhalt.vorlauf + inhalt.gueltig;
    // Keeps the part of each decoded frame that lies inside the edit; `kanaele` null is silence.
    auto behalten = [&](const std::uint8_t* const* kanaele, std::int64_t anzahl) {
        // With priming 2112, the first two packets fall away entirely; the third covers frames
        // 2048 to 3071, so copying starts 64 frames in and keeps 960. The end of the window cuts
        // the last packet in the same way.
        const std::int64_t a = std::max(von, gesehen);
        const std::int64_t e = std::min(bis, gesehen + anzahl);
        if (e > a) {
            const auto ziel = ton.frames();
            for (std::uint32_t c = 0; c < inhalt.kanaele; ++c) {
                float* hin = ton.kanal(c) + ziel;
                if (kanaele)
                    std::memcpy(hin, reinterpret_cast<const float*>(kanaele[c]) + (a - gesehen),
                                std::size_t(e - a) * sizeof(float));
                else
                    std::fill_n(hin, e - a, 0.0f);
            }
            ton.setzeFrames(ziel + std::uint32_t(e - a));
        }
        // Advances even when nothing was kept, since the window is measured from the first decoded
        // frame.
        gesehen += anzahl;
    };
    // Takes every frame the decoder has ready. EAGAIN means it wants more input, EOF that it has
    // been drained.
    auto abholen = [&]() {
        for (;;) {
            int rc = avcodec_receive_frame(k.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) throw M4aFehler("AAC dekodieren fehlgeschlagen: " + ffmpegFehler(rc));
            // `behalten` reads one float plane per expected channel, so another layout must be
            // stopped before the copy.
            if (frame->format != AV_SAMPLE_FMT_FLTP || frame->ch_layout.nb_channels != int(inhalt.kanaele))
                throw M4aFehler("AAC dekodieren: unerwartetes Format");
            behalten(frame->data, frame->nb_samples);
            av_frame_unref(frame.get());
        }
    };
    for (const Paket& p : inhalt.pakete) {
        // Past the window only filler can follow, so the remaining packets need no decoding.
        if (gesehen >= bis) break;
        if (p.empty()) {  // an empty access unit still stands for 1024 frames
            // Silence takes its place, which keeps `gesehen` in step with the packets and later
            // audio at its proper position.
            behalten(nullptr, paketFrames);
            continue;
        }
        if (av_new_packet(paket.get(), int(p.size())) < 0) throw M4aFehler("AAC-Dekoder: kein Speicher");
        std::memcpy(paket->data, p.data(), p.size());
        int rc = avcodec_send_packet(k.get(), paket.get());
        av_packet_unref(paket.get());
        if (rc < 0 && rc != AVERROR(EAGAIN))
            throw M4aFehler("AAC dekodieren fehlgeschlagen: " + ffmpegFehler(rc));
        abholen();
    }
    // A null packet ends the input and makes the decoder release any frames it still holds.
    avcodec_send_packet(k.get(), nullptr);
    abholen();
    return ton;
}

}  // namespace quendira::M4a
