#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct curl_slist;

namespace quendira {

// One model file: its name in the model folder (and the last part of its download address), its
// exact size and its SHA-256. Without `quelle` it comes from the service by its file name.
struct Modell {
    std::string datei;
    std::int64_t bytes = 0;
    std::string sha256;                 // 64 lowercase hexadecimal digits
    std::optional<std::string> quelle;  // absolute address of a file the service does not serve
    std::string zweck;

    bool operator==(const Modell&) const = default;
};

// The catalogue of the four models and the model folder. Built in are the published files with
// their digests (and the speaker model's public address); a deployment or a test can replace
// any of them (tests serve small ones from the local test service).
namespace Modelle {

struct Katalog {
    Modell whisper;  // transcription of a finished recording
    Modell vad;      // voice activity, for both recognisers
    Modell campp;    // speaker embeddings
    Modell live;     // live transcript

    bool operator==(const Katalog&) const = default;
};

// The built-in catalogue as JSON, and as read from it by `katalogAusJson`.
const std::string& eingebauterKatalog();
Katalog standardKatalog();
void setzeKatalog(Katalog katalog);
Katalog katalog();

// A catalogue written as JSON: an object with any of the keys "whisper", "vad", "campp" and
// "live", each {"datei", "bytes", "sha256", optional "quelle", optional "zweck"}; a model that is
// not named keeps the one of `basis`. "datei" must be a safe file name, "bytes" a positive
// integer, "sha256" 64 lowercase hexadecimal digits, "quelle" an https address or one on this
// computer. Anything else fails with std::runtime_error and a German text naming the entry.
Katalog katalogAusJson(const std::string& text, const Katalog& basis);

// `QUENDIRA_MODELLKATALOG`, when set and not empty, names such a file; it replaces the models
// it names, for test and development runs against small models. Returns the error text when the
// file cannot be read or is refused (the catalogue then stays as it was).
std::optional<std::string> katalogAusUmgebung();

Modell whisper();
Modell vad();
Modell campp();
Modell live();
std::vector<Modell> alle();      // whisper, vad, campp
std::vector<Modell> fuerLive();  // live, vad

// `QUENDIRA_MODELLE` when set and not empty, else "modelle" under the data root; not created here.
std::filesystem::path ordner();
std::filesystem::path url(const Modell& modell);
bool vorhanden(const Modell& modell);  // exactly the expected size; the digest is checked on download
std::vector<Modell> fehlend();         // of `alle`, in order
std::int64_t fehlendBytes();

// Byte counts as the interface shows them, in decimal units: "512 Byte", "885 KB", "28,3 MB", "3,1 GB".
std::string groesseText(std::int64_t bytes);

}  // namespace Modelle

class ModellFehler : public std::runtime_error {
public:
    enum class Fall { http, pruefsumme, ohnePruefsumme, netz, abgebrochen };

    static ModellFehler http(const std::string& datei, int status);
    static ModellFehler pruefsumme(const std::string& datei);
    // A catalogue entry whose digest is empty or malformed, refused before any request.
    static ModellFehler ohnePruefsumme(const std::string& datei);
    static ModellFehler netz(const std::string& datei, const std::string& grund);
    static ModellFehler abgebrochen(const std::string& datei);

    Fall fall() const { return fall_; }
    int status() const { return status_; }

private:
    ModellFehler(Fall fall, int status, const std::string& was)
        : std::runtime_error(was), fall_(fall), status_(status) {}
    Fall fall_;
    int status_;
};

// Downloads missing models from one service (base address and token) into the model folder,
// resuming part files ("<datei>.teil") with range requests and checking each file's SHA-256
// before it is moved into place. One loader per download run; blocks its caller.
class ModellLader {
public:
    using Fortschritt = std::function<void(std::int64_t geladen, std::int64_t gesamt)>;

    ModellLader(std::string server, std::optional<std::string> token);

    // Failures: ModellFehler, DateiFehler for the part file, std::filesystem errors for the folder.
    // A missing model without a valid digest fails the whole call before any request.
    void laden(const std::vector<Modell>& modelle, const Fortschritt& fortschritt = {});

    // Ends the running request (the part file keeps what came) and every later one of this loader.
    void abbrechen();

    // The bearer token travels only over https, or over plain http to this computer (the local
    // test service).
    static bool tokenErlaubt(const std::string& adresse);

private:
    void eins(const Modell& modell, const std::function<void(std::int64_t)>& gemeldet);
    curl_slist* kopfzeilenFuer(const Modell& m, const std::string& wo, std::int64_t teilGroesse) const;

    std::string server_;
    std::optional<std::string> token_;
    std::atomic<bool> abgebrochen_{false};
};

}  // namespace quendira
