/*
 * Creates a uniquely named folder, writes test files into it and deletes the whole tree in the
 * destructor. Both forms of schreibe end in the text version, which returns the full path of the
 * file; lies takes such a full path and does not add the folder.
 */
#include "gemeinsam/Testordner.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quendira::test {

Testordner::Testordner() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the string must be
    // writable and holds the final name afterwards.
    std::string vorlage = std::string(tmp && *tmp ? tmp : "/tmp") + "/quendira-test.XXXXXX";
    if (!::mkdtemp(vorlage.data()))
        throw std::runtime_error("Testordner ließ sich nicht anlegen: " + vorlage);
    pfad_ = vorlage;
}

Testordner::~Testordner() {
    // The overload with an error code reports a failed removal there, so the destructor does not
    // throw.
    std::error_code egal;
    std::filesystem::remove_all(pfad_, egal);
}

std::filesystem::path Testordner::schreibe(const std::filesystem::path& relativ,
                                           std::string_view inhalt) const {
    // The path must be relative: an absolute one would replace pfad_ in this join and lead outside
    // the folder.
    const auto datei = pfad_ / relativ;
    std::filesystem::create_directories(datei.parent_path());
    std::ofstream aus(datei, std::ios::binary | std::ios::trunc);
    aus.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
    if (!aus) throw std::runtime_error("Testdatei ließ sich nicht schreiben: " + datei.string());
    return datei;
}

std::filesystem::path Testordner::schreibe(const std::filesystem::path& relativ, const Daten& inhalt) const {
    return schreibe(relativ, std::string_view(reinterpret_cast<const char*>(inhalt.data()), inhalt.size()));
}

std::string Testordner::lies(const std::filesystem::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    // A file of /proc whose process ends while it is read fails with ESRCH, which the stream
    // throws whatever its exception mask says: read as far as it went.
    std::string inhalt;
    try {
        inhalt.assign(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
    }
    return inhalt;
}

}  // namespace quendira::test
