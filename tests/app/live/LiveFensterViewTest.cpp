#include "app/live/LiveFensterView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/aussehen/Gestaltung.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Farbmessung.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

// A question as asked; the cases add its answer or its failure.
LiveFrage frage(std::string id, std::string text, std::int64_t beiMs) {
    return LiveFrage{std::move(id), std::move(text), beiMs, std::nullopt, std::nullopt};
}

class LiveFensterTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        modell = welt.erschaffen();
        welt.ruhe(*modell);
    }
    void TearDown() override {
        fenster.reset();
        welt.ruhe(*modell);
        modell.reset();
    }
    void oeffnen() {
        LiveFensterView::Zugang z;
        z.stand = [this] { return stand; };
        z.laeuft = [this] { return laeuft; };
        z.aufraeumen = [this] { ++aufgeraeumt; };
        fenster = std::make_unique<LiveFensterView>(*modell, z);
        fenster->show();
        QCoreApplication::processEvents();
    }
    // A recording in state `zustand` whose live transcript stands at `s`, with these questions.
    void mitAufnahmeOeffnen(LiveStand s, AufnahmeZustand zustand = AufnahmeZustand::laeuft,
                            std::vector<LiveFrage> fragen = {}) {
        stand = std::move(s);
        laeuft = true;
        modell->setzeZustand(zustand);
        if (!fragen.empty()) modell->setzeLiveFragen(std::move(fragen));
        oeffnen();
    }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<LiveFensterView> fenster;
    std::optional<LiveStand> stand;
    bool laeuft = false;
    int aufgeraeumt = 0;
};

TEST_F(LiveFensterTest, OhneAufnahmeNotizenUndLeererLiveZustand) {
    oeffnen();
    EXPECT_EQ(fenster->gewaehlt(), LiveRegeln::Ansicht::notizen);
    EXPECT_EQ(fenster->titelText()->text(), "Im Meeting");
    EXPECT_EQ(fenster->statusZeile()->text(), "Keine Aufnahme. Notizen gehen während einer Aufnahme.");
    EXPECT_FALSE(fenster->notizFeld()->isEnabled());
    EXPECT_FALSE(fenster->laufzeitText()->isVisible());
    fenster->waehlen(LiveRegeln::Ansicht::live);
    EXPECT_EQ(fenster->statusZeile()->text(), "Aus. Einschalten in den Einstellungen, Allgemein.");
    EXPECT_TRUE(fenster->fragenZeile()->isVisible());  // no account: questions count as allowed
    EXPECT_FALSE(fenster->frageFeld()->isEnabled());
    EXPECT_EQ(fenster->fragenHinweis()->text(), "Fragen gehen während einer Aufnahme mit Live-Transkript.");
    fenster->close();
    EXPECT_EQ(aufgeraeumt, 1);
}

TEST_F(LiveFensterTest, LangerTitelEndetInEinerZeileMitAuslassung) {
    const std::string lang = "Quartalsplanung mit allen Abteilungen " + std::string(160, 'x');
    modell->setzeTitel(lang);
    mitAufnahmeOeffnen(LiveStand{});
    const QLabel* titel = fenster->titelText();
    const QString zu = titel->text();
    EXPECT_TRUE(zu.endsWith(QChar(0x2026))) << zu.toStdString();
    EXPECT_TRUE(QString::fromStdString(lang).startsWith(zu.chopped(1)));
    EXPECT_LE(titel->fontMetrics().horizontalAdvance(zu), titel->width());
    EXPECT_EQ(titel->toolTip().toStdString(), lang);
    EXPECT_EQ(fenster->windowTitle().toStdString(), lang);
    EXPECT_TRUE(bildAblegen(*fenster, "live-fenster-langer-titel"));
}

