#include "platform/SecretSchluesselbund.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// Bounds every call: a prompt that nobody answers (an unlock, a new collection) must not hold the
// caller for ever. Cancelling makes the blocked libsecret call return with an error.
class Waechter {
public:
    explicit Waechter(std::chrono::seconds frist)
        : abbruch_(g_cancellable_new()), faden_([this, frist](std::stop_token halt) {
              std::unique_lock sperre(mutex_);
              if (!bedingung_.wait_for(sperre, halt, frist, [] { return false; }))
                  g_cancellable_cancel(abbruch_);
          }) {}
    ~Waechter() {
        faden_.request_stop();
        faden_.join();
        g_object_unref(abbruch_);
    }
    GCancellable* abbruch() const { return abbruch_; }

private:
    GCancellable* abbruch_;
    std::mutex mutex_;
    std::condition_variable_any bedingung_;
    std::jthread faden_;
};

constexpr std::chrono::seconds frist{20};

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

SecretSchluesselbund::SecretSchluesselbund(std::string dienst) : dienst_(std::move(dienst)) {}

std::optional<Daten> SecretSchluesselbund::lies(const std::string& konto) {
    std::lock_guard sperre(mutex_);
    Waechter waechter(frist);
    GList* treffer = suche(dienst_, konto, waechter.abbruch(), true);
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
}

bool SecretSchluesselbund::vorhanden(const std::string& konto) {
    std::lock_guard sperre(mutex_);
    Waechter waechter(frist);
    GList* treffer = suche(dienst_, konto, waechter.abbruch(), false);
    const bool gefunden = treffer != nullptr;
    g_list_free_full(treffer, g_object_unref);
    return gefunden;
}

bool SecretSchluesselbund::schreibe(const std::string& konto, const Daten& wert) {
    std::lock_guard sperre(mutex_);
    Waechter waechter(frist);
    Fehler f;
    int status = 0;
    try {
        // A locked or missing default collection would make libsecret ask the user to unlock or
        // create one; refuse instead, the caller goes on without the secret.
        SecretService* verbindung = dienstVerbindung(waechter.abbruch());
        SecretCollection* sammlung = secret_collection_for_alias_sync(
            verbindung, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, waechter.abbruch(), &f.fehler);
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
                                                          geheim, waechter.abbruch(), &f.fehler);
            secret_value_unref(geheim);
            if (ok && !f.fehler) {
                g_object_unref(verbindung);
                return true;
            }
        }
        status = f.fehler ? f.status() : -1;
        g_object_unref(verbindung);
        if (f.fehler) neuVerbinden();
    } catch (const SchluesselbundFehler& fehler) {
        status = fehler.status();
    }
    Protokoll::schreibe("Schlüsselbund: Schreiben von " + konto + " fehlgeschlagen (" +
                        std::to_string(status) + ")");
    return false;
}

std::optional<std::string> SecretSchluesselbund::woranEsFehlt() {
    std::lock_guard sperre(mutex_);
    Waechter waechter(frist);
    // Twice at most: the first call may still go to a daemon that has gone since.
    for (int versuch = 0; versuch < 2; ++versuch) {
        SecretService* verbindung = nullptr;
        try {
            verbindung = dienstVerbindung(waechter.abbruch());
        } catch (const SchluesselbundFehler&) {
            neuVerbinden();
            continue;
        }
        Fehler f;
        SecretCollection* sammlung = secret_collection_for_alias_sync(
            verbindung, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, waechter.abbruch(), &f.fehler);
        g_object_unref(verbindung);
        if (f.fehler) {
            neuVerbinden();
            continue;
        }
        if (!sammlung)
            return "Im Schlüsselbund fehlt ein Standard-Schlüsselbund. Legen Sie einen an, etwa mit "
                   "seahorse (sudo apt install seahorse).";
        const bool gesperrt = secret_collection_get_locked(sammlung);
        g_object_unref(sammlung);
        if (gesperrt)
            return "Der Schlüsselbund ist gesperrt. Entsperren Sie ihn, etwa mit seahorse, und versuchen "
                   "Sie es erneut.";
        return std::nullopt;
    }
    return "Auf diesem Computer antwortet kein Schlüsselbund-Dienst (Secret Service). Installieren "
           "Sie gnome-keyring (sudo apt install gnome-keyring) oder KWallet und melden Sie sich neu "
           "am Desktop an.";
}

void SecretSchluesselbund::loesche(const std::string& konto) {
    std::lock_guard sperre(mutex_);
    Waechter waechter(frist);
    Merkmale merkmale(dienst_, konto);
    Fehler f;
    secret_password_clearv_sync(schema(), merkmale.tabelle.get(), waechter.abbruch(), &f.fehler);
}

}  // namespace quendira
