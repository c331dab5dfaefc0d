#pragma once

// A live transcript engine and a recorder for the model's tests: the engine reports the state
// the test sets and records what it is told; the recorder runs and remembers its receiver.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ModellAufbau.h"
#include "app/modell/Livezugang.h"
#include "app/modell/Mitwirkende.h"
#include "app/modell/Rekorderzugang.h"

namespace quendira::test {

// A transcript line as the engine publishes it: `spur` speaks `text` for 1.5 s from `startMs` on.
inline LiveZeile liveZeile(std::string id, Spur spur, std::int64_t startMs, std::string text,
                           bool vorlaeufig = false) {
    LiveZeile z;
    z.id = std::move(id);
    z.spur = spur;
    z.startMs = startMs;
    z.endMs = startMs + 1500;
    z.text = std::move(text);
    z.vorlaeufig = vorlaeufig;
    return z;
}

// What the fake engine was told and what it reports; shared between the test and the fake.
struct LiveLage {
    struct Leerabnehmer : TonAbnehmer {
        void ton(Spur, const TonPuffer&, std::int64_t) override {}
    };
    std::mutex sperre;
    std::vector<std::string> aufrufe;
    std::vector<LiveAuftrag> auftraege;
    std::shared_ptr<TonAbnehmer> abnehmer = std::make_shared<Leerabnehmer>();
    LiveStand stand;
    std::vector<LiveZeile> text;
    bool aussetzen = false;

    void merke(const std::string& was) {
        std::lock_guard s(sperre);
        aufrufe.push_back(was);
    }
    std::size_t zaehle(const std::string& was) {
        std::lock_guard s(sperre);
        return static_cast<std::size_t>(std::count(aufrufe.begin(), aufrufe.end(), was));
    }
    // A new published state: the counter moves on as the engine's does.
    void veroeffentlichen(LiveZustand zustand, std::vector<LiveZeile> zeilen = {}) {
        std::lock_guard s(sperre);
        stand.zustand = std::move(zustand);
        stand.zeilen = std::move(zeilen);
        ++stand.fassung;
    }
};

class FakeLive : public Livezugang {
public:
    explicit FakeLive(std::shared_ptr<LiveLage> lage) : lage_(std::move(lage)) {}
    void starten() override { lage_->merke("starten"); }
    std::shared_ptr<TonAbnehmer> abnehmer() override { return lage_->abnehmer; }
    bool aussetzen() const override {
        std::lock_guard s(lage_->sperre);
        return lage_->aussetzen;
    }
    void aussetzen(bool wert) override {
        lage_->merke(wert ? "aussetzen" : "weiter");
        std::lock_guard s(lage_->sperre);
        lage_->aussetzen = wert;
    }
    LiveStand stand() const override {
        std::lock_guard s(lage_->sperre);
        return lage_->stand;
    }
    std::int64_t fassung() const override {
        std::lock_guard s(lage_->sperre);
        return lage_->stand.fassung;
    }
    std::vector<LiveZeile> text() const override {
        std::lock_guard s(lage_->sperre);
        return lage_->text;
    }
    void beenden() override { lage_->merke("beenden"); }

private:
    std::shared_ptr<LiveLage> lage_;
};

// Puts both fakes into the model's parts.
inline void liveAttrappen(Mitwirkende& teile, std::shared_ptr<LiveLage> live,
                          std::shared_ptr<AufnahmeLage> rekorder) {
    teile.rekorder = [rekorder](const RekorderAuftrag&) { return std::make_unique<MerkRekorder>(rekorder); };
    teile.live = [live](const LiveAuftrag& auftrag) {
        {
            std::lock_guard s(live->sperre);
            live->auftraege.push_back(auftrag);
        }
        return std::make_unique<FakeLive>(live);
    };
}

}  // namespace quendira::test
