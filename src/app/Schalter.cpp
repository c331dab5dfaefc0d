// The static settings accessors of the bar, the prompter and the hot key: one place that
// turns settings keys into the switches these components read.
#include "app/Aufnahmeleiste.h"
#include "app/Kurzbefehl.h"
#include "app/MeetingHinweis.h"
#include "app/Vorgaben.h"

namespace quendira {

bool Aufnahmeleiste::an(const Vorgaben& vorgaben) {
    return vorgaben.schwebendeLeiste();
}

bool MeetingHinweis::an(const Vorgaben& vorgaben) {
    return vorgaben.meetingsErkennen();
}

bool MeetingHinweis::terminAn(const Vorgaben& vorgaben) {
    return vorgaben.terminbeginnFragen();
}

bool MeetingHinweis::notizMelden(const Vorgaben& vorgaben) {
    return vorgaben.notizFertigMelden();
}

bool Kurzbefehl::an(const Vorgaben& vorgaben) {
    return vorgaben.kurzbefehlAn();
}

}  // namespace quendira
