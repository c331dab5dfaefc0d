/*
 * Places each captured buffer on the recording's time line and passes it on. A buffer runs through
 * verarbeiten: pause check, conversion, comparison with the clock, silence for missing time,
 * writing, live receiver, then silence and level measurement. The pause and stop marks, the
 * receiver, the levels and the silence figures each have their own mutex, because other threads
 * touch them. Converters, rebuild reasons and the gap list have none and belong to the queue.
 */
#include "kit/erfassung/Eingang.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kit/Protokoll.h"

namespace quendira {

namespace {

constexpr double rate = 48000.0;

// Cuts off fractions: 19520 frames are 406 ms.
std::int64_t ms(std::int64_t frames) {
    return std::int64_t(double(frames) / rate * 1000.0);
}

}  // namespace

Eingang::Eingang(double beginn, std::map<Spur, StueckSchreiber*> schreiber, Planen planen)
    : beginn_(beginn), schreiber_(std::move(schreiber)), planen_(std::move(planen)) {}

// The start time identifies a pause, so the direct call and the later one through pausieren must
// pass exactly the same t to count as one.
void Eingang::pauseAb(double t) {
    std::lock_guard sperre(zeitenSperre_);
    // Marked at the call already, and maybe ended too, when the queue gets to it.
    const bool bekannt =
        std::any_of(pausen_.begin(), pausen_.end(), [t](const auto& p) { return p.first == t; });
    if (!pausiertSeit_ && !bekannt) pausiertSeit_ = t;
}

void Eingang::weiterAb(double t) {
    std::lock_guard sperre(zeitenSperre_);
    if (!pausiertSeit_) return;
    // An end before the start becomes a pause of length zero, so no pause counts as negative time.
    pausen_.emplace_back(*pausiertSeit_, std::max(t, *pausiertSeit_));
    pausiertSeit_.reset();
}

void Eingang::schlussBei(double t) {
    std::lock_guard sperre(zeitenSperre_);
    schluss_ = t;
}

bool Eingang::pausiert() const {
    std::lock_guard sperre(zeitenSperre_);
    return pausiertSeit_.has_value();
}

double Eingang::pausiertVor(double t) const {
    std::lock_guard sperre(zeitenSperre_);
    return pausiertVorGesperrt(t);
}

// Counts a pause only once it has ended by t. The caller holds the lock because std::mutex cannot
// be taken twice by one thread.
double Eingang::pausiertVorGesperrt(double t) const {
    double summe = 0.0;
    for (const auto& [von, bis] : pausen_)
        if (bis <= t) summe += bis - von;
    return summe;
}

bool Eingang::inPause(double t) const {
    std::lock_guard sperre(zeitenSperre_);
    // The start of a pause belongs to it and its end does not, so a buffer whose middle falls on
    // the resume time is kept.
    if ((pausiertSeit_ && t >= *pausiertSeit_) || (schluss_ && t >= *schluss_)) return true;
    return std::any_of(pausen_.begin(), pausen_.end(),
                       [t](const auto& p) { return t >= p.first && t < p.second; });
}

void Eingang::verarbeiten(Spur spur, TonPuffer puffer, double t) {
    if (!laeuft_ || puffer.frames() == 0) return;
    // The middle of the buffer decides whether it lies in a pause or after the stop: its end was
    // captured at `t`.
    if (inPause(t - 0.5 * double(puffer.frames()) / puffer.format().rate)) return;
    auto gefunden = schreiber_.find(spur);
    if (gefunden == schreiber_.end() || !gefunden->second) return;
    StueckSchreiber& schreiber = *gefunden->second;

    auto& anpasser = anpasser_[spur];
    // A source that changes its format gets a new converter. One that could not be made is kept as
    // well, so it is not tried again for every buffer of that format.
    if (!anpasser || !(anpasser->von() == puffer.format()))
        anpasser = std::make_unique<Anpasser>(puffer.format(), schreiber.format());
    if (anpasser->fehler()) {
        // Never written unconverted; the clock fills the time as a gap later. One line per format.
        const std::pair<Spur, TonFormat> art{spur, puffer.format()};
        if (std::find(unwandelbarGemeldet_.begin(), unwandelbarGemeldet_.end(), art) ==
            unwandelbarGemeldet_.end()) {
            unwandelbarGemeldet_.push_back(art);
            Protokoll::schreibe(
                fmt::format("Wandlung fehlgeschlagen: {} Hz {} Kanäle nach Spur {}: {}, Puffer verworfen",
                            std::int64_t(puffer.format().rate), puffer.format().kanaele, text(spur),
                            *anpasser->fehler()));
        }
        return;
    }
    auto gewandelt = anpasser->wandle(std::move(puffer));
    if (!gewandelt || gewandelt->frames() == 0) return;
    const TonPuffer& ton = *gewandelt;

    // t is the buffer's end, so this is the length the track should have once the buffer is in.
    // With start 100, a pause from 110 to 115 and t = 120 it is 15 s, or 720000 frames.
    const std::int64_t erwartet = std::int64_t(std::max(0.0, (t - beginn_ - pausiertVor(t)) * rate));
    const std::int64_t n = ton.frames();
    // With 700000 frames written and 480 in hand, 720000 expected leaves 19520 missing. A negative
    // value means the track is ahead of the clock; nothing is cut then.
    const std::int64_t fehlt = erwartet - (schreiber.geschrieben() + n);
    const std::string sp(text(spur));
    const auto grund = grund_.find(spur);
    const bool mitGrund = grund != grund_.end();

    // Time missing before the first audio is start-up delay: it is filled from one frame on, but
    // not listed as a gap.
    if (schreiber.geschrieben() == 0 && fehlt >= 1) {
        Protokoll::schreibe(fmt::format("Anlauf {}: {} ms Stille vorn", sp, ms(fehlt)));
        // Smaller shortfalls are left alone and add up, because each buffer is compared with the
        // whole track; once the sum passes the threshold it is filled at once.
        schreiber.stille(fehlt);
    } else if (fehlt > (mitGrund ? lueckeFrisch : lueckeFrames)) {
        const std::string warum = mitGrund ? grund->second : "Aussetzer";
        const Luecke luecke{sp, ms(schreiber.geschrieben()), ms(fehlt), warum};
        luecken_.push_back(luecke);
        Protokoll::schreibe(fmt::format("Lücke {} bei {} ms: {} ms ({}), mit Stille gefüllt", sp,
                                        luecke.beiMs, luecke.dauerMs, warum));
        schreiber.stille(fehlt);
        // Three unexplained gaps in the system track within 3 s ask for a rebuild: gaps at 10.0,
        // 11.5 and 12.9 do, but with the third at 13.0 the first has just dropped out. Clearing
        // the list makes the next request need three new gaps.
        if (spur == Spur::system && !mitGrund) {
            std::erase_if(aussetzerZeiten_, [t](double z) { return z <= t - 3.0; });
            aussetzerZeiten_.push_back(t);
            if (aussetzerZeiten_.size() >= 3) {
                aussetzerZeiten_.clear();
                if (planen_) planen_(Spur::system, "Systemton: Aussetzer gehäuft");
            }
        }
    }

    // Expires only after the gap check, so the first buffer after a rebuild longer than 2 s is
    // still judged with the reason. Until then several gaps can carry the same one.
    if (auto seit = grundSeit_.find(spur);
        seit != grundSeit_.end() && t - seit->second > grundFrischSekunden) {
        grundSeit_.erase(seit);
        grund_.erase(spur);
    }

    // Read after the silence went in and before the write, so it is the position of this buffer's
    // first frame.
    const std::int64_t abFrame = schreiber.geschrieben();
    schreiber.schreibe(ton);
    std::shared_ptr<TonAbnehmer> abnehmer;
    {
        std::lock_guard sperre(abnehmerSperre_);
        // The copy keeps the receiver alive during its call and lets the call run without the
        // lock, even if setzeAbnehmer replaces it meanwhile.
        abnehmer = abnehmer_;
    }
    if (abnehmer) abnehmer->ton(spur, ton, abFrame);

    stilleMessen(spur, ton, double(schreiber.geschrieben()) / rate);

    const float peak = spitze(ton);
    float stand = 0.0f;
    // Maps -60 to 0 dB onto 0 to 1: a peak of 0.1 is -20 dB and gives 0.67. A peak of 0 skips the
    // logarithm.
    if (peak > 0.0f) stand = std::clamp((20.0f * std::log10(peak) + 60.0f) / 60.0f, 0.0f, 1.0f);
    std::lock_guard sperre(pegelSperre_);
    (spur == Spur::system ? pegel_.system : pegel_.mic) = stand;
}

void Eingang::stilleMessen(Spur spur, const TonPuffer& ton, double position) {
    const float rms = rmsDb(ton);
    const double d = double(ton.frames()) / rate;
    std::lock_guard sperre(stilleSperre_);
    auto vorher = stille_.grund.find(spur);
    // The noise floor falls at once to a quieter buffer but rises by at most 1 dB per second of
    // audio. Steady noise therefore stops counting as audible after a while, whereas speech with
    // pauses keeps pulling the floor down.
    const float boden = std::min(vorher == stille_.grund.end() ? rms : vorher->second + float(d), rms);
    stille_.grund[spur] = boden;
    // The microphone must be 12 dB above its floor and above -50 dB: a floor of -55 gives -43, a
    // floor of -70 gives -50. Its first buffer sets the floor itself and so never counts as
    // audible.
    const float schwelle = spur == Spur::system ? stilleUnterDb : std::max(boden + 12.0f, stilleUnterDb);
    stille_.zuletzt = std::max(stille_.zuletzt, position);
    if (rms > schwelle) {
        stille_.hoerbar = std::max(stille_.hoerbar, position);
        stille_.summe += d;
        (spur == Spur::system ? stille_.system : stille_.mic) += d;
    }
    stille_.lautest = std::max(stille_.lautest, rms);
}

void Eingang::pausieren(double t) {
    // Runs even when the pause is already logged; pauseGemeldet_ guards only the saving, the
    // levels and the log line.
    pauseAb(t);
    if (pauseGemeldet_) return;
    pauseGemeldet_ = true;
    // Nothing arrives during the pause: the open chunks' last second would otherwise live only
    // in memory until the pause ends, and the meters would keep showing the last buffer.
    for (auto& [spur, schreiber] : schreiber_)
        if (schreiber) schreiber->sichern();
    {
        std::lock_guard sperre(pegelSperre_);
        pegel_ = Pegel{};
    }
    Protokoll::schreibe("Pause");
}

void Eingang::fortsetzen(double t) {
    weiterAb(t);
    if (!pauseGemeldet_) return;
    pauseGemeldet_ = false;
    Protokoll::schreibe("weiter");
}

void Eingang::grundSetzen(Spur spur, std::string grund, double t) {
    grund_[spur] = std::move(grund);
    grundSeit_[spur] = t;
}

void Eingang::beenden() {
    laeuft_ = false;
    std::lock_guard sperre(pegelSperre_);
    pegel_ = Pegel{};
}

double Eingang::dauer(double jetzt) const {
    std::lock_guard sperre(zeitenSperre_);
    // The open pause is not in pausen_ yet. With start 100, a pause from 110 to 115, another since
    // 130 and now 140, the result is 40 - 5 - 10 = 25 s.
    const double laufende = pausiertSeit_ ? std::max(0.0, jetzt - *pausiertSeit_) : 0.0;
    return std::max(0.0, jetzt - beginn_ - pausiertVorGesperrt(jetzt) - laufende);
}

void Eingang::setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer) {
    std::lock_guard sperre(abnehmerSperre_);
    abnehmer_ = std::move(abnehmer);
}

