/*
 * Builds the errors of service calls and classes them as passing or final. The factories share the
 * private constructor, which composes the description from kind, code and text; two of them then
 * change only the description and their own extra field, so the text stays free of prefix and
 * detail.
 */
#include "kit/dienst/SchnittstellenFehler.h"

#include <utility>

namespace quendira {

SchnittstellenFehler::SchnittstellenFehler(Art art, int code, std::string text)
    : art_(art), code_(code), text_(std::move(text)) {
    switch (art_) {
        case Art::netz:
            beschreibung_ = "Netz: " + text_;
            break;  // the detail is added by `netz`
        case Art::http:
            // A service that sends no message gets no colon with nothing after it.
            beschreibung_ = "Server " + std::to_string(code_) + (text_.empty() ? "" : ": " + text_);
            break;
        case Art::nichtAngemeldet:
            beschreibung_ = "nicht angemeldet";
            break;
    }
}

SchnittstellenFehler SchnittstellenFehler::netz(std::string text, std::string detail) {
    SchnittstellenFehler f(Art::netz, 0, std::move(text));
    // Appended before the detail is moved away below: text "Zeit" with detail "timeout" reads
    // "Netz: Zeit (timeout)".
    if (!detail.empty()) f.beschreibung_ += " (" + detail + ")";
    f.detail_ = std::move(detail);
    return f;
}

SchnittstellenFehler SchnittstellenFehler::http(int code, std::string text) {
    return SchnittstellenFehler(Art::http, code, std::move(text));
}

SchnittstellenFehler SchnittstellenFehler::falscheAntwort(int code, std::string text) {
    SchnittstellenFehler f(Art::http, code, std::move(text));
    f.falsch_ = true;
    // Replaces the constructor's wording. It reads `f.text_` because the parameter `text` has
    // already been moved from.
    f.beschreibung_ = "Server antwortet fehlerhaft (" + std::to_string(code) + ")" +
                      (f.text_.empty() ? "" : ": " + f.text_);
    return f;
}

SchnittstellenFehler SchnittstellenFehler::nichtAngemeldet() {
    return SchnittstellenFehler(Art::nichtAngemeldet, 0, {});
}

bool SchnittstellenFehler::voruebergehend() const {
    switch (art_) {
        case Art::netz:
            return true;
        case Art::http:
            // A wrong answer keeps its success code, say 200, so only `falsch_` makes it
            // transient. Code 0 without that mark is final.
            return falsch_ || code_ == 408 || code_ == 429 || code_ >= 500;
        case Art::nichtAngemeldet:
            return false;
    }
    return false;
}

}  // namespace quendira
