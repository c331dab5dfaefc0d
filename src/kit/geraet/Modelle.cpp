/*
 * Keeps the catalogue of model files and downloads those that are missing. Catalogue JSON has to
 * pass the checks in modellAusJson before it becomes the current catalogue, which a mutex guards
 * and which readers receive as a copy. ModellLader::laden picks the models whose file is absent or
 * has the wrong size and passes them one by one to eins. There libcurl's callbacks write into a
 * part file beside the target, with an Anfrage as their shared state. The whole part file is
 * hashed and only then renamed, so a run that was cut off can continue where the part file ends.
 */
#include "kit/geraet/Modelle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Deskriptor.h"
#include "kit/JsonStreng.h"
#include "kit/Protokoll.h"
#include "kit/Sha256.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

// Held for each access to gesetzt, the catalogue that replaces the built-in one; while gesetzt is
// empty, katalog() falls back to the standard. The mutex is not recursive, so nothing that runs
// under it may call katalog() or setzeKatalog().
std::mutex katalogSperre;
std::optional<Modelle::Katalog> gesetzt;

// libcurl's global set-up belongs before the first transfer handle and should run once per
// process; call_once also covers loaders that are constructed on several threads at the same time.
void curlEinmal() {
    static std::once_flag einmal;
    std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool ModellLader::tokenErlaubt(const std::string& adresse) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, adresse.c_str(), 0) != CURLUE_OK) return false;
    char* schema = nullptr;
    char* host = nullptr;
    curl_url_get(u.get(), CURLUPART_SCHEME, &schema, 0);
    curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
    const std::string s = schema ? schema : "";
    const std::string h = host ? host : "";
    // curl_url_get hands over allocated strings, so they are released here after being copied;
    // curl_free accepts the null that a failed get leaves.
    curl_free(schema);
    curl_free(host);
    if (s == "https") return true;
    return s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1");
}