Pegel Eingang::pegel() const {
    std::lock_guard sperre(pegelSperre_);
    return pegel_;
}

StilleStand Eingang::stille() const {
    std::lock_guard sperre(stilleSperre_);
    return StilleStand{std::max(0.0, stille_.zuletzt - stille_.hoerbar), stille_.summe};
}

std::string Eingang::stilleBericht() const {
    std::lock_guard sperre(stilleSperre_);
    return fmt::format(
        "Stille: am Ende {:.0f} s, hörbar System {:.0f} s, Mikrofon {:.0f} s, lautester Puffer {:.0f} dB",
        std::max(0.0, stille_.zuletzt - stille_.hoerbar), stille_.system, stille_.mic,
        double(stille_.lautest));
}

// Mean over the samples of all channels together. Empty or nearly silent buffers give -120 dB
// instead of the logarithm of zero.
float Eingang::rmsDb(const TonPuffer& puffer) {
    double summe = 0;
    std::size_t anzahl = 0;
    for (const auto& block : puffer.bloecke()) {
        for (float x : block) summe += double(x) * x;
        anzahl += block.size();
    }
    if (anzahl == 0) return -120.0f;
    const double rms = std::sqrt(summe / double(anzahl));
    return rms > 1e-6 ? float(20.0 * std::log10(rms)) : -120.0f;
}

float Eingang::spitze(const TonPuffer& puffer) {
    float peak = 0.0f;
    for (const auto& block : puffer.bloecke())
        for (float x : block) peak = std::max(peak, std::abs(x));
    return peak;
}

}  // namespace quendira
