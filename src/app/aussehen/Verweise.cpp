/*
 * Builds the web addresses for privacy, legal notice and help, judging the language anew on each
 * call.
 */
#include "app/aussehen/Verweise.h"

#include <QLocale>
#include <QStringList>

namespace quendira::Verweise {

bool englisch() {
    const QStringList sprachen = QLocale().uiLanguages();
    // "en" and "en-GB" match; the hyphen keeps out longer codes that merely begin with "en".
    return !sprachen.isEmpty() && (sprachen.first() == "en" || sprachen.first().startsWith("en-"));
}

QUrl datenschutz() {
    return QUrl(QString(produktSeite) + (englisch() ? "/en/privacy/" : "/datenschutz/"));
}
QUrl impressum() {
    return QUrl(QString(produktSeite) + (englisch() ? "/en/legal-notice/" : "/impressum/"));
}
QUrl hilfe() {
    return QUrl(QString(hilfeSeite) + (englisch() ? "/en/" : "/"));
}

}  // namespace quendira::Verweise
