/*
 * Builds the about window from values handed in by the caller: program information, data folder,
 * year and two callbacks for revealing a file and opening a link. The two static line builders
 * turn possibly missing information into display text, so the constructor needs no special cases
 * for it. After construction the window only reacts to clicks on its links and its log button.
 */
#include "app/fenster/UeberFenster.h"

#include "app/Fassung.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Verweise.h"
#include "app/aussehen/ZeichenForm.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quendira {

// A value that is undefined or an empty string at build time stays nullopt, which fassungsZeile
// shows as "?". rechte is not set here, so rechteZeile uses its own default.
Programminfo Programminfo::eingebaut() {
    Programminfo info;
#ifdef QUENDIRA_FASSUNG
    if (*QUENDIRA_FASSUNG) info.fassung = QUENDIRA_FASSUNG;
#endif
#ifdef QUENDIRA_BUILD
    if (*QUENDIRA_BUILD) info.build = QUENDIRA_BUILD;
#endif
    return info;
}

QString UeberFenster::fassungsZeile(const std::optional<Programminfo>& info) {
    // Takes a pointer to member so that one lambda serves both fields and covers a missing info as
    // well as a missing field. With fassung "2.1" and no build, the German line reads "Fassung 2.1
    // (Build ?)".
    auto wert = [&](const std::optional<std::string> Programminfo::*feld) {
        return info && (*info).*feld ? QString::fromStdString(*((*info).*feld)) : QStringLiteral("?");
    };
    return text("Fassung %1 (Build %2)").arg(wert(&Programminfo::fassung), wert(&Programminfo::build));
}

QString UeberFenster::rechteZeile(const std::optional<Programminfo>& info, int jahr) {
    const QString inhaber =
        info && info->rechte ? QString::fromStdString(*info->rechte) : QStringLiteral("LORVANTH");
    // The holder is inserted last, so a percent sign in that text is not taken for a placeholder.
    return QStringLiteral("© %1 %2").arg(jahr).arg(inhaber);
}

UeberFenster::UeberFenster(std::optional<Programminfo> info, std::filesystem::path wurzel, int jahr,
                           std::function<void(const QString&)> zeigen,
                           std::function<void(const QUrl&)> oeffnen, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("ueber");
    setWindowTitle(text("Über Quendira"));
    // 320 at Qt's own font; a larger desktop font keeps the button's text on one line.
    setFixedWidth(Gestaltung::mitSchrift(320));
    auto* saeule = new QVBoxLayout(this);
    saeule->setContentsMargins(24, 24, 24, 24);
    saeule->setSpacing(10);

    saeule->addWidget(new ZeichenBild(56, this), 0, Qt::AlignHCenter);
    auto* name = Gestaltung::ueberschrift(QStringLiteral("Quendira"), this);
    saeule->addWidget(name, 0, Qt::AlignHCenter);

    fassung_ = new QLabel(fassungsZeile(info), this);
    fassung_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fassung_->setStyleSheet(Gestaltung::nebenStil());
    saeule->addWidget(fassung_, 0, Qt::AlignHCenter);
    rechte_ = new QLabel(rechteZeile(info, jahr), this);
    rechte_->setStyleSheet(Gestaltung::nebenStil(true));
    saeule->addWidget(rechte_, 0, Qt::AlignHCenter);

    auto verweis = [](const QUrl& ziel, const char* beschriftung) {
        return Gestaltung::verweis(ziel.toString(QUrl::FullyEncoded), text(beschriftung));
    };
    verweise_ =
        new QLabel(verweis(Verweise::datenschutz(), "Datenschutz") + QStringLiteral("&nbsp;&nbsp;&nbsp;") +
                       verweis(Verweise::impressum(), "Impressum") + QStringLiteral("&nbsp;&nbsp;&nbsp;") +
                       verweis(Verweise::hilfe(), "Hilfe"),
                   this);
    verweise_->setTextFormat(Qt::RichText);
    // Exactly one route handles a click: with a callback the label emits linkActivated, without
    // one Qt opens the address itself. Setting both would bypass the callback, as QLabel does not
    // emit the signal for links it opens.
    if (oeffnen) {
        connect(verweise_, &QLabel::linkActivated, this,
                [oeffnen = std::move(oeffnen)](const QString& adresse) { oeffnen(QUrl(adresse)); });
    } else {
        verweise_->setOpenExternalLinks(true);
    }
    saeule->addWidget(verweise_, 0, Qt::AlignHCenter);

    saeule->addSpacing(4);
    saeule->addWidget(Gestaltung::linie(this));
    saeule->addSpacing(4);

    protokoll_ = new QPushButton(text("Protokoll im Dateimanager zeigen"), this);
    // The path is fixed at construction. Unlike oeffnen, zeigen has no fallback, so the caller
    // must pass one.
    const QString datei = QString::fromStdString((wurzel / "protokoll.log").string());
    connect(protokoll_, &QPushButton::clicked, this, [zeigen = std::move(zeigen), datei] { zeigen(datei); });
    saeule->addWidget(protokoll_, 0, Qt::AlignHCenter);
    auto* support = new QLabel(
        text("Für den Support: Das Protokoll enthält Abläufe und Fehler, keine Inhalte von Aufnahmen."),
        this);
    support->setWordWrap(true);
    support->setAlignment(Qt::AlignHCenter);
    support->setStyleSheet(Gestaltung::nebenStil(true));
    saeule->addWidget(support);
}

}  // namespace quendira
