/*
 * Keeps a plain text field as tall as its wrapped text, within a fixed range of lines. Typing, a
 * new width and a new font or style all lead to anpassen(), which counts the laid-out lines, picks
 * the scroll bar policy and fixes the height. The count stays in zeilen_, from which sizeHint()
 * works out the pixels again.
 */
#include "app/live/WachsendesFeld.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>

namespace quendira {

WachsendesFeld::WachsendesFeld(QWidget* eltern) : QPlainTextEdit(eltern) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(3);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { anpassen(); });
    anpassen();
}

int WachsendesFeld::hoeheFuer(int zeilen) const {
    const QMargins rand = contentsMargins();  // the frame
    const double zeile = QFontMetricsF(font()).lineSpacing();
    // At a line spacing of 17, two lines give 34 + 6 for the document margins = 40, before the
    // frame and 2 more pixels.
    return static_cast<int>(std::ceil(zeile * zeilen + document()->documentMargin() * 2)) + rand.top() +
           rand.bottom() + 2;
}

QSize WachsendesFeld::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), hoeheFuer(zeilen_)};
}
QSize WachsendesFeld::minimumSizeHint() const {
    return {60, hoeheFuer(1)};
}

void WachsendesFeld::anpassen() {
    // The lines as laid out at the current width: a long line wraps into several.
    int n = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        n += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    const int neu = std::clamp(n, 1, hoechstens);
    setVerticalScrollBarPolicy(n > hoechstens ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // setFixedHeight() below causes a resizeEvent(), which comes back here; this return ends that
    // loop. The height is compared too, since a new font changes it at the same line count.
    if (neu == zeilen_ && height() == hoeheFuer(neu)) return;
    zeilen_ = neu;
    setFixedHeight(hoeheFuer(neu));
    updateGeometry();
}

void WachsendesFeld::keyPressEvent(QKeyEvent* ereignis) {
    const bool eingabe = ereignis->key() == Qt::Key_Return || ereignis->key() == Qt::Key_Enter;
    if (eingabe && !(ereignis->modifiers() & Qt::ShiftModifier)) {
        emit abgeschickt();
        ereignis->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(ereignis);
}

void WachsendesFeld::resizeEvent(QResizeEvent* ereignis) {
    // The base class goes first, so that the lines are counted at the new width.
    QPlainTextEdit::resizeEvent(ereignis);
    anpassen();
}

void WachsendesFeld::changeEvent(QEvent* ereignis) {
    QPlainTextEdit::changeEvent(ereignis);
    if (ereignis->type() == QEvent::FontChange || ereignis->type() == QEvent::StyleChange) anpassen();
}

}  // namespace quendira
