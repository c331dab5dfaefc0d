#pragma once

// Use:
//   GeraetVerarbeitung g(ablage, tresor, [&] { uebertragung.anstossen(); });
//   g.setzeKonten(konten, aktiv);     // for the word list of each recording's account
//   g.starten();                      // the loop on its own thread
//   g.anstossen();                    // a recording was finished for this computer
//   g.anzeige(); g.abbrechen(); g.anServerGeben(id, weg);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kit/Ablage.h"
#include "kit/Tresor.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/GeraetErgebnis.h"
#include "kit/geraet/GeraetTranskription.h"
#include "kit/geraet/Wachhalter.h"

namespace quendira {

class Lauf;
class ModellLader;

// What the interface shows of on-device work. `aufnahmeId` is "modelle" while models are
// downloaded on request; `geladen` and `gesamt` count model bytes during a download.
struct GeraetAnzeige {
    std::string aufnahmeId;
    std::string titel;
    GeraetStufe stufe = GeraetStufe::ton;
    std::optional<std::string> spur;
    std::optional<double> anteil;
    std::int64_t geladen = 0;
    std::int64_t gesamt = 0;

    bool operator==(const GeraetAnzeige&) const = default;
};

// The queue of recordings to be transcribed on this computer, worked one at a time, oldest first:
// it counts an attempt in the record, keeps the computer awake, fetches missing models and the
// word list, decrypts the chunks, runs the transcription, stores the sealed transcript and calls
// `fertig`, through which the program nudges the upload. The loop runs on a thread of its own at
// low priority (the child programs inherit it) and pauses 20 s between passes; a nudge ends the
// pause at once. Public operations take one mutex that is never held across the work, a network
// call or a child, so progress reads, cancels and hand-overs are answered while a job runs.
class GeraetVerarbeitung {
public:
    static constexpr std::int64_t hoechstensVersuche = 2;

    struct Umfeld {
        std::shared_ptr<Wachhalter> wachhalter;  // none: work goes on without a hold
        // Where programs and models are; default from the model catalogue and the helper folder.
        std::function<GeraetTranskription::Umgebung()> umgebung;
        std::chrono::milliseconds pause{20000};
    };

    // The programs, models and thread counts the work uses unless `Umfeld` says otherwise.
    static GeraetTranskription::Umgebung standardUmgebung(const std::filesystem::path& wurzel);

    GeraetVerarbeitung(Ablage& ablage, Tresor tresor, std::function<void()> fertig);
    GeraetVerarbeitung(Ablage& ablage, Tresor tresor, std::function<void()> fertig, Umfeld umfeld);
    ~GeraetVerarbeitung();  // cancels the job under way and joins the loop
    GeraetVerarbeitung(const GeraetVerarbeitung&) = delete;
    GeraetVerarbeitung& operator=(const GeraetVerarbeitung&) = delete;

    std::optional<GeraetAnzeige> anzeige() const;
    // Why this computer cannot do the work at all: a processor without what the helpers need
    // (Prozessor::hindernis), or one that a helper found lacking (it ended by SIGILL). From then
    // on no job starts; the recording that showed it keeps the text as its error.
    std::optional<std::string> hindernis() const;
    void setzeKonten(std::map<std::string, Schnittstelle> konten, std::optional<std::string> aktiv);
    void starten();  // clears the child programs' work folders, then starts the loop once
    void anstossen();
    void abbrechen();
    void fortsetzen(const std::string& id);
    void anServerGeben(const std::string& id, const std::string& weg);
    void modelleLaden();  // blocks while it downloads

    // One pass of the loop: takes the next candidate and works it to its end.
    void durchlauf();

private:
    void laufen(std::stop_token halt);
    void bearbeiten(const Aufnahme& aufnahme, const Schnittstelle& api);
    void laden(const std::string& id, const std::string& titel);
    void wachHalten(bool an, const std::string& grund);
    void anzeigen(const std::string& id, GeraetAnzeige anzeige);
    std::optional<Schnittstelle> api(const Aufnahme& aufnahme) const;  // with the lock held
    std::optional<Schnittstelle> schnittstelle() const;                // with the lock held
    std::optional<std::vector<Daten>> spurLaden(const Aufnahme& aufnahme, const std::string& spur);
    GeraetZwischen zwischen(const std::string& id);

    Ablage& ablage_;
    const Tresor tresor_;
    std::function<void()> fertig_;
    Umfeld umfeld_;

    mutable std::mutex mutex_;
    std::condition_variable_any wecker_;  // waits with the loop's stop token
    std::map<std::string, Schnittstelle> konten_;
    std::optional<std::string> aktiv_;
    std::optional<GeraetAnzeige> anzeige_;
    std::shared_ptr<Lauf> lauf_;
    std::shared_ptr<ModellLader> lader_;
    std::optional<std::string> aktuell_;
    std::optional<std::string> hindernis_;
    bool geweckt_ = false;     // a pass that ends with it set is followed by the next at once
    bool pauseEnden_ = false;  // a nudge or new accounts end a pause under way
    bool gehalten_ = false;    // the hold against sleep
    std::jthread schleife_;
};

}  // namespace quendira
