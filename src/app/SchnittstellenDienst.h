/*
 * Puts the kit's REST client behind the interface through which the model reaches the service.
 * Each call goes straight to the one client held here and its result comes back as it is; nothing
 * is caught, cached or repeated at this level, so an exception from the client reaches the caller.
 */
#pragma once

#include "app/modell/Mitwirkende.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/LiveStand.h"

namespace quendira {

// The model's service calls on the kit's REST client: one value of base address and token.
class SchnittstellenDienst : public Dienstzugang {
public:
    // Takes the client over by move. There is no way to change it afterwards, so another address
    // or token means another object.
    explicit SchnittstellenDienst(Schnittstelle api) : api_(std::move(api)) {}

    Geraetecode geraetecodeHolen() override { return api_.geraetecodeHolen(); }
    TokenAntwort tokenAbfragen(const std::string& deviceCode) override {
        return api_.tokenAbfragen(deviceCode);
    }
    Ich ich() override { return api_.ich(); }
    std::string einmalToken() override { return api_.einmalToken(); }
    TerminAntwort termine() override { return api_.termine(); }
    std::vector<ServerAufnahme> aufnahmen(std::size_t limit) override { return api_.aufnahmen(limit); }
    Wortliste wortliste(const std::string& serverId) override { return api_.wortliste(serverId); }
    FortsetzenAntwort fortsetzen(const std::string& serverId) override { return api_.fortsetzen(serverId); }
    std::string liveFrage(const std::string& serverId, const std::string& frage,
                          const std::vector<LiveZeile>& zeilen, std::int64_t abMs) override {
        return api_.liveFrage(serverId, frage, zeilen, abMs);
    }

private:
    Schnittstelle api_;
};

}  // namespace quendira
