/*
 * Takes an m4a image apart into an `Inhalt`. `lesen` finds moov, picks the first sound track and
 * has its boxes read in turn: format and cookie, then the packets, then the edit list, which must
 * come last because it is clamped to the packets' frames. Box positions are offsets into the whole
 * image, so a box found at one level can be handed straight on as the range for the next. Reads go
 * through `Leser`, which throws M4aFehler when a field or box exceeds its level.
 */
#include "kit/erfassung/M4a.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace quendira::M4a {

namespace {

// Reads boxes of a file image; every read is checked against the end.
class Leser {
public:
    // Establishes `pos_ <= ende_ <= d.size()`, on which the subtractions below rely. A start
    // beyond the end gives an empty reader, not an error.
    Leser(std::span<const std::uint8_t> d, std::size_t anfang, std::size_t ende)
        : d_(d), pos_(std::min(anfang, ende)), ende_(std::min(ende, d.size())) {
        pos_ = std::min(pos_, ende_);
    }

    // Compares against the remainder because `pos_ + n` could overflow for a huge n.
    bool uebrig(std::size_t n) const { return ende_ - pos_ >= n; }
    // Reads a big-endian number of up to 8 bytes: 00 00 bb 80 gives 48000.
    std::uint64_t zahl(int bytes) {
        if (!uebrig(std::size_t(bytes))) throw M4aFehler("m4a unlesbar: Box zu kurz");
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | d_[pos_++];
        return v;
    }
    void ueberspringen(std::size_t n) {
        if (!uebrig(n)) throw M4aFehler("m4a unlesbar: Box zu kurz");
        pos_ += n;
    }
    std::size_t position() const { return pos_; }
    std::size_t ende() const { return ende_; }

    struct Box {
        std::string typ;
        std::size_t inhalt;  // first byte after the header
        std::size_t ende;
    };
    // The next box, or nothing at the end of this level.
    std::optional<Box> naechste() {
        // Fewer than 8 bytes cannot hold a header; such a remainder counts as the end of the
        // level.
        if (ende_ - pos_ < 8) return std::nullopt;
        const std::size_t anfang = pos_;
        std::uint64_t groesse = zahl(4);
        std::string typ(reinterpret_cast<const char*>(d_.data() + pos_), 4);
        pos_ += 4;
        // Size 1 means that the real size follows the type in 64 bits; size 0 means that the box
        // reaches to the end of its level.
        if (groesse == 1)
            groesse = zahl(8);
        else if (groesse == 0)
            groesse = ende_ - anfang;
        // `pos_ - anfang` is the header length, 8 or 16. A size below it, such as 5, is refused,
        // which also guarantees that each call moves forward.
        if (groesse < pos_ - anfang || groesse > ende_ - anfang)
            throw M4aFehler("m4a unlesbar: Box " + typ + " zu lang");
        Box box{typ, pos_, anfang + std::size_t(groesse)};
        // Moves past the whole box, so repeated calls walk through siblings; children need a
        // reader of their own over `inhalt` to `ende`.
        pos_ = box.ende;
        return box;
    }

private:
    std::span<const std::uint8_t> d_;
    std::size_t pos_;
    std::size_t ende_;
};

// Returns the first box of this type on the level, without descending; later ones of the same type
// are ignored. A malformed box ahead of it throws.
std::optional<Leser::Box> finde(std::span<const std::uint8_t> d, std::size_t anfang, std::size_t ende,
                                std::string_view typ) {
    Leser l(d, anfang, ende);
    while (auto box = l.naechste())
        if (box->typ == typ) return box;
    return std::nullopt;
}

// Like `finde`, but a missing box is an error. `vor` skips fixed fields that stand between the
// header and the first child.
Leser::Box muss(std::span<const std::uint8_t> d, const Leser::Box& in, std::string_view typ,
                std::size_t vor = 0) {
    auto box = finde(d, in.inhalt + vor, in.ende, typ);
    if (!box) throw M4aFehler("m4a unlesbar: " + std::string(typ) + " fehlt");
    return *box;
}

// Each byte gives 7 bits and its top bit says whether another follows, up to four bytes. Both 82
// 2c and the padded form 80 80 82 2c give 300.
std::uint32_t deskriptorLaenge(Leser& l) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = std::uint8_t(l.zahl(1));
        n = (n << 7) | (b & 0x7f);
        if (!(b & 0x80)) break;
    }
    return n;
}

