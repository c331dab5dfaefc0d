#pragma once

#include "app/Mitwirkende.h"
#include "kit/geraet/LiveStand.h"

namespace quendira {

// The model's parts as the running program has them: the shared store on the data root, the
// desktop's keychain, the settings file, the system clock, the kit's queues and REST client.
Mitwirkende programmTeile();

// The kit's REST client as the model's service access.
class SchnittstellenZugang : public Dienstzugang {
public:
    explicit SchnittstellenZugang(Schnittstelle schnittstelle) : s_(std::move(schnittstelle)) {}
    Geraetecode geraetecodeHolen() override { return s_.geraetecodeHolen(); }
    TokenAntwort tokenAbfragen(const std::string& deviceCode) override {
        return s_.tokenAbfragen(deviceCode);
    }
    Ich ich() override { return s_.ich(); }
    std::string einmalToken() override { return s_.einmalToken(); }
    TerminAntwort termine() override { return s_.termine(); }
    std::vector<ServerAufnahme> aufnahmen(std::size_t limit) override { return s_.aufnahmen(limit); }
    Wortliste wortliste(const std::string& serverId) override { return s_.wortliste(serverId); }
    FortsetzenAntwort fortsetzen(const std::string& serverId) override { return s_.fortsetzen(serverId); }
    std::string liveFrage(const std::string& serverId, const std::string& frage,
                          const std::vector<LiveZeile>& zeilen, std::int64_t abMs) override {
        return s_.liveFrage(serverId, frage, zeilen, abMs);
    }

private:
    Schnittstelle s_;
};

}  // namespace quendira
