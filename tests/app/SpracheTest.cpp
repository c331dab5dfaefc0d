// Dates, times and Qt's own texts as a German desktop shows them, also where the system's
// locale is C or POSIX.
#include "app/Sprache.h"

#include <QAction>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QTranslator>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/menue/MenueTexte.h"
#include "app/modell/AppModell.h"
#include "app/modell/Statustexte.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// Reads the fields in the machine's own time zone, since a QDateTime without a zone is local time.
// The texts under test are local too, so the expected strings hold wherever the tests run.
std::chrono::system_clock::time_point lokal(int jahr, int monat, int tag, int stunde, int minute,
                                            int sekunde) {
    const QDateTime zeit(QDate(jahr, monat, tag), QTime(stunde, minute, sekunde));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(zeit.toMSecsSinceEpoch()));
}

// Sprache and the tests change state of the whole process: installed translators and the default
// locale. TearDown finds translators as children of the application, so one that a test installs
// itself needs that parent, or it stays active in later tests.
class SpracheTest : public ::testing::Test {
protected:
    void SetUp() override { qtAnwendung(); }
    void TearDown() override {
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        QLocale::setDefault(QLocale::system());
    }
};

// Only C and POSIX are replaced by German as in Germany. A system with conventions of its own
// keeps them, so US English stays as it is and Austrian German isn't turned into the German of
// Germany.
TEST_F(SpracheTest, OhneKonventionenDesSystemsGeltenDeutsche) {
    struct Fall {
        QLocale system;
        QLocale erwartet;
    } faelle[] = {
        {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)},
        {QLocale(QStringLiteral("C")), QLocale(QLocale::German, QLocale::Germany)},
        {QLocale(QStringLiteral("POSIX")), QLocale(QLocale::German, QLocale::Germany)},
        {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::English, QLocale::UnitedStates)},
        {QLocale(QLocale::German, QLocale::Austria), QLocale(QLocale::German, QLocale::Austria)},
    };
    for (const auto& fall : faelle)
        EXPECT_EQ(Sprache::ortFuer(fall.system), fall.erwartet) << fall.system.name().toStdString();
}

TEST_F(SpracheTest, TexteLesenSichUnterCWieUnterDeutsch) {
    ASSERT_TRUE(Sprache::einrichten(*QCoreApplication::instance(), QLocale::c()));
    // The popover's date prefix, the event range without seconds, the default title.
    EXPECT_EQ(Statustexte::datum(lokal(2026, 12, 18, 8, 14, 33)), "18.12., 08:14");
    Termin t;
    // Both ends carry 12 seconds, which would show if the range were written with them. The third
    // argument of terminZeit lies on the same day, and the expected text has times but no date.
    t.start = lokal(2026, 12, 19, 10, 34, 12);
    t.end = lokal(2026, 12, 19, 11, 4, 12);
    EXPECT_EQ(MenueTexte::terminZeit(t, lokal(2026, 12, 19, 9, 0, 0)), "10:34 bis 11:04");
    EXPECT_EQ(AppModell::standardTitel(lokal(2026, 12, 19, 10, 15, 39)), "Aufnahme 19.12.2026, 10:15");
}

// The system locale is US English here, yet the texts must be German: the language of Qt's texts
// doesn't follow the conventions for dates and numbers.
TEST_F(SpracheTest, QtsEigeneTexteSindDeutsch) {
    ASSERT_TRUE(
        Sprache::einrichten(*QCoreApplication::instance(), QLocale(QLocale::English, QLocale::UnitedStates)))
        << "qt6-translations-l10n fehlt";
    QLineEdit feld;
    // The caller owns this menu, but it is also a child of the field. Declared after the field, it
    // is destroyed first; the other way round it would be deleted twice.
    std::unique_ptr<QMenu> menue(feld.createStandardContextMenu());
    QStringList texte;
    // Strips the mnemonic and the shortcut after the tab, so "&Copy\tCtrl+C" would become "Copy".
    for (QAction* a : menue->actions())
        if (!a->isSeparator()) texte << a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    for (const char* erwartet : {"Rückgängig", "Kopieren", "Einfügen", "Alles auswählen"})
        EXPECT_TRUE(texte.contains(QString::fromUtf8(erwartet)))
            << erwartet << " in " << texte.join(", ").toStdString();
    EXPECT_FALSE(texte.contains(QStringLiteral("Copy")));
}

TEST_F(SpracheTest, TastenWieSieDerDesktopSchreibt) {
    struct Fall {
        QKeySequence folge;
        const char* text;
    } faelle[] = {
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_R), "Strg+Alt+Super+R"},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), "Strg+Q"},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), "Strg+,"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), "Strg+Umschalt+N"},
        {QKeySequence(), ""},
    };
    for (const auto& fall : faelle) EXPECT_EQ(Sprache::tastenText(fall.folge), QString::fromUtf8(fall.text));
}

// A table that marks every text it knows: what goes through it shows the mark.
class Markierend : public QTranslator {
public:
    // The null string for a foreign context makes Qt ask the next translator, so only texts of the
    // "Quendira" context get the mark.
    QString translate(const char* kontext, const char* quelle, const char*, int) const override {
        if (QLatin1String(kontext) != QLatin1String("Quendira")) return {};
        return QStringLiteral("«") + QString::fromUtf8(quelle) + QStringLiteral("»");
    }
    // Without a loaded file the base class reports itself empty, and installTranslator would then
    // return false and announce no language change.
    bool isEmpty() const override { return false; }
};

TEST_F(SpracheTest, TerminTextDerLeisteKommtAusDerTabelle) {
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    // Taken once from the model's clock, so the distances are exact: the event is 5 minutes ahead
    // at first, and 6 minutes later it has been running for one. Title and separator stay unmarked
    // because they don't come from the table.
    const auto jetzt = modell->uhr().jetzt();
    Termin t;
    t.id = "t1";
    t.title = "Runde";
    t.start = jetzt + 5min;
    t.end = jetzt + 1h;
    modell->setzeTermine({t});
    auto* tabelle = new Markierend;
    tabelle->setParent(QCoreApplication::instance());
    QCoreApplication::installTranslator(tabelle);
    EXPECT_EQ(modell->leistenTermin(jetzt), "Runde · «in 5 Min.»");
    EXPECT_EQ(modell->leistenTermin(jetzt + 6min), "Runde · «läuft»");
    welt.ruhe(*modell);
}

}  // namespace
}  // namespace quendira
