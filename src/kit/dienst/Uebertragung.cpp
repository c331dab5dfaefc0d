// The upload queue's loop and its passes: which recording goes next, how a failure blocks an
// account and backs the loop off, recordings deleted in the portal, and the status poll. What
// one recording goes through with the service is in UebertragungAufnahme.cpp.

#include "kit/dienst/Uebertragung.h"

#include <algorithm>
#include <bit>
#include <set>
#include <utility>
#include <vector>

#include "kit/Protokoll.h"

namespace quendira {

namespace {

constexpr double kPauseNachErfolg = 5;
constexpr std::int64_t kHoechstePause = 60;
// The failed passes after which the doubling pause (1, 2, 4 ... s) has reached the maximum: the
// fewest n with 2^n >= kHoechstePause. Beyond them the shift is never made, so that it cannot
// overflow however long the service stays away.
constexpr int kVerdopplungen = std::bit_width(static_cast<std::uint64_t>(kHoechstePause - 1));
constexpr std::size_t kStatusHoechstens = 10;

// The real pause. A condition variable waits on the monotonic clock, which on Linux stands
// still while the computer sleeps; the pause is then longer by the time asleep. That only
// delays a retry after waking, which the nudges of the model shorten anyway.
class EchtePause : public UebertragungsPause {
public:
    void warte(std::unique_lock<std::mutex>& sperre, std::condition_variable& wecker,
               std::chrono::duration<double> dauer, const std::function<bool()>& ende) override {
        wecker.wait_for(sperre, dauer, ende);
    }
};

bool beginntMit(const std::optional<std::string>& text, std::string_view anfang) {
    return text && text->compare(0, anfang.size(), anfang) == 0;
}

}  // namespace

Uebertragung::Uebertragung(Ablage& ablage, Tresor tresor, Uhr uhr)
    : ablage_(ablage),
      tresor_(std::move(tresor)),
      jetzt_(uhr.jetzt ? std::move(uhr.jetzt) : [] { return std::chrono::system_clock::now(); }),
      pause_(uhr.pause ? std::move(uhr.pause) : std::make_shared<EchtePause>()),
      ersatzSchritt_(std::move(uhr.ersatzSchritt)) {}

Uebertragung::~Uebertragung() {
    if (schleife_.joinable()) {
        halt_ = true;
        schleife_.request_stop();
        { std::lock_guard sperre(mutex_); }
        wecker_.notify_all();
        schleife_.join();
    }
}

UebertragungsStand Uebertragung::stand() const {
    std::lock_guard sperre(mutex_);
    return stand_;
}

void Uebertragung::setzeKonten(std::map<std::string, Schnittstelle> konten,
                               std::optional<std::string> aktiv) {
    {
        std::lock_guard sperre(mutex_);
        konten_ = std::move(konten);
        aktiv_ = std::move(aktiv);
        stand_.angemeldet = aktiv_ && konten_.count(*aktiv_) > 0;
    }
    anstossen();
}

void Uebertragung::starten() {
    std::lock_guard sperre(mutex_);
    if (schleife_.joinable()) return;
    schleife_ = std::jthread([this](std::stop_token halt) { laufen(std::move(halt)); });
}

void Uebertragung::anstossen() {
    {
        std::lock_guard sperre(mutex_);
        geweckt_ = true;
        fehlversuche_ = 0;
    }
    wecker_.notify_all();
}

std::int64_t Uebertragung::pauseNachFehlschlag() const {
    return fehlversuche_ >= kVerdopplungen
               ? kHoechstePause
               : std::min<std::int64_t>(std::int64_t{1} << fehlversuche_, kHoechstePause);
}

void Uebertragung::laufen(std::stop_token halt) {
    while (!halt.stop_requested()) {
        {
            std::lock_guard sperre(mutex_);
            geweckt_ = false;
        }
        const bool ok = durchlauf();

        std::set<std::string> schluessel;
        std::optional<std::string> aktiv;
        {
            std::lock_guard sperre(mutex_);
            for (const auto& [konto, api] : konten_) schluessel.insert(konto);
            aktiv = aktiv_;
        }
        const auto ausstehend = ablage_.ausstehendGesamt(schluessel, aktiv);

        std::unique_lock sperre(mutex_);
        stand_.ausstehend = ausstehend;
        double pause = kPauseNachErfolg;
        if (ok) {
            fehlversuche_ = 0;
            stand_.naechsterVersuch.reset();
        } else {
            pause = static_cast<double>(pauseNachFehlschlag());
            fehlversuche_ += 1;
            stand_.naechsterVersuch =
                jetzt_() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(pause));
        }
        if (halt.stop_requested()) return;
        if (geweckt_) continue;
        pause_->warte(sperre, wecker_, std::chrono::duration<double>(pause),
                      [&] { return geweckt_ || halt.stop_requested(); });
    }
}

