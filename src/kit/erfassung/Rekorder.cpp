#include "kit/erfassung/Rekorder.h"

#include <fmt/format.h>

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "kit/Protokoll.h"
#include "kit/SerielleSchlange.h"
#include "kit/erfassung/Eingang.h"
#include "kit/erfassung/HostZeit.h"

namespace quendira {

namespace {

constexpr auto entprellen = std::chrono::milliseconds(300);
constexpr auto wiederholen = std::chrono::seconds(1);

}  // namespace

// Everything here is touched only on the queue, except the intake's locked stores.
struct Rekorder::Inneres : std::enable_shared_from_this<Rekorder::Inneres> {
    SerielleSchlange* q = nullptr;
    std::string aufnahmeId;
    std::shared_ptr<Tonsystem> tonsystem;
    Uhr uhr;
    std::map<Spur, std::unique_ptr<StueckSchreiber>> schreiber;
    std::unique_ptr<Eingang> eingang;
    std::map<Spur, std::unique_ptr<Tonquelle>> quellen;
    std::shared_ptr<void> beobachter;
    std::map<Spur, SerielleSchlange::Vormerkung> geplant;
    std::map<Spur, SerielleSchlange::Vormerkung> wiederholung;
    bool laeuft = false;
    bool gestartet = false;        // the start went through
    std::filesystem::path ordner;  // the recording's folder
    std::optional<AufnahmeErgebnis> ergebnis;

    std::weak_ptr<Inneres> schwach() { return weak_from_this(); }

    // The sources' buffers in the order they were delivered, until the queue takes them.
    struct Lieferkette {
        struct Stueck {
            Spur spur;
            TonPuffer puffer;
            double zeit;
        };
        std::mutex sperre;
        std::deque<Stueck> stuecke;
    };
    std::shared_ptr<Lieferkette> kette = std::make_shared<Lieferkette>();

    // On the queue: everything delivered so far, to the intake.
    void abarbeiten() {
        for (;;) {
            std::optional<Lieferkette::Stueck> stueck;
            {
                std::lock_guard l(kette->sperre);
                if (kette->stuecke.empty()) return;
                stueck.emplace(std::move(kette->stuecke.front()));
                kette->stuecke.pop_front();
            }
            eingang->verarbeiten(stueck->spur, std::move(stueck->puffer), stueck->zeit);
        }
    }

    Tonsystem::Lieferung lieferung(Spur spur) {
        return [q = q, schwach = schwach(), kette = kette, spur](TonPuffer puffer, double zeit) {
            {
                std::lock_guard l(kette->sperre);
                kette->stuecke.push_back({spur, std::move(puffer), zeit});
            }
            // What a source taken down on the queue (the stop, a rebuild) still hands over
            // waits behind what it and the other side delivered before (on a busy machine, after
            // a stall, that can be seconds); `quelleAbbauen` takes all of it in, in order.
            q->async([schwach] {
                if (auto in = schwach.lock()) in->abarbeiten();
            });
        };
    }

    // No callback of the source runs after this; all it delivered is on the track.
    void quelleAbbauen(Spur spur) {
        quellen.erase(spur);
        abarbeiten();
    }

    Tonsystem::Aenderung aenderung() {
        return [q = q, schwach = schwach()](Spur spur, std::string grund) {
            q->async([schwach, spur, grund = std::move(grund)] {
                if (auto in = schwach.lock()) in->planeNeuaufbau(spur, grund);
            });
        };
    }

    void bauen(Spur spur) { quellen[spur] = tonsystem->oeffnen(spur, lieferung(spur), aenderung()); }

    void planeNeuaufbau(Spur spur, const std::string& grund) {
        if (!laeuft) return;
        geplant[spur].abbrechen();
        geplant[spur] = q->nach(entprellen, [schwach = schwach(), spur, grund] {
            if (auto in = schwach.lock()) in->neuAufbauen(spur, grund);
        });
    }

