/*
 * Adapts the kit's recorder to the interface the model drives, by passing calls through to one
 * recorder built from the order. The adapter adds two things: it keeps the storage alive for as
 * long as the recorder uses it, and it reduces the recorder's per-chunk callback to a plain signal
 * without the chunk's id.
 */
#include "app/modell/Rekorderzugang.h"

#include "kit/Ablage.h"
#include "kit/erfassung/Rekorder.h"

namespace quendira {

namespace {

class KitRekorder : public Rekorderzugang {
public:
    KitRekorder(const RekorderAuftrag& auftrag, std::shared_ptr<Tonsystem> tonsystem)
        : ablage_(auftrag.ablage),
          rekorder_(
              auftrag.aufnahmeId, auftrag.tresor, *ablage_, auftrag.abStueck,
              [bei = auftrag.beiStueck](const StueckId&) {
                  // The order may carry no callback, and calling an empty std::function would
                  // throw in the middle of recording.
                  if (bei) bei();
              },
              std::move(tonsystem)) {}

    void starten() override { rekorder_.starten(); }
    void pausieren() override { rekorder_.pausieren(); }
    void fortsetzen() override { rekorder_.fortsetzen(); }
    AufnahmeErgebnis beenden() override { return rekorder_.beenden(); }
    AufnahmeErgebnis nachholen() override { return rekorder_.nachholen(); }
    Speicherstand speicher() override { return rekorder_.speicher(); }
    Pegel pegel() override { return rekorder_.pegel(); }
    StilleStand stille() override { return rekorder_.stille(); }
    std::string stilleBericht() override { return rekorder_.stilleBericht(); }
    void setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer) override {
        rekorder_.setzeAbnehmer(std::move(abnehmer));
    }
    void geraetewechselNachstellen() override { rekorder_.geraetewechselNachstellen(); }

private:
    // Must stay declared before the recorder: members are built in this order and destroyed in
    // reverse, so the storage exists first and goes last.
    std::shared_ptr<Ablage> ablage_;  // the recorder's writers hold a reference to it
    Rekorder rekorder_;
};

}  // namespace

std::unique_ptr<Rekorderzugang> kitRekorder(const RekorderAuftrag& auftrag,
                                            std::shared_ptr<Tonsystem> tonsystem) {
    return std::make_unique<KitRekorder>(auftrag, std::move(tonsystem));
}

}  // namespace quendira