// The AudioSpecificConfig inside an esds box.
std::vector<std::uint8_t> cookieAus(std::span<const std::uint8_t> d, const Leser::Box& esds) {
    // The first 4 bytes are version and flags. Descriptors 0x03 and 0x04 contain further ones, so
    // only their own fields are skipped and the loop carries on inside them; unknown descriptors
    // are skipped whole.
    Leser l(d, esds.inhalt + 4, esds.ende);
    while (l.uebrig(2)) {
        const auto tag = std::uint8_t(l.zahl(1));
        const std::uint32_t laenge = deskriptorLaenge(l);
        if (tag == 0x03) {
            l.ueberspringen(2);
            const auto flags = std::uint8_t(l.zahl(1));
            // The flags announce optional fields: the ID of a stream depended on, a URL preceded
            // by its length, and the ID of a clock stream.
            if (flags & 0x80) l.ueberspringen(2);
            if (flags & 0x40) l.ueberspringen(std::size_t(l.zahl(1)));
            if (flags & 0x20) l.ueberspringen(2);
        } else if (tag == 0x04) {
            // Object type, stream type, 3 bytes of buffer size and two 4-byte bit rates.
            l.ueberspringen(13);
        } else if (tag == 0x05) {
            // A length beyond the box ends the search with an empty cookie instead of an
            // exception; `formatLesen` then keeps the channel count of the sample description.
            if (!l.uebrig(laenge)) break;
            const std::size_t p = l.position();
            return {d.begin() + std::ptrdiff_t(p), d.begin() + std::ptrdiff_t(p + laenge)};
        } else {
            l.ueberspringen(laenge);
        }
    }
    return {};
}

// The channel count that an AudioSpecificConfig names, absent when it leaves the count to a
// program config element (0) or gives a reserved value. The sample description's own field
// does not tell: most writers put 2 there whatever the stream holds.
std::optional<std::uint32_t> kanaeleAusCookie(std::span<const std::uint8_t> cookie) {
    std::size_t bit = 0;
    // Takes n bits, highest first, and moves on; nothing is consumed when the cookie is too short.
    // The cookie 11 90 reads as type 2, frequency index 3, configuration 2: two channels.
    auto lies = [&](int n) -> std::optional<std::uint32_t> {
        if (bit + std::size_t(n) > cookie.size() * 8) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((cookie[bit / 8] >> (7 - bit % 8)) & 1u);
        return v;
    };
    const auto typ = lies(5);
    if (!typ || (*typ == 31 && !lies(6))) return std::nullopt;  // 31: the type follows in 6 bits
    const auto frequenz = lies(4);
    if (!frequenz || (*frequenz == 15 && !lies(24))) return std::nullopt;  // 15: the rate follows
    const auto konfiguration = lies(4);
    if (!konfiguration) return std::nullopt;
    switch (*konfiguration) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return *konfiguration;
        // From 7 on the number names a speaker layout and no longer equals the channel count.
        case 7:
        case 12:
        case 14:
            return 8u;
        case 11:
            return 7u;
        default:
            return std::nullopt;
    }
}

// The time scale of a movie or media header (mvhd, mdhd).
std::uint64_t zeitbasisAus(std::span<const std::uint8_t> d, const Leser::Box& kopf) {
    Leser l(d, kopf.inhalt, kopf.ende);
    const auto version = l.zahl(1);
    // Skips the flags and the creation and modification times, which take 8 bytes each in version
    // 1 and 4 each otherwise.
    l.ueberspringen(3 + (version == 1 ? 16 : 8));
    return l.zahl(4);
}

// Channels, rate and cookie from the sample description.
void formatLesen(std::span<const std::uint8_t> d, const Leser::Box& stbl, Inhalt& inhalt) {
    const auto stsd = muss(d, stbl, "stsd");
    // The 8 bytes skipped in stsd are version, flags and entry count.
    const auto mp4a = muss(d, stsd, "mp4a", 8);
    Leser l(d, mp4a.inhalt, mp4a.ende);
    l.ueberspringen(16);
    inhalt.kanaele = std::uint32_t(l.zahl(2));
    l.ueberspringen(6);
    // The field is 16.16 fixed point and only whole hertz are kept. Rates above 65535 do not fit,
    // so a file may carry 0 here; `lesen` then falls back to the media time scale.
    inhalt.rate = std::uint32_t(l.zahl(4) >> 16);
    // 28 bytes of fixed fields stand before the child boxes: 16 + 2 + 6 + 4, as read above.
    const auto esds = finde(d, mp4a.inhalt + 28, mp4a.ende, "esds");
    if (!esds) throw M4aFehler("m4a unlesbar: esds fehlt");
    inhalt.cookie = cookieAus(d, *esds);
    if (const auto n = kanaeleAusCookie(inhalt.cookie)) inhalt.kanaele = *n;
}

