#include "platform/SecretSchluesselbund.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "kit/Protokoll.h"

namespace quendira {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.lorvanth.quendira.Schluessel",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, {}}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct Merkmale {
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> tabelle{
        g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref};
    Merkmale(const std::string& dienst, const std::string& konto) {
        g_hash_table_insert(tabelle.get(), const_cast<char*>("service"), const_cast<char*>(dienst.c_str()));
        g_hash_table_insert(tabelle.get(), const_cast<char*>("account"), const_cast<char*>(konto.c_str()));
    }
};

struct Fehler {
    GError* fehler = nullptr;
    ~Fehler() {
        if (fehler) g_error_free(fehler);
    }
    int status() const { return fehler ? fehler->code : -1; }
    std::string text() const { return fehler && fehler->message ? fehler->message : "unbekannter Fehler"; }
};

// Bounds every call: a service that does not answer, or a prompt that nobody answers (an
// unlock, a new collection), must not hold the caller for ever. Cancelling makes the blocked
// libsecret call return with an error.
class Waechter {
public:
    explicit Waechter(std::chrono::milliseconds frist)
        : abbruch_(g_cancellable_new()), faden_([this, frist](std::stop_token halt) {
              std::unique_lock sperre(mutex_);
              if (!bedingung_.wait_for(sperre, halt, frist, [] { return false; })) {
                  abgelaufen_ = true;
                  g_cancellable_cancel(abbruch_);
              }
          }) {}
    ~Waechter() {
        faden_.request_stop();
        faden_.join();
        g_object_unref(abbruch_);
    }
    GCancellable* abbruch() const { return abbruch_; }
    // The call ran into the time limit and was cancelled.
    bool abgelaufen() const { return abgelaufen_; }

private:
    GCancellable* abbruch_;
    std::mutex mutex_;
    std::condition_variable_any bedingung_;
    std::atomic<bool> abgelaufen_{false};
    std::jthread faden_;
};

constexpr const char* stummText = "Schlüsselbund antwortet nicht";
constexpr int stummStatus = -2;

// libsecret keeps one connection per process, bound to the daemon it first reached; after the
// daemon was restarted every call on it fails. Dropping it lets the next call reach the new one.
void neuVerbinden() {
    secret_service_disconnect();
}

SecretService* dienstVerbindung(GCancellable* abbruch) {
    Fehler f;
    SecretService* dienst = secret_service_get_sync(SECRET_SERVICE_NONE, abbruch, &f.fehler);
    if (!dienst) throw SchluesselbundFehler("Schlüsselbund nicht erreichbar: " + f.text(), f.status());
    return dienst;
}

// The items of that account, locked ones included; secrets are loaded for unlocked items only,
// since unlocking would ask the user through a prompt.
GList* suche(const std::string& dienst, const std::string& konto, GCancellable* abbruch, bool geheimnisse) {
    SecretService* verbindung = dienstVerbindung(abbruch);
    Merkmale merkmale(dienst, konto);
    Fehler f;
    const int flags = SECRET_SEARCH_ALL | (geheimnisse ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* treffer = secret_service_search_sync(verbindung, schema(), merkmale.tabelle.get(),
                                                static_cast<SecretSearchFlags>(flags), abbruch, &f.fehler);
    g_object_unref(verbindung);
    if (f.fehler) {
        neuVerbinden();
        throw SchluesselbundFehler("Schlüsselbund nicht erreichbar: " + f.text(), f.status());
    }
    return treffer;
}

}  // namespace

SecretSchluesselbund::SecretSchluesselbund(std::string dienst, std::chrono::milliseconds frist)
    : dienst_(std::move(dienst)), frist_(frist) {}

SecretSchluesselbund::~SecretSchluesselbund() = default;

template <typename Arbeit>
auto SecretSchluesselbund::rufen(const std::string& was, Arbeit&& arbeit) {
    if (stumm_) throw SchluesselbundFehler(stummText, stummStatus);
    std::lock_guard sperre(mutex_);
    // A call that waited behind one that ran into the time limit does not try again.
    if (stumm_) throw SchluesselbundFehler(stummText, stummStatus);
    Waechter waechter(frist_);
    auto ergebnis = [&]() -> std::optional<decltype(arbeit(waechter.abbruch()))> {
        try {
            return arbeit(waechter.abbruch());
        } catch (const SchluesselbundFehler&) {
            if (!waechter.abgelaufen()) throw;
            return std::nullopt;
        }
    }();
    if (waechter.abgelaufen()) {
        verstummen(was);
        throw SchluesselbundFehler(stummText, stummStatus);
    }
    return std::move(*ergebnis);
}

void SecretSchluesselbund::verstummen(const std::string& was) {
    if (stumm_.exchange(true)) return;
    Protokoll::schreibe(
        fmt::format("Schlüsselbund: keine Antwort in {} ms ({}), weitere Anfragen scheitern "
                    "sofort, bis er wieder antwortet",
                    frist_.count(), was));
    // A watcher of an earlier silence has ended once the service answered; it is only joined.
    if (horcher_.joinable()) horcher_.join();
    horcher_ = std::jthread([this](std::stop_token halt) { horchen(std::move(halt)); });
}

