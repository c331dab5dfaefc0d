#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kit/Daten.h"

namespace quendira {

// A file operation that failed; `what()` names the file and the system's reason in German words.
class DateiFehler : public std::runtime_error {
public:
    DateiFehler(std::string schritt, const std::filesystem::path& pfad, int fehlernummer);
    // A refusal of the program's own, `grund` in German words; `fehlernummer` is 0.
    DateiFehler(std::string schritt, const std::filesystem::path& pfad, std::string_view grund);

    const std::filesystem::path& pfad() const { return pfad_; }
    int fehlernummer() const { return fehlernummer_; }  // errno of the failed call

private:
    std::filesystem::path pfad_;
    int fehlernummer_;
};

// Whole-file reads and writes as the program does them everywhere.
namespace Datei {

// The system's reason for a failed call in German words, as DateiFehler names it.
std::string grundText(int fehlernummer);
// Whether the error means the disk has no room left for the user (full, or the quota used up).
bool platzFehlt(int fehlernummer);
// Whether the error means the disk that held the folder is gone (unplugged, unmounted): ENODEV,
// as `Ablageort::pruefen` reports it.
bool datentraegerFehlt(int fehlernummer);

Daten lesen(const std::filesystem::path& pfad);  // throws DateiFehler

// The one way the program writes a whole file: into a temporary file beside the target (mode
// `modus`, 0600 unless other programs must read it), checking every write, the sync and the
// close, then renamed over the target, so that readers see either the old or the new content,
// never a part. On any failure (a full disk included) the old file stays as it was, no temporary
// file is left behind and DateiFehler is thrown. The folder must exist.
void atomarSchreiben(const std::filesystem::path& pfad, const Daten& inhalt, unsigned modus = 0600);
void atomarSchreiben(const std::filesystem::path& pfad, std::string_view inhalt, unsigned modus = 0600);

// Whether a file the program keeps may be replaced: it is missing, or `lesbar` accepts its
// content, or a copy of its damaged content is kept beside it (`defektBehalten`, made now when
// it is not there yet). A file that cannot even be read is never replaced.
bool ersetzbar(const std::filesystem::path& pfad, const std::function<bool(const Daten&)>& lesbar);
// `atomarSchreiben` for a file the program reads back: a damaged file there is replaced only once
// its copy exists (`ersetzbar`); otherwise DateiFehler, and the file stays as it is.
void behutsamSchreiben(const std::filesystem::path& pfad, std::string_view inhalt,
                       const std::function<bool(const Daten&)>& lesbar, unsigned modus = 0600);

// The target's name when `name` is exactly what `atomarSchreiben` names its temporary file for it:
// "." + target + "." + six ASCII letters or digits (mkostemp's "XXXXXX"); none otherwise. A process
// killed before its rename leaves one behind; nothing ever reads it.
std::optional<std::string_view> zielDerZwischendatei(std::string_view name);

// Creates the folder and every missing parent with `modus` (0700 unless other programs must
// read there), whatever the umask; folders that exist keep their mode. Throws DateiFehler when
// the folder does not exist afterwards.
void ordnerAnlegen(const std::filesystem::path& ordner, unsigned modus = 0700);

// Keeps a copy (mode 0600) of a file that did not decode beside it: "<name>.defekt", else
// "<name>.defekt-2", "-3", ...; never over an earlier copy. A copy with the same content is
// not made twice. Returns the copy's file name (new or earlier); none when nothing could be copied.
std::optional<std::string> defektBehalten(const std::filesystem::path& datei);

// Whether a name from a file or from the service may become one path segment: not empty, at most
// 128 characters of letters, digits, "-", "_" and ".", and not starting with a dot.
bool sichererName(std::string_view name);

}  // namespace Datei
}  // namespace quendira
