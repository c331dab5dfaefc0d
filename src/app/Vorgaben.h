#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

namespace quendira {

// The user's settings: a small typed JSON file, read once and kept in memory, written whole
// and atomically after every change. JSON keeps a stored false apart from a stored text, which
// the settings' rules depend on ("leisteTermin" holding a text still shows the event).
// Lives on the main thread like everything that reads it.
class Vorgaben : public QObject {
    Q_OBJECT

public:
    // Reads `datei` when it exists. A file that does not decode as a JSON object is kept
    // beside it as "<name>.defekt" (an earlier copy is never overwritten) and the settings
    // start empty.
    explicit Vorgaben(std::filesystem::path datei, QObject* eltern = nullptr);

    // $XDG_CONFIG_HOME/Quendira/einstellungen.json, $XDG_CONFIG_HOME defaulting to ~/.config.
    static std::filesystem::path standardDatei();

    const std::filesystem::path& datei() const { return datei_; }

    // Raw typed reads: a value only when the key holds that JSON type.
    bool hat(std::string_view schluessel) const;
    std::optional<bool> wahrheit(std::string_view schluessel) const;
    std::optional<double> zahl(std::string_view schluessel) const;  // finite numbers only
    std::optional<std::string> text(std::string_view schluessel) const;
    nlohmann::json wert(std::string_view schluessel) const;         // null when absent

    // Stores and writes at once; emits `geaendert` only when the stored value changed.
    void setze(const std::string& schluessel, nlohmann::json wert);
    void entferne(const std::string& schluessel);

    // The keys with their defaults as the program reads them.
    std::optional<std::string> server() const { return text("server"); }
    void setzeServer(const std::string& server) { setze("server", server); }
    bool meetingsErkennen() const { return wahrheit("meetingsErkennen").value_or(true); }
    bool terminbeginnFragen() const { return wahrheit("terminbeginnFragen").value_or(true); }
    bool schwebendeLeiste() const { return wahrheit("schwebendeLeiste").value_or(true); }
    bool schwebendeLeisteTitel() const { return wahrheit("schwebendeLeisteTitel").value_or(false); }
    std::optional<std::string> schwebendeLeisteOrt() const { return text("schwebendeLeisteOrt"); }
    bool kurzbefehlAn() const { return wahrheit("kurzbefehlAn").value_or(true); }
    bool notizFertigMelden() const { return wahrheit("notizFertigMelden").value_or(true); }
    bool liveTranskript() const { return wahrheit("liveTranskript").value_or(false); }
    bool autostopp() const { return wahrheit("autostopp").value_or(true); }
    double autostoppMinuten() const { return zahl("autostoppMinuten").value_or(0); }
    double autostoppCountdown() const { return zahl("autostoppCountdown").value_or(0); }
    bool leisteTermin() const { return wahrheit("leisteTermin").value_or(true); }
    bool rechteGezeigt() const { return wahrheit("rechteGezeigt").value_or(false); }

signals:
    void geaendert(const QString& schluessel);

private:
    void schreiben() const;

    std::filesystem::path datei_;
    nlohmann::json werte_ = nlohmann::json::object();
};

}  // namespace quendira
