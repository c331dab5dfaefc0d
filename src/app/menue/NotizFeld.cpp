/*
 * Takes a typed note, hands it to the model and lists the latest notes below the field. Return and
 * the button both end in `speichern`, which does not touch the list; `listeZeigen` redraws it when
 * the model reports `stichpunkte` as changed. The rows are built from the model's notes each time,
 * so the widget holds no second copy that could drift from them.
 */
#include "app/menue/NotizFeld.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/modell/AppModell.h"

namespace quendira {

NotizFeld::NotizFeld(AppModell& modell, QWidget* eltern) : QWidget(eltern), modell_(modell) {
    auto* saeule = new QVBoxLayout(this);
    saeule->setContentsMargins(0, 0, 0, 0);
    saeule->setSpacing(4);
    auto* reihe = new QHBoxLayout;
    reihe->setSpacing(6);
    eingabe_ = new QLineEdit(this);
    eingabe_->setPlaceholderText(text("Notiz zu diesem Moment"));
    knopf_ = new QToolButton(this);
    knopf_->setIcon(Symbole::symbol("plus", palette().color(QPalette::ButtonText)));
    knopf_->setToolTip(text("Notiz mit der aktuellen Zeit speichern"));
    knopf_->setAccessibleName(text("Notiz speichern"));
    // The field starts empty and `textChanged` has not fired yet, so the button must be switched
    // off by hand.
    knopf_->setEnabled(false);
    reihe->addWidget(eingabe_, 1);
    reihe->addWidget(knopf_);
    saeule->addLayout(reihe);
    liste_ = new QWidget(this);
    zeilen_ = new QVBoxLayout(liste_);
    zeilen_->setContentsMargins(0, 0, 0, 0);
    zeilen_->setSpacing(2);
    saeule->addWidget(liste_);

    // Blank input disables the button, but Return is not held back by this and still reaches
    // `speichern`.
    connect(eingabe_, &QLineEdit::textChanged, this,
            [this](const QString& t) { knopf_->setEnabled(!t.trimmed().isEmpty()); });
    connect(eingabe_, &QLineEdit::returnPressed, this, [this] { speichern(); });
    connect(knopf_, &QToolButton::clicked, this, [this] { speichern(); });
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::stichpunkte) listeZeigen();
    });
    listeZeigen();
}

// The text is read before the field is cleared. Clearing non-empty text fires `textChanged`, which
// disables the button again.
void NotizFeld::speichern() {
    modell_.notieren(eingabe_->text().toStdString());
    eingabe_->clear();
}

void NotizFeld::listeZeigen() {
    // `takeAt` gives up ownership of the layout item, and the item does not own its widget, so
    // both are deleted here, the widget first because it is reached through the item.
    while (auto* eintrag = zeilen_->takeAt(0)) {
        delete eintrag->widget();
        delete eintrag;
    }
    const auto& notizen = modell_.stichpunkte();
    // The size is unsigned, so subtracting 3 from fewer notes would wrap around to a huge index.
    // Five notes give `ab` = 2 and show indices 2 to 4, oldest first.
    const std::size_t ab = notizen.size() > 3 ? notizen.size() - 3 : 0;
    QFont klein = font();
    klein.setPointSizeF(klein.pointSizeF() * Gestaltung::beschriftung);
    const QFont ziffern = Gestaltung::ziffern(Gestaltung::beschriftung);
    for (std::size_t i = ab; i < notizen.size(); ++i) {
        auto* zeile = new QWidget(liste_);
        zeile->setObjectName(QStringLiteral("notiz"));
        auto* reihe = new QHBoxLayout(zeile);
        reihe->setContentsMargins(0, 0, 0, 0);
        reihe->setSpacing(6);
        auto* zeit = new QLabel(
            QString::fromStdString(laufzeit(static_cast<double>(notizen[i].beiMs) / 1000.0)), zeile);
        zeit->setObjectName(QStringLiteral("zeit"));
        zeit->setFont(ziffern);
        zeit->setStyleSheet(Gestaltung::nebenStil());
        auto* inhalt = new QLabel(zeile);
        inhalt->setTextFormat(Qt::PlainText);
        inhalt->setObjectName(QStringLiteral("text"));
        inhalt->setFont(klein);
        const QString voll = QString::fromStdString(notizen[i].text);
        inhalt->setToolTip(Gestaltung::hilfeText(voll));
        // Line breaks collapse to spaces so that the row stays one line, cut at 240 px; the
        // tooltip above is made from the uncut text. The font must be set before this, as the cut
        // is measured with it.
        inhalt->setText(inhalt->fontMetrics().elidedText(voll.simplified(), Qt::ElideRight, 240));
        reihe->addWidget(zeit, 0, Qt::AlignTop);
        reihe->addWidget(inhalt, 1, Qt::AlignTop);
        zeilen_->addWidget(zeile);
    }
    // Without notes the empty list is hidden, so the layout keeps no gap for it.
    liste_->setVisible(zeilen_->count() > 0);
}

}  // namespace quendira
