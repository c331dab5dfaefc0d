/*
 * Sets the language of Qt's own texts and the format of dates, and writes shortcuts in German. The
 * two settings are independent: the default locale follows the system where it can, while the
 * catalogues are loaded in German whatever the system speaks. `tastenText` needs neither, as its
 * modifier names are fixed in the code.
 */
#include "app/Sprache.h"

#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace quendira::Sprache {

QLocale ortFuer(const QLocale& system) {
    if (system.language() == QLocale::C || system.language() == QLocale::AnyLanguage)
        return QLocale(QLocale::German, QLocale::Germany);
    // Any other system locale stays, so an en_GB desktop keeps British dates.
    return system;
}

bool einrichten(QCoreApplication& app, const QLocale& system, const QString& ordner) {
    QLocale::setDefault(ortFuer(system));
    const QString wo = ordner.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : ordner;
    const QLocale deutsch(QLocale::German, QLocale::Germany);
    bool gefunden = false;
    // The base texts, and the web engine's for the portal page's own menu.
    for (const char* katalog : {"qtbase", "qtwebengine"}) {
        // The application is the parent because `installTranslator` does not take ownership, and
        // the translator must live as long as it is in use.
        auto* uebersetzung = new QTranslator(&app);
        if (uebersetzung->load(deutsch, QString::fromLatin1(katalog), QStringLiteral("_"), wo)) {
            app.installTranslator(uebersetzung);
            // Only the base catalogue decides the result; a missing web engine catalogue is passed
            // over.
            gefunden = gefunden || QLatin1String(katalog) == QLatin1String("qtbase");
        } else {
            delete uebersetzung;
        }
    }
    return gefunden;
}

QString tastenText(const QKeySequence& folge) {
    if (folge.isEmpty()) return {};
    // Only the first combination of a sequence is written: "Ctrl+K, Ctrl+C" gives "Strg+K".
    const QKeyCombination taste = folge[0];
    const Qt::KeyboardModifiers mit = taste.keyboardModifiers();
    QStringList teile;
    if (mit & Qt::ControlModifier) teile << QStringLiteral("Strg");
    if (mit & Qt::AltModifier) teile << QStringLiteral("Alt");
    if (mit & Qt::ShiftModifier) teile << QStringLiteral("Umschalt");
    if (mit & Qt::MetaModifier) teile << QStringLiteral("Super");
    // The key is taken without its modifiers, which would otherwise appear a second time under
    // their Qt names.
    teile << QKeySequence(taste.key()).toString(QKeySequence::PortableText);
    return teile.join(QLatin1Char('+'));
}

}  // namespace quendira::Sprache
