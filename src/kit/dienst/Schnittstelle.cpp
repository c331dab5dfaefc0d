#include "kit/dienst/Schnittstelle.h"
#include "kit/JsonStreng.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "kit/JsonLesen.h"
#include "kit/Zeichen.h"

namespace quendira {

namespace {

// The one connection cache of the process: every easy handle joins it, so connections, TLS
// sessions and name lookups are reused across calls and accounts.
class Sitzung {
public:
    static Sitzung& geteilt() {
        static Sitzung sitzung;
        return sitzung;
    }
    CURLSH* teil() const { return teil_; }

private:
    Sitzung() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        teil_ = curl_share_init();
        curl_share_setopt(teil_, CURLSHOPT_LOCKFUNC, &Sitzung::sperren);
        curl_share_setopt(teil_, CURLSHOPT_UNLOCKFUNC, &Sitzung::freigeben);
        curl_share_setopt(teil_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(teil_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(teil_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(teil_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    static void sperren(CURL*, curl_lock_data daten, curl_lock_access, void* selbst) {
        static_cast<Sitzung*>(selbst)->sperre(daten).lock();
    }
    static void freigeben(CURL*, curl_lock_data daten, void* selbst) {
        static_cast<Sitzung*>(selbst)->sperre(daten).unlock();
    }
    std::mutex& sperre(curl_lock_data daten) {
        return sperren_[static_cast<std::size_t>(daten) % std::size(sperren_)];
    }

    CURLSH* teil_ = nullptr;
    std::mutex sperren_[CURL_LOCK_DATA_LAST];
};

struct Ziel {
    std::string schema;
    std::string host;
    std::string port;
};

std::optional<Ziel> zerlegen(const std::string& adresse) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, adresse.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto teil = [&](CURLUPart art, unsigned flags) -> std::string {
        char* wert = nullptr;
        if (curl_url_get(url.get(), art, &wert, flags) != CURLUE_OK || !wert) return {};
        std::string text(wert);
        curl_free(wert);
        return text;
    };
    Ziel ziel{teil(CURLUPART_SCHEME, 0), teil(CURLUPART_HOST, 0), teil(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    for (auto& c : ziel.schema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : ziel.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ziel;
}

bool loopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8, written as four decimal parts
    if (host.rfind("127.", 0) != 0) return false;
    int teile = 0, wert = -1;
    for (char c : host) {
        if (c == '.') {
            if (wert < 0 || wert > 255) return false;
            ++teile;
            wert = -1;
        } else if (c >= '0' && c <= '9') {
            wert = (wert < 0 ? 0 : wert * 10) + (c - '0');
            if (wert > 255) return false;
        } else {
            return false;
        }
    }
    return teile == 3 && wert >= 0;
}

bool sicher(const Ziel& ziel) {
    return ziel.schema == "https" || (ziel.schema == "http" && loopback(ziel.host));
}

std::string unsicherText(const std::string& adresse) {
    return "Adresse abgelehnt, nur https (http nur auf diesem Computer): " + adresse;
}

void endlichPruefen(const nlohmann::json& wert) {
    if (wert.is_number_float() && !std::isfinite(wert.get<double>()))
        throw std::invalid_argument("JSON-Körper: Zahl nicht darstellbar");
    if (wert.is_structured())
        for (const auto& element : wert) endlichPruefen(element);
}

SchnittstellenFehler netzFehler(CURLcode code, const char* fehlerpuffer) {
    std::string grund;
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            grund = "Verbindung fehlgeschlagen";
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            grund = "Server nicht gefunden";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            grund = "Zeitüberschreitung";
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            grund = "Zeitüberschreitung, keine Daten mehr";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            grund = "TLS-Fehler";
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            grund = "Verbindung abgebrochen";
            break;
        default:
            grund = "Übertragung fehlgeschlagen";
            break;
    }
    std::string detail = fehlerpuffer && *fehlerpuffer ? fehlerpuffer : curl_easy_strerror(code);
    return SchnittstellenFehler::netz(grund, detail);
}

struct Empfang {
    std::string koerper;
    bool zuGross = false;
    std::chrono::steady_clock::time_point letzteBewegung;
    curl_off_t bewegt = -1;
    std::chrono::milliseconds leerlauf{0};
};

std::size_t schreiben(char* daten, std::size_t groesse, std::size_t anzahl, void* ziel) {
    auto* empfang = static_cast<Empfang*>(ziel);
    std::size_t laenge = groesse * anzahl;
    if (empfang->koerper.size() + laenge > Schnittstelle::antwortHoechstens) {
        empfang->zuGross = true;
        return 0;
    }
    empfang->koerper.append(daten, laenge);
    return laenge;
}

// The request's own time-out counts idle time: it ends a transfer that moved no byte for that
// long, however long the whole transfer has taken.
int fortschritt(void* ziel, curl_off_t, curl_off_t runter, curl_off_t, curl_off_t hoch) {
    auto* empfang = static_cast<Empfang*>(ziel);
    auto jetzt = std::chrono::steady_clock::now();
    if (runter + hoch != empfang->bewegt) {
        empfang->bewegt = runter + hoch;
        empfang->letzteBewegung = jetzt;
        return 0;
    }
    return jetzt - empfang->letzteBewegung > empfang->leerlauf ? 1 : 0;
}

bool istWeiterleitung(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What goes on the wire, made once before the first round; a redirect changes it.
struct Sendung {
    std::string url;
    Ziel erstesZiel;
    std::string methode;
    std::optional<std::string> jsonText;  // the JSON body as written
    std::optional<std::string_view> roh;  // else the raw body, not copied
    std::map<std::string, std::string> kopf;
    bool mitAutorisierung = false;  // the token goes only to the host first asked
    std::string umgeleitetNach;     // the other host a redirect led to, without the token

    std::optional<std::string_view> koerper() const {
        if (jsonText) return std::string_view(*jsonText);
        return roh;
    }
};

// Checks address and token and writes the body and the header fields; nothing is sent yet.
Sendung vorbereiten(const Schnittstelle& api, const Schnittstelle::Anfrage& anfrage) {
    Sendung s;
    s.url = api.adresse(anfrage.pfad);
    if (anfrage.mitToken && !api.token) throw SchnittstellenFehler::nichtAngemeldet();
    auto ziel = zerlegen(s.url);
    if (!ziel || !sicher(*ziel)) throw SchnittstellenFehler::http(0, unsicherText(api.basis));
    s.erstesZiel = *ziel;
    s.methode = anfrage.methode;
    s.mitAutorisierung = anfrage.mitToken;

    if (anfrage.mitToken) s.kopf["Authorization"] = "Bearer " + *api.token;
    if (anfrage.json) {
        endlichPruefen(*anfrage.json);
        try {
            s.jsonText = anfrage.json->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception& fehler) {
            throw std::invalid_argument(std::string("JSON-Körper nicht schreibbar: ") + fehler.what());
        }
        s.kopf["Content-Type"] = "application/json";
    } else if (anfrage.roh) {
        s.roh = anfrage.roh;
    }
    for (const auto& [name, wert] : anfrage.kopf) s.kopf[name] = wert;
    // A line break in a value would smuggle further header fields into the request.
    for (const auto& [name, wert] : s.kopf) {
        if (wert.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) continue;
        if (name == "Authorization") throw SchnittstellenFehler::nichtAngemeldet();
        throw std::invalid_argument("Kopfzeile " + name + " enthält einen Zeilenumbruch");
    }
    return s;
}

using Kopfzeilen = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Kopfzeilen kopfzeilen(const Sendung& s) {
    Kopfzeilen felder(nullptr, &curl_slist_free_all);
    auto feld = [&](const std::string& zeile) {
        felder.reset(curl_slist_append(felder.release(), zeile.c_str()));
    };
    for (const auto& [name, wert] : s.kopf)
        if (name != "Authorization" || s.mitAutorisierung) feld(name + ": " + wert);
    // curl would add a form content type of its own and wait for "100 Continue".
    if (s.methode != "GET" && !s.kopf.count("Content-Type")) feld("Content-Type:");
    feld("Expect:");
    return felder;
}

void methodeSetzen(CURL* h, const Sendung& s) {
    // libcurl sends a request once more on a new connection when a reused one closes before
    // any answer; the service may well have acted on the first. A POST therefore gets a
    // connection of its own, so a lost answer stays a failure for the caller to judge. GET and
    // PUT may go twice: the service answers a repeated one alike.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, s.methode == "POST" ? 1L : 0L);
    if (s.methode == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    const auto koerper = s.koerper();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(koerper ? koerper->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, koerper && koerper->data() ? koerper->data() : "");
    if (s.methode != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.methode.c_str());
}

// The answer of one round: its status, its body, and where a redirect points.
struct Runde {
    int status = 0;
    std::string koerper;
    std::optional<std::string> weiter;
};

// One round trip on the handle, which keeps its connection between rounds. A failure of the
// transfer fails the call.
Runde senden(CURL* h, const Sendung& s, const Schnittstelle::Zeitlimits& zeiten,
             std::chrono::milliseconds leerlauf) {
    curl_easy_reset(h);
    Empfang empfang;
    empfang.leerlauf = leerlauf;
    empfang.letzteBewegung = std::chrono::steady_clock::now();
    char fehlerpuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_SHARE, Sitzung::geteilt().teil());
    curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, fehlerpuffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(zeiten.verbindung.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(zeiten.gesamt.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &fortschritt);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &empfang);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &schreiben);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &empfang);
    // An answer that is not HTTP reaches the call as status 0 with its bytes, instead of as a
    // transport failure that the callers would try again.
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 1L);
    methodeSetzen(h, s);
    const Kopfzeilen felder = kopfzeilen(s);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, felder.get());

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        if (empfang.zuGross) {
            // Beyond the limit no call of the service answers a success: that is a front end's.
            const std::string text = "Antwort zu groß (mehr als 16 MiB)";
            if (status >= 200 && status < 300)
                throw SchnittstellenFehler::falscheAntwort(static_cast<int>(status), text);
            throw SchnittstellenFehler::http(static_cast<int>(status), text);
        }
        if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)
            throw SchnittstellenFehler::http(
                0, "keine HTTP-Antwort (" +
                       std::string(*fehlerpuffer ? fehlerpuffer : curl_easy_strerror(code)) + ")");
        throw netzFehler(code, fehlerpuffer);
    }
    char* weiter = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &weiter);
    return {static_cast<int>(status), std::move(empfang.koerper),
            weiter ? std::optional<std::string>(weiter) : std::nullopt};
}

