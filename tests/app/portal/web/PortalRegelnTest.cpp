/*
 * Checks the portal's decisions as plain functions of their arguments: where a navigation or a new
 * window goes, whether a click, download, sign-in or microphone request counts as wanted, and what
 * a download is called on disk. Apart from the test that creates files, each runs a table of cases
 * through one function and adds the case's name or input to a failure, which tells the row. Times
 * go in as ages in milliseconds, so no test has to wait for a click to grow old. The tests share
 * no state, and the one that creates files works in a temporary folder of its own.
 */
#include "app/portal/web/PortalRegeln.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "gemeinsam/Umaske.h"

namespace quendira::portal {
namespace {

using N = Navigation;

// The order matters where a case meets several rules. A wanted download wins although its address
// is a foreign page that would otherwise be discarded without a click. The portal's own origin
// comes before a running sign-in and ends it, even from a subframe; another port in a subframe
// leaves it running. A running sign-in in turn keeps idp.firma.example in the window, a foreign
// address that would otherwise go to the browser or be dropped.
TEST(PortalRegeln, NavigationFolgtDerReihenfolgeDerRegeln) {
    // The home is a whole address with path and query, but scheme, host and port decide what is
    // the portal's own: /a and the explicit :443 match it, :8443 and plain http do not.
    const QUrl heim("https://portal.example/api/v1/web-uebergabe?t=x");
    struct Fall {
        const char* name;
        // In order: download wanted, address, in a subframe, clicked by the user, and the address
        // that redirected here. The click decides between the browser and nothing: fremd.example
        // gives imBrowser with it and verwerfen without it.
        NavigationsAnfrage anfrage;
        // In order: the home, whether a sign-in is running, whether there is a browser address for
        // the calendar, and the sign-in address that has passed its check. The last must match in
        // full: with a redirect_uri added to the query, the request is checked again.
        NavigationsLage lage;
        // The flag beside the decision is the sign-in state after the navigation. A Microsoft
        // address redirected from the portal's own server starts a sign-in, so false becomes true;
        // anmeldungPruefen leaves it false, as nothing has been loaded yet.
        NavigationsUrteil erwartet;
    };
    const std::optional<QUrl> keine;
    auto url = [](const char* text) { return std::optional<QUrl>(QUrl(text)); };
    // Each case names only the fields that matter to it; the rest keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const Fall faelle[] = {
        {"Download-Wunsch geht vor",
         {true, url("https://fremd.example/x"), false},
         {heim, false, false},
         {N::herunterladen, false}},
        {"ohne URL", {false, keine, false}, {heim, true, false}, {N::erlauben, true}},
        {"mailto bleibt im Fenster",
         {false, url("mailto:a@b.example"), false},
         {heim, false, true},
         {N::erlauben, false}},
        {"ftp bleibt im Fenster",
         {false, url("ftp://fremd.example/"), false},
         {heim, false, false},
         {N::erlauben, false}},
        {"about:blank", {false, url("about:blank"), false}, {heim, false, false}, {N::erlauben, false}},
        {"eigener Host beendet die Anmeldung",
         {false, url("https://portal.example/a"), false},
         {heim, true, false},
         {N::erlauben, false}},
        {"eigener Ursprung im Unterrahmen",
         {false, url("https://portal.example/rahmen"), true},
         {heim, true, false},
         {N::erlauben, false}},
        {"Standard-Port ausdrücklich",
         {false, url("https://portal.example:443/"), false},
         {heim, false, false},
         {N::erlauben, false}},
        {"eigener Host, anderer Port",
         {false, url("https://portal.example:8443/"), false, true},
         {heim, false, false},
         {N::imBrowser, false}},
        {"eigener Host, anderes Schema",
         {false, url("http://portal.example/"), false, true},
         {heim, false, false},
         {N::imBrowser, false}},
        {"anderer Port im Unterrahmen beendet keine Anmeldung",
         {false, url("http://portal.example:8080/"), true},
         {heim, true, false},
         {N::erlauben, true}},
        {"fremder Unterrahmen (Video)",
         {false, url("https://video.example/embed"), true},
         {heim, false, false},
         {N::erlauben, false}},
        {"Microsoft-Anmeldung wird erst geprüft",
         {false, url("https://login.microsoftonline.com/oauth"), false, true},
         {heim, false, false},
         {N::anmeldungPruefen, false}},
        {"Microsoft-Anmeldung, vom Portal-Server umgeleitet",
         {false, url("https://login.microsoftonline.com/oauth"), false, false,
          url("https://portal.example/mit-ms")},
         {heim, false, false},
         {N::erlauben, true}},
        {"Microsoft-Anmeldung, von anderswo umgeleitet",
         {false, url("https://login.microsoftonline.com/oauth"), false, false, url("https://fremd.example/")},
         {heim, false, false},
         {N::anmeldungPruefen, false}},
        {"Microsoft-Anmeldung, geprüft und selbst geladen",
         {false, url("https://login.microsoftonline.com/oauth"), false},
         {heim, false, false, url("https://login.microsoftonline.com/oauth")},
         {N::erlauben, true}},
        {"geprüft war eine andere Adresse",
         {false, url("https://login.microsoftonline.com/oauth?redirect_uri=fremd"), false},
         {heim, false, false, url("https://login.microsoftonline.com/oauth")},
         {N::anmeldungPruefen, false}},
        {"Microsoft während der Anmeldung",
         {false, url("https://login.live.com/"), false, false, url("https://login.microsoftonline.com/x")},
         {heim, true, false},
         {N::erlauben, true}},
        {"Microsoft im Unterrahmen beginnt nichts",
         {false, url("https://login.live.com/"), true},
         {heim, false, false},
         {N::erlauben, false}},
        {"während der Anmeldung bleibt alles drin",
         {false, url("https://idp.firma.example/"), false},
         {heim, true, false},
         {N::erlauben, true}},
        {"Google mit Browser-Adresse",
         {false, url("https://accounts.google.com/o/oauth2"), false, true},
         {heim, false, true},
         {N::kalenderImBrowser, false}},
        {"Google ohne Browser-Adresse",
         {false, url("https://accounts.google.com/o/oauth2"), false, true},
         {heim, false, false},
         {N::imBrowser, false}},
        {"fremde Seite",
         {false, url("https://fremd.example/"), false, true},
         {heim, false, true},
         {N::imBrowser, false}},
        {"http ohne Host geht in den Browser",
         {false, url("http:///pfad"), false, true},
         {heim, false, false},
         {N::imBrowser, false}},
        {"ohne Heimat: Adresse ohne Host gilt als eigen",
         {false, url("http:///pfad"), false},
         {std::nullopt, true, false},
         {N::erlauben, false}},
        {"ohne Heimat: fremde Seite",
         {false, url("https://fremd.example/"), false, true},
         {std::nullopt, false, false},
         {N::imBrowser, false}},
        {"fremde Seite aus einem Skript oder einer Umleitung",
         {false, url("https://fremd.example/"), false, false},
         {heim, false, true},
         {N::verwerfen, false}},
        {"Google ohne Klick prägt keine Übergabe",
         {false, url("https://accounts.google.com/o/oauth2"), false, false},
         {heim, false, true},
         {N::verwerfen, false}},
        {"Microsoft-Anmeldung ohne Klick wird geprüft",
         {false, url("https://login.microsoftonline.com/oauth"), false, false},
         {heim, false, false},
         {N::anmeldungPruefen, false}},
    };
#pragma GCC diagnostic pop
    // EXPECT lets the remaining rows run after a failure. Two rows to compare: login.live.com in
    // the main frame during a sign-in gives erlauben and true, while the same address in a
    // subframe with no sign-in running gives erlauben and false, so a frame loads it without
    // starting one.
    for (const Fall& fall : faelle) {
        EXPECT_EQ(navigation(fall.anfrage, fall.lage), fall.erwartet) << fall.name;
    }
}

// Two signs are needed: vomNutzer says that there was a gesture, the activation says what was
// clicked in the portal's own document. A click inside a frame gives the first without the second
// and opens nothing. For a foreign page the activation must also name the very address asked for,
// so a click on portal.example/x does not open fremd.example.
TEST(PortalRegeln, NeueFensterVerlassenDasFensterNurAufKlickImPortalUndNurMitHttp) {
    const std::optional<QUrl> heim = QUrl("https://portal.example/start");
    // A click on ziel 40 ms ago, unless the case gives another age; false marks a link, not a
    // form.
    auto klick = [](const char* ziel, double alterMs = 40) {
        return std::optional<Aktivierung>(Aktivierung{QUrl(ziel), false, alterMs});
    };
    const std::optional<Aktivierung> keine;
    struct Fall {
        const char* name;
        const char* url;  // nullptr: the request has none
        bool vomNutzer;
        std::optional<Aktivierung> aktivierung;
        // Without a home, an address that has no host counts as the portal's own, so about:blank
        // loads here; with a home it opens nothing.
        std::optional<QUrl> heimat;
        NeuesFenster erwartet;
    };
    const Fall faelle[] = {
        {"ohne URL", nullptr, true, klick("https://fremd.example/"), heim, NeuesFenster::nichts},
        {"eigene Seite", "https://portal.example/aufnahmen/1", true,
         klick("https://portal.example/aufnahmen/1"), heim, NeuesFenster::hierLaden},
        {"eigene Seite auf einen Knopf im Portal", "https://portal.example/aufnahmen/1", true, klick(""),
         heim, NeuesFenster::hierLaden},
        {"eigene Seite aus einem Skript", "https://portal.example/aufnahmen/1", false, keine, heim,
         NeuesFenster::nichts},
        {"eigene Seite auf einen Klick im Rahmen", "https://portal.example/aufnahmen/1", true, keine, heim,
         NeuesFenster::nichts},
        {"fremde Seite auf Klick", "https://fremd.example/", true, klick("https://fremd.example/"), heim,
         NeuesFenster::imBrowser},
        {"fremde Seite mit http", "http://fremd.example/", true, klick("http://fremd.example/"), heim,
         NeuesFenster::imBrowser},
        {"eigener Host, anderer Port", "https://portal.example:8443/", true,
         klick("https://portal.example:8443/"), heim, NeuesFenster::imBrowser},
        {"fremde Seite ohne Geste", "https://fremd.example/", false, klick("https://fremd.example/"), heim,
         NeuesFenster::nichts},
        {"Klick im Rahmen, nichts im Portal", "https://fremd.example/", true, keine, heim,
         NeuesFenster::nichts},
        {"Klick im Portal auf etwas anderes", "https://fremd.example/", true,
         klick("https://portal.example/x"), heim, NeuesFenster::nichts},
        {"Klick im Portal auf keinen Verweis", "https://fremd.example/", true, klick(""), heim,
         NeuesFenster::nichts},
        {"alter Klick", "https://fremd.example/", true, klick("https://fremd.example/", 60000), heim,
         NeuesFenster::nichts},
        {"smb", "smb://192.0.2.1/share", true, klick("smb://192.0.2.1/share"), heim, NeuesFenster::nichts},
        {"sftp", "sftp://192.0.2.1/", true, klick("sftp://192.0.2.1/"), heim, NeuesFenster::nichts},
        {"mailto", "mailto:team@example.org", true, klick("mailto:team@example.org"), heim,
         NeuesFenster::nichts},
        {"eigenes Schema", "quendira-test://oeffnen", true, klick("quendira-test://oeffnen"), heim,
         NeuesFenster::nichts},
        {"file", "file:///etc/passwd", true, klick("file:///etc/passwd"), heim, NeuesFenster::nichts},
        {"about:blank", "about:blank", true, klick("about:blank"), heim, NeuesFenster::nichts},
        {"ohne Heimat: about:blank gilt als eigen", "about:blank", true, klick("about:blank"), std::nullopt,
         NeuesFenster::hierLaden},
        {"ohne Heimat: fremde Seite", "https://fremd.example/", true, klick("https://fremd.example/"),
         std::nullopt, NeuesFenster::imBrowser},
    };
    // The smb, sftp, mailto and file rows carry a gesture and a fresh click on the same address
    // and still expect nichts: their scheme alone rules them out.
    for (const Fall& fall : faelle) {
        NeuesFensterAnfrage anfrage;
        // For nullptr the field keeps its default, so the row tests a request without an address.
        if (fall.url) anfrage.url = QUrl(fall.url);
        anfrage.vomNutzer = fall.vomNutzer;
        anfrage.aktivierung = fall.aktivierung;
        EXPECT_EQ(neuesFenster(anfrage, fall.heimat), fall.erwartet) << fall.name;
    }
}

// A link must match with its query: b=1 was clicked, so b=2 is not wanted. A form is compared
// without the query, because a GET form writes its fields there: the target /suche fits
// /suche?q=x, while /anders?q=x fails on its path.
TEST(PortalRegeln, GewolltIstNurDasZielDesFrischenKlicks) {
    struct Fall {
        const char* name;
        const char* url;
        // nullopt here means that no click was recorded; an activation whose own address is
        // nullopt is a click on something without a target. Neither can match an address.
        std::optional<Aktivierung> aktivierung;
        bool erwartet;
    };
    const Fall faelle[] = {
        {"Verweis", "https://fremd.example/a?b=1",
         Aktivierung{QUrl("https://fremd.example/a?b=1"), false, 10}, true},
        {"Verweis, andere Anfrage", "https://fremd.example/a?b=2",
         Aktivierung{QUrl("https://fremd.example/a?b=1"), false, 10}, false},
        {"Formular mit GET", "https://fremd.example/suche?q=x",
         Aktivierung{QUrl("https://fremd.example/suche"), true, 10}, true},
        {"Formular, anderer Pfad", "https://fremd.example/anders?q=x",
         Aktivierung{QUrl("https://fremd.example/suche"), true, 10}, false},
        {"ohne Ziel", "https://fremd.example/", Aktivierung{std::nullopt, false, 10}, false},
        {"ohne Aktivierung", "https://fremd.example/", std::nullopt, false},
        {"zu alt", "https://fremd.example/", Aktivierung{QUrl("https://fremd.example/"), false, 3001}, false},
        {"aus der Zukunft", "https://fremd.example/", Aktivierung{QUrl("https://fremd.example/"), false, -1},
         false},
    };
    // The age is bounded on both sides: 10 ms passes, 3001 ms is too old, and -1 is refused as
    // well, so a click dated after the request does not pass as a very fresh one.
    for (const Fall& fall : faelle)
        EXPECT_EQ(gewollt(QUrl(fall.url), fall.aktivierung), fall.erwartet) << fall.name;
}

// Only the part after the last slash or backslash is kept. A dot or hyphen at its start becomes an
// underscore, so the file is neither hidden nor read as an option by a command; just the first is
// replaced, hence "_-help.txt". Control characters and marks for text direction become one
// underscore each: U+202E would otherwise show "fdp.exe" reversed, as if the name ended in pdf.
// Umlauts, dashes and emoji stay as they are.
TEST(PortalRegeln, DownloadNamenWerdenAufDenGrundnamenGekuerzt) {
    struct Fall {
        QString vorschlag;
        // nullopt means that no usable name is left, as for "a/..", whose last part is "..", or
        // "ordner/", where nothing follows the slash. The caller must handle that case instead of
        // getting an invented name.
        std::optional<QString> erwartet;
    };
    const Fall faelle[] = {
        {"Bericht.pdf", QString("Bericht.pdf")},
        {"../../.bashrc", QString("_bashrc")},
        {"-rf", QString("_rf")},
        {"--help.txt", QString("_-help.txt")},
        {"zwei\nZeilen.txt", QString("zwei_Zeilen.txt")},
        {"Tab\tund\rWagen.txt", QString("Tab_und_Wagen.txt")},
        {QString::fromUtf8("Rechnung\u202Efdp.exe"), QString("Rechnung_fdp.exe")},
        {QString::fromUtf8("a\u2066b\u2069\u200E\u200F\u061C.txt"), QString("a_b____.txt")},
        {QString::fromUtf8("Steuer\u0085\u007F.pdf"), QString("Steuer__.pdf")},
        {QString::fromUtf8("Bericht Müller – März.pdf"), QString::fromUtf8("Bericht Müller – März.pdf")},
        {QString::fromUtf8("\U0001F4C4 Notiz.txt"), QString::fromUtf8("\U0001F4C4 Notiz.txt")},
        {"/etc/passwd", QString("passwd")},
        {"ordner\\datei.txt", QString("datei.txt")},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"ordner/", std::nullopt},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(downloadName(fall.vorschlag), fall.erwartet) << fall.vorschlag.toStdString();
    }
}

