// The upload queue against the local test service behind a front end that redirects: what a
// redirect may take along, and what a refusal by another host means.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "UebertragungDienstHilfe.h"

namespace quendira {
namespace {

using nlohmann::json;

using test::aufDemGeraet;
using test::beendet;
using test::Puffer;
using test::Testdienst;
using test::transkript;
using test::transkriptAblegen;
using test::Umgebung;

// A redirect to the recording's own address, which answers a GET with 200 and a JSON object:
// followed as a GET, every chunk was confirmed and deleted, and the transcript too, while the
// service held none of them. Such a redirect sets the recording aside with all it has; one
// that keeps the request (307, 308) carries it to the service.
TEST(UebertragungDienstTest, WeiterleitungVerliertWederStueckeNochTranskript) {
    struct Fall {
        const char* was;
        int status;
        std::string pfad;
        bool folgen;
    };
    const Fall faelle[] = {
        {"Stücke, 303", 303, "^/api/v1/aufnahmen/[^/]+/stuecke/", false},
        {"Stücke, 301", 301, "^/api/v1/aufnahmen/[^/]+/stuecke/", false},
        {"Stücke, 308", 308, "^/api/v1/aufnahmen/[^/]+/stuecke/", true},
        {"Transkript, 302", 302, "^/api/v1/aufnahmen/[^/]+/transkript$", false},
        {"Transkript, 303", 303, "^/api/v1/aufnahmen/[^/]+/transkript$", false},
        {"Transkript, 307", 307, "^/api/v1/aufnahmen/[^/]+/transkript$", true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Umgebung e;
        beendet(e.p, 1, "u1", 3);
        const bool stuecke = f.pfad.find("stuecke") != std::string::npos;
        if (!stuecke) {
            aufDemGeraet(e.p, 1, false);
            ASSERT_TRUE(e.u.durchlauf());
            ASSERT_TRUE(e.p.hole(1).fertigGemeldet);
            transkriptAblegen(e.p, 1, json(transkript()).dump());
        }
        const auto dateien = e.p.dateien(1);
        // Where the front end sends it: back to the same call, or to the recording's own address.
        e.dienst.fehler(
            {{"pfad", f.pfad},
             {"status", f.status},
             {"weiter", e.dienst.basis() + (f.folgen ? "umgeleitet{ziel}" : "umgeleitet{aufnahme}")}});
        EXPECT_TRUE(e.u.durchlauf());
        const Aufnahme a = e.p.hole(1);
        const json dort = e.serverAufnahme(1);
        if (f.folgen) {
            EXPECT_FALSE(a.fehler);
            if (stuecke) {
                EXPECT_EQ(dort["stuecke"].size(), 6u);
                EXPECT_TRUE(a.fertigGemeldet);
            } else {
                EXPECT_FALSE(dort["transkript"].is_null());
                EXPECT_TRUE(a.geraet->hochgeladen);
            }
            continue;
        }
        const std::string grund = "Server " + std::to_string(f.status) +
                                  ": Weiterleitung nicht gefolgt, sie gibt den Inhalt von " +
                                  (stuecke ? "PUT" : "POST") + " nicht weiter: " + e.dienst.basis() +
                                  "umgeleitet/api/v1/aufnahmen/" + *a.serverId;
        EXPECT_EQ(a.fehler, "Server: " + grund);
        EXPECT_EQ(e.p.dateien(1), dateien);
        EXPECT_EQ(e.log.anzahl(" bestätigt ("), 0u);
        EXPECT_TRUE(e.log.hatZeile("Übertragung: Aufnahme " + a.id + " angehalten: " + grund));
        EXPECT_EQ(e.anfragen("GET", "/umgeleitet/"), 0u);
        if (stuecke) {
            EXPECT_TRUE(a.bestaetigt.empty());
            EXPECT_EQ(dort["stuecke"].size(), 0u);
            EXPECT_EQ(e.anfragen("PUT", "/stuecke/"), 1u);  // the first chunk, then it stopped
            EXPECT_EQ(e.anfragen("POST", "/fertig"), 0u);
        } else {
            EXPECT_FALSE(a.geraet->hochgeladen);
            EXPECT_TRUE(dort["transkript"].is_null());
            EXPECT_TRUE(e.p.ablage.geheimLesen(a.id, "transkript", e.p.tresor));
        }
    }
}

// Redirected to another host, a request goes without the token, and that host refuses it with
// 401. The token is not at fault: the account stays signed in, and the recording waits aside
// with the redirect as its reason, instead of a call to sign in again every 5 s.
TEST(UebertragungDienstTest, AblehnungNachWeiterleitungZuAnderemHostIstKeinAbgelehntesToken) {
    Umgebung e;
    Testdienst anderer;
    beendet(e.p, 1, "u1", 2, 30);
    beendet(e.p, 2, "u1", 1, 20);
    e.dienst.fehler({{"pfad", "^/api/v1/aufnahmen/[^/]+/stuecke/"},
                     {"status", 307},
                     {"weiter", anderer.basis() + "umgeleitet{ziel}"},
                     {"anzahl", 1}});
    EXPECT_TRUE(e.u.durchlauf());
    const std::string grund = "Server 401: Weiterleitung zu 127.0.0.1:" + std::to_string(anderer.port()) +
                              ", dort ohne Token abgelehnt";
    const Aufnahme a = e.p.hole(1);
    EXPECT_EQ(a.fehler, "Server: " + grund);
    EXPECT_TRUE(a.bestaetigt.empty());
    EXPECT_EQ(e.p.dateien(1).size(), 4u);
    EXPECT_TRUE(e.u.stand().angemeldet);
    EXPECT_EQ(e.log.anzahl("abgelehnt, neu anmelden"), 0u);
    EXPECT_TRUE(e.log.hatZeile("Übertragung: Aufnahme " + a.id + " angehalten: " + grund));
    // The other host saw the request, without the token; the account's other recording went up.
    const json dort = anderer.anfragen();
    ASSERT_EQ(dort.size(), 1u);
    EXPECT_EQ(Testdienst::kopf(dort[0], "Authorization"), std::nullopt);
    EXPECT_TRUE(e.p.hole(2).fertigGemeldet);

    // The service's own 401 still means the token.
    e.dienst.widerrufen("token-u1");
    beendet(e.p, 3, "u1", 1, 10);
    EXPECT_TRUE(e.u.durchlauf());
    EXPECT_FALSE(e.u.stand().angemeldet);
    EXPECT_EQ(e.log.anzahl("Übertragung: Token von u1 abgelehnt, neu anmelden"), 1u);
}

}  // namespace
}  // namespace quendira
