#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QRect>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "app/aussehen/Abgekuerzt.h"

namespace quendira::test {

// What a person would see cut in a window: a wrapping label shown lower than its text needs,
// a label of one line (unless it shortens itself with an ellipsis) or a button narrower or lower
// than its text, or a text outside the window (a text inside a
// scroll area may lie below the fold). Only widgets that are shown count. One line per fault,
// naming the text, so a failing test says which one.
inline QStringList abgeschnitten(QWidget& fenster) {
    QStringList fehler;
    const QRect rahmen = fenster.rect();
    auto sichtbar = [&](QWidget* w) { return w->isVisibleTo(&fenster) && !w->size().isEmpty(); };
    auto name = [](QWidget* w, const QString& text) {
        return QString::fromLatin1(w->metaObject()->className()) + " \"" + text.left(50) + "\"";
    };
    for (QWidget* w : fenster.findChildren<QWidget*>()) {
        if (!sichtbar(w)) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            if (text.isEmpty()) continue;
            if (label->wordWrap()) {
                const int noetig = label->heightForWidth(label->width());
                if (label->height() < noetig)
                    fehler << name(w, text) +
                                  QStringLiteral(": %1 px hoch, braucht %2").arg(label->height()).arg(noetig);
            } else if (!dynamic_cast<Abgekuerzt*>(label)) {
                // One line that does not shorten itself: its text's extent is what it needs.
                const QSize noetig = label->minimumSizeHint();
                if (label->width() < noetig.width() || label->height() < noetig.height())
                    fehler << name(w, text) + QStringLiteral(": %1x%2, braucht %3x%4")
                                                  .arg(label->width())
                                                  .arg(label->height())
                                                  .arg(noetig.width())
                                                  .arg(noetig.height());
            }
        } else if (auto* knopf = qobject_cast<QAbstractButton*>(w)) {
            text = knopf->text();
            if (text.isEmpty()) continue;
            if (knopf->width() < knopf->sizeHint().width() ||
                knopf->height() < knopf->minimumSizeHint().height())
                fehler << name(w, text) + QStringLiteral(": %1x%2, braucht %3x%4")
                                              .arg(knopf->width())
                                              .arg(knopf->height())
                                              .arg(knopf->sizeHint().width())
                                              .arg(knopf->minimumSizeHint().height());
        } else {
            continue;
        }
        QWidget* grenze = &fenster;
        for (QWidget* p = w->parentWidget(); p && p != &fenster; p = p->parentWidget()) {
            if (auto* rolle = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
                rolle && p == rolle->viewport()) {
                grenze = nullptr;
                break;
            }
        }
        if (grenze) {
            const QRect ort(w->mapTo(&fenster, QPoint(0, 0)), w->size());
            if (!rahmen.contains(ort)) {
                fehler << name(w, text) + QStringLiteral(": liegt bei %1,%2 %3x%4 außerhalb von %5x%6")
                                              .arg(ort.x())
                                              .arg(ort.y())
                                              .arg(ort.width())
                                              .arg(ort.height())
                                              .arg(rahmen.width())
                                              .arg(rahmen.height());
            }
        }
    }
    return fehler;
}

// A change of content reaches the size of a window whose layout fixes it only through the event
// loop, which on a busy machine can take a while: waits until the window has the size its content
// asks for and shows everything whole, or until `ms` have passed. The checks that follow say
// what is wrong if it never comes.
inline void gesetztAbwarten(QWidget& fenster, int ms = 10000) {
    static_cast<void>(QTest::qWaitFor(
        [&] { return fenster.size() == fenster.sizeHint() && abgeschnitten(fenster).isEmpty(); }, ms));
}

// Scroll areas that scroll inside one that scrolls too: two scroll bars for one list, and a wheel
// that moves the inner one until its end before the outer one follows. One line per pair.
inline QStringList verschachteltGerollt(QWidget& fenster) {
    auto rollt = [](QAbstractScrollArea* r) {
        return r->verticalScrollBar()->maximum() > 0 || r->horizontalScrollBar()->maximum() > 0;
    };
    QStringList fehler;
    for (auto* innen : fenster.findChildren<QAbstractScrollArea*>()) {
        if (!innen->isVisibleTo(&fenster) || !rollt(innen)) continue;
        for (QWidget* p = innen->parentWidget(); p && p != &fenster; p = p->parentWidget()) {
            auto* aussen = qobject_cast<QAbstractScrollArea*>(p);
            if (aussen && rollt(aussen))
                fehler << innen->objectName() + QStringLiteral(" in ") + aussen->objectName();
        }
    }
    return fehler;
}

}  // namespace quendira::test