std::vector<std::uint32_t> paketGroessen(std::span<const std::uint8_t> d, const Leser::Box& stbl) {
    const auto stsz = muss(d, stbl, "stsz");
    Leser l(d, stsz.inhalt, stsz.ende);
    l.ueberspringen(4);
    const auto fest = std::uint32_t(l.zahl(4));
    const auto anzahl = std::uint32_t(l.zahl(4));
    // The sizes are listed only when no fixed size is given, so only then must the box hold 4
    // bytes for each.
    if (fest == 0 && !l.uebrig(std::size_t(anzahl) * 4)) throw M4aFehler("m4a unlesbar: stsz zu kurz");
    // With a fixed size nothing in the box backs the count, so the file size bounds it before
    // memory is reserved: packets of at least one byte cannot outnumber the file's bytes.
    if (anzahl > d.size()) throw M4aFehler("m4a unlesbar: stsz zu lang");
    std::vector<std::uint32_t> groessen;
    groessen.reserve(anzahl);
    for (std::uint32_t i = 0; i < anzahl; ++i) groessen.push_back(fest ? fest : std::uint32_t(l.zahl(4)));
    return groessen;
}

// Where each chunk of packets starts (stco, or co64 in a large file).
std::vector<std::uint64_t> blockOrte(std::span<const std::uint8_t> d, const Leser::Box& stbl) {
    auto stco = finde(d, stbl.inhalt, stbl.ende, "stco");
    // Decides the entry width for both the length check and the reads: 4 bytes in stco, 8 in co64.
    const bool breit = !stco;
    if (!stco) stco = finde(d, stbl.inhalt, stbl.ende, "co64");
    if (!stco) throw M4aFehler("m4a unlesbar: stco fehlt");
    Leser l(d, stco->inhalt, stco->ende);
    l.ueberspringen(4);
    const auto anzahl = std::uint32_t(l.zahl(4));
    if (!l.uebrig(std::size_t(anzahl) * (breit ? 8 : 4))) throw M4aFehler("m4a unlesbar: stco zu kurz");
    std::vector<std::uint64_t> bloecke;
    for (std::uint32_t i = 0; i < anzahl; ++i) bloecke.push_back(l.zahl(breit ? 8 : 4));
    return bloecke;
}

// From chunk `erster` (counted from 1) on, each chunk holds `proBlock` packets.
struct BlockLauf {
    std::uint32_t erster, proBlock;
};

std::vector<BlockLauf> blockLaeufe(std::span<const std::uint8_t> d, const Leser::Box& stbl) {
    const auto stsc = muss(d, stbl, "stsc");
    Leser l(d, stsc.inhalt, stsc.ende);
    l.ueberspringen(4);
    const auto anzahl = std::uint32_t(l.zahl(4));
    // An entry is three 4-byte numbers; the third, the sample description index, is skipped below.
    if (!l.uebrig(std::size_t(anzahl) * 12)) throw M4aFehler("m4a unlesbar: stsc zu kurz");
    std::vector<BlockLauf> laeufe;
    for (std::uint32_t i = 0; i < anzahl; ++i) {
        const auto erster = std::uint32_t(l.zahl(4));
        const auto pro = std::uint32_t(l.zahl(4));
        l.ueberspringen(4);
        laeufe.push_back({erster, pro});
    }
    return laeufe;
}

// The packets cut out of the file: sizes in order, laid into the chunks as the runs say.
std::vector<Paket> paketeAus(std::span<const std::uint8_t> d, const Leser::Box& stbl) {
    const std::vector<std::uint32_t> groessen = paketGroessen(d, stbl);
    const std::vector<std::uint64_t> bloecke = blockOrte(d, stbl);
    const std::vector<BlockLauf> laeufe = blockLaeufe(d, stbl);
    std::vector<Paket> pakete;
    std::size_t naechstes = 0;
    for (std::size_t b = 0; b < bloecke.size() && naechstes < groessen.size(); ++b) {
        // The last run that starts at or before this chunk applies, given runs in ascending order.
        // Runs {1,3} and {3,2} over four chunks give 3, 3, 2 and 2 packets.
        std::uint32_t pro = 0;
        for (const BlockLauf& lauf : laeufe)
            if (lauf.erster <= b + 1) pro = lauf.proBlock;
        std::uint64_t ort = bloecke[b];
        for (std::uint32_t i = 0; i < pro && naechstes < groessen.size(); ++i, ++naechstes) {
            const std::uint32_t g = groessen[naechstes];
            // The start is tested first so that `d.size() - ort` cannot wrap.
            if (ort > d.size() || g > d.size() - ort)
                throw M4aFehler("m4a unlesbar: Paket außerhalb der Datei");
            pakete.emplace_back(d.begin() + std::ptrdiff_t(ort), d.begin() + std::ptrdiff_t(ort + g));
            // Packets of a chunk lie back to back, so the next begins where this one ends.
            ort += g;
        }
    }
    // Sizes left over mean that the chunks hold fewer packets than stsz lists; surplus chunks, by
    // contrast, are ignored.
    if (naechstes != groessen.size()) throw M4aFehler("m4a unlesbar: Pakete ohne Ort");
    return pakete;
}