std::string hostText(const Ziel& ziel) {
    return ziel.host + (ziel.port.empty() ? "" : ":" + ziel.port);
}

// Whether the round's answer is a redirect to follow. Then `s` points at its target, without
// the token when the target is another host.
//
// Only 307 and 308 promise the same request at the new address. A 303 asks for a GET, and
// 301 and 302 allow one; followed, the request's body (a chunk, a transcript, a finish) would
// stay behind, and the answer to that GET would pass for the answer to the upload. A request
// with a body therefore ends there, as a refusal that names the redirect.
bool weiterleiten(Sendung& s, const Runde& runde, int bisher) {
    if (!istWeiterleitung(runde.status) || !runde.weiter) return false;
    if (bisher >= 10) throw SchnittstellenFehler::netz("zu viele Weiterleitungen");
    const std::string& neu = *runde.weiter;
    const auto neuesZiel = zerlegen(neu);
    if (!neuesZiel || !sicher(*neuesZiel))
        throw SchnittstellenFehler::http(runde.status, "Weiterleitung abgelehnt: " + unsicherText(neu));
    if (s.methode != "GET" && runde.status != 307 && runde.status != 308)
        throw SchnittstellenFehler::http(
            runde.status,
            "Weiterleitung nicht gefolgt, sie gibt den Inhalt von " + s.methode + " nicht weiter: " + neu);
    if (neuesZiel->schema != s.erstesZiel.schema || neuesZiel->host != s.erstesZiel.host ||
        neuesZiel->port != s.erstesZiel.port) {
        s.mitAutorisierung = false;
        s.umgeleitetNach = hostText(*neuesZiel);
    }
    s.url = neu;
    return true;
}

}  // namespace

