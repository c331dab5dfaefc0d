/*
 * Keeps an open chunk's encoded packets on disk as a chain of encrypted records, so that lesen can
 * rebuild the chunk. Each record is a 4-byte big-endian length and a box; record 0 holds channels,
 * priming and cookie, later ones a frame count and packets. The constructor and anhaengen both
 * write through eintrag, which appends on the calling thread and leaves the disk sync to one
 * shared thread. Sync failures do not throw but are kept for syncFehler.
 */
#include "kit/erfassung/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Deskriptor.h"
#include "kit/SerielleSchlange.h"

namespace quendira {

namespace {

// Reads a big-endian number of up to 8 bytes: 01 02 gives 258. The caller has checked that the
// bytes are there.
std::uint64_t lies(const Daten& d, std::size_t ab, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[ab + std::size_t(i)];
    return v;
}

// Nanoseconds spent in syncs, summed over all journals and never reset.
std::atomic<std::int64_t> gesamtSicherung{0};

// One thread for every journal's disk syncs: the recorder's queue only writes.
SerielleSchlange& sicherer() {
    static SerielleSchlange schlange("quendira.journal");
    return schlange;
}

// The errno of a failed sync; 0 when the disk took it.
int gemessen(int fd, bool ordner) {
    const auto anfang = std::chrono::steady_clock::now();
    const int ergebnis = ordner ? ::fsync(fd) : ::fdatasync(fd);
    // Taken before anything else runs that could overwrite errno.
    const int fehler = ergebnis == 0 ? 0 : errno;
    gesamtSicherung +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - anfang)
            .count();
    return fehler;
}

}  // namespace

// The file descriptor, shared with pending syncs so that it stays open until they ran.
struct Journal::Griff {
    Deskriptor fd;
    // True while a sync is queued but has not begun.
    std::atomic<bool> sicherungOffen{false};
    // The first sync of the file or of its folder that failed: what the disk did not take,
    // a power cut may take as well. It stays for the journal's life.
    std::atomic<int> syncFehler{0};

    void merken(int fehler) {
        int keiner = 0;
        // Swaps only while the value is still 0, so a later error does not replace the first.
        if (fehler != 0) syncFehler.compare_exchange_strong(keiner, fehler);
    }
};

Journal::Journal(const std::filesystem::path& wurzel, const std::string& aufnahme, const std::string& spur,
                 std::int64_t seq, const Tresor& tresor, const AacKodierer& kodierer)
    : Journal(wurzel, aufnahme, spur, seq, tresor, kodierer.kanaele(), kodierer.vorlauf(),
              kodierer.cookie()) {}

