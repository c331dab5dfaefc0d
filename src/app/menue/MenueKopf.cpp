/*
 * Lays out the popover's top row and switches its right end between an account button and a
 * sign-in button. `zeigen` refreshes the account line, the avatar and that choice from the model.
 * The account menu is not kept up to date in between: its `aboutToShow` signal has
 * `kontenMenueBauen` fill it just before it appears. The entries act on the model or ask for the
 * sign-in window, and hold copies of the account data they need.
 */
#include "app/menue/MenueKopf.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Avatar.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/aussehen/ZeichenForm.h"
#include "app/menue/MenueBausteine.h"
#include "app/menue/MenueTexte.h"

namespace quendira {

using namespace MenueBausteine;

MenueKopf::MenueKopf(AppModell& modell, QWidget* eltern)
    : MenueAbschnitt(modell, "kopf", eltern), kontenMenue_(std::make_unique<QMenu>()) {
    auto* kopf = new QHBoxLayout(this);
    kopf->setContentsMargins(0, 0, 0, 0);
    kopf->setSpacing(10);
    kopf->addWidget(new ZeichenBild(30, this), 0, Qt::AlignVCenter);
    auto* namen = new QVBoxLayout;
    namen->setSpacing(2);
    auto* produkt = new QLabel(QStringLiteral("Quendira"), this);
    Gestaltung::schrift(produkt, 1.0, QFont::DemiBold);
    namen->addWidget(produkt);
    // Cut in the middle, so the beginning and the end of a long account line stay readable.
    kontoZeile_ = new Abgekuerzt(Qt::ElideMiddle, this);
    kontoZeile_->setObjectName(QStringLiteral("kontoZeile"));
    Gestaltung::schrift(kontoZeile_, Gestaltung::beschriftung);
    Gestaltung::nebenFarbe(kontoZeile_);
    namen->addWidget(kontoZeile_);
    kopf->addLayout(namen, 1);
    kopf->addSpacing(8);
    kontenKnopf_ = new QToolButton(this);
    kontenKnopf_->setObjectName(QStringLiteral("kontenKnopf"));
    kontenKnopf_->setToolTip(text("Konto wechseln"));
    kontenKnopf_->setAutoRaise(true);
    kontenKnopf_->setPopupMode(QToolButton::InstantPopup);
    kontenKnopf_->setStyleSheet(Gestaltung::fokusRahmen(QStringLiteral("QToolButton"), 14) +
                                QStringLiteral(" QToolButton { padding: 0; }"
                                               " QToolButton::menu-indicator { image: none; width: 0; }"));
    // `setMenu` does not take ownership; the menu has no parent and belongs to the unique_ptr.
    kontenKnopf_->setMenu(kontenMenue_.get());
    // The button's face is made of child widgets, as a QToolButton by itself shows one icon and a
    // text. The style sheet above therefore removes Qt's own menu arrow.
    auto* kontenReihe = new QHBoxLayout(kontenKnopf_);
    kontenReihe->setContentsMargins(2, 2, 2, 2);  // inside the focus frame
    kontenReihe->setSpacing(4);
    avatarPlatz_ = new QWidget(kontenKnopf_);
    saeule(avatarPlatz_, 0);
    kontenReihe->addWidget(avatarPlatz_);
    auto* pfeil = new QLabel(kontenKnopf_);
    pfeil->setPixmap(Symbole::bild("chevron.down",
                                   Gestaltung::nebenschrift(palette(), Gestaltung::mindestFeinesSymbol), 10,
                                   devicePixelRatioF()));
    kontenReihe->addWidget(pfeil, 0, Qt::AlignVCenter);
    // A QToolButton does not derive its size hint from this inner layout, so the size is added up
    // by hand: avatar 26, gap 4, arrow 10 and margins 2 + 2 give a width of 44, and 26 + 4 a
    // height of 30.
    kontenKnopf_->setFixedSize(26 + 4 + 10 + 4, 26 + 4);
    kopf->addWidget(kontenKnopf_, 0, Qt::AlignVCenter);
    anmeldenKnopf_ = knopf(text("Anmelden"), this, "anmeldenKnopf");
    kopf->addWidget(anmeldenKnopf_, 0, Qt::AlignVCenter);
    connect(kontenMenue_.get(), &QMenu::aboutToShow, this, [this] { kontenMenueBauen(); });
    connect(anmeldenKnopf_, &QPushButton::clicked, this, [this] { fenster(FensterId::anmelden); });
}

// Defined here because the header merely declares QMenu, and the unique_ptr needs the complete
// type to delete it.
MenueKopf::~MenueKopf() = default;

void MenueKopf::zeigen(const AppModell& modell) {
    const auto aktiv = modell.aktiv();
    kontoZeile_->setzeText(MenueTexte::kontoZeile(aktiv));
    // One of the two buttons is visible at a time, depending on whether the model has an account.
    const bool konten = !modell.konten().empty();
    kontenKnopf_->setVisible(konten);
    anmeldenKnopf_->setVisible(!konten);
    leeren(avatarPlatz_);
    // The avatar takes its account when constructed, so a new one is made on each refresh.
    auto* avatar = new Avatar(aktiv, 26, avatarPlatz_);
    avatar->setObjectName(QStringLiteral("avatar"));
    // Lets clicks on the picture reach the button beneath, which opens the menu.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatarPlatz_->layout()->addWidget(avatar);
}

void MenueKopf::kontenMenueBauen() {
    QMenu& menue = *kontenMenue_;
    menue.clear();
    // `clear` removes the actions, but a submenu made by `addMenu` is a child of the menu and
    // would remain, one more for each opening.
    for (QMenu* alt : menue.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) alt->deleteLater();
    const auto konten = modell_.konten();
    // Worked out once and used for the switching and the sign-out entries, so an account reads the
    // same in both.
    const bool mehrere = MenueTexte::mehrereServer(konten);
    for (const auto& konto : konten) {
        QAction* eintrag = menue.addAction(MenueTexte::kontoText(konto, mehrere));
        if (modell_.aktivId() == konto.id()) {
            eintrag->setIcon(Symbole::symbol("checkmark", menue.palette().color(QPalette::Text)));
        }
        // The id is captured by value, since `konto` refers to a loop element that is gone when
        // the entry is clicked.
        connect(eintrag, &QAction::triggered, this, [this, id = konto.id()] { modell_.wechseln(id); });
    }
    menue.addSeparator();
    const QColor farbe = menue.palette().color(QPalette::Text);
    QAction* hinzu = menue.addAction(Symbole::symbol("person.badge.plus", farbe), text("Konto hinzufügen"));
    // Greyed out while a sign-in is already under way, as it stood when the menu opened.
    hinzu->setEnabled(!modell_.meldeAn());
    connect(hinzu, &QAction::triggered, this, [this] {
        fenster(FensterId::anmelden);
        modell_.anmelden(true);
    });
    QAction* verwalten = menue.addAction(Symbole::symbol("person.2", farbe), text("Konten verwalten"));
    connect(verwalten, &QAction::triggered, this, [this] { fenster(FensterId::anmelden); });
    menue.addSeparator();
    const QIcon ab = Symbole::symbol("rectangle.portrait.and.arrow.right", farbe);
    // One account gets a direct entry; two or more get a submenu with an entry each; with none
    // there is nothing to sign out of.
    if (konten.size() == 1) {
        QAction* abmelden = menue.addAction(ab, text("Abmelden"));
        connect(abmelden, &QAction::triggered, this,
                [this, k = konten.front()] { modell_.abmeldenAnfragen(k); });
    } else if (!konten.empty()) {
        QMenu* unter = menue.addMenu(ab, text("Abmelden"));
        for (const auto& konto : konten) {
            QAction* eintrag = unter->addAction(MenueTexte::kontoText(konto, mehrere));
            connect(eintrag, &QAction::triggered, this, [this, konto] { modell_.abmeldenAnfragen(konto); });
        }
    }
}

}  // namespace quendira
