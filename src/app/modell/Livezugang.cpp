/*
 * Adapts the kit's live transcript engine to the interface the model drives. Calls pass straight
 * through to one engine object, which is also handed out as the sink for the recorder's audio, so
 * control and sound meet in the same instance.
 */
#include "app/modell/Livezugang.h"

#include "kit/geraet/Modelle.h"

namespace quendira {

namespace {

class KitLive : public Livezugang {
public:
    explicit KitLive(const LiveAuftrag& auftrag)
        : engine_(std::make_shared<LiveTranskript>(
              LiveTranskript::standardEinstellung(), auftrag.wortliste,
              [basis = auftrag.basis, token = auftrag.token](const LiveTranskript::Fortschritt& fortschritt) {
                  // Address and token are captured by value because the engine may call this after
                  // the order passed to the constructor is gone. A new loader is made per call.
                  ModellLader(basis, token).laden(Modelle::fuerLive(), fortschritt);
              })) {}

    void starten() override { engine_->starten(); }
    std::shared_ptr<TonAbnehmer> abnehmer() override { return engine_; }
    bool aussetzen() const override { return engine_->aussetzen(); }
    void aussetzen(bool wert) override { engine_->aussetzen(wert); }
    LiveStand stand() const override { return engine_->stand(); }
    std::int64_t fassung() const override { return engine_->fassung(); }
    std::vector<LiveZeile> text() const override { return engine_->text(); }
    void beenden() override { engine_->beenden(); }

private:
    // Shared with the recorder, which feeds it until the recorder itself is gone.
    std::shared_ptr<LiveTranskript> engine_;
};

}  // namespace

std::unique_ptr<Livezugang> kitLive(const LiveAuftrag& auftrag) {
    return std::make_unique<KitLive>(auftrag);
}

}  // namespace quendira
