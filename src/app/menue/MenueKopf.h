#pragma once

#include <memory>

#include "app/menue/MenueAbschnitt.h"

class QMenu;
class QPushButton;
class QToolButton;

namespace quendira {

class Abgekuerzt;

// The popover's header: the mark, the product name and the account line, then the account
// menu behind the avatar, or "Anmelden" while there is no account.
class MenueKopf : public MenueAbschnitt {
    Q_OBJECT

public:
    MenueKopf(AppModell& modell, QWidget* eltern);
    ~MenueKopf() override;

    void zeigen(const AppModell& modell) override;

    // The account menu's content, built afresh each time it opens.
    void kontenMenueBauen();
    QMenu* kontenMenue() const { return kontenMenue_.get(); }

private:
    std::unique_ptr<QMenu> kontenMenue_;
    Abgekuerzt* kontoZeile_ = nullptr;
    QToolButton* kontenKnopf_ = nullptr;
    QWidget* avatarPlatz_ = nullptr;
    QPushButton* anmeldenKnopf_ = nullptr;
};

}  // namespace quendira