TEST_F(LiveFensterTest, MitLiveStandFragenUndAntwort) {
    LiveStand s;
    s.zustand.fall = LiveZustand::Laeuft{};
    LiveZeile z;
    z.id = "mic-1";
    z.spur = Spur::mic;
    z.startMs = 5000;
    z.text = "Hallo zusammen";
    s.zeilen = {z};
    modell->setzeTitel("Wochenrunde");
    LiveFrage f = frage("f1", "Was wurde beschlossen?", 6000);
    f.antwort = "**Budget** freigegeben, siehe [Plan](https://example.org/plan)\nund <b>nichts</b> sonst";
    mitAufnahmeOeffnen(s, AufnahmeZustand::pausiert, {f});
    EXPECT_EQ(fenster->gewaehlt(), LiveRegeln::Ansicht::live);
    EXPECT_EQ(fenster->titelText()->text(), "Wochenrunde");
    EXPECT_EQ(fenster->statusZeile()->text(), "Pausiert");
    EXPECT_TRUE(fenster->kannFragen());
    EXPECT_EQ(fenster->scrollSchluessel(), "f1|1");
    fenster->frageFeld()->setText("  \n ");
    EXPECT_FALSE(fenster->kannSenden());
    fenster->senden();
    EXPECT_EQ(fenster->frageFeld()->text(), "  \n ");  // blanks are kept, nothing sent
    fenster->frageFeld()->setText("Wer macht was?");
    EXPECT_TRUE(fenster->kannSenden());
    EXPECT_TRUE(bildAblegen(*fenster, "live-fenster"));

    // An account that forbids the transcript: notes only, no switch.
    Konto k;
    k.server = "https://a/";
    k.userId = "k1";
    k.live = Ich::Live(false, false);
    modell->setzeKonten({k});
    modell->setzeAktivId(k.id());
    EXPECT_EQ(fenster->gewaehlt(), LiveRegeln::Ansicht::notizen);
    EXPECT_FALSE(fenster->umschalter()->isVisible());
    EXPECT_EQ(fenster->statusZeile()->text(), "Mit Zeitpunkt, in der Notiz unter Meine Notizen.");
    fenster->close();
    EXPECT_EQ(aufgeraeumt, 0);  // the transcript still runs
}

LiveZeile zeile(int n, Spur spur = Spur::system, std::string text = {}) {
    LiveZeile z;
    z.id = (spur == Spur::mic ? "mic-" : "system-") + std::to_string(n);
    z.spur = spur;
    z.startMs = n * 2000;
    z.endMs = z.startMs + 1800;
    z.text = text.empty() ? "Satz Nummer " + std::to_string(n) +
                                ", damit die Zeile wie ein echter Satz umbricht und so weiter."
                          : std::move(text);
    return z;
}

LiveStand laufenderStand(int zeilen) {
    LiveStand s;
    s.zustand.fall = LiveZustand::Laeuft{};
    for (int i = 0; i < zeilen; ++i) s.zeilen.push_back(zeile(i, i % 3 == 0 ? Spur::mic : Spur::system));
    return s;
}

// What a label or a text field of a row shows.
QString inhalt(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* t = qobject_cast<const QTextEdit*>(w)) return t->toPlainText();
    return {};
}

// The texts of a row widget's labels and text fields.
QStringList texte(QWidget* reihe) {
    QStringList t;
    if (reihe)
        for (QWidget* w : reihe->findChildren<QWidget*>())
            if (!inhalt(w).isEmpty() && !w->isHidden()) t << inhalt(w);
    return t;
}

// The glide to the end runs by the clock, and on a busy machine it ends late.
bool gleitet(LiveListe& liste) {
    const auto* gleiten = liste.findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    return gleiten && gleiten->state() == QAbstractAnimation::Running;
}

// Whether the row of `id` lies wholly inside the list's visible area.
bool ganzZuSehen(LiveListe& liste, const std::string& id) {
    QWidget* r = liste.reiheFuer(id);
    return r && r->isVisible() && liste.viewport()->rect().contains(r->geometry());
}

// The colour a label's or text field's text is painted in, read from a picture of the window.
QColor gemalt(QWidget& fenster, QWidget* l) {
    const QPixmap bild = fenster.grab();
    const QRect ort(l->mapTo(&fenster, l->contentsRect().topLeft()), l->contentsRect().size());
    const auto t = test::tinteMessen(bild.toImage(), ort, bild.devicePixelRatio());
    return t ? t->farbe : QColor();
}

bool nahe(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
}

QWidget* mitText(QWidget* bereich, const QString& text) {
    for (QWidget* w : bereich->findChildren<QWidget*>())
        if (inhalt(w) == text && w->isVisible()) return w;
    return nullptr;
}