std::string Schnittstelle::prozentKodiert(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string kodiert;
    kodiert.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            kodiert.push_back(static_cast<char>(c));
        } else {
            kodiert.push_back('%');
            kodiert.push_back(hex[c >> 4]);
            kodiert.push_back(hex[c & 15]);
        }
    }
    return kodiert;
}

bool Schnittstelle::serverIdGueltig(std::string_view id) {
    if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '~' || c == '-';
    });
}

std::string Schnittstelle::serverIdUngueltig(std::string_view id) {
    // Named as received, cut short and made printable: it ends up in a log line and in the
    // record's error text.
    constexpr std::size_t zeigen = 140;
    std::string text;
    for (char c : Zeichen::anfang(Zeichen::heilen(id), zeigen))
        text.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    if (Zeichen::anzahl(Zeichen::heilen(id)) > zeigen) text += "…";
    return "Kennung der Aufnahme ungültig: \"" + text + "\"";
}

std::vector<std::string> Schnittstelle::aufnahmePfad(const std::string& serverId,
                                                     std::initializer_list<std::string> weiter) {
    if (!serverIdGueltig(serverId)) throw SchnittstellenFehler::http(0, serverIdUngueltig(serverId));
    std::vector<std::string> pfad{"api", "v1", "aufnahmen", serverId};
    pfad.insert(pfad.end(), weiter.begin(), weiter.end());
    return pfad;
}

