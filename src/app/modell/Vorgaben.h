#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

namespace quendira {

// One setting as the program reads it: its key in the file and the value it has while the file
// holds none.
template <typename T>
struct Einstellung {
    const char* schluessel;
    T vorgabe;
};

// A text setting, absent until stored.
struct TextEinstellung {
    const char* schluessel;
};

// The one table of the settings the program reads, with their defaults. Keys made at run time
// ("wege <server>", the model catalogue) stay raw reads of `Vorgaben`.
namespace einstellung {
inline constexpr TextEinstellung server{"server"};
inline constexpr Einstellung<bool> meetingsErkennen{"meetingsErkennen", true};
inline constexpr Einstellung<bool> terminbeginnFragen{"terminbeginnFragen", true};
// Show the floating bar while recording; its title and the place it was last dragged to.
inline constexpr Einstellung<bool> schwebendeLeiste{"schwebendeLeiste", true};
inline constexpr Einstellung<bool> schwebendeLeisteTitel{"schwebendeLeisteTitel", false};
inline constexpr TextEinstellung schwebendeLeisteOrt{"schwebendeLeisteOrt"};
// The global hot key.
inline constexpr Einstellung<bool> kurzbefehlAn{"kurzbefehlAn", true};
inline constexpr Einstellung<bool> notizFertigMelden{"notizFertigMelden", true};
inline constexpr Einstellung<bool> liveTranskript{"liveTranskript", false};
inline constexpr Einstellung<bool> autostopp{"autostopp", true};
inline constexpr Einstellung<double> autostoppMinuten{"autostoppMinuten", 0};
inline constexpr Einstellung<double> autostoppCountdown{"autostoppCountdown", 0};
// Only a stored false hides the next event beside the menu-bar icon; a text still shows it.
inline constexpr Einstellung<bool> leisteTermin{"leisteTermin", true};
inline constexpr Einstellung<bool> rechteGezeigt{"rechteGezeigt", false};
}  // namespace einstellung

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
    nlohmann::json wert(std::string_view schluessel) const;  // null when absent

    // Stores and writes at once; emits `geaendert` only when the stored value changed.
    void setze(const std::string& schluessel, nlohmann::json wert);
    void entferne(const std::string& schluessel);

    // Reads and stores through the key table below: a value of another JSON type reads as the
    // default, as an absent one does.
    bool lies(const Einstellung<bool>& einstellung) const;
    double lies(const Einstellung<double>& einstellung) const;
    std::optional<std::string> lies(const TextEinstellung& einstellung) const;
    void setze(const Einstellung<bool>& einstellung, bool wert) { setze(einstellung.schluessel, wert); }
    void setze(const Einstellung<double>& einstellung, double wert) { setze(einstellung.schluessel, wert); }
    void setze(const TextEinstellung& einstellung, const std::string& wert) {
        setze(einstellung.schluessel, wert);
    }

signals:
    void geaendert(const QString& schluessel);
    // A change that did not reach the file (`grund` names the file and why); it holds in memory.
    void nichtGesichert(const QString& grund);

private:
    void schreiben();

    std::filesystem::path datei_;
    nlohmann::json werte_ = nlohmann::json::object();
};

}  // namespace quendira