Journal::Journal(const std::filesystem::path& wurzel, const std::string& aufnahme, const std::string& spur,
                 std::int64_t seq, const Tresor& tresor, std::uint32_t kanaele, std::int64_t vorlauf,
                 const std::vector<std::uint8_t>& cookie)
    : tresor_(tresor) {
    // The priming is stored in a 4-byte field and would otherwise be cut without notice.
    if (vorlauf < 0 || vorlauf > 0xffffffffLL)
        throw std::invalid_argument("Journal: Vorlauf außerhalb von 32 Bit");
    const auto ordner = Journal::ordner(wurzel);
    Ablageort::pruefen(wurzel);
    Datei::ordnerAnlegen(ordner);
    pfad_ = ordner / dateiname(aufnahme, spur, seq);
    zusatz_ = aufnahme + "/" + spur + "/" + std::to_string(seq) + "/journal";
    ::unlink(pfad_.c_str());
    // The old file of the same chunk was unlinked just before; if that failed, O_EXCL makes the
    // open fail rather than append to old records.
    const int fd = ::open(pfad_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw DateiFehler("Journal anlegen", pfad_, errno);
    griff_ = std::make_shared<Griff>();
    griff_->fd = Deskriptor(fd);
    // The new name must survive a power cut too, not only the records inside the file.
    // The folder is opened here, where the file was made: the sync thread syncs that very folder.
    auto ordnerFd = std::make_shared<Deskriptor>(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened does not stop the journal; it only shows up in syncFehler.
    if (ordnerFd->get() < 0)
        griff_->merken(errno);
    else
        sicherer().async([ordnerFd, griff = griff_] { griff->merken(gemessen(ordnerFd->get(), true)); });
    // The cookie comes last and needs no length, since lesen takes everything after the first 8
    // bytes.
    Daten klar;
    grossEndianAnhaengen<4>(klar, kanaele);
    grossEndianAnhaengen<4>(klar, std::uint32_t(vorlauf));
    klar.insert(klar.end(), cookie.begin(), cookie.end());
    eintrag(klar);
}

Journal::~Journal() = default;

// lesen keeps only the last record's frame count, so frames is the running total of the chunk, not
// the length of this piece. Packets of 300 and 310 bytes make 8 + 304 + 314 = 626 bytes before
// encryption.
void Journal::anhaengen(std::int64_t frames, const std::vector<Paket>& pakete) {
    Daten klar;
    std::size_t n = 8;
    for (const Paket& p : pakete) n += 4 + p.size();
    klar.reserve(n);
    grossEndianAnhaengen<8>(klar, std::uint64_t(std::max<std::int64_t>(frames, 0)));
    for (const Paket& p : pakete) {
        grossEndianAnhaengen<4>(klar, std::uint32_t(p.size()));
        klar.insert(klar.end(), p.begin(), p.end());
    }
    eintrag(klar);
}

// Throws once entfernen has released the descriptor.
void Journal::eintrag(const Daten& klar) {
    if (!griff_) throw DateiFehler("Journal schreiben", pfad_, EBADF);
    // The record's number is part of the string passed with it. lesen builds the same string from
    // its own count, so both places must change together.
    const Daten box = tresor_.verschluessele(klar, zusatz_ + "/" + std::to_string(nummer_));
    Daten satz;
    satz.reserve(box.size() + 4);
    grossEndianAnhaengen<4>(satz, std::uint32_t(box.size()));
    satz.insert(satz.end(), box.begin(), box.end());

    const int fd = griff_->fd.get();
    // O_APPEND already writes at the end; the seek is there to learn the old length for the cut
    // below.
    const off_t vorher = ::lseek(fd, 0, SEEK_END);
    std::size_t geschrieben = 0;
    while (geschrieben < satz.size()) {
        const ssize_t n = ::write(fd, satz.data() + geschrieben, satz.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int fehler = n < 0 ? errno : EIO;
            // A torn record would make every later one unreadable: cut it off again.
            if (vorher >= 0) {
                [[maybe_unused]] const int egal = ::ftruncate(fd, vorher);
            }
            throw DateiFehler("Journal schreiben", pfad_, fehler);
        }
        // A write may take only part of the record; the loop goes on with the rest.
        geschrieben += std::size_t(n);
    }
    // Counted only when the record is complete, so after a failed one is cut off, the next takes
    // its number and the count still matches the file.
    ++nummer_;
    // The record is written before the flag is tested. A flag already set means a sync that has
    // not begun, and that one will cover this record too.
    if (!griff_->sicherungOffen.exchange(true)) {
        sicherer().async([griff = griff_] {
            // Cleared before the sync: a record arriving while it runs then queues another instead
            // of relying on one that may miss it.
            griff->sicherungOffen = false;
            griff->merken(gemessen(griff->fd.get(), false));
        });
    }
}

std::optional<int> Journal::syncFehler() const {
    if (!griff_) return std::nullopt;
    const int fehler = griff_->syncFehler.load();
    if (fehler == 0) return std::nullopt;
    return fehler;
}

void Journal::entfernen() noexcept {
    // A sync still pending holds its own reference, so the descriptor stays open until it has run.
    griff_.reset();
    std::error_code egal;
    std::filesystem::remove(pfad_, egal);
}

// Returns the intact records from the front. Nothing comes back when the file cannot be read or
// record 0 is unusable; damage further on ends the reading and sets unlesbarAb to the number of
// the first unusable record.
std::optional<Journal::Inhalt> Journal::lesen(const std::filesystem::path& datei, const std::string& aufnahme,
                                              const std::string& spur, std::int64_t seq,
                                              const Tresor& tresor) {
    Daten d;
    try {
        d = Datei::lesen(datei);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string zusatz = aufnahme + "/" + spur + "/" + std::to_string(seq) + "/journal/";
    std::optional<Inhalt> inhalt;
    std::size_t pos = 0;
    std::int64_t n = 0;
    bool gestoert = false;
    while (d.size() - pos >= 4) {
        const auto laenge = std::size_t(lies(d, pos, 4));
        // Compares with what is left instead of adding to pos, so a huge length cannot overflow:
        // with 100 bytes, pos 60 and length 50, only 36 remain and the record is torn.
        if (d.size() - pos - 4 < laenge) {
            gestoert = true;
            break;
        }
        Daten klar;
        try {
            klar = tresor.entschluessele(
                Daten(d.begin() + std::ptrdiff_t(pos + 4), d.begin() + std::ptrdiff_t(pos + 4 + laenge)),
                zusatz + std::to_string(n));
        } catch (const std::exception&) {
            gestoert = true;
            break;
        }
        // Record 0 either fills inhalt or ends the call, so the other branch can rely on it.
        if (n == 0) {
            if (klar.size() < 8) return std::nullopt;
            inhalt.emplace();
            inhalt->kanaele = std::uint32_t(lies(klar, 0, 4));
            inhalt->vorlauf = std::int64_t(lies(klar, 4, 4));
            inhalt->cookie.assign(klar.begin() + 8, klar.end());
        } else {
            if (klar.size() < 8) {
                gestoert = true;
                break;
            }
            std::vector<Paket> pakete;
            std::size_t p = 8;
            bool ganz = true;
            while (p < klar.size()) {
                if (klar.size() - p < 4) {
                    ganz = false;
                    break;
                }
                const auto g = std::size_t(lies(klar, p, 4));
                if (klar.size() - p - 4 < g) {
                    ganz = false;
                    break;
                }
                pakete.emplace_back(klar.begin() + std::ptrdiff_t(p + 4),
                                    klar.begin() + std::ptrdiff_t(p + 4 + g));
                p += 4 + g;
            }
            // Packets are taken over only from a whole record, which keeps them in step with the
            // frame count.
            if (!ganz) {
                gestoert = true;
                break;
            }
            for (auto& paket : pakete) inhalt->pakete.push_back(std::move(paket));
            // The stored value is unsigned and is capped to fit the signed field.
            inhalt->frames = std::int64_t(std::min<std::uint64_t>(lies(klar, 0, 8), INT64_MAX));
        }
        pos += 4 + laenge;
        ++n;
        inhalt->eintraege = n;
    }
    if (!inhalt) return std::nullopt;
    // One to three bytes left at the end are too short for a length and also count as a torn
    // record.
    if (gestoert || pos != d.size()) inhalt->unlesbarAb = n;
    return inhalt;
}

std::filesystem::path Journal::ordner(const std::filesystem::path& wurzel) {
    return wurzel / "offen";
}

std::string Journal::dateiname(const std::string& aufnahme, const std::string& spur, std::int64_t seq) {
    return aufnahme + "-" + spur + "-" + std::to_string(seq) + ".journal";
}

bool Journal::sicherungenAbwarten(std::chrono::milliseconds hoechstens) {
    return sicherer().leeren(hoechstens);
}

std::chrono::nanoseconds Journal::sicherungsDauer() {
    return std::chrono::nanoseconds(gesamtSicherung.load());
}

}  // namespace quendira
