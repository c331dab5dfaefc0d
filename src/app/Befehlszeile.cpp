/*
 * Keeps the arguments as its own strings and answers questions about flags by searching them for
 * the exact text.
 */
#include "app/Befehlszeile.h"

#include <algorithm>

namespace quendira {

Befehlszeile Befehlszeile::aus(int argc, const char* const* argv) {
    Befehlszeile zeile;
    for (int i = 0; i < argc; ++i) zeile.args.emplace_back(argv[i]);
    return zeile;
}

bool Befehlszeile::hat(std::string_view flagge) const {
    return std::find(args.begin(), args.end(), flagge) != args.end();
}

std::optional<std::string> Befehlszeile::wert(std::string_view flagge) const {
    auto it = std::find(args.begin(), args.end(), flagge);
    if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
    // The next argument is returned whatever it looks like: "--fenster live" gives "live", and a
    // flag standing there would be returned as the value.
    return *std::next(it);
}

bool Befehlszeile::testlauf() const {
    return hat("--test-aufnahme") || hat("--anmelden") || hat("--beenden-wenn-uebertragen");
}

}  // namespace quendira
