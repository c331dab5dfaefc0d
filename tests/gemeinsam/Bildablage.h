#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace quendira {

// Keeps a picture of a window under build/tests/artefakte/ for people to look at.
inline bool bildAblegen(QWidget& fenster, const QString& name) {
    const QString ordner = QStringLiteral(QUENDIRA_BAU "/tests/artefakte");
    QDir().mkpath(ordner);
    return fenster.grab().toImage().save(ordner + '/' + name + ".png");
}

}  // namespace quendira
