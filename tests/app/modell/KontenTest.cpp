#include "app/modell/Konten.h"

#include <gtest/gtest.h>

namespace quendira {
namespace {

// The live switches of the active account allow what they do not forbid: the model, the
// settings and the live window all ask this one rule.
TEST(Konto, LiveSchalterErlaubenWasSieNichtVerbieten) {
    struct Fall {
        const char* name;
        std::optional<std::optional<Ich::Live>> konto;  // outer: an account at all
        bool transkript;
        bool fragen;
    };
    const Fall faelle[] = {
        {"kein Konto", std::nullopt, true, true},
        {"Konto ohne Schalter", std::optional<Ich::Live>(), true, true},
        {"beides an", Ich::Live(true, true), true, true},
        {"nur Transkript", Ich::Live(true, false), true, false},
        {"nur Fragen", Ich::Live(false, true), false, true},
        {"beides aus", Ich::Live(false, false), false, false},
    };
    for (const auto& f : faelle) {
        std::optional<Konto> aktiv;
        if (f.konto) {
            aktiv = Konto{};
            aktiv->server = "https://a/";
            aktiv->userId = "k1";
            aktiv->live = *f.konto;
            EXPECT_EQ(aktiv->liveTranskriptErlaubt(), f.transkript) << f.name;
            EXPECT_EQ(aktiv->liveFragenErlaubt(), f.fragen) << f.name;
        }
        EXPECT_EQ(Konto::liveTranskriptErlaubt(aktiv), f.transkript) << f.name;
        EXPECT_EQ(Konto::liveFragenErlaubt(aktiv), f.fragen) << f.name;
    }
}

}  // namespace
}  // namespace quendira
