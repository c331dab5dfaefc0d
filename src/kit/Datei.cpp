/*
 * Reads and replaces whole files with raw POSIX calls and turns a failing errno into a DateiFehler
 * with German wording. Both atomarSchreiben overloads end in one routine that fills a temporary
 * sibling and renames it over the target. The careful path runs from behutsamSchreiben through
 * ersetzbar, which reads the present file, asks the caller's check about it and, if refused, has
 * defektBehalten store a copy before any write starts. Nothing is shared between calls except the
 * file system itself.
 */
#include "kit/Datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "kit/Deskriptor.h"

namespace quendira {

namespace {

// Both the exception text and grundText come from here, so the wording is the same in each. A
// number without a case still gives a usable text: 16 becomes "Fehler 16".
std::string grund(int fehlernummer) {
    switch (fehlernummer) {
        case ENOENT:
            return "nicht vorhanden";
        case EACCES:
        case EPERM:
            return "keine Berechtigung";
        case ENOSPC:
            return "kein Platz mehr auf dem Datenträger";
        case EDQUOT:
            return "das Speicherkontingent auf dem Datenträger ist erschöpft";
        case EIO:
            return "Ein-/Ausgabefehler des Datenträgers";
        case EROFS:
            return "nur lesbar";
        case ENOTDIR:
            return "ein Teil des Pfads ist kein Ordner";
        case EISDIR:
            return "ist ein Ordner";
        case EEXIST:
            return "ist schon vorhanden";
        case EINVAL:
            return "ungültiger Name";
        case ENODEV:
            return "der Datenträger ist nicht mehr da";
        default:
            return fmt::format("Fehler {}", fehlernummer);
    }
}

// One write may take fewer bytes than asked, so the loop goes on from where the last one stopped:
// of 10 bytes with 4 taken, the next call starts at offset 4 and asks for 6. An interrupted call
// (EINTR) is repeated, as it wrote nothing. With a count of 0 no write happens.
void ganzSchreiben(int fd, const std::uint8_t* bytes, size_t anzahl, const std::filesystem::path& pfad) {
    size_t geschrieben = 0;
    while (geschrieben < anzahl) {
        ssize_t n = ::write(fd, bytes + geschrieben, anzahl - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw DateiFehler("Schreiben", pfad, errno);
        geschrieben += static_cast<size_t>(n);
    }
}

void schreibenUndErsetzen(const std::filesystem::path& pfad, const std::uint8_t* bytes, size_t anzahl,
                          unsigned modus) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // For "a/b.json" the template is "a/.b.json.XXXXXX", the shape that zielDerZwischendatei
    // recognises.
    std::string vorlage = (pfad.parent_path() / ("." + pfad.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen letters into the string itself, so from here on the template
    // holds the real name that the rename and the unlink need.
    Deskriptor fd(::mkostemp(vorlage.data(), O_CLOEXEC));
    // This check stands before the try block: when no file was created there is nothing to unlink.
    if (fd.get() < 0) throw DateiFehler("Schreiben", pfad, errno);
    try {
        // mkostemp creates the file with mode 0600. fchmod then sets the wanted bits exactly,
        // since the umask does not apply to it, and does so before any content is in the file.
        if (::fchmod(fd.get(), static_cast<mode_t>(modus)) != 0) throw DateiFehler("Schreiben", pfad, errno);
        ganzSchreiben(fd.get(), bytes, anzahl, pfad);
        // The sync has to come before the rename; otherwise a power cut could leave the new name
        // pointing at content that never reached the disk.
        if (::fsync(fd.get()) != 0) throw DateiFehler("Schreiben", pfad, errno);
        // Some file systems report a write error only at close. The number is released first so
        // that the destructor does not close it a second time, when it might already belong to
        // another file.
        if (::close(fd.freigeben()) != 0) throw DateiFehler("Schreiben", pfad, errno);
        if (::rename(vorlage.c_str(), pfad.c_str()) != 0) throw DateiFehler("Ersetzen", pfad, errno);
    } catch (...) {
        ::unlink(vorlage.c_str());
        // The DateiFehler was built before the unlink, so its errno is that of the failed step
        // even if the unlink sets another.
        throw;
    }
}

}  // namespace

// The number is turned into words here and also stored, so that callers can branch on it, as
// ersetzbar does with ENOENT.
DateiFehler::DateiFehler(std::string schritt, const std::filesystem::path& pfad, int fehlernummer)
    : std::runtime_error(
          fmt::format("{} von {} fehlgeschlagen: {}", schritt, pfad.string(), grund(fehlernummer))),
      pfad_(pfad),
      fehlernummer_(fehlernummer) {}

// Here `grund` is the parameter, which hides the function of that name. The stored 0 matches
// neither platzFehlt nor datentraegerFehlt.
DateiFehler::DateiFehler(std::string schritt, const std::filesystem::path& pfad, std::string_view grund)
    : std::runtime_error(fmt::format("{} von {} fehlgeschlagen: {}", schritt, pfad.string(), grund)),
      pfad_(pfad),
      fehlernummer_(0) {}

namespace Datei {

std::string grundText(int fehlernummer) {
    return grund(fehlernummer);
}

bool platzFehlt(int fehlernummer) {
    return fehlernummer == ENOSPC || fehlernummer == EDQUOT;
}

bool datentraegerFehlt(int fehlernummer) {
    return fehlernummer == ENODEV;
}

std::optional<std::string_view> zielDerZwischendatei(std::string_view name) {
    constexpr std::size_t kZufall = 6;  // the "XXXXXX" of mkostemp
    // The shortest match has 9 characters: a dot, one character of target, a dot and the six
    // random ones.
    if (name.size() < 1 + 1 + 1 + kZufall || name.front() != '.') return std::nullopt;
    if (name[name.size() - kZufall - 1] != '.') return std::nullopt;
    const std::string_view zufall = name.substr(name.size() - kZufall);
    const bool zufaellig = std::all_of(zufall.begin(), zufall.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!zufaellig) return std::nullopt;
    // The two dots and the random part are cut away. For ".a.Xy12Zz" (9 characters) that is
    // substr(1, 1), which gives "a". The result is a view into `name` and lives only as long as
    // the text behind it.
    return name.substr(1, name.size() - kZufall - 2);
}

// Collects the file in pieces of up to 64 KiB until read returns 0, so the size need not be known
// beforehand: 100000 bytes may arrive as 65536 and 34464. An empty file gives empty data, not an
// error.
Daten lesen(const std::filesystem::path& pfad) {
    Deskriptor fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw DateiFehler("Lesen", pfad, errno);
    Daten inhalt;
    std::uint8_t puffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw DateiFehler("Lesen", pfad, errno);
        if (n == 0) break;
        inhalt.insert(inhalt.end(), puffer, puffer + n);
    }
    return inhalt;
}

void atomarSchreiben(const std::filesystem::path& pfad, const Daten& inhalt, unsigned modus) {
    schreibenUndErsetzen(pfad, inhalt.data(), inhalt.size(), modus);
}

void atomarSchreiben(const std::filesystem::path& pfad, std::string_view inhalt, unsigned modus) {
    schreibenUndErsetzen(pfad, reinterpret_cast<const std::uint8_t*>(inhalt.data()), inhalt.size(), modus);
}

// Only ENOENT counts as missing. With any other read error the content is unknown and could not be
// copied either, so the answer is no. An empty file is not missing: `lesbar` is asked about it
// with empty data.
bool ersetzbar(const std::filesystem::path& pfad, const std::function<bool(const Daten&)>& lesbar) {
    Daten inhalt;
    try {
        inhalt = lesen(pfad);
    } catch (const DateiFehler& fehler) {
        return fehler.fehlernummer() == ENOENT;
    }
    if (lesbar(inhalt)) return true;
    return defektBehalten(pfad).has_value();
}

void behutsamSchreiben(const std::filesystem::path& pfad, std::string_view inhalt,
                       const std::function<bool(const Daten&)>& lesbar, unsigned modus) {
    if (!ersetzbar(pfad, lesbar))
        throw DateiFehler("Ersetzen", pfad, "die beschädigte Datei ließ sich nicht als Kopie behalten");
    atomarSchreiben(pfad, inhalt, modus);
}

// Tries the names in order until one is free or already holds the same bytes. The comparison keeps
// a file that stays damaged over many starts from filling the folder with equal copies.
std::optional<std::string> defektBehalten(const std::filesystem::path& datei) {
    Daten inhalt;
    try {
        inhalt = lesen(datei);
    } catch (const DateiFehler&) {
        return std::nullopt;
    }
    constexpr int hoechstens = 1000;
    for (int n = 1; n <= hoechstens; ++n) {
        std::filesystem::path kopie = datei;
        // `+=` appends to the file name without a separator, where `/=` would start a new path
        // segment: "x.json" gives "x.json.defekt", then "x.json.defekt-2".
        kopie += n == 1 ? std::string(".defekt") : ".defekt-" + std::to_string(n);
        const std::string name = kopie.filename().string();
        // Taken exclusively, so two starts never write one name and no earlier copy is replaced.
        Deskriptor fd(::open(kopie.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() >= 0) {
            try {
                ganzSchreiben(fd.get(), inhalt.data(), inhalt.size(), kopie);
            } catch (const DateiFehler&) {
                ::unlink(kopie.c_str());
                // The half-written copy is removed first; left behind, it would occupy this name
                // and pass for a kept one.
                return std::nullopt;
            }
            return name;
        }
        // Only a name already taken leads on to the next number. A missing permission or a full
        // disk would meet the next name too.
        if (errno != EEXIST) return std::nullopt;
        try {
            // An earlier copy that differs or cannot be read is left alone, and the loop moves on
            // to the next number.
            if (lesen(kopie) == inhalt) return name;  // this damage is kept already
        } catch (const DateiFehler&) {
        }
    }
    return std::nullopt;
}

// Walks the path from the top: for "/a/b" it tries "/", "/a" and "/a/b". A failing mkdir is passed
// over, since mostly the folder is just there already; the stat at the end decides whether the
// call succeeded.
void ordnerAnlegen(const std::filesystem::path& ordner, unsigned modus) {
    std::filesystem::path bisher;
    for (const auto& teil : ordner) {
        bisher /= teil;
        // The umask can only take bits away, so nothing is ever more open than `modus`.
        if (::mkdir(bisher.c_str(), static_cast<mode_t>(modus)) == 0)
            ::chmod(bisher.c_str(), static_cast<mode_t>(modus));
    }
    struct stat info {};
    if (::stat(ordner.c_str(), &info) != 0) throw DateiFehler("Anlegen", ordner, errno);
    if (!S_ISDIR(info.st_mode)) throw DateiFehler("Anlegen", ordner, ENOTDIR);
}

// Refusing a leading dot also rules out "." and "..", and the slash is not among the permitted
// characters, so the name cannot leave its folder. The limit counts bytes, and an umlaut in UTF-8
// is refused because its bytes lie outside the ranges.
bool sichererName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        const bool erlaubt = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.';
        if (!erlaubt) return false;
    }
    return true;
}

}  // namespace Datei
}  // namespace quendira
