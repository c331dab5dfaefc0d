#include "app/modell/Vorgaben.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/JsonStreng.h"
#include "kit/Protokoll.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

// Keeps a copy of a file that did not decode under a name of its own, beside earlier ones.
void defektBehalten(const fs::path& datei) {
    const auto kopie = Datei::defektBehalten(datei);
    Protokoll::schreibe("Einstellungen: " + datei.string() + " nicht lesbar, " +
                        (kopie ? "behalten als " + *kopie : std::string("keine Kopie möglich")));
}

}  // namespace

Vorgaben::Vorgaben(fs::path datei, QObject* eltern) : QObject(eltern), datei_(std::move(datei)) {
    std::ifstream ein(datei_, std::ios::binary);
    if (!ein) return;
    std::stringstream inhalt;
    inhalt << ein.rdbuf();
    auto gelesen = JsonStreng::parsenOderVerworfen(inhalt.str());
    if (gelesen.is_object()) {
        werte_ = std::move(gelesen);
    } else {
        defektBehalten(datei_);
    }
}

fs::path Vorgaben::standardDatei() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path basis;
    if (xdg != nullptr && *xdg == '/') {
        basis = xdg;
    } else {
        // Without any home the folder stays where `ungeeignet` refuses what others put there.
        const fs::path heim = Ablageort::heim();
        basis = (heim.empty() ? fs::path("/tmp") : heim) / ".config";
    }
    return basis / "Quendira" / "einstellungen.json";
}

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

bool Vorgaben::lies(const Einstellung<bool>& einstellung) const {
    return wahrheit(einstellung.schluessel).value_or(einstellung.vorgabe);
}

double Vorgaben::lies(const Einstellung<double>& einstellung) const {
    return zahl(einstellung.schluessel).value_or(einstellung.vorgabe);
}

std::optional<std::string> Vorgaben::lies(const TextEinstellung& einstellung) const {
    return text(einstellung.schluessel);
}

void Vorgaben::setze(const std::string& schluessel, nlohmann::json wert) {
    auto it = werte_.find(schluessel);
    bool gleich = it != werte_.end() && *it == wert;
    werte_[schluessel] = std::move(wert);
    schreiben();
    if (!gleich) emit geaendert(QString::fromStdString(schluessel));
}

void Vorgaben::entferne(const std::string& schluessel) {
    if (werte_.erase(schluessel) == 0) return;
    schreiben();
    emit geaendert(QString::fromStdString(schluessel));
}

void Vorgaben::schreiben() {
    // A failed write keeps the last good file; the value stays in memory and the next change
    // writes all of them again. Until then a restart would come up with the old values, so the
    // user is told. A damaged file is replaced only once its copy is kept beside it.
    try {
        Datei::ordnerAnlegen(datei_.parent_path());
        std::error_code egal;
        fs::permissions(datei_.parent_path(), fs::perms::owner_all, fs::perm_options::replace, egal);
        Datei::behutsamSchreiben(
            datei_, werte_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
            [](const Daten& alt) { return JsonStreng::parsenOderVerworfen(alsText(alt)).is_object(); });
    } catch (const DateiFehler& fehler) {
        Protokoll::schreibe(std::string("Einstellungen: nicht gesichert: ") + fehler.what());
        emit nichtGesichert(QString::fromStdString(fehler.what()));
    }
}

}  // namespace quendira
