#pragma once

#include <QCoreApplication>
#include <QKeySequence>
#include <QLocale>
#include <QString>

namespace quendira::Sprache {

// The locale for dates and times. The program speaks German; where the system has no
// conventions of its own (the C or POSIX locale of a fresh machine, a container, many
// autostarted logins) German ones apply, so no text reads "18 12" or carries seconds.
QLocale ortFuer(const QLocale& system);

// At start: the default locale from `ortFuer`, and Qt's own texts (text-field menus, standard
// buttons, key names) in German to match the program's. Returns whether Qt's German texts
// were found in `ordner` (Qt's translation folder when empty); without them Qt stays English.
bool einrichten(QCoreApplication& app, const QLocale& system = QLocale::system(), const QString& ordner = {});

// A key combination as German desktops write it: "Strg+Alt+Super+R", "Strg+Q".
QString tastenText(const QKeySequence& folge);

}  // namespace quendira::Sprache
