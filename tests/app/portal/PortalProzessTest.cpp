// The portal's own process as the program starts it (this build's program with its internal
// flag), offscreen, fed by a model of the test: the web session that a sign-in left in its
// engine ends when the account is switched while it runs, and the model's end ends it.
#include "app/ModellAufbau.h"
#include "app/PortalProzess.h"
#include "gemeinsam/Prozesse.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Seiten.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quendira {
namespace {

TEST(PortalProzess, KontowechselBeendetDieWebSitzungImPortalprozess) {
    qtAnwendung();
    QTemporaryDir daten;
    ASSERT_TRUE(daten.isValid());
    // The portal's process takes its profile's place from the environment it inherits.
    qputenv("XDG_DATA_HOME", daten.filePath("daten").toUtf8());
    qputenv("XDG_CACHE_HOME", daten.filePath("cache").toUtf8());
    test::Seiten seiten;
    seiten.seite("/anmelden", {200,
                               "text/html; charset=utf-8",
                               "<p>Angemeldet</p>",
                               {},
                               "Set-Cookie: sitzung=geheim; Path=/; Max-Age=3600\r\n"});
    seiten.seite("/", {200, "text/html; charset=utf-8", "<p>Start</p>", {}});
    const auto warten = [](const std::function<bool()>& bedingung) {
        return QTest::qWaitFor(bedingung, 60000);
    };

    test::ModellAufbau welt;
    auto teile = welt.teile();
    PortalProzess* portal = nullptr;
    teile.portalSitzungBeenden = [&portal] { portal->sitzungBeenden(); };
    AppModell modell(teile, Befehlszeile{{"quendira", "--server", seiten.basis().toStdString()}});
    welt.ruhe(modell);
    const Konto eins{seiten.basis().toStdString(), "u1", {}, {}, {}, {}, {}};
    const Konto zwei{seiten.basis().toStdString(), "u2", {}, {}, {}, {}, {}};
    welt.bund->setze(eins.tokenSchluessel(), "tok-u1");
    welt.bund->setze(zwei.tokenSchluessel(), "tok-u2");
    AppModellPruefer::eintragen(modell, zwei, false);
    AppModellPruefer::eintragen(modell, eins, true);
    welt.ruhe(modell);
    modell.setzePortalZiel(PortalZiel::neu("/anmelden"));

    std::optional<qint64> pid;
    {
        PortalProzess prozess(modell, QStringLiteral(QUENDIRA_BAU "/bin/quendira"));
        portal = &prozess;
        prozess.oeffnen();
        pid = prozess.pid();
        ASSERT_TRUE(pid);
        EXPECT_TRUE(prozess.sichtbar());
        ASSERT_TRUE(warten([&] { return seiten.abrufe("/anmelden") == 1; }));
        // Once more with the cookie of the first answer, in the same engine.
        modell.setzePortalZiel(PortalZiel::neu("/anmelden"));
        ASSERT_TRUE(warten([&] { return seiten.abrufe("/anmelden") == 2; }));
        EXPECT_EQ(seiten.kekse("/anmelden").back(), "sitzung=geheim");

        modell.wechseln(zwei.id());
        ASSERT_TRUE(warten([&] { return seiten.abrufe("/") == 1; }));
        EXPECT_EQ(seiten.kekse("/"), std::vector<QByteArray>{""});
        EXPECT_EQ(prozess.pid(), pid) << "the same portal process";
        portal = nullptr;
    }
    EXPECT_FALSE(test::prozessLaeuft(static_cast<pid_t>(*pid))) << "the program's end ends its portal";
    welt.ruhe(modell);
}

}  // namespace
}  // namespace quendira