std::string Schnittstelle::adresse(const std::vector<std::string>& pfad) const {
    std::string ergebnis = basis;
    if (ergebnis.empty() || ergebnis.back() != '/') ergebnis.push_back('/');
    bool erstes = true;
    for (const auto& segment : pfad) {
        if (segment.empty() || segment == "." || segment == "..")
            throw SchnittstellenFehler::http(
                0, "Ungültiger Wert für die Adresse: \"" + Zeichen::heilen(segment) + "\"");
        if (!erstes) ergebnis.push_back('/');
        ergebnis += prozentKodiert(segment);
        erstes = false;
    }
    return ergebnis;
}

std::string Schnittstelle::meldung(std::string_view koerper) {
    JsonLesen::Json objekt = JsonLesen::objekt(koerper);
    for (const char* schluessel : {"fehler", "error_description", "message"})
        if (auto text = JsonLesen::text(objekt, schluessel)) return *text;
    // An object that says nothing is no message; its braces would only be shown as they are.
    if (JsonStreng::parsenOderVerworfen(koerper).is_object()) return {};
    std::string_view anfang = koerper.substr(0, 200);
    return Zeichen::gueltig(anfang) ? std::string(anfang) : std::string();
}

SchnittstellenFehler Schnittstelle::abgelehnt(const Antwort& antwort) {
    return SchnittstellenFehler::http(antwort.status, meldung(antwort.koerper));
}

// A request goes out in rounds: one for the address asked, one more for each redirect that
// `weiterleiten` follows.
Schnittstelle::Antwort Schnittstelle::anfrage(const Anfrage& anfrage) const {
    Sendung sendung = vorbereiten(*this, anfrage);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw SchnittstellenFehler::netz("Übertragung nicht möglich", "curl");
    const auto leerlauf = anfrage.zeitlimit.value_or(zeiten.anfrage);
    for (int weiterleitungen = 0;; ++weiterleitungen) {
        Runde runde = senden(curl.get(), sendung, zeiten, leerlauf);
        if (weiterleiten(sendung, runde, weiterleitungen)) continue;
        if (anfrage.mitToken && runde.status == 401) {
            // A refusal of a request that went without the token says nothing about the token.
            if (!sendung.mitAutorisierung)
                throw SchnittstellenFehler::http(
                    401, "Weiterleitung zu " + sendung.umgeleitetNach + ", dort ohne Token abgelehnt");
            throw SchnittstellenFehler::nichtAngemeldet();
        }
        return {runde.status, std::move(runde.koerper)};
    }
}

}  // namespace quendira