// Who started a download counts, not whose address it has: a frame can point at the portal's
// own files.
TEST(PortalRegeln, DownloadsNurVomHauptdokumentOderNachEinemKlickDarin) {
    const QUrl datei("https://portal.example/export/1.csv");
    // The click's target is /export, not the file. For a download its freshness is enough and the
    // target is not compared, so the row with speicher.example is allowed after this click.
    const Aktivierung frisch{QUrl("https://portal.example/export"), false, 200};
    const Aktivierung alt{QUrl("https://portal.example/export"), false, 60000};
    // Builds a list with a single entry: the main document went to ziel, alterMs ago.
    auto gestartet = [](const char* ziel, double alterMs) {
        return std::vector<Gestartet>{{QUrl(ziel), std::nullopt, alterMs}};
    };
    struct Fall {
        const char* name;
        QUrl anfang;
        // How long ago the download's request began. It is held against the age of the entry in
        // the main document, not against a fixed limit from now: 20000 and 20010 lie 10 ms apart
        // and belong together although the server took long, while 40 and 20010 lie 19970 ms apart
        // and do not.
        double seitMs;
        Hauptdokument dokument;
        bool erwartet;
    };
    const Fall faelle[] = {
        {"vom Hauptdokument gestartet, ohne Klick",
         datei,
         40,
         {std::nullopt, gestartet("https://portal.example/export/1.csv", 50)},
         true},
        {"eigene Adresse, die ein Rahmen aufrief", datei, 40, {}, false},
        {"eine andere Datei gestartet",
         datei,
         40,
         {std::nullopt, gestartet("https://portal.example/export/2.csv", 50)},
         false},
        {"ein Verweisziel im Fragment zählt nicht",
         datei,
         40,
         {std::nullopt, gestartet("https://portal.example/export/1.csv#x", 50)},
         true},
        {"der Server antwortete spät",
         datei,
         20000,
         {std::nullopt, gestartet("https://portal.example/export/1.csv", 20010)},
         true},
        {"dieselbe Adresse vor langer Zeit",
         datei,
         40,
         {std::nullopt, gestartet("https://portal.example/export/1.csv", 20010)},
         false},
        {"fremd, ohne Klick", QUrl("https://rahmen.example/.bashrc"), 0, {}, false},
        {"fremd, alter Klick", QUrl("https://rahmen.example/.bashrc"), 0, {alt, {}}, false},
        {"fremd, frischer Klick im Portal",
         QUrl("https://speicher.example/1.csv?sig=x"),
         0,
         {frisch, {}},
         true},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(downloadErlaubt(fall.anfang, fall.seitMs, fall.dokument), fall.erwartet) << fall.name;
}

// The main frame goes to a Microsoft sign-in host only as the portal page itself asked: it went
// there (by script, link or form), or the user just clicked that address in it.
TEST(PortalRegeln, AnmeldungNurWieDasHauptdokumentSieBegann) {
    // The query is part of the address, since it tells the sign-in host on whose behalf it is
    // asked.
    const QUrl ms("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=a");
    struct Fall {
        const char* name;
        // Holds the last click in the main document and the list of addresses that document went
        // to; one fitting entry in either is enough.
        Hauptdokument dokument;
        bool erwartet;
    };
    const Fall faelle[] = {
        {"vom Skript der Seite", {std::nullopt, {{ms, std::nullopt, 20}}}, true},
        {"Klick auf genau diese Adresse", {Aktivierung{ms, false, 30}, {}}, true},
        {"nichts im Hauptdokument (ein Rahmen)", {}, false},
        {"Klick im Portal auf etwas anderes",
         {Aktivierung{QUrl("https://portal.example/x"), false, 30}, {}},
         false},
        {"die Seite ging anderswohin",
         {std::nullopt, {{QUrl("https://login.microsoftonline.com/andere"), std::nullopt, 20}}},
         false},
        {"vor langer Zeit", {std::nullopt, {{ms, std::nullopt, 10000}}}, false},
    };
    // Unlike for a download, a fresh click alone does not do here: 30 ms after a click on
    // portal.example/x the sign-in is still refused. An entry for the exact address counts at an
    // age of 20 ms and no longer at 10000 ms.
    for (const Fall& fall : faelle)
        EXPECT_EQ(anmeldungGewollt(ms, fall.dokument), fall.erwartet) << fall.name;
}

// The first candidate is the name itself, the second carries a 2. The number goes before the last
// ending so that the file keeps its type: "archiv.tar.gz" becomes "archiv.tar 2.gz". A dot at the
// very start or end begins no ending, so for ".bashrc" and "Bericht." the number is appended.
TEST(PortalRegeln, DownloadKandidatenZaehlenVorDerLetztenEndung) {
    struct Fall {
        const char* name;
        int n;
        const char* erwartet;
    };
    const Fall faelle[] = {
        {"Bericht.pdf", 1, "Bericht.pdf"},       {"Bericht.pdf", 2, "Bericht 2.pdf"},
        {"Bericht.pdf", 3, "Bericht 3.pdf"},     {"Bericht", 2, "Bericht 2"},
        {"archiv.tar.gz", 2, "archiv.tar 2.gz"}, {".bashrc", 2, ".bashrc 2"},
        {"Bericht.", 2, "Bericht. 2"},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(downloadKandidat(fall.name, fall.n), QString(fall.erwartet)) << fall.name;
    }
}

// Each successful call creates its file as well as naming it, which is why the same request gives
// the next number the second time. The calls build on each other, so their order must stay.
TEST(PortalRegeln, DownloadsUeberschreibenNichts) {
    QTemporaryDir ordner;
    ASSERT_TRUE(ordner.isValid());
    {
        // The block closes the file, and so writes out its content, before the first download
        // looks at the folder.
        QFile alt(ordner.filePath("Bericht.pdf"));
        ASSERT_TRUE(alt.open(QIODevice::WriteOnly));
        alt.write("alt");
    }
    EXPECT_EQ(downloadAnlegen(ordner.path(), "Bericht.pdf"), ordner.filePath("Bericht 2.pdf"));
    // The path is cut to "Bericht.pdf" first, so the file stays in the folder instead of going to
    // its parent; the call before has taken number 2, which leaves 3.
    EXPECT_EQ(downloadAnlegen(ordner.path(), "../Bericht.pdf"), ordner.filePath("Bericht 3.pdf"));
    EXPECT_EQ(downloadAnlegen(ordner.path(), "Bericht"), ordner.filePath("Bericht"));
    EXPECT_EQ(downloadAnlegen(ordner.path(), "Bericht"), ordner.filePath("Bericht 2"));
    // Without a usable name, or without the folder, nothing is created and there is no path to
    // return; a missing folder is not made.
    EXPECT_EQ(downloadAnlegen(ordner.path(), ".."), std::nullopt);
    EXPECT_EQ(downloadAnlegen(ordner.filePath("fehlt"), "x.pdf"), std::nullopt);

    QFile alt(ordner.filePath("Bericht.pdf"));
    ASSERT_TRUE(alt.open(QIODevice::ReadOnly));
    EXPECT_EQ(alt.readAll(), QByteArray("alt"));
    // The old file, "Bericht 2.pdf", "Bericht 3.pdf", "Bericht" and "Bericht 2": the two refused
    // calls left nothing behind.
    EXPECT_EQ(QDir(ordner.path()).entryList(QDir::Files).size(), 5);

    {
        // Other programs open downloads, none may change them.
        test::OffeneUmaske offen;
        // 0644 lets the owner write and the others read.
        EXPECT_EQ(test::modus(downloadAnlegen(ordner.path(), "Offen.pdf").value().toStdString()), 0644u);
    }

    // A symbolic link at the candidate's place is not followed: the next name is taken.
    ASSERT_TRUE(QFile::link(ordner.filePath("ziel"), ordner.filePath("Link.txt")));
    // The link's target does not exist, so QFile::exists() would call this name free, as it looks
    // through links. The name must count as taken all the same.
    EXPECT_EQ(downloadAnlegen(ordner.path(), "Link.txt"), ordner.filePath("Link 2.txt"));
    // Had the link been followed, creating the file would have made its target.
    EXPECT_FALSE(QFile::exists(ordner.filePath("ziel")));
}

// Four conditions must hold together: there is a home, the request has its scheme, host and port,
// it asks for the microphone alone, and the origin uses https or lies on loopback. A request for
// camera and microphone is refused as a whole, not cut down to the microphone.
TEST(PortalRegeln, MikrofonNurFuerDenEigenenUrsprung) {
    struct Fall {
        const char* name;
        std::optional<QUrl> heimat;
        const char* ursprung;
        Medium medium;
        bool erwartet;
    };
    // The origin asking has no path or query, so the home's own are left out of the comparison.
    const QUrl https("https://portal.example/api/v1/web-uebergabe?t=x");
    const QUrl lokal("http://127.0.0.1:8123/");
    const Fall faelle[] = {
        {"Portal fragt nach dem Mikrofon", https, "https://portal.example", Medium::mikrofon, true},
        {"Standard-Port ausdrücklich", https, "https://portal.example:443/", Medium::mikrofon, true},
        {"Kamera", https, "https://portal.example", Medium::kamera, false},
        {"Kamera und Mikrofon", https, "https://portal.example", Medium::kameraUndMikrofon, false},
        {"Bildschirm", https, "https://portal.example", Medium::anderes, false},
        {"anderer Host", https, "https://fremd.example", Medium::mikrofon, false},
        {"anderer Port", https, "https://portal.example:8443", Medium::mikrofon, false},
        {"anderes Schema", https, "http://portal.example", Medium::mikrofon, false},
        {"Unterdomain", https, "https://x.portal.example", Medium::mikrofon, false},
        {"ohne Heimat", std::nullopt, "https://portal.example", Medium::mikrofon, false},
        {"http nur auf Loopback", QUrl("http://portal.example/"), "http://portal.example", Medium::mikrofon,
         false},
        {"http auf Loopback", lokal, "http://127.0.0.1:8123", Medium::mikrofon, true},
        {"Loopback anderer Port", lokal, "http://127.0.0.1:8124", Medium::mikrofon, false},
        {"localhost", QUrl("http://localhost:9000/"), "http://localhost:9000", Medium::mikrofon, true},
        {"IPv6-Loopback", QUrl("http://[::1]:9000/"), "http://[::1]:9000", Medium::mikrofon, true},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(mediumErlaubt(fall.heimat, QUrl(fall.ursprung), fall.medium), fall.erwartet) << fall.name;
}

}  // namespace
}  // namespace quendira::portal