    void neuAufbauen(Spur spur, const std::string& grund) {
        if (!laeuft) return;
        // This build covers whatever was still due for the track: a retry left over from an
        // earlier failure, or a change planned meanwhile. Left pending, each would start a chain
        // of its own, and a returning device would be rebuilt once per chain.
        wiederholung[spur].abbrechen();
        geplant[spur].abbrechen();
        const std::string sp(text(spur));
        Protokoll::schreibe("Neuaufbau " + sp + ": " + grund);
        eingang->grundSetzen(spur, grund, uhr());
        quelleAbbauen(spur);
        try {
            bauen(spur);
        } catch (const std::exception& e) {
            quellen[spur].reset();
            Protokoll::schreibe("Neuaufbau " + sp + " fehlgeschlagen: " + e.what() +
                                ", neuer Versuch in 1 s");
            wiederholung[spur] = q->nach(wiederholen, [schwach = schwach(), spur, grund] {
                if (auto in = schwach.lock()) in->neuAufbauen(spur, grund);
            });
        }
    }

    // Stops everything that can still call in: listeners, pending rebuilds, streams.
    void abbauen() {
        beobachter.reset();
        for (auto& [spur, v] : geplant) v.abbrechen();
        for (auto& [spur, v] : wiederholung) v.abbrechen();
        quelleAbbauen(Spur::system);
        quelleAbbauen(Spur::mic);
    }

