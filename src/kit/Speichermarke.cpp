/*
 * Keeps a recording's state as a JSON object padded to a fixed size, in one file per recording
 * folder. The constructor reserves the room, writes the default state and syncs the folder;
 * `schreiben` then overwrites the same bytes through the descriptor held open since. `lesen` and
 * `entfernen` need only the folder, so they work without the object that made the file. `text`
 * turns a state into the German sentence for the record.
 */
#include "kit/Speichermarke.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/Aufnahme.h"
#include "kit/Datei.h"

namespace quendira {

namespace {

constexpr std::size_t groesse = 256;  // reserved once; every state fits into it

// Absent fields are left out of the JSON. The default state gives {"beendet":false}, 17
// characters, then 238 blanks and the newline: 256 bytes.
std::string inhalt(const Speichermarke::Stand& stand) {
    nlohmann::json j = {{"beendet", stand.beendet}};
    if (stand.abMs) j["abMs"] = *stand.abMs;
    if (stand.fehlernummer) j["fehlernummer"] = *stand.fehlernummer;
    std::string text = j.dump();
    // Blanks after the JSON keep the file at its reserved size, so no write needs new room.
    text.resize(groesse - 1, ' ');
    text.push_back('\n');
    return text;
}

// Writes from offset 0 whatever the descriptor's position, and goes on after short writes. True
// only once fdatasync has succeeded too, so a write that merely reached the page cache doesn't
// count.
bool ganz(int fd, const std::string& text) {
    std::size_t geschrieben = 0;
    while (geschrieben < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + geschrieben, text.size() - geschrieben, off_t(geschrieben));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        geschrieben += std::size_t(n);
    }
    return ::fdatasync(fd) == 0;
}

}  // namespace

std::filesystem::path Speichermarke::datei(const std::filesystem::path& aufnahmeOrdner) {
    return aufnahmeOrdner / "datentraeger.marke";
}

Speichermarke::Speichermarke(const std::filesystem::path& aufnahmeOrdner) {
    const auto pfad = datei(aufnahmeOrdner);
    fd_ = Deskriptor(::open(pfad.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.get() < 0) throw DateiFehler("Anlegen", pfad, errno);
    // posix_fallocate returns the error number instead of setting errno.
    if (const int fehler = ::posix_fallocate(fd_.get(), 0, off_t(groesse)); fehler != 0) {
        ::unlink(pfad.c_str());
        throw DateiFehler("Anlegen", pfad, fehler);
    }
    if (!ganz(fd_.get(), inhalt(Stand{}))) {
        // Saved first, because unlink may change errno.
        const int fehler = errno;
        ::unlink(pfad.c_str());
        throw DateiFehler("Anlegen", pfad, fehler);
    }
    // The name must outlast a power cut as well.
    const Deskriptor ordner(::open(aufnahmeOrdner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a folder that can't be opened or synced doesn't fail the constructor.
    if (ordner.get() >= 0) ::fsync(ordner.get());
}

bool Speichermarke::schreiben(const Stand& stand) {
    return ganz(fd_.get(), inhalt(stand));
}

std::optional<Speichermarke::Stand> Speichermarke::lesen(const std::filesystem::path& aufnahmeOrdner) {
    try {
        const Daten d = Datei::lesen(datei(aufnahmeOrdner));
        // With exceptions off, broken JSON gives a discarded value, which is_object() below turns
        // away. The padding is whitespace to the parser.
        const auto j = nlohmann::json::parse(d.begin(), d.end(), nullptr, false);
        if (!j.is_object() || !j.contains("beendet") || !j["beendet"].is_boolean()) return std::nullopt;
        Stand s;
        s.beendet = j["beendet"].get<bool>();
        // Only `beendet` is required; an optional field of the wrong type is skipped and the rest
        // still counts.
        if (j.contains("abMs") && j["abMs"].is_number_integer())
            s.abMs = std::max<std::int64_t>(j["abMs"].get<std::int64_t>(), 0);
        if (j.contains("fehlernummer") && j["fehlernummer"].is_number_integer())
            s.fehlernummer = j["fehlernummer"].get<int>();
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Speichermarke::entfernen(const std::filesystem::path& aufnahmeOrdner) {
    ::unlink(datei(aufnahmeOrdner).c_str());
}

std::string Speichermarke::text(const Stand& stand, std::int64_t abMs) {
    // The state's own `abMs` only decides whether there is a sentence; the time shown comes from
    // the parameter.
    if (!stand.abMs) return {};
    const bool weg = stand.fehlernummer && Datei::datentraegerFehlt(*stand.fehlernummer);
    // A state without an error number is worded as a full disk. An unreachable disk takes
    // precedence over both other wordings.
    const bool voll = !stand.fehlernummer || Datei::platzFehlt(*stand.fehlernummer);
    const std::string was = weg    ? "Datenträger war nicht erreichbar"
                            : voll ? "Datenträger war voll"
                                   : "Datenträger nahm den Ton nicht an";
    return was + ", ab " + uhrzeit(abMs) + " fehlt der Ton";
}

}  // namespace quendira
