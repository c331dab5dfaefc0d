/*
 * Holds the settings as one JSON object in memory, loaded by the constructor and read through
 * typed lookups that never touch the disk. setze and entferne alter the object, write the whole
 * file and then emit geaendert, so a receiver already reads the new state. A failed write is only
 * logged: the change stays in memory and the signal still comes.
 */
#include "app/Vorgaben.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <QFile>
#include <QSaveFile>

#include "kit/Protokoll.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

// Keeps a copy of a file that did not decode; an existing copy stays, since it is the older
// and more likely the user's last good state.
void defektBehalten(const fs::path& datei) {
    fs::path kopie = datei;
    // += appends to the name itself, so einstellungen.json becomes einstellungen.json.defekt; /=
    // would add a path level.
    kopie += ".defekt";
    std::error_code fehler;
    if (fs::exists(kopie, fehler)) return;
    fs::copy_file(datei, kopie, fehler);
    Protokoll::schreibe("Einstellungen: " + datei.string() + " nicht lesbar, behalten als " +
                        kopie.filename().string());
}

}  // namespace

Vorgaben::Vorgaben(fs::path datei, QObject* eltern) : QObject(eltern), datei_(std::move(datei)) {
    std::ifstream ein(datei_, std::ios::binary);
    if (!ein) return;
    std::stringstream inhalt;
    inhalt << ein.rdbuf();
    // With exceptions off, broken input yields a discarded value, which is no object; an empty
    // file or an array therefore takes the same path as damaged text.
    auto gelesen = nlohmann::json::parse(inhalt.str(), nullptr, false);
    if (gelesen.is_object()) {
        werte_ = std::move(gelesen);
    } else {
        defektBehalten(datei_);
    }
}

fs::path Vorgaben::standardDatei() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path basis;
    if (xdg != nullptr && *xdg != '\0') {
        basis = xdg;
    } else {
        const char* heim = std::getenv("HOME");
        basis = fs::path(heim != nullptr ? heim : ".") / ".config";
    }
    return basis / "Quendira" / "einstellungen.json";
}

// Also true for a key that stores null, which wert alone cannot tell from a missing key.
bool Vorgaben::hat(std::string_view schluessel) const {
    return werte_.contains(schluessel);
}

std::optional<bool> Vorgaben::wahrheit(std::string_view schluessel) const {
    auto it = werte_.find(schluessel);
    if (it == werte_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<double> Vorgaben::zahl(std::string_view schluessel) const {
    auto it = werte_.find(schluessel);
    if (it == werte_.end() || !it->is_number()) return std::nullopt;
    double wert = it->get<double>();
    if (!std::isfinite(wert)) return std::nullopt;
    return wert;
}

std::optional<std::string> Vorgaben::text(std::string_view schluessel) const {
    auto it = werte_.find(schluessel);
    if (it == werte_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json Vorgaben::wert(std::string_view schluessel) const {
    auto it = werte_.find(schluessel);
    if (it == werte_.end()) return nullptr;
    return *it;
}

void Vorgaben::setze(const std::string& schluessel, nlohmann::json wert) {
    auto it = werte_.find(schluessel);
    // Compared before wert is moved and the index operator creates the key. Numbers compare by
    // value, so 1 replaced by 1.0 is written but not signalled.
    bool gleich = it != werte_.end() && *it == wert;
    werte_[schluessel] = std::move(wert);
    schreiben();
    if (!gleich) emit geaendert(QString::fromStdString(schluessel));
}

void Vorgaben::entferne(const std::string& schluessel) {
    // An absent key causes neither a write nor a signal.
    if (werte_.erase(schluessel) == 0) return;
    schreiben();
    emit geaendert(QString::fromStdString(schluessel));
}

void Vorgaben::schreiben() const {
    std::error_code fehler;
    fs::create_directories(datei_.parent_path(), fehler);
    fs::permissions(datei_.parent_path(), fs::perms::owner_all, fs::perm_options::replace, fehler);
    QSaveFile aus(QString::fromStdString(datei_.string()));
    std::string inhalt = werte_.dump(2);
    // QSaveFile fills a temporary file that replaces the old one only at commit. The chain stops
    // at the first failure, so a short write leaves the previous settings in place; permissions
    // are narrowed before commit, while the file is still temporary.
    bool gut = aus.open(QIODevice::WriteOnly) &&
               aus.write(inhalt.data(), static_cast<qint64>(inhalt.size())) ==
                   static_cast<qint64>(inhalt.size()) &&
               aus.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && aus.commit();
    if (!gut) {
        Protokoll::schreibe("Einstellungen: Schreiben von " + datei_.string() + " fehlgeschlagen (" +
                            aus.errorString().toStdString() + ")");
    }
}

}  // namespace quendira
