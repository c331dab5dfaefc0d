/*
 * Checks the rules behind the live window as plain function calls, with no window or model built:
 * which view is chosen, which status line shows, how transcript lines and questions merge into one
 * list, and how an answer's Markdown becomes HTML. Small builders make the accounts, lines and
 * questions, and tables pair inputs with expected text. The list from verlauf goes on into
 * scrollSchluessel together with the questions, so one test covers both. The tests share no state,
 * so their order does not matter.
 */
#include "app/live/LiveRegeln.h"

#include <gtest/gtest.h>

#include "kit/geraet/Modelle.h"

namespace quendira {
namespace {

using namespace LiveRegeln;

// Server and user are fixed, so the cases differ in the live permission alone; nullopt stands for
// an account that says nothing about it.
Konto kontoMit(std::optional<Ich::Live> live) {
    Konto k;
    k.server = "https://a/";
    k.userId = "k1";
    k.live = live;
    return k;
}

// startMs counts from the start of the transcript's part, not of the recording; verlauf adds the
// offset.
LiveZeile zeile(std::string id, std::int64_t startMs, bool echo = false) {
    LiveZeile z;
    z.id = std::move(id);
    z.startMs = startMs;
    z.echo = echo;
    z.text = "t";
    return z;
}

// beiMs counts from the start of the recording, so verlauf takes it without an offset. The failure
// text stays unset, and a question without an answer is still open.
LiveFrage frage(std::string id, std::int64_t beiMs, std::optional<std::string> antwort = std::nullopt) {
    LiveFrage f;
    f.id = std::move(id);
    f.frage = "?";
    f.beiMs = beiMs;
    f.antwort = std::move(antwort);
    return f;
}

TEST(LiveRegeln, AnsichtNachKontoWahlUndStand) {
    const std::optional<Konto> ohne;
    const std::optional<Konto> verboten = kontoMit(Ich::Live(false, true));
    const std::optional<Konto> erlaubt = kontoMit(Ich::Live(true, false));
    const std::optional<Konto> stumm = kontoMit(std::nullopt);
    // A forbidden transcript beats even an explicit choice of the live view. Without a choice the
    // third argument decides, and where the account does not forbid it, a choice wins over that
    // argument.
    EXPECT_EQ(gewaehlt(verboten, Ansicht::live, true), Ansicht::notizen);
    EXPECT_EQ(gewaehlt(ohne, std::nullopt, true), Ansicht::live);
    EXPECT_EQ(gewaehlt(ohne, std::nullopt, false), Ansicht::notizen);
    EXPECT_EQ(gewaehlt(erlaubt, Ansicht::notizen, true), Ansicht::notizen);
    EXPECT_EQ(gewaehlt(stumm, Ansicht::live, false), Ansicht::live);
}

TEST(LiveRegeln, Statuszeilen) {
    // Returns an optional so that the table can hold a missing stand beside real ones.
    auto stand = [](LiveZustand z, bool wortliste = false) {
        LiveStand s;
        s.zustand = std::move(z);
        s.mitWortliste = wortliste;
        return std::optional<LiveStand>(s);
    };
    using A = AufnahmeZustand;
    // The order of precedence: a missing stand comes first, then a recording at rest or paused,
    // and the transcript's own state counts after that. So a failed transcript in a paused
    // recording reads "Pausiert", and its error shows once the recording runs.
    const std::tuple<std::optional<LiveStand>, A, std::string> faelle[] = {
        {std::nullopt, A::laeuft, "Aus. Einschalten in den Einstellungen, Allgemein."},
        {stand({LiveZustand::Laeuft{}}), A::ruhe, "Aufnahme beendet. Dieser Text wird nicht gespeichert."},
        {stand({LiveZustand::Fehler{"x"}}), A::pausiert, "Pausiert"},
        {stand({LiveZustand::ModelleLaden{0, 0}}), A::laeuft,
         "Modell wird geladen: " + Modelle::groesseText(0) + " von " + Modelle::groesseText(0)},
        {stand({LiveZustand::Fehler{"Kein Modell"}}), A::laeuft, "Fehler: Kein Modell"},
        {stand({LiveZustand::Startet{}}), A::laeuft, "Startet …"},
        {stand({LiveZustand::Laeuft{}}, true), A::laeuft, "Läuft auf diesem Computer, mit Wortliste"},
        {stand({LiveZustand::Laeuft{}}), A::laeuft, "Läuft auf diesem Computer"},
        {stand({LiveZustand::Ausgesetzt{}}), A::laeuft,
         "Ausgesetzt, solange dieser Computer eine Aufnahme transkribiert"},
    };
    for (const auto& [s, z, erwartet] : faelle) {
        EXPECT_EQ(statusText(s, z).toStdString(), erwartet);
    }
    // A paused recording still takes notes, so it gets the same line as a running one would.
    EXPECT_EQ(notizStatus(A::pausiert), "Mit Zeitpunkt, in der Notiz unter Meine Notizen.");
    EXPECT_EQ(notizStatus(A::ruhe), "Keine Aufnahme. Notizen gehen während einer Aufnahme.");
}

TEST(LiveRegeln, VerlaufMischenSortierenUndScrollSchluessel) {
    LiveStand stand;
    // A part that begins ten minutes into the recording: a line 5 s into it is at 0:10:05.
    stand.zeilen = {zeile("system-1", 5000), zeile("mic-2", 5000, true), zeile("mic-3", 7000),
                    zeile("system-4", 6000)};
    const std::int64_t ab = 600000;
    std::vector<LiveFrage> fragen = {frage("f1", 604000), frage("f2", 606000), frage("f3", 606000),
                                     frage("f4", 605000)};
    // With the offset, system-1 moves from 5000 to 605000 and lands between f1 at 604000 and f4 at
    // 605000; system-4 moves to 606000, ahead of f2 and f3.
    const auto liste = verlauf(stand, fragen, ab);
    std::vector<std::string> ids;
    for (const auto& e : liste) ids.push_back(e.id());
    // Echo left out; a line before a question of the same time; equal times keep their order.
    EXPECT_EQ(ids, (std::vector<std::string>{"f1", "system-1", "f4", "system-4", "f2", "f3", "mic-3"}));
    EXPECT_EQ(liste[1].zeitMs, 605000);
    // The key is the last entry's id, then the number of questions that have an answer or a
    // failure; all four are still open here.
    EXPECT_EQ(scrollSchluessel(liste, fragen), "mic-3|0");
    fragen[0].antwort = "ja";
    fragen[1].fehler = "weg";
    // One answer and one failure both count as settled, so 0 becomes 2 while the last entry stays
    // mic-3.
    EXPECT_EQ(scrollSchluessel(verlauf(stand, fragen, ab), fragen), "mic-3|2");
    // An empty list has no last id, yet the separator and the count remain.
    EXPECT_EQ(scrollSchluessel({}, {}), "|0");
    // A changed text under the same id keeps the key.
    stand.zeilen.back().text = "anders";
    EXPECT_EQ(scrollSchluessel(verlauf(stand, fragen, ab), fragen), "mic-3|2");
}

TEST(LiveRegeln, AntwortAlsInlineMarkdownOhneHtmlUndBilder) {
    // Unsupported or unclosed markup stays as literal text, and HTML in the answer is escaped. A
    // refused link target or an image leaves its label behind.
    const std::pair<std::string, std::string> faelle[] = {
        {"**fett** und *schräg*", "<b>fett</b> und <i>schräg</i>"},
        {"Absatz eins\n\nAbsatz zwei", "Absatz eins<br><br>Absatz zwei"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"[Seite](https://example.org/a?b=1&c=2)", "<a href=\"https://example.org/a?b=1&amp;c=2\">Seite</a>"},
        {"[böse](javascript:alert(1))", "böse"},
        // Parentheses inside an address belong to it while they are balanced.
        {"[Wiki](https://de.wikipedia.org/wiki/Bank_(Sitz))",
         "<a href=\"https://de.wikipedia.org/wiki/Bank_(Sitz)\">Wiki</a>"},
        {"([Wiki](https://de.wikipedia.org/wiki/Bank_(Sitz)))",
         "(<a href=\"https://de.wikipedia.org/wiki/Bank_(Sitz)\">Wiki</a>)"},
        {"~~alt~~ neu", "<s>alt</s> neu"},
        {"~einzeln~ und ~~ offen", "~einzeln~ und ~~ offen"},
        {"<https://example.org/x?a=1&b=2>",
         "<a href=\"https://example.org/x?a=1&amp;b=2\">https://example.org/x?a=1&amp;b=2</a>"},
        {"<mailto:a@b.de> und a < b > c", "&lt;mailto:a@b.de&gt; und a &lt; b &gt; c"},
        {"[Datei](file:///etc/passwd)", "Datei"},
        {"![Bild](https://example.org/x.png)", "Bild"},
        {"# keine Überschrift", "# keine Überschrift"},
        {"`a<b`", "<code>a&lt;b</code>"},
        {"3 * 4 und **offen", "3 * 4 und **offen"},
        {"\\*kein\\*", "*kein*"},
        {"snake_case_name", "snake_case_name"},
    };
    for (const auto& [md, html] : faelle) {
        const QString aus = antwortHtml(md);
        // The table holds the inner HTML alone; the pre-wrap span around each result is added
        // here.
        EXPECT_EQ(aus.toStdString(), "<span style=\"white-space: pre-wrap\">" + html + "</span>") << md;
    }
    EXPECT_TRUE(linkErlaubt("https://example.org"));
    EXPECT_TRUE(linkErlaubt("http://example.org/x"));
    EXPECT_FALSE(linkErlaubt("javascript:alert(1)"));
    EXPECT_FALSE(linkErlaubt("mailto:a@b.de"));
    // The scheme alone is not enough: three slashes leave the host empty, so the address is
    // refused.
    EXPECT_FALSE(linkErlaubt("https:///kein-host"));
}

}  // namespace
}  // namespace quendira
