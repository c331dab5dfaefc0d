#include "kit/geraet/Einbetter.h"

#include <cmath>

namespace quendira {

const Einbettung& Einbetter::stille() {
    if (!stilleV_) {
        // A negative start asks the helper for silence; the answer is kept only once it came.
        auto antwort = einbetten({Zeitbereich{-1.0, -1.0}});
        stilleV_ = std::move(antwort.at(0));
    }
    return *stilleV_;
}

void Einbetter::normieren(Einbettung& vektor) {
    float quadrate = 0;
    for (float wert : vektor) quadrate += wert * wert;
    if (quadrate > 0) {
        const float laenge = std::sqrt(quadrate);
        for (float& wert : vektor) wert /= laenge;
    }
}

}  // namespace quendira
