#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/erfassung/Anpasser.h"
#include "kit/erfassung/Aufnahmewerte.h"
#include "kit/erfassung/StueckSchreiber.h"

namespace quendira {

// What the recorder does with every captured buffer, on its queue: convert it to the track
// format, hold the track to the recording's clock (missing time becomes silence, a long enough
// hole a gap), write it, hand it to the live receiver, and measure silence and levels. All times
// are host times handed in with the buffers, so the whole intake runs on synthetic times in tests.
class Eingang {
public:
    static constexpr std::int64_t lueckeFrames = 12000;  // 0.25 s
    static constexpr std::int64_t lueckeFrisch = 480;    // 10 ms while a rebuild reason is fresh
    static constexpr double grundFrischSekunden = 2.0;
    static constexpr float stilleUnterDb = -50.0f;

    using Planen = std::function<void(Spur spur, std::string grund)>;  // a debounced rebuild

    Eingang(double beginn, std::map<Spur, StueckSchreiber*> schreiber, Planen planen);

    void verarbeiten(Spur spur, TonPuffer puffer, double t);
    void beginnen(double beginn) { beginn_ = beginn; }  // the host time of the start

    // Idempotent; brings the open chunks' journals up to date, sets the levels to 0, logs "Pause".
    // `t`: when the pause was asked for; buffers captured from then on until `fortsetzen` are
    // left out, also those that arrive later.
    void pausieren(double t);
    void fortsetzen(double t);  // idempotent; logs "weiter"
    bool pausiert() const;
    // From any thread, at the moment of the call (the queue can be far behind, and what it
    // takes meanwhile is judged by these marks): a pause from `t` on, its end, the stop.
    void pauseAb(double t);
    void weiterAb(double t);
    void schlussBei(double t);
    // Lowers the gap threshold of the track for about 2 s, and gives its next gap this reason.
    void grundSetzen(Spur spur, std::string grund, double t);
    void beenden();  // drops every later buffer and sets the levels to 0
    bool laeuft() const { return laeuft_; }
    double dauer(double jetzt) const;  // seconds recorded, pauses left out

    void setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer);  // from any thread
    const std::vector<Luecke>& luecken() const { return luecken_; }

    // From any thread.
    Pegel pegel() const;
    StilleStand stille() const;
    std::string stilleBericht() const;

    static float rmsDb(const TonPuffer& puffer);
    static float spitze(const TonPuffer& puffer);

private:
    void stilleMessen(Spur spur, const TonPuffer& puffer, double position);

    double beginn_;
    std::map<Spur, StueckSchreiber*> schreiber_;
    Planen planen_;
    std::map<Spur, std::unique_ptr<Anpasser>> anpasser_;
    std::vector<std::pair<Spur, TonFormat>> unwandelbarGemeldet_;
    std::map<Spur, std::string> grund_;
    std::map<Spur, double> grundSeit_;
    std::vector<Luecke> luecken_;
    // The pauses by the host times at which they were asked for: a buffer belongs to a pause by
    // the time it was captured, not by when the queue got to it (on a busy machine the queue
    // is seconds behind, and audio from before the pause would be dropped, audio from within
    // it kept).
    mutable std::mutex zeitenSperre_;  // the marks below
    std::optional<double> pausiertSeit_;
    std::vector<std::pair<double, double>> pausen_;
    double pausiertVor(double t) const;          // seconds of the ended pauses before `t`
    double pausiertVorGesperrt(double t) const;  // the same, with `zeitenSperre_` held
    bool inPause(double t) const;
    bool laeuft_ = true;
    std::optional<double> schluss_;
    bool pauseGemeldet_ = false;  // on the queue: the pause's journals saved and logged
    std::vector<double> aussetzerZeiten_;

    mutable std::mutex abnehmerSperre_;
    std::shared_ptr<TonAbnehmer> abnehmer_;

    mutable std::mutex pegelSperre_;
    Pegel pegel_;

    struct Stille {
        double zuletzt = 0, hoerbar = 0, summe = 0, system = 0, mic = 0;
        float lautest = -160.0f;
        std::map<Spur, float> grund;
    };
    mutable std::mutex stilleSperre_;
    Stille stille_;
};

}  // namespace quendira
