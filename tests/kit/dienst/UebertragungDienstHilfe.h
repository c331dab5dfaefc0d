#pragma once

// The ground of the upload queue's tests against the local test service
// (UebertragungDienst*Test.cpp): a queue on two accounts of a fresh service, finished recordings
// in its buffer and an on-device transcript to hand over.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "UebertragungHilfe.h"
#include "gemeinsam/Testdienst.h"
#include "kit/geraet/GeraetErgebnis.h"

namespace quendira::test {

struct Umgebung {
    Testdienst dienst;
    Puffer p;
    Mitschrift log;
    Uebertragung u{p.ablage, p.tresor};

    Umgebung() {
        u.setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")},
                       {"u2", Schnittstelle(dienst.basis(), "token-u2")}},
                      "u1");
    }

    // Every request of the queue that matches method and a part of its target.
    std::size_t anfragen(const std::string& methode, const std::string& teil) const {
        std::size_t n = 0;
        for (const auto& a : dienst.anfragen()) {
            n += a["methode"] == methode && a["ziel"].get<std::string>().find(teil) != std::string::npos;
        }
        return n;
    }

    nlohmann::json serverAufnahme(int n) { return dienst.aufnahme(*p.hole(n).serverId); }
};

// A finished two-track recording with `stuecke` chunks per track; returns the plain chunks.
inline std::map<std::string, Daten> beendet(Puffer& p, int n, const std::string& konto, int stuecke,
                                            int vorMinuten = 10) {
    Aufnahme a = p.neu(n, konto, vorMinuten);
    std::map<std::string, Daten> klar;
    for (int seq = 0; seq < stuecke; ++seq) {
        for (const char* spur : {"system", "mic"}) {
            klar[std::string(spur) + "/" + std::to_string(seq)] = p.stueck(n, spur, seq, 2000 + seq);
        }
    }
    p.ablage.aendere(a.id, [&](Aufnahme& r) {
        r.lokalFertig = true;
        r.dauerMs = stuecke * 30000;
    });
    return klar;
}

// The recording takes the way by this computer; without `tonAnServer` its sound may not go to the
// service.
inline void aufDemGeraet(Puffer& p, int n, bool tonAnServer = true) {
    p.ablage.aendere(Puffer::id(n), [&](Aufnahme& r) {
        r.weg = "geraet";
        if (!tonAnServer) r.tonAnServer = false;
        r.geraet = GeraetStand{};
    });
}

inline GeraetErgebnis transkript() {
    GeraetErgebnis e;
    e.abschnitte = {
        {"system", 0, 1500, "Guten Morgen.", "S1", {{"Guten", 0.9, 0, 600}, {"Morgen.", 0.8, 700, 1500}}},
        {"mic", 1600, 2000, "Hallo", "ich", {}}};
    e.dauerMs = 2000;
    e.zeiten = {{"ton", 0.5}, {"transkription", 2.0}, {"gesamt", 2.5}};
    e.modell = "ggml-large-v3.bin";
    e.promptEintraege = 2;
    e.lautheit = {{"mic", -20.5}};
    return e;
}

inline void transkriptAblegen(Puffer& p, int n, const std::string& inhalt) {
    p.ablage.geheimSchreiben(Puffer::id(n), "transkript", alsDaten(inhalt), p.tresor);
    p.ablage.aendere(Puffer::id(n), [](Aufnahme& r) { r.geraet->fertig = true; });
}

}  // namespace quendira::test