// Priming and valid frames from the track's edit list (its first edit that is not empty), kept
// within the packets; without one, all frames are valid.
void bearbeitungLesen(std::span<const std::uint8_t> d, const Leser::Box& trak, std::uint64_t filmZeitbasis,
                      std::uint64_t medienZeitbasis, Inhalt& inhalt) {
    const std::int64_t gesamt = std::int64_t(inhalt.pakete.size()) * paketFrames;
    inhalt.vorlauf = 0;
    inhalt.gueltig = gesamt;
    if (auto edts = finde(d, trak.inhalt, trak.ende, "edts")) {
        if (auto elst = finde(d, edts->inhalt, edts->ende, "elst")) {
            Leser l(d, elst->inhalt, elst->ende);
            const auto version = l.zahl(1);
            l.ueberspringen(3);
            const auto anzahl = std::uint32_t(l.zahl(4));
            for (std::uint32_t i = 0; i < anzahl; ++i) {
                const std::uint64_t dauer = l.zahl(version == 1 ? 8 : 4);
                // The start is signed. In version 0 the cast to 32 bits turns ffffffff into -1,
                // the mark of an empty edit; read unsigned, it would look like a huge priming.
                const std::int64_t ab = version == 1 ? std::int64_t(l.zahl(8)) : std::int32_t(l.zahl(4));
                l.ueberspringen(4);
                if (ab < 0) continue;  // an empty edit: a pause before the track starts
                inhalt.vorlauf = ab;
                // The duration is in movie units but the start in media units. With a movie scale
                // of 1000 and a media scale of 48000, 2000 becomes 96000 frames. A movie scale of
                // 0 gives no valid frames instead of a division by zero.
                inhalt.gueltig = filmZeitbasis > 0
                                     ? std::int64_t(dauer * (medienZeitbasis ? medienZeitbasis : zeitbasis) /
                                                    filmZeitbasis)
                                     : 0;
                break;
            }
        }
    }
    // Priming is clamped first because it limits the valid frames: of 10 packets, 10240 frames,
    // priming 2112 leaves at most 8128, even if the edit says 9000.
    inhalt.vorlauf = std::clamp<std::int64_t>(inhalt.vorlauf, 0, gesamt);
    inhalt.gueltig = std::clamp<std::int64_t>(inhalt.gueltig, 0, gesamt - inhalt.vorlauf);
}

}  // namespace

Inhalt lesen(std::span<const std::uint8_t> d) {
    // moov may stand before or after mdat, since the chunk positions count from the start of the
    // file.
    const auto moov = finde(d, 0, d.size(), "moov");
    if (!moov) throw M4aFehler(d.empty() ? "m4a unlesbar: leer" : "m4a unlesbar: moov fehlt");
    const std::uint64_t filmZeitbasis = zeitbasisAus(d, muss(d, *moov, "mvhd"));

    Leser spuren(d, moov->inhalt, moov->ende);
    while (auto trak = spuren.naechste()) {
        if (trak->typ != "trak") continue;
        const auto mdia = muss(d, *trak, "mdia");
        const auto hdlr = muss(d, mdia, "hdlr");
        // The handler type follows 4 bytes of version and flags and 4 more bytes. A track with
        // another type or too short a box is passed over.
        if (hdlr.ende - hdlr.inhalt < 12 ||
            std::string_view(reinterpret_cast<const char*>(d.data() + hdlr.inhalt + 8), 4) != "soun")
            continue;
        Inhalt inhalt;
        const std::uint64_t medienZeitbasis = zeitbasisAus(d, muss(d, mdia, "mdhd"));
        const auto stbl = muss(d, muss(d, mdia, "minf"), "stbl");
        formatLesen(d, stbl, inhalt);
        if (inhalt.rate == 0) inhalt.rate = std::uint32_t(medienZeitbasis);
        // Has to precede `bearbeitungLesen`, which derives the total frame count from these
        // packets.
        inhalt.pakete = paketeAus(d, stbl);
        bearbeitungLesen(d, *trak, filmZeitbasis, medienZeitbasis, inhalt);
        return inhalt;
    }
    throw M4aFehler("m4a unlesbar: keine Tonspur");
}

}  // namespace quendira::M4a
