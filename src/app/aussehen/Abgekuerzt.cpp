#include "app/aussehen/Abgekuerzt.h"

#include <QResizeEvent>

#include "app/aussehen/Gestaltung.h"

namespace quendira {

Abgekuerzt::Abgekuerzt(Qt::TextElideMode art, QWidget* eltern) : QLabel(eltern), art_(art) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(false);
    // Titles come from invitations anyone can send: never drawn as rich text.
    setTextFormat(Qt::PlainText);
}

void Abgekuerzt::setzeText(const QString& text) {
    // Line breaks in data (a title, a note) would make the line grow; one line it is.
    QString eine = text;
    eine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (eine == voll_ && !QLabel::text().isEmpty()) return;
    voll_ = eine;
    setToolTip(Gestaltung::hilfeText(voll_));
    kuerzen();
    updateGeometry();
}

QSize Abgekuerzt::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize Abgekuerzt::sizeHint() const {
    return {fontMetrics().horizontalAdvance(voll_) + 2, QLabel::sizeHint().height()};
}

void Abgekuerzt::resizeEvent(QResizeEvent* ereignis) {
    QLabel::resizeEvent(ereignis);
    kuerzen();
}

void Abgekuerzt::kuerzen() {
    QLabel::setText(fontMetrics().elidedText(voll_, art_, std::max(0, width())));
}

}  // namespace quendira
