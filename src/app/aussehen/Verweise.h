#pragma once

#include <QString>
#include <QUrl>

namespace quendira {

// Where help and legal links lead: the English pages when the program runs in English.
namespace Verweise {

// Base addresses of the product web site and of the help site.
inline constexpr const char* produktSeite = "https://www.quendira.de";
inline constexpr const char* hilfeSeite = "https://hilfe.quendira.de";

// True when the first of the user's preferred UI languages is English.
bool englisch();

QUrl datenschutz();
QUrl impressum();
QUrl hilfe();

}  // namespace Verweise
}  // namespace quendira