std::string Uebertragung::kontoVon(const Aufnahme& a) const {
    if (a.konto) return *a.konto;
    return aktiv_.value_or("");
}

std::optional<Schnittstelle> Uebertragung::kundeFuer(const Aufnahme& a) const {
    std::lock_guard sperre(mutex_);
    auto it = konten_.find(kontoVon(a));
    if (it == konten_.end()) return std::nullopt;
    return it->second;
}

// A 404 from one endpoint may come from a proxy or a service that lacks that endpoint; the
// recording counts as deleted only when the service says so for the recording itself.
bool Uebertragung::bestaetigtGeloescht(const Aufnahme& a) {
    auto api = kundeFuer(a);
    if (!api || !a.serverId) return false;
    try {
        api->status(*a.serverId);
        return false;
    } catch (const SchnittstellenFehler& f) {
        return f.istHttp(404);
    }
}

bool Uebertragung::durchlauf() {
    std::lock_guard durchlaufSperre(durchlaufSperre_);
    {
        std::lock_guard sperre(mutex_);
        if (konten_.empty()) {
            stand_.angemeldet = false;
            return true;
        }
    }

    std::set<std::string> blockiert;
    bool gescheitert = false;

    geloeschteAufraeumen();

    auto aufnahmen = ablage_.alle();
    for (auto it = aufnahmen.rbegin(); it != aufnahmen.rend(); ++it) {
        const Aufnahme& a = *it;
        if (halt_.load()) break;
        if (!offen(a)) continue;
        if (beginntMit(a.fehler, "Server:")) continue;
        if (a.geloescht.value_or(false)) continue;
        std::string konto;
        std::optional<Schnittstelle> api;
        {
            std::lock_guard sperre(mutex_);
            konto = kontoVon(a);
            if (auto k = konten_.find(konto); k != konten_.end()) api = k->second;
        }
        if (!api || blockiert.count(konto)) continue;

        try {
            bearbeite(a, *api);
        } catch (const SchnittstellenFehler& f) {
            if (dienstFehler(a, konto, f)) blockiert.insert(konto);
            if (f.voruebergehend()) gescheitert = true;
        } catch (const AblageFehler& f) {
            // A chunk that could not be read this time (the disk, not the content): the next
            // pass tries again, and the account's other recordings go on meanwhile.
            {
                std::lock_guard sperre(mutex_);
                stand_.letzterFehler = f.what();
            }
            gescheitert = true;
            Protokoll::schreibe(std::string("Übertragung: ") + f.what());
        } catch (const std::exception& f) {
            {
                std::lock_guard sperre(mutex_);
                stand_.letzterFehler = f.what();
            }
            blockiert.insert(konto);
            gescheitert = true;
            Protokoll::schreibe(std::string("Übertragung: ") + f.what());
        }
    }

    if (blockiert.empty()) {
        std::lock_guard sperre(mutex_);
        stand_.letzterFehler.reset();
    }
    return !gescheitert;
}

