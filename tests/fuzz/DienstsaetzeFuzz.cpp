// libFuzzer target for the readers of the service's answers: whatever the service sends,
// they must end with a result or a `LeseFehler`, never with a crash or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/Aufnahme.h"
#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/Ich.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/dienst/Termin.h"

using namespace quendira;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    std::string_view text(reinterpret_cast<const char*>(daten), groesse);

    (void)Schnittstelle::meldung(text);
    (void)Dienstdatum::lesen(text);

    auto objekt = JsonLesen::objekt(text);
    (void)ServerAufnahme::listeAusJson(objekt, 20);
    (void)fortsetzenLesen(objekt);
    (void)JsonLesen::textliste(objekt, "eintraege");
    (void)JsonLesen::zahl(objekt, "interval");

    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        (void)Ich::ausJson(json);
    } catch (const JsonStreng::LeseFehler&) {
    }
    try {
        (void)TerminAntwort::ausJson(json);
    } catch (const JsonStreng::LeseFehler&) {
    }
    try {
        auto wege = Ich::wegeAusJson(json);
        if (!(Ich::wegeAusJson(alsJson(wege)) == wege)) __builtin_trap();
    } catch (const JsonStreng::LeseFehler&) {
    }
    return 0;
}