TEST_F(LiveFensterTest, ZeigtGenauWasGesagtWurdeInDenFarbenSeinerRolle) {
    LiveStand s = laufenderStand(0);
    s.zeilen = {zeile(1, Spur::system, "Tom & Jerry sagen \"Hallo\" <b>nicht fett</b>"),
                zeile(2, Spur::mic, "Ja & nein"), zeile(3, Spur::system, "Und dann")};
    s.zeilen.back().vorlaeufig = true;
    LiveFrage f = frage("f1", "Was heißt \"A & B\"?", 9000);
    f.fehler = "Keine Antwort: Netz: Verbindung fehlgeschlagen";
    mitAufnahmeOeffnen(s, AufnahmeZustand::laeuft, {f, frage("f2", "Und jetzt?", 9500)});
    LiveListe& liste = *fenster->liste();
    EXPECT_TRUE(texte(liste.reiheFuer("system-1")).contains("Tom & Jerry sagen \"Hallo\" <b>nicht fett</b>"))
        << texte(liste.reiheFuer("system-1")).join(" | ").toStdString();
    EXPECT_TRUE(texte(liste.reiheFuer("f1")).contains("Was heißt \"A & B\"?"));
    EXPECT_TRUE(texte(liste.reiheFuer("f1")).contains("Keine Antwort: Netz: Verbindung fehlgeschlagen"));

    // What is painted, not what the palette says: the list's labels draw with the list's text
    // role, so a colour set for the window's role alone would come out in the primary colour.
    const QPalette p = liste.palette();
    const QColor neben = Gestaltung::nebenschrift(p);
    const struct {
        const char* reihe;
        QString text;
        QColor farbe;
    } faelle[] = {
        {"mic-2", "Ich", Gestaltung::tinte(p)},
        {"mic-2", "Ja & nein", p.color(QPalette::Text)},
        {"system-1", "Andere", Gestaltung::grauschrift(p)},
        {"system-1", "0:00:02", neben},
        {"system-3", "Und dann", neben},
        {"f1", "Keine Antwort: Netz: Verbindung fehlgeschlagen", neben},
        {"f2", "Antwort kommt …", neben},
    };
    for (const auto& fall : faelle) {
        QWidget* l = mitText(liste.reiheFuer(fall.reihe), fall.text);
        ASSERT_NE(l, nullptr) << fall.text.toStdString();
        const QColor farbe = gemalt(*fenster, l);
        EXPECT_TRUE(nahe(farbe, fall.farbe)) << fall.text.toStdString() << ": " << farbe.name().toStdString()
                                             << " statt " << fall.farbe.name().toStdString();
    }
    EXPECT_FALSE(nahe(neben, p.color(QPalette::Text)));

    // The hint of an empty transcript.
    LiveStand leer = laufenderStand(0);
    stand = leer;
    modell->setzeLiveFragen({});
    modell->setzeLiveStand(leer);
    QCoreApplication::processEvents();
    QLabel* hinweis = liste.hinweisText();
    ASSERT_TRUE(hinweis->isVisible());
    EXPECT_TRUE(hinweis->text().startsWith("Noch nichts erkannt")) << hinweis->text().toStdString();
    EXPECT_TRUE(nahe(gemalt(*fenster, hinweis), neben)) << gemalt(*fenster, hinweis).name().toStdString();
}

TEST_F(LiveFensterTest, LeereZustaendeZeigenIhrSymbol) {
    oeffnen();
    for (auto ansicht : {LiveRegeln::Ansicht::notizen, LiveRegeln::Ansicht::live}) {
        fenster->waehlen(ansicht);
        QCoreApplication::processEvents();
        QLabel* symbol = nullptr;
        for (QLabel* l : fenster->findChildren<QLabel*>(QStringLiteral("symbol")))
            if (l->isVisible()) symbol = l;
        ASSERT_NE(symbol, nullptr);
        const QImage bild = symbol->pixmap().toImage();
        ASSERT_FALSE(bild.isNull());
        int gefaerbt = 0;
        for (int y = 0; y < bild.height(); ++y)
            for (int x = 0; x < bild.width(); ++x) gefaerbt += qAlpha(bild.pixel(x, y)) > 0;
        EXPECT_GT(gefaerbt, bild.width() * bild.height() / 10) << "the symbol draws something";
    }
    EXPECT_TRUE(bildAblegen(*fenster, "live-fenster-leer"));
}