// Recordings deleted in the portal, as the record says or as the service confirms after a 404,
// leave the queue before the pass.
void Uebertragung::geloeschteAufraeumen() {
    for (const auto& a : ablage_.alle()) {
        const bool imPortal =
            a.geloescht.value_or(false) ||
            (a.serverId && beginntMit(a.fehler, "Server: Server 404") && bestaetigtGeloescht(a));
        if (imPortal) imPortalGeloescht(a.id);
    }
}

// A service error on recording `a` of `konto`: noted as the last error, then waited out (a
// transient one), a new sign-in (a refused token) or the recording held with its reason. True
// when the account's other recordings wait for the next pass.
bool Uebertragung::dienstFehler(const Aufnahme& a, const std::string& konto, const SchnittstellenFehler& f) {
    {
        std::lock_guard sperre(mutex_);
        stand_.letzterFehler = f.description();
    }
    if (f.voruebergehend()) {
        std::int64_t n;
        {
            std::lock_guard sperre(mutex_);
            n = pauseNachFehlschlag();
        }
        Protokoll::schreibe("Übertragung: " + f.description() + ", neuer Versuch in " + std::to_string(n) +
                            " s");
        return true;
    }
    if (f.art() == SchnittstellenFehler::Art::nichtAngemeldet) {
        {
            std::lock_guard sperre(mutex_);
            if (aktiv_ && konto == *aktiv_) stand_.angemeldet = false;
        }
        Protokoll::schreibe("Übertragung: Token von " + konto + " abgelehnt, neu anmelden");
        return true;
    }
    auto frisch = ablage_.hole(a.id);
    if (f.istHttp(404) && frisch && frisch->serverId && bestaetigtGeloescht(*frisch)) {
        imPortalGeloescht(a.id);
    } else {
        if (frisch) ablage_.aendere(a.id, [&](Aufnahme& r) { r.fehler = "Server: " + f.description(); });
        Protokoll::schreibe("Übertragung: Aufnahme " + a.id + " angehalten: " + f.description());
    }
    return false;
}

void Uebertragung::imPortalGeloescht(const std::string& id) {
    auto a = ablage_.hole(id);
    if (!a) return;
    const std::string sid = a->serverId.value_or("?");
    if (a->lokalFertig) {
        ablage_.entfernen(id);
        Protokoll::schreibe("Aufnahme " + id + " (" + sid + ") im Portal gelöscht, vom Gerät entfernt");
        return;
    }
    if (a->geloescht.value_or(false)) return;
    ablage_.aendere(id, [](Aufnahme& r) {
        r.geloescht = true;
        r.fehler.reset();
    });
    Protokoll::schreibe("Aufnahme " + id + " (" + sid +
                        ") im Portal gelöscht, wird nach dem Ende vom Gerät entfernt");
}

void Uebertragung::statusAktualisieren() {
    std::map<std::string, Schnittstelle> konten;
    std::optional<std::string> aktiv;
    {
        std::lock_guard sperre(mutex_);
        konten = konten_;
        aktiv = aktiv_;
    }
    std::vector<std::pair<Aufnahme, Schnittstelle>> auswahl;
    for (const auto& a : ablage_.alle()) {
        auto it = konten.find(a.konto ? *a.konto : aktiv.value_or(""));
        if (it == konten.end()) continue;
        auswahl.emplace_back(a, it->second);
        if (auswahl.size() == kStatusHoechstens) break;
    }
    for (const auto& [a, api] : auswahl) {
        if (!a.fertigGemeldet || !a.serverId) continue;
        if (a.serverStatus == "ready" || a.serverStatus == "failed") continue;
        try {
            const std::string status = api.status(*a.serverId);
            ablage_.aendere(a.id, [&](Aufnahme& r) { r.serverStatus = status; });
        } catch (const SchnittstellenFehler&) {
            // Polled again at the next refresh; the interface shows the last known status.
        }
    }
}

}  // namespace quendira
