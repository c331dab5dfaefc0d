#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string_view>

#include "app/portal/PortalNachricht.h"

// The messages' fields as both ends of the portal's channel read and write them (PortalKanal.h).

namespace quendira::portalfelder {

inline QString alsText(std::string_view wert) {
    return QString::fromUtf8(wert.data(), static_cast<qsizetype>(wert.size()));
}

inline QString feld(PortalFeld f) {
    return alsText(portalName(f));
}

inline QJsonValue wert(const QJsonObject& nachricht, PortalFeld f) {
    return nachricht.value(feld(f));
}

inline QJsonObject art(PortalArt a) {
    return QJsonObject{{feld(PortalFeld::art), alsText(portalName(a))}};
}

inline std::optional<PortalArt> artVon(const QJsonObject& nachricht) {
    return portalArtAusName(wert(nachricht, PortalFeld::art).toString().toStdString());
}

}  // namespace quendira::portalfelder