namespace {

std::string adresse(const std::string& server, const Modell& m) {
    if (m.quelle) return *m.quelle;
    std::string basis = server;
    if (basis.empty() || basis.back() != '/') basis += '/';
    return basis + "api/v1/modelle/" + m.datei;
}

std::string letzterTeil(const std::string& adresse) {
    std::string pfad = adresse.substr(0, adresse.find_first_of("?#"));
    const auto schraeg = pfad.find_last_of('/');
    const std::string teil = schraeg == std::string::npos ? pfad : pfad.substr(schraeg + 1);
    return teil.empty() ? "?" : teil;
}

// Hashes the file in blocks of 8 MiB, so memory use does not grow with the size of the model. It
// reads from disk and not from the stream, which means bytes kept from an earlier run are covered
// too.
std::string sha256(const fs::path& pfad) {
    const Deskriptor fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw DateiFehler("Öffnen", pfad, errno);
    Sha256 summe;
    std::vector<std::uint8_t> puffer(8 * 1024 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd.get(), puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw DateiFehler("Lesen", pfad, errno);
        if (n == 0) break;
        summe.dazu(std::span(puffer.data(), static_cast<std::size_t>(n)));
    }
    return Sha256::hex(summe.ende());
}

// An unreadable size counts as 0, which makes eins ask for the whole file instead of a range.
std::int64_t groesse(const fs::path& pfad) {
    std::error_code ec;
    const auto n = fs::file_size(pfad, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

// The state of one request, as libcurl's callbacks see it.
struct Anfrage {
    Deskriptor fd;
    // Starts at the size of the part file and grows with each stored block. It is therefore both
    // the offset at which a 206 must begin and the value reported as progress.
    std::int64_t geladen = 0;
    std::string name;
    // This pointer and the next one are borrowed from eins and its loader, both of which outlive
    // the request.
    const std::function<void(std::int64_t)>* gemeldet = nullptr;
    const std::atomic<bool>* abgebrochen = nullptr;
    CURL* curl = nullptr;
    std::string contentRange;  // of the response whose headers came last
    // Set by the first body block, or by eins after a successful response without a body, so that
    // the status is judged once per request.
    bool entschieden = false;
    // The callbacks cannot throw through libcurl's C code, so they leave their outcome in this
    // field and the two below it; eins reads them after the transfer and throws there.
    bool neuAnfangen = false;
    std::optional<ModellFehler> fehler;
    int schreibFehler = 0;

    // Decides on the final response before its first byte is kept.
    void entscheiden() {
        entschieden = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206) {
            // A range that does not start where the part file ends would glue wrong bytes together.
            long long ab = -1;
            // With 1000 bytes on disk, "bytes 1000-1999/2000" fits and is appended, while "bytes
            // 0-1999/2000" does not. A missing or unreadable header leaves ab at -1 and also
            // counts as a wrong range.
            if (std::sscanf(contentRange.c_str(), "bytes %lld-", &ab) != 1 || ab != geladen)
                neuAnfangen = true;
        } else if (status == 200) {
            // A 200 carries the file from its start even when a range was asked for, so the old
            // bytes must go first. The descriptor appends, so the next write then lands at offset
            // 0. If truncation fails, geladen stays above 0 and the next line records errno, which
            // nothing has changed in between.
            if (geladen > 0 && ::ftruncate(fd.get(), 0) == 0) geladen = 0;
            if (geladen > 0) schreibFehler = errno;
        } else {
            fehler = ModellFehler::http(name, static_cast<int>(status));
        }
    }

    // libcurl calls this once per header line, for redirects and interim responses as well. A
    // status line starts a new response and drops the range of the one before, so entscheiden sees
    // only the last one. Header names are compared in lower case because HTTP does not distinguish
    // case there. Returning anything but the full length would end the transfer.
    static std::size_t kopf(char* daten, std::size_t groesse, std::size_t anzahl, void* selbst) {
        auto* a = static_cast<Anfrage*>(selbst);
        const std::string zeile(daten, groesse * anzahl);
        if (zeile.rfind("HTTP/", 0) == 0) a->contentRange.clear();
        static constexpr std::string_view name = "content-range:";
        if (zeile.size() > name.size()) {
            std::string anfang = zeile.substr(0, name.size());
            for (auto& c : anfang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (anfang == name) {
                std::string wert = zeile.substr(name.size());
                const auto los = wert.find_first_not_of(" \t");
                const auto ende = wert.find_last_not_of(" \t\r\n");
                a->contentRange = los == std::string::npos ? "" : wert.substr(los, ende - los + 1);
            }
        }
        return groesse * anzahl;
    }

    // Returning 0 for a block that is not empty makes libcurl stop with a write error; the fields
    // of the Anfrage then tell eins the real cause. The decision comes before the first write, so
    // the body of an error page or a wrong range never reaches the part file.
    static std::size_t schreiben(char* daten, std::size_t groesse, std::size_t anzahl, void* selbst) {
        auto* a = static_cast<Anfrage*>(selbst);
        const std::size_t n = groesse * anzahl;
        if (!a->entschieden) a->entscheiden();
        if (a->abgebrochen->load()) return 0;
        if (a->fehler || a->neuAnfangen || a->schreibFehler) return 0;
        std::size_t weg = 0;
        // write may take only part of a block, so the rest is offered again from where it stopped.
        // A result of 0 sets no errno and is recorded as a full disk, because otherwise the loop
        // would not end.
        while (weg < n) {
            const ssize_t r = ::write(a->fd.get(), daten + weg, n - weg);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                a->schreibFehler = r < 0 ? errno : ENOSPC;
                return 0;
            }
            weg += static_cast<std::size_t>(r);
        }
        a->geladen += static_cast<std::int64_t>(n);
        if (a->gemeldet && *a->gemeldet) (*a->gemeldet)(a->geladen);
        return n;
    }

    // libcurl also calls this while no data arrives, so a cancel takes effect during a stalled
    // connection too. A value other than 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    static int fortschritt(void* selbst, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Anfrage*>(selbst)->abgebrochen->load() ? 1 : 0;
    }
};

// The part file of a download, private from the first byte: the finished model is this file
// renamed.
void teilDateiAnlegen(const fs::path& teil) {
    // There is no O_TRUNC, because the bytes of an earlier run are what a resumed download builds
    // on. O_NOFOLLOW makes a symbolic link at this place an error. The mode given to open applies
    // only to a newly created file, so fchmod sets it on an existing one as well.
    const Deskriptor fd(::open(teil.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0) throw DateiFehler("Anlegen", teil, errno);
}

// One round's options: the address, redirects only to https, the waits, and the callbacks that
// write into the part file and report progress.
void einstellen(Anfrage& a, const std::string& wo, curl_slist* kopfzeilen, char* fehlertext) {
    curl_easy_setopt(a.curl, CURLOPT_URL, wo.c_str());
    curl_easy_setopt(a.curl, CURLOPT_HTTPHEADER, kopfzeilen);
    curl_easy_setopt(a.curl, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects only to https; libcurl sends the Authorization header to the first host only.
    curl_easy_setopt(a.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(a.curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(a.curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(a.curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(a.curl, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(a.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);  // the longest wait for more data: 60 s
    curl_easy_setopt(a.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(a.curl, CURLOPT_TIMEOUT, 21600L);  // one whole request: six hours
    // Keeps libcurl from using signals for its timeouts, which matters when the download runs on a
    // thread beside others.
    curl_easy_setopt(a.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(a.curl, CURLOPT_ERRORBUFFER, fehlertext);
    curl_easy_setopt(a.curl, CURLOPT_HEADERFUNCTION, &Anfrage::kopf);
    curl_easy_setopt(a.curl, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(a.curl, CURLOPT_WRITEFUNCTION, &Anfrage::schreiben);
    curl_easy_setopt(a.curl, CURLOPT_WRITEDATA, &a);
    // Progress calls are off by default; without this line fortschritt would never run.
    curl_easy_setopt(a.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(a.curl, CURLOPT_XFERINFOFUNCTION, &Anfrage::fortschritt);
    curl_easy_setopt(a.curl, CURLOPT_XFERINFODATA, &a);
}

}  // namespace

// ---- Modelle ----

const std::string& Modelle::eingebauterKatalog() {
    // The published files: sizes and digests as their publishers list them. The speaker model
    // comes from the sherpa-onnx release ("recongition" is spelt so in the real address).
    static const std::string text = R"({
        "whisper": {"datei": "ggml-large-v3.bin", "bytes": 3095033483,
                    "sha256": "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
                    "zweck": "Spracherkennung"},
        "vad": {"datei": "ggml-silero-v5.1.2.bin", "bytes": 885098,
                "sha256": "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf",
                "zweck": "Spracherkennung"},
        "campp": {"datei": "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx", "bytes": 28281164,
                  "sha256": "aa3cfc16963a10586a9393f5035d6d6b57e98d358b347f80c2a30bf4f00ceba2",
                  "quelle": "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx",
                  "zweck": "Sprechertrennung"},
        "live": {"datei": "ggml-small.bin", "bytes": 487601967,
                 "sha256": "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
                 "zweck": "Live-Transkript"}
    })";
    return text;
}

// The static value is built on the first call, which may happen while katalog() holds the mutex.
// This works because katalogAusJson takes its basis as an argument and does not ask for the
// current catalogue.
Modelle::Katalog Modelle::standardKatalog() {
    // Read once through the reader that checks the setting, so the built-in values meet the same rules.
    static const Katalog k = katalogAusJson(eingebauterKatalog(), Katalog{});
    return k;
}

void Modelle::setzeKatalog(Katalog k) {
    std::lock_guard lock(katalogSperre);
    gesetzt = std::move(k);
}

// Returns a copy, so a caller can go on using it after another thread has replaced the catalogue.
Modelle::Katalog Modelle::katalog() {
    std::lock_guard lock(katalogSperre);
    return gesetzt ? *gesetzt : standardKatalog();
}

namespace {

bool pruefsummeGueltig(const std::string& text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only "zweck" falls back to the basis. Leaving out "quelle" does not keep the old source: the
// model then comes from the service under its file name.
Modell modellAusJson(const nlohmann::json& eintrag, const std::string& schluessel, const Modell& basis) {
    const auto fehler = [&](const std::string& was) {
        return std::runtime_error("Modell \"" + schluessel + "\": " + was);
    };
    if (!eintrag.is_object()) throw fehler("kein Objekt");
    Modell m;
    try {
        namespace js = JsonStreng;
        m.datei = js::pflicht(eintrag, "datei", js::text);
        m.bytes = js::pflicht(eintrag, "bytes", js::ganzzahl);
        m.sha256 = js::pflicht(eintrag, "sha256", js::text);
        m.quelle = js::wahlweise(eintrag, "quelle", js::text);
        m.zweck = js::wahlweise(eintrag, "zweck", js::text).value_or(basis.zweck);
    } catch (const nlohmann::json::exception& f) {
        throw fehler(std::string("unlesbar (") + f.what() + ")");
    }
    if (!Datei::sichererName(m.datei)) throw fehler("Dateiname nicht zulässig");
    if (m.bytes <= 0) throw fehler("Größe muss positiv sein");
    if (!pruefsummeGueltig(m.sha256)) {
        throw fehler(
            m.datei + ": " +
            (m.sha256.empty() ? "Prüfsumme fehlt" : "Prüfsumme ist keine SHA-256 in Kleinbuchstaben"));
    }
    if (m.quelle && !m.quelle->starts_with("https://") && !ModellLader::tokenErlaubt(*m.quelle)) {
        throw fehler("Quelle muss https sein oder auf diesem Computer liegen");
    }
    return m;
}

}  // namespace

// Works on a copy of the basis and returns it only when every named entry has passed, so a refused
// text has no partial effect. Unknown keys are rejected before any entry is read, so a misspelt
// "wisper" is an error and not silently ignored.
Modelle::Katalog Modelle::katalogAusJson(const std::string& text, const Katalog& basis) {
    const auto json = JsonStreng::parsenOderVerworfen(text);
    if (json.is_discarded() || !json.is_object())
        throw std::runtime_error("Modellkatalog ist kein JSON-Objekt");
    Katalog k = basis;
    const std::pair<const char*, Modell Katalog::*> felder[] = {{"whisper", &Katalog::whisper},
                                                                {"vad", &Katalog::vad},
                                                                {"campp", &Katalog::campp},
                                                                {"live", &Katalog::live}};
    for (const auto& [schluessel, _] : json.items()) {
        const bool bekannt = std::any_of(std::begin(felder), std::end(felder),
                                         [&](const auto& f) { return schluessel == f.first; });
        if (!bekannt) throw std::runtime_error("Modellkatalog: unbekannter Schlüssel \"" + schluessel + "\"");
    }
    for (const auto& [schluessel, feld] : felder) {
        if (json.contains(schluessel)) k.*feld = modellAusJson(json[schluessel], schluessel, basis.*feld);
    }
    return k;
}

std::optional<std::string> Modelle::katalogAusUmgebung() {
    const char* datei = std::getenv("QUENDIRA_MODELLKATALOG");
    if (datei == nullptr || *datei == '\0') return std::nullopt;
    try {
        // katalog() has released the mutex before setzeKatalog takes it. Reading and checking come
        // first, so a failure leaves the current catalogue untouched.
        setzeKatalog(katalogAusJson(alsText(Datei::lesen(datei)), katalog()));
        return std::nullopt;
    } catch (const std::exception& fehler) {
        return std::string(fehler.what());
    }
}

Modell Modelle::whisper() {
    return katalog().whisper;
}
Modell Modelle::vad() {
    return katalog().vad;
}
Modell Modelle::campp() {
    return katalog().campp;
}
Modell Modelle::live() {
    return katalog().live;
}

// One copy of the catalogue serves the whole list, so a replacement in between cannot mix two
// catalogues. The live model is left out here, and so fehlend and fehlendBytes do not count it
// either.
std::vector<Modell> Modelle::alle() {
    const auto k = katalog();
    return {k.whisper, k.vad, k.campp};
}

std::vector<Modell> Modelle::fuerLive() {
    const auto k = katalog();
    return {k.live, k.vad};
}

fs::path Modelle::ordner() {
    if (const char* o = std::getenv("QUENDIRA_MODELLE"); o != nullptr && *o != '\0') return fs::path(o);
    return Ablageort::wurzel() / "modelle";
}

fs::path Modelle::url(const Modell& m) {
    return ordner() / m.datei;
}

// canonical resolves symbolic links, so a link counts by the size of its target, and a dangling
// one or an absent file counts as missing. A file of the right size with other content still
// counts as present.
bool Modelle::vorhanden(const Modell& m) {
    std::error_code ec;
    const fs::path echt = fs::canonical(url(m), ec);
    if (ec) return false;
    const auto n = fs::file_size(echt, ec);
    return !ec && static_cast<std::int64_t>(n) == m.bytes;
}

std::vector<Modell> Modelle::fehlend() {
    std::vector<Modell> liste;
    for (const auto& m : alle()) {
        if (!vorhanden(m)) liste.push_back(m);
    }
    return liste;
}

std::int64_t Modelle::fehlendBytes() {
    std::int64_t summe = 0;
    for (const auto& m : fehlend()) summe += m.bytes;
    return summe;
}

// Each limit is tested on the rounded value, so rounding never shows 1000 of a smaller unit:
// 999999 bytes round to 1000 KB and therefore appear as "1 MB". With 3095033483 bytes the GB
// branch formats "3.10", which komma turns into "3,1".
std::string Modelle::groesseText(std::int64_t bytes) {
    const double b = static_cast<double>(bytes);
    // Trailing zeros are dropped only behind a decimal point, where the point itself stops the
    // loop; a whole number such as "100" keeps its zeros.
    auto komma = [](std::string text) {
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0') text.pop_back();
            if (text.back() == '.') text.pop_back();
        }
        for (auto& c : text) {
            if (c == '.') c = ',';
        }
        return text;
    };
    if (bytes < 1000) return fmt::format("{} Byte", bytes);
    if (std::round(b / 1e3) < 1000) return fmt::format("{:.0f} KB", b / 1e3);
    if (std::round(b / 1e5) < 10000) return komma(fmt::format("{:.1f}", b / 1e6)) + " MB";
    if (std::round(b / 1e7) < 100000) return komma(fmt::format("{:.2f}", b / 1e9)) + " GB";
    return komma(fmt::format("{:.2f}", b / 1e12)) + " TB";
}

// ---- ModellFehler ----

ModellFehler ModellFehler::http(const std::string& datei, int status) {
    return ModellFehler(Fall::http, status, "Modell " + datei + ": Server " + std::to_string(status));
}

ModellFehler ModellFehler::pruefsumme(const std::string& datei) {
    return ModellFehler(Fall::pruefsumme, 0, "Modell " + datei + ": Prüfsumme stimmt nicht, Datei verworfen");
}

ModellFehler ModellFehler::ohnePruefsumme(const std::string& datei) {
    return ModellFehler(Fall::ohnePruefsumme, 0,
                        "Modell " + datei + ": keine gültige Prüfsumme im Katalog, wird nicht geladen");
}

ModellFehler ModellFehler::netz(const std::string& datei, const std::string& grund) {
    return ModellFehler(Fall::netz, 0, "Modell " + datei + ": Netzwerkfehler (" + grund + ")");
}

ModellFehler ModellFehler::abgebrochen(const std::string& datei) {
    return ModellFehler(Fall::abgebrochen, 0, "Modell " + datei + ": Laden abgebrochen");
}

// ---- ModellLader ----

ModellLader::ModellLader(std::string server, std::optional<std::string> token)
    : server_(std::move(server)), token_(std::move(token)) {
    curlEinmal();
}

// The flag is atomic, so another thread may set it while laden blocks. It is never reset, so a new
// attempt needs a new loader.
void ModellLader::abbrechen() {
    abgebrochen_ = true;
}

// The first pass checks every missing model and adds up the total before anything is fetched.
// Progress covers the whole run: with files of 100 and 50 bytes, 20 bytes into the second one is
// reported as 120 of 150. Models already present count in neither number.
void ModellLader::laden(const std::vector<Modell>& modelle, const Fortschritt& fortschritt) {
    std::vector<Modell> fehlen;
    std::int64_t gesamt = 0;
    for (const auto& m : modelle) {
        if (Modelle::vorhanden(m)) continue;
        // A file without a digest could never be accepted: not one byte of it is fetched.
        if (!pruefsummeGueltig(m.sha256)) throw ModellFehler::ohnePruefsumme(m.datei);
        fehlen.push_back(m);
        gesamt += m.bytes;
    }
    Datei::ordnerAnlegen(Modelle::ordner());
    std::int64_t basis = 0;
    for (const auto& m : fehlen) {
        const std::function<void(std::int64_t)> gemeldet = [&](std::int64_t n) {
            if (fortschritt) fortschritt(basis + n, gesamt);
        };
        eins(m, gemeldet);
        basis += m.bytes;
    }
}

// The token for the service's own files where the address allows it, and the range a resumed
// download asks for.
curl_slist* ModellLader::kopfzeilenFuer(const Modell& m, const std::string& wo,
                                        std::int64_t teilGroesse) const {
    curl_slist* kopfzeilen = nullptr;
    // A model with its own source never gets the token, since its address does not belong to the
    // service.
    if (!m.quelle && token_) {
        if (tokenErlaubt(wo)) {
            kopfzeilen = curl_slist_append(kopfzeilen, ("Authorization: Bearer " + *token_).c_str());
        } else {
            Protokoll::schreibe("Modell " + m.datei + ": Anmeldung nur über https, Laden ohne Anmeldung");
        }
    }
    if (teilGroesse > 0)
        kopfzeilen =
            curl_slist_append(kopfzeilen, ("Range: bytes=" + std::to_string(teilGroesse) + "-").c_str());
    // The caller owns the list and must keep it until the transfer has ended, because libcurl does
    // not copy it; eins does this with kopfHalter.
    return kopfzeilen;
}

void ModellLader::eins(const Modell& m, const std::function<void(std::int64_t)>& gemeldet) {
    // laden accepts any Modell, not just one that went through the catalogue checks, so the name
    // is tested before it becomes part of a path.
    if (!Datei::sichererName(m.datei)) throw ModellFehler::http(m.datei, 0);
    const fs::path ziel = Modelle::url(m);
    fs::path teil = ziel;
    teil += ".teil";
    teilDateiAnlegen(teil);

    // A second round only after a 206 for the wrong range, from an emptied part file.
    for (int runde = 0; runde < 2; ++runde) {
        if (abgebrochen_) throw ModellFehler::abgebrochen(m.datei);
        const std::int64_t teilGroesse = groesse(teil);
        // A part file that already has the full size needs no request and goes straight to the
        // digest check, which also discards one that is too long.
        if (teilGroesse >= m.bytes) break;

        const std::string wo = adresse(server_, m);
        Anfrage a;
        a.fd = Deskriptor(::open(teil.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (a.fd.get() < 0) throw DateiFehler("Öffnen", teil, errno);
        a.geladen = teilGroesse;
        a.name = letzterTeil(wo);
        a.gemeldet = &gemeldet;
        a.abgebrochen = &abgebrochen_;

        // Declared after a, so the handle is destroyed before the state its callbacks point to.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        a.curl = curl.get();
        curl_slist* kopfzeilen = kopfzeilenFuer(m, wo, teilGroesse);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> kopfHalter(kopfzeilen,
                                                                               curl_slist_free_all);
        char fehlertext[CURL_ERROR_SIZE] = {};
        einstellen(a, wo, kopfzeilen, fehlertext);

        const CURLcode rc = curl_easy_perform(a.curl);
        if (rc == CURLE_OK && !a.entschieden) a.entscheiden();  // a response without a body
        a.fd.schliessen();

        // The recorded causes are tested before rc, because stopping in schreiben shows up there
        // only as a general write error. The same holds for a cancel noticed in schreiben, which
        // is why abgebrochen_ is tested beside CURLE_ABORTED_BY_CALLBACK further down.
        if (a.neuAnfangen && runde == 0) {
            Protokoll::schreibe("Modell " + m.datei +
                                ": Server antwortet mit falschem Bereich, Laden beginnt neu");
            std::error_code ec;
            fs::resize_file(teil, 0, ec);
            if (ec) throw DateiFehler("Kürzen", teil, ec.value());
            continue;
        }
        if (a.neuAnfangen) throw ModellFehler::http(a.name, 206);
        if (a.fehler) throw *a.fehler;
        if (a.schreibFehler) throw DateiFehler("Schreiben", teil, a.schreibFehler);
        if (rc == CURLE_ABORTED_BY_CALLBACK || abgebrochen_) throw ModellFehler::abgebrochen(m.datei);
        if (rc != CURLE_OK)
            throw ModellFehler::netz(m.datei, fehlertext[0] ? fehlertext : curl_easy_strerror(rc));
        break;
    }

    // A wrong part file is removed, since resuming from it would fail the same way each time.
    // After a network error or a cancel the file stays for the next run, as those throw before
    // this point.
    if (sha256(teil) != m.sha256) {
        std::error_code ec;
        fs::remove(teil, ec);
        throw ModellFehler::pruefsumme(m.datei);
    }
    std::error_code ec;
    fs::remove(ziel, ec);
    // Part file and target share a folder, so the rename moves no data and the model appears under
    // its final name complete.
    fs::rename(teil, ziel);
    Protokoll::schreibe("Modell geladen: " + m.datei + " (" + Modelle::groesseText(m.bytes) + ")");
}

}  // namespace quendira
