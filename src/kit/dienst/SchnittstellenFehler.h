#pragma once

#include <exception>
#include <string>

namespace quendira {

// The error of one call to the service. The upload queue and the on-device queue ask
// `voruebergehend` to decide whether a failure is worth another try later; everything else
// is a refusal that trying again will not change.
class SchnittstellenFehler : public std::exception {
public:
    enum class Art { netz, http, nichtAngemeldet };

    // `detail` is the transfer library's own (English) wording: it goes into the description
    // for the log, never into `text`, which is German and may be shown as it stands.
    static SchnittstellenFehler netz(std::string text, std::string detail = {});
    // Code 0 stands for "no HTTP answer to speak of": an answer that was not HTTP, or a
    // request that the client refused to send (an address without https, a bad path value).
    static SchnittstellenFehler http(int code, std::string text);
    // A success status whose body is not what the call needs (a maintenance page, an empty
    // answer, one beyond the size limit): something in the service's place answered, not the
    // service, so it says nothing about the request and is worth another try like a 503.
    static SchnittstellenFehler falscheAntwort(int code, std::string text);
    static SchnittstellenFehler nichtAngemeldet();

    Art art() const { return art_; }
    int code() const { return code_; }                     // 0 unless `http`
    const std::string& text() const { return text_; }      // the payload, without the prefix
    const std::string& detail() const { return detail_; }  // empty unless `netz` had one

    // "Netz: ... (detail)", "Server 503: ...", "nicht angemeldet".
    const std::string& description() const { return beschreibung_; }
    const char* what() const noexcept override { return beschreibung_.c_str(); }

    // A transport failure, HTTP 408, 429 or 500 and above, or a wrong answer to a success.
    bool voruebergehend() const;
    bool falscheAntwort() const { return falsch_; }
    // An HTTP answer with this status code.
    bool istHttp(int code) const { return art_ == Art::http && code_ == code; }

    bool operator==(const SchnittstellenFehler& andere) const {
        return art_ == andere.art_ && code_ == andere.code_ && text_ == andere.text_ &&
               falsch_ == andere.falsch_;
    }

private:
    SchnittstellenFehler(Art art, int code, std::string text);

    Art art_;
    int code_;
    std::string text_;
    std::string detail_;
    std::string beschreibung_;
    bool falsch_ = false;
};

}  // namespace quendira