    // `jetzt`: when the stop was asked for; the queue can be far behind.
    AufnahmeErgebnis stoppen(double jetzt) {
        if (ergebnis) return *ergebnis;
        eingang->schlussBei(jetzt);
        const double dauer = eingang->dauer(jetzt);
        laeuft = false;
        abbauen();  // what the sources still hold reaches the tracks
        eingang->beenden();
        AufnahmeErgebnis e;
        e.dauerMs = std::int64_t(dauer * 1000.0);
        std::vector<std::string> teile;
        for (Spur spur : alleSpuren) {
            StueckSchreiber& s = *schreiber.at(spur);
            if (s.offen() && s.imStueck() > 0)
                s.schliessen();
            else if (s.offen())
                s.verwerfen();
            s.nachholen();
            e.stuecke[std::string(text(spur))] = s.seq();
            e.hashes.insert(s.hashes().begin(), s.hashes().end());
            teile.push_back(fmt::format("\"{}\": {}", text(spur), s.seq()));
        }
        e.luecken = eingang->luecken();
        Protokoll::schreibe(fmt::format("Aufnahme beendet: {:.1f} s, Stücke [{}], Lücken {}", dauer,
                                        fmt::join(teile, ", "), e.luecken.size()));
        ergebnis = e;
        return e;
    }
};

Rekorder::Rekorder(std::string aufnahmeId, Tresor tresor, Ablage& ablage,
                   std::map<std::string, std::int64_t> abStueck, StueckSchreiber::BeiStueck beiStueck,
                   std::shared_ptr<Tonsystem> tonsystem, Uhr uhr)
    : q_(std::make_unique<SerielleSchlange>("quendira.rekorder")),
      innen_(std::make_shared<Inneres>()),
      lage_(std::make_shared<Speicherlage>(ablage.wurzel())) {
    lage_->markeAnlegen(ablage.ordner(aufnahmeId));
    Inneres& in = *innen_;
    in.ordner = ablage.ordner(aufnahmeId);
    in.q = q_.get();
    in.aufnahmeId = aufnahmeId;
    in.tonsystem = std::move(tonsystem);
    in.uhr = uhr ? std::move(uhr) : Uhr(hostZeit);
    std::map<Spur, StueckSchreiber*> roh;
    for (Spur spur : alleSpuren) {
        const auto erste = abStueck.find(std::string(text(spur)));
        in.schreiber[spur] = std::make_unique<StueckSchreiber>(spur, aufnahmeId, tresor, ablage, beiStueck,
                                                               erste == abStueck.end() ? 0 : erste->second,
                                                               StueckSchreiber::proStueckStandard, lage_);
        roh[spur] = in.schreiber[spur].get();
    }
    in.eingang = std::make_unique<Eingang>(0.0, roh, [schwach = in.schwach()](Spur spur, std::string grund) {
        if (auto i = schwach.lock()) i->planeNeuaufbau(spur, grund);
    });
}

Rekorder::~Rekorder() {
    q_->sync([in = innen_] {
        if (in->gestartet && in->laeuft) {
            in->stoppen(in->uhr());
            return;
        }
        in->laeuft = false;
        in->abbauen();
        // A recording that never started keeps nothing: no stray journal for the rescue.
        for (auto& [spur, s] : in->schreiber) s->verwerfen();
        if (!in->gestartet) Speichermarke::entfernen(in->ordner);
    });
    if (innen_->ergebnis) lage_->beendet();
    q_.reset();  // runs what the sources posted before they stopped, then joins
    innen_.reset();
}

void Rekorder::starten() {
    std::exception_ptr fehler;
    q_->sync([in = innen_, &fehler] {
        try {
            const double beginn = in->uhr();
            in->eingang->beginnen(beginn);
            in->laeuft = true;
            in->bauen(Spur::mic);
            in->bauen(Spur::system);
            in->beobachter = in->tonsystem->beobachten(in->aenderung());
            in->gestartet = true;
            Protokoll::schreibe("Aufnahme " + in->aufnahmeId + " läuft");
        } catch (...) {
            fehler = std::current_exception();
            in->laeuft = false;
            in->eingang->beenden();  // what the microphone delivered meanwhile is not recorded
            in->abbauen();
        }
    });
    if (fehler) std::rethrow_exception(fehler);
}

// The moments of a pause and of the stop are those of the calls: the queue can be far behind.
void Rekorder::pausieren() {
    const double t = innen_->uhr();
    innen_->eingang->pauseAb(t);
    q_->async([schwach = std::weak_ptr(innen_), t] {
        if (auto in = schwach.lock(); in && in->laeuft) in->eingang->pausieren(t);
    });
}

void Rekorder::fortsetzen() {
    const double t = innen_->uhr();
    innen_->eingang->weiterAb(t);
    q_->async([schwach = std::weak_ptr(innen_), t] {
        if (auto in = schwach.lock(); in && in->laeuft) in->eingang->fortsetzen(t);
    });
}

AufnahmeErgebnis Rekorder::beenden() {
    AufnahmeErgebnis e;
    const double jetzt = innen_->uhr();
    innen_->eingang->schlussBei(jetzt);
    q_->sync([in = innen_, jetzt, &e] { e = in->stoppen(jetzt); });
    lage_->beendet();
    return e;
}

AufnahmeErgebnis Rekorder::nachholen() {
    AufnahmeErgebnis e;
    q_->sync([in = innen_, &e] {
        if (!in->ergebnis) return;
        for (auto& [spur, s] : in->schreiber) {
            s->nachholen(false);
            in->ergebnis->hashes.insert(s->hashes().begin(), s->hashes().end());
        }
        e = *in->ergebnis;
    });
    return e;
}

Speicherstand Rekorder::speicher() const {
    return lage_->stand();
}

Pegel Rekorder::pegel() const {
    return innen_->eingang->pegel();
}

StilleStand Rekorder::stille() const {
    return innen_->eingang->stille();
}

std::string Rekorder::stilleBericht() const {
    return innen_->eingang->stilleBericht();
}

void Rekorder::setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer) {
    innen_->eingang->setzeAbnehmer(std::move(abnehmer));
}

void Rekorder::geraetewechselNachstellen() {
    q_->async([schwach = std::weak_ptr(innen_)] {
        auto in = schwach.lock();
        if (!in) return;
        in->neuAufbauen(Spur::system, "Test: Gerätewechsel nachgestellt");
        in->neuAufbauen(Spur::mic, "Test: Gerätewechsel nachgestellt");
    });
}

bool Rekorder::leeren(std::chrono::milliseconds hoechstens) {
    return q_->leeren(hoechstens);
}

}  // namespace quendira