TEST_F(LiveFensterTest, FrageUndNotizWachsenVonEinerBisVierZeilen) {
    mitAufnahmeOeffnen(laufenderStand(1));
    for (WachsendesFeld* feld : {fenster->frageFeld(), fenster->notizFeld()}) {
        fenster->waehlen(feld == fenster->frageFeld() ? LiveRegeln::Ansicht::live
                                                      : LiveRegeln::Ansicht::notizen);
        QCoreApplication::processEvents();
        struct Fall {
            QString text;
            int zeilen;
        } faelle[] = {
            {"", 1},
            {"eins", 1},
            {"eins\nzwei\ndrei", 3},
            {"1\n2\n3\n4\n5\n6", 4},
            {QString(400, QLatin1Char('x')).replace(QStringLiteral("xxxxx"), QStringLiteral("wort ")), 4}};
        int vorher = 0;
        for (const auto& fall : faelle) {
            feld->setText(fall.text);
            QCoreApplication::processEvents();
            EXPECT_EQ(feld->zeilen(), fall.zeilen) << fall.text.left(20).toStdString();
            // What it needs for those lines fits into what it shows.
            const int zeile = feld->fontMetrics().lineSpacing();
            EXPECT_GE(feld->viewport()->height(), zeile * fall.zeilen) << fall.text.left(20).toStdString();
            EXPECT_LT(feld->viewport()->height(), zeile * (fall.zeilen + 1))
                << fall.text.left(20).toStdString();
            EXPECT_GE(feld->height(), vorher);
            vorher = feld->height();
        }
    }
    // Return sends, Shift+Return is a new line.
    fenster->waehlen(LiveRegeln::Ansicht::notizen);
    fenster->notizFeld()->setText("Budget");
    QTest::keyClick(fenster->notizFeld(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(modell->stichpunkte().empty());
    EXPECT_EQ(fenster->notizFeld()->zeilen(), 2);
    QTest::keyClick(fenster->notizFeld(), Qt::Key_Return);
    EXPECT_TRUE(fenster->notizFeld()->text().isEmpty())
        << "handed to the model, which has no recording to keep it";
    EXPECT_EQ(fenster->notizFeld()->zeilen(), 1);
}

// The list's row heights, from a list that measures each entry afresh.
int hoeheAllein(const LiveRegeln::Eintrag& e, int breite) {
    LiveListe allein;
    allein.resize(breite, 2000);
    allein.show();
    allein.setzen({e});
    QCoreApplication::processEvents();
    QWidget* r = allein.reiheFuer(e.id());
    return r ? r->height() : -1;
}

LiveRegeln::Eintrag alsEintrag(LiveFrage f) {
    const std::int64_t bei = f.beiMs;
    return LiveRegeln::Eintrag{std::move(f), bei};
}

// Each question bubble gets the height its own question and answer need, whatever was
// measured before it, in both orders; a word wider than the list is broken, not cut.
TEST_F(LiveFensterTest, JedeFrageBekommtIhreEigeneHoehe) {
    LiveFrage kurz = frage("kurz", "Wer?", 1000);
    kurz.antwort = "Anna.";
    std::string lang_ =
        "Was genau wurde zum Budget, zu den Terminen und zur Verteilung der Aufgaben im "
        "nächsten Quartal beschlossen, und wer kümmert sich um was?";
    LiveFrage lang = frage("lang", lang_, 2000);
    std::string antwort;
    for (int i = 0; i < 12; ++i)
        antwort += "Punkt " + std::to_string(i) + ": das Budget bleibt, wie es war. ";
    lang.antwort = antwort;
    LiveFrage adresse = frage("adresse", "Wohin?", 3000);
    adresse.antwort = "Unter https://example.org/" + std::string(200, 'a') + " steht alles.";
    const int breite = 360;
    for (const auto& folge :
         {std::vector<LiveFrage>{kurz, lang, adresse}, std::vector<LiveFrage>{lang, kurz, adresse},
          std::vector<LiveFrage>{adresse, lang, kurz}}) {
        LiveListe liste;
        liste.resize(breite, 2000);
        liste.show();
        std::vector<LiveRegeln::Eintrag> eintraege;
        for (const auto& f : folge) {
            eintraege.push_back(alsEintrag(f));
            liste.setzen(eintraege);  // one after the other, as they are asked
            QCoreApplication::processEvents();
        }
        for (const auto& f : folge) {
            SCOPED_TRACE(f.id + " nach " + folge.front().id);
            QWidget* r = liste.reiheFuer(f.id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->height(), hoeheAllein(alsEintrag(f), breite));
            // Nothing of the bubble's texts lies outside it.
            for (QWidget* teil : r->findChildren<QWidget*>()) {
                if (!teil->isVisible()) continue;
                const QRect ort(teil->mapTo(r, QPoint(0, 0)), teil->size());
                EXPECT_TRUE(r->rect().contains(ort)) << teil->metaObject()->className();
                // A text field shows all of its text: no line wider than it, none below it.
                if (auto* t = qobject_cast<QTextEdit*>(teil)) {
                    EXPECT_LE(t->document()->idealWidth(), t->viewport()->width())
                        << inhalt(t).left(30).toStdString();
                    EXPECT_GE(t->viewport()->height(), t->document()->size().height())
                        << inhalt(t).left(30).toStdString();
                }
            }
        }
    }
}

// A whole meeting's transcript: only the rows in view are built, the list stands at its end,
// and a new line is followed to once it has its height.
TEST_F(LiveFensterTest, LangesTranskriptFolgtNeuenZeilen) {
    mitAufnahmeOeffnen(laufenderStand(2000));
    LiveListe& liste = *fenster->liste();
    QCoreApplication::processEvents();
    ASSERT_EQ(liste.anzahl(), 2000u);
    EXPECT_LT(liste.gebaut(), 40u) << "rows out of view are not built";
    EXPECT_TRUE(liste.amEnde());
    EXPECT_TRUE(ganzZuSehen(liste, "system-1999"));

    // A new line: the end moves by its height and the list follows.
    QWidget* bleibt = liste.reiheFuer("system-1998");
    const int hoeheVorher = liste.inhaltsHoehe();
    stand->zeilen.push_back(zeile(2000, Spur::mic));
    modell->setzeLiveStand(*stand);
    EXPECT_GT(liste.inhaltsHoehe(), hoeheVorher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ganzZuSehen(liste, "mic-2000"); }, 10000));
    EXPECT_TRUE(liste.amEnde());
    EXPECT_EQ(liste.reiheFuer("system-1998"), bleibt) << "an unchanged row keeps its widget";
    EXPECT_TRUE(bildAblegen(*fenster, "live-fenster-2000-zeilen"));
    // A new width: rows out of view are estimated anew, those in view measured; the end stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gleitet(liste); }, 10000)) << "the glide to the end never ends";
    fenster->resize(520, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(liste.amEnde());
    EXPECT_TRUE(ganzZuSehen(liste, "mic-2000"));
    EXPECT_TRUE(ganzZuSehen(liste, "system-1999"));

    // Scrolled up by the user: a changed text of the last line keeps the position; a new
    // question brings the end back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gleitet(liste); }, 10000)) << "the glide to the end never ends";
    liste.verticalScrollBar()->setValue(liste.verticalScrollBar()->maximum() / 2);
    const int mitte = liste.verticalScrollBar()->value();
    stand->zeilen.back().text = "Anders erkannt.";
    modell->setzeLiveStand(*stand);
    QTest::qWait(300);
    EXPECT_FALSE(gleitet(liste)) << "no glide to the end";  // on a busy machine it may not have moved yet
    EXPECT_EQ(liste.verticalScrollBar()->value(), mitte);
    modell->setzeLiveFragen({frage("f-neu", "Und nun?", 5'000'000)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ganzZuSehen(liste, "f-neu"); }, 10000));
    EXPECT_TRUE(texte(liste.reiheFuer("f-neu")).contains("Antwort kommt …"));
}

}  // namespace
}  // namespace quendira
