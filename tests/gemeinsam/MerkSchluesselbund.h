#pragma once

#include <map>
#include <optional>
#include <string>

#include "kit/Schluesselbund.h"

namespace quendira::test {

// A keychain in memory. `schreibenScheitert` refuses writes (and logs like the real one),
// `unerreichbar` makes every read fail like a keychain service that does not answer; `fehlt` is
// what it says is missing after a failure.
class MerkSchluesselbund : public Schluesselbund {
public:
    std::optional<Daten> lies(const std::string& konto) override;
    bool vorhanden(const std::string& konto) override;
    bool schreibe(const std::string& konto, const Daten& wert) override;
    void loesche(const std::string& konto) override;
    std::optional<std::string> woranEsFehlt() override { return fehlt; }

    std::optional<std::string> text(const std::string& konto) const;
    void setze(const std::string& konto, const std::string& text) { eintraege[konto] = alsDaten(text); }

    std::map<std::string, Daten> eintraege;
    bool schreibenScheitert = false;
    bool unerreichbar = false;
    std::optional<std::string> fehlt;
};

}  // namespace quendira::test