// Asks the service now and then whether it answers again; any answer, an error too, ends the
// silence, and the calls go to the service again.
void SecretSchluesselbund::horchen(std::stop_token halt) {
    while (!halt.stop_requested()) {
        {
            std::unique_lock pause(horchMutex_);
            horchPause_.wait_for(pause, halt, std::chrono::seconds(2), [] { return false; });
        }
        if (halt.stop_requested()) return;
        bool antwort = false;
        {
            std::lock_guard sperre(mutex_);
            Waechter waechter(frist_);
            std::stop_callback abbrechen(halt, [&waechter] { g_cancellable_cancel(waechter.abbruch()); });
            try {
                g_list_free_full(suche(dienst_, "ablage-schluessel", waechter.abbruch(), false),
                                 g_object_unref);
            } catch (const SchluesselbundFehler&) {
                // An error is an answer as well; only the time limit is none.
            }
            antwort = !waechter.abgelaufen() && !halt.stop_requested();
        }
        if (antwort) {
            stumm_ = false;
            Protokoll::schreibe("Schlüsselbund: antwortet wieder");
            return;
        }
    }
}

std::optional<Daten> SecretSchluesselbund::lies(const std::string& konto) {
    return rufen("Lesen von " + konto, [&](GCancellable* abbruch) {
        GList* treffer = suche(dienst_, konto, abbruch, true);
        std::optional<Daten> daten;
        bool gesperrt = false;
        for (GList* e = treffer; e && !daten; e = e->next) {
            auto* element = static_cast<SecretItem*>(e->data);
            SecretValue* wert = secret_item_get_secret(element);
            if (!wert) {
                gesperrt = gesperrt || secret_item_get_locked(element);
                continue;
            }
            gsize laenge = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(wert, &laenge));
            daten = Daten(bytes, bytes + laenge);
            secret_value_unref(wert);
        }
        g_list_free_full(treffer, g_object_unref);
        if (!daten && gesperrt) throw SchluesselbundFehler("Schlüsselbund ist gesperrt", -1);
        return daten;
    });
}

bool SecretSchluesselbund::vorhanden(const std::string& konto) {
    return rufen("Suche nach " + konto, [&](GCancellable* abbruch) {
        GList* treffer = suche(dienst_, konto, abbruch, false);
        const bool gefunden = treffer != nullptr;
        g_list_free_full(treffer, g_object_unref);
        return gefunden;
    });
}

bool SecretSchluesselbund::schreibe(const std::string& konto, const Daten& wert) {
    int status = 0;
    try {
        status = rufen("Schreiben von " + konto, [&](GCancellable* abbruch) {
            Fehler f;
            // A locked or missing default collection would make libsecret ask the user to unlock
            // or create one; refuse instead, the caller goes on without the secret.
            SecretService* verbindung = dienstVerbindung(abbruch);
            SecretCollection* sammlung = secret_collection_for_alias_sync(
                verbindung, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, abbruch, &f.fehler);
            const bool bereit = sammlung && !secret_collection_get_locked(sammlung);
            if (sammlung) g_object_unref(sammlung);
            if (bereit && !f.fehler) {
                Merkmale merkmale(dienst_, konto);
                SecretValue* geheim =
                    secret_value_new(reinterpret_cast<const gchar*>(wert.data()),
                                     static_cast<gssize>(wert.size()), "application/octet-stream");
                // Storing under the same attributes replaces the item in one step: there is no
                // moment in which the secret exists nowhere.
                const std::string beschriftung = "Quendira: " + konto;
                const gboolean ok = secret_service_store_sync(verbindung, schema(), merkmale.tabelle.get(),
                                                              SECRET_COLLECTION_DEFAULT, beschriftung.c_str(),
                                                              geheim, abbruch, &f.fehler);
                secret_value_unref(geheim);
                if (ok && !f.fehler) {
                    g_object_unref(verbindung);
                    return 0;
                }
            }
            g_object_unref(verbindung);
            if (f.fehler) neuVerbinden();
            return f.fehler ? f.status() : -1;
        });
        if (status == 0) return true;
    } catch (const SchluesselbundFehler& fehler) {
        status = fehler.status();
    }
    Protokoll::schreibe("Schlüsselbund: Schreiben von " + konto + " fehlgeschlagen (" +
                        std::to_string(status) + ")");
    return false;
}

void SecretSchluesselbund::loesche(const std::string& konto) {
    try {
        rufen("Löschen von " + konto, [&](GCancellable* abbruch) {
            Merkmale merkmale(dienst_, konto);
            Fehler f;
            secret_password_clearv_sync(schema(), merkmale.tabelle.get(), abbruch, &f.fehler);
            return true;
        });
    } catch (const SchluesselbundFehler& fehler) {
        Protokoll::schreibe("Schlüsselbund: Löschen von " + konto + " fehlgeschlagen: " + fehler.what());
    }
}

}  // namespace quendira
