#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/modell/MeetingHinweis.h"
#include "app/modell/Uhr.h"
#include "kit/dienst/Termin.h"

namespace quendira {

class AppModell;

// One notification as posted: the request id names the kind (a newer one of the same id
// replaces the older on screen), the category decides what an answer does.
struct Meldung {
    std::string anfrage;    // "meeting", "termin", "notiz-<id>", "autostopp", "speicher"
    std::string kategorie;  // "meeting", "notiz", "autostopp", "speicher"
    QString titel;
    QString text;
    QStringList aktionen;                      // key, label, key, label ... always with "default" first
    std::map<std::string, std::string> daten;  // "termin" or "aufnahme"
    // A prompt that waits for an answer stays on screen until it is answered or withdrawn;
    // a notice that only informs leaves when the desktop's time for it is up.
    bool bleibt = false;
};

// The prompts on the desktop's notification service (org.freedesktop.Notifications): meeting
// apps on the microphone, event starts, ready notes and the auto-stop question, and the
// answers to them. Every call to the service is asynchronous, so a slow or just started
// service never holds up the main thread.
class DesktopHinweis : public QObject, public MeetingHinweis {
    Q_OBJECT

public:
    struct Optionen {
        // Which meeting app uses the microphone now; the sound server is asked by default.
        std::function<std::optional<std::string>()> erkennen;
        // The event running now; the model's by default.
        std::function<std::optional<Termin>()> laufenderTermin;
        std::optional<QDBusConnection> verbindung;  // the session bus by default
        // The answers to the auto-stop question; the model's own by default.
        std::function<void(const std::string& grund)> autostoppWeiter;
        std::function<void()> autostoppBeenden;
    };

    DesktopHinweis(AppModell& modell, Optionen optionen);
    ~DesktopHinweis() override;

    void terminePlanen() override;
    void notizFertig(const std::string& id, const std::string& titel) override;
    void autostoppFragen(std::int64_t minuten, std::int64_t sekunden) override;
    void autostoppWeg() override;
    void speicherMelden(const std::string& text) override;
    void speicherWeg() override;

    // Writes "terminbeginnFragen" and plans again at once.
    void terminAnSetzen(bool an);

    // The 3 s check, reachable for tests that drive it without the timer.
    void pruefen();

    // Whether an event may be asked about at all.
    static bool fragwuerdig(const Termin& termin);
    // The notices as they are posted.
    static Meldung meetingMeldung(const std::string& programm, const std::optional<Termin>& laufend);
    static Meldung terminMeldung(const Termin& termin);
    static Meldung notizMeldung(const std::string& id, const std::string& titel);
    static Meldung autostoppMeldung(std::int64_t minuten, std::int64_t sekunden);
    static Meldung speicherMeldung(const std::string& text);

    bool terminGeplant() const { return terminWecker_ != nullptr; }
    // The service's id of the notice of this request while it is on screen.
    std::optional<std::uint32_t> gezeigt(const std::string& anfrage) const;
    // Whether the service said it shows actions; unknown until its answer comes.
    std::optional<bool> aktionenMoeglich() const { return aktionen_; }

private slots:
    void aktionErhalten(uint id, const QString& aktion);
    void schliessungErhalten(uint id, uint grund);

private:
    struct Gepostet {
        std::string anfrage;
        std::string kategorie;
        std::map<std::string, std::string> daten;
    };

    void posten(Meldung meldung);
    // The arguments of Notify after the actions: hints and time-out.
    static QVariantMap hinweiseFuer(const Meldung& meldung);
    void schliessen(const std::string& anfrage);
    // A recording started some other way: the prompts to start one no longer ask anything.
    void aufnahmeLaeuft();
    void terminBeginnt(const std::string& id);
    bool angemeldet() const;
    void protokoll(const std::string& text) const;

    AppModell& modell_;
    Optionen optionen_;
    QDBusConnection bus_;
    std::optional<std::string> gesehen_;
    std::optional<std::string> gemeldet_;
    std::set<std::string> gefragt_;
    std::unique_ptr<Uhr::Wecker> takt_;
    std::unique_ptr<Uhr::Wecker> terminWecker_;
    std::unique_ptr<Uhr::Wecker> terminVorbei_;   // withdraws the event prompt when the event ends
    std::map<std::uint32_t, Gepostet> gepostet_;  // service id -> what we posted
    std::map<std::string, std::uint32_t> ids_;    // request id -> service id on screen
    std::set<std::string> unterwegs_;             // request ids whose Notify has not answered
    std::set<std::string> spaeterSchliessen_;     // closed before the service gave an id
    std::optional<bool> aktionen_;
    bool koerperMarkup_ = false;  // the service reads markup in the body (koerperMitMarkup)
    std::shared_ptr<bool> lebt_ = std::make_shared<bool>(true);
};

// The prompter the program gives the model.
std::unique_ptr<MeetingHinweis> hinweisgeberFuer(AppModell& modell, DesktopHinweis::Optionen optionen = {});

}  // namespace quendira
