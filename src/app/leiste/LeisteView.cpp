/*
 * Draws the content of the recording bar as two stacked pages: page 0 with wave, run time, title
 * and buttons, page 1 with the auto-stop countdown and its two answers. State changes in the model
 * run auffrischen, which picks the page and fills it, while the frequent run time and wave ticks
 * touch just their own widget. Clicks go to the model or to the callbacks in handlungen_, and the
 * picture follows once the model reports a change. A hidden bar skips the ticks, so showEvent has
 * to catch up.
 */
#include "app/leiste/LeisteView.h"

#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/ZeichenForm.h"
#include "app/modell/Vorgaben.h"

namespace quendira {

// The fixed 24 px match the hit circle of radius 12 and the symbol offsets in paintEvent, which do
// not scale.
Rund::Rund(QString symbol, QWidget* eltern) : QAbstractButton(eltern), symbol_(std::move(symbol)) {
    setFixedSize(24, 24);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void Rund::setzeSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

// Takes clicks inside the drawn circle, not in the corners of the square. With the centre at (12,
// 12), the point (3, 3) gives 81 + 81 = 162 > 144 and misses, while (4, 4) gives 128 and hits.
bool Rund::hitButton(const QPoint& punkt) const {
    const QPointF d = QPointF(punkt) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 12.0 * 12.0;
}

// Symbol and disc both use the palette's text colour, so the button follows the theme. The disc
// has 8 % opacity, doubled while the button is held down.
void Rund::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    QColor vorn = palette().color(QPalette::WindowText);
    QColor grund = vorn;
    grund.setAlphaF(isDown() ? 0.16f : 0.08f);
    maler.setBrush(grund);
    maler.drawEllipse(QRectF(rect()));
    maler.setBrush(vorn);
    const QPointF m = QRectF(rect()).center();
    if (symbol_ == "pause.fill") {
        maler.drawRoundedRect(QRectF(m.x() - 3.5, m.y() - 4.5, 2.5, 9), 0.8, 0.8);
        maler.drawRoundedRect(QRectF(m.x() + 1, m.y() - 4.5, 2.5, 9), 0.8, 0.8);
    } else if (symbol_ == "play.fill") {
        QPainterPath dreieck;
        dreieck.moveTo(m.x() - 3, m.y() - 4.5);
        dreieck.lineTo(m.x() + 4.5, m.y());
        dreieck.lineTo(m.x() - 3, m.y() + 4.5);
        dreieck.closeSubpath();
        maler.drawPath(dreieck);
    } else if (symbol_ == "stop.fill") {
        maler.drawRoundedRect(QRectF(m.x() - 4, m.y() - 4, 8, 8), 1.5, 1.5);
    } else {  // sidebar.right
        // Also the branch for a name that matches none above. The frame is stroked where the other
        // symbols are filled, so the brush goes off and a pen on.
        maler.setBrush(Qt::NoBrush);
        maler.setPen(QPen(vorn, 1.2));
        const QRectF rahmen(m.x() - 5, m.y() - 4, 10, 8);
        maler.drawRoundedRect(rahmen, 1.5, 1.5);
        maler.drawLine(QPointF(m.x() + 1.5, rahmen.top()), QPointF(m.x() + 1.5, rahmen.bottom()));
    }
}

namespace {

QHBoxLayout* zeile(QWidget* seite) {
    auto* reihe = new QHBoxLayout(seite);
    reihe->setContentsMargins(12, 0, 8, 0);
    reihe->setSpacing(8);
    return reihe;
}

}  // namespace

// Both pages must exist before the first auffrischen, which writes to their widgets. The
// connections use this as context, so they end with the view and the model can outlive it.
LeisteView::LeisteView(AppModell& modell, Handlungen handlungen, QWidget* eltern)
    : QWidget(eltern), modell_(modell), handlungen_(std::move(handlungen)) {
    setAccessibleName(text("Aufnahmeleiste"));
    seiten_ = new QStackedLayout(this);
    // Otherwise the pages' minimum size would be passed on and could keep the view from getting as
    // narrow as it is told to.
    seiten_->setSizeConstraint(QLayout::SetNoConstraint);
    seiten_->addWidget(normalZeile());
    seiten_->addWidget(countdownZeileBauen());
    sekunde_.setInterval(1000);
    connect(&sekunde_, &QTimer::timeout, this, [this] { auffrischen(); });
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        using F = AppModell::Feld;
        switch (feld) {
            // Ten times a second: only what changes on screen is touched, the wave at every tick
            // and the run time once a second, and nothing while the bar is hidden.
            case F::laufzeit:
                laufzeitZeigen();
                break;
            case F::welle:
                // The wave lies on the normal page, so it is not fed during a countdown;
                // auffrischen hands it the current values when that page comes back.
                if (isVisible() && !imCountdown())
                    welle_->setze(modell_.welle(), modell_.zustand() == AufnahmeZustand::pausiert);
                break;
            case F::zustand:
            case F::titel:
            case F::liveStand:
            case F::autostoppBis:
            case F::speicherWarnung:
                auffrischen();
                break;
            default:
                break;
        }
    });
    auffrischen();
}

QWidget* LeisteView::normalZeile() {
    auto* seite = new QWidget(this);
    auto* reihe = zeile(seite);
    reihe->addWidget(new ZeichenBild(16, seite), 0, Qt::AlignVCenter);
    welle_ = new Welle(seite);
    welle_->setFixedSize(68, 22);
    reihe->addWidget(welle_, 0, Qt::AlignVCenter);
    laufzeit_ = new QLabel(seite);
    Gestaltung::pixelSchrift(laufzeit_, 13, QFont::Medium);
    // Lets a press on the text reach the view behind it, so the bar can be dragged there as well.
    laufzeit_->setAttribute(Qt::WA_TransparentForMouseEvents);
    laufzeit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    reihe->addWidget(laufzeit_);
    titel_ = new QLabel(seite);
    titel_->setTextFormat(Qt::PlainText);  // a calendar title is anyone's text
    Gestaltung::pixelSchrift(titel_, 12);
    titel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ignored keeps the text's length out of the layout: the label gets the width that is left,
    // and titelZeigen cuts the text to it.
    titel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titel_->setMinimumWidth(0);
    reihe->addWidget(titel_, 1);
    // Takes the free width while the title is hidden, which keeps the buttons at the right end.
    reihe->addStretch(0);
    live_ = new Rund("sidebar.right", seite);
    live_->setAccessibleName(text("Im Meeting öffnen"));
    connect(live_, &QAbstractButton::clicked, this, [this] { modell_.setzeFensterWunsch(FensterId::live); });
    pause_ = new Rund("pause.fill", seite);
    connect(pause_, &QAbstractButton::clicked, this, [this] {
        // The model's state at the moment of the click decides, not the symbol shown.
        if (modell_.zustand() == AufnahmeZustand::pausiert) {
            modell_.fortsetzen();
        } else {
            modell_.pause();
        }
    });
    stopp_ = new Rund("stop.fill", seite);
    stopp_->setToolTip(text("Beenden"));
    stopp_->setAccessibleName(text("Beenden"));
    // The button returns at once; the stop runs as a job on the main thread.
    connect(stopp_, &QAbstractButton::clicked, this, [this] { nebenher(modell_.beenden()); });
    for (Rund* knopf : {live_, pause_, stopp_}) reihe->addWidget(knopf, 0, Qt::AlignVCenter);
    return seite;
}

QWidget* LeisteView::countdownZeileBauen() {
    auto* seite = new QWidget(this);
    auto* reihe = zeile(seite);
    reihe->addWidget(new ZeichenBild(16, seite), 0, Qt::AlignVCenter);
    countdown_ = new QLabel(seite);
    Gestaltung::pixelSchrift(countdown_, 13, QFont::Medium);
    countdown_->setAttribute(Qt::WA_TransparentForMouseEvents);
    reihe->addWidget(countdown_);
    reihe->addStretch(1);
    weiter_ = new QPushButton(text("Weiter aufnehmen"), seite);
    Gestaltung::pixelSchrift(weiter_, 12, QFont::Medium);
    weiter_->setFixedHeight(24);
    weiter_->setFocusPolicy(Qt::NoFocus);
    weiter_->setFlat(true);
    weiter_->setStyleSheet(
        QStringLiteral("QPushButton { padding: 0 10px; border: none; border-radius: 12px; background: %1; }")
            .arg(Gestaltung::toenung(40)));
    weiter_->setAccessibleName(text("Weiter aufnehmen"));
    connect(weiter_, &QPushButton::clicked, this, [this] {
        if (handlungen_.autostoppWeiter) handlungen_.autostoppWeiter("Weiter aufnehmen");
    });
    reihe->addWidget(weiter_, 0, Qt::AlignVCenter);
    countdownStopp_ = new Rund("stop.fill", seite);
    countdownStopp_->setToolTip(text("Beenden"));
    countdownStopp_->setAccessibleName(text("Beenden"));
    connect(countdownStopp_, &QAbstractButton::clicked, this, [this] {
        if (handlungen_.autostoppBeenden) handlungen_.autostoppBeenden();
    });
    reihe->addWidget(countdownStopp_, 0, Qt::AlignVCenter);
    return seite;
}

// Rounds up, so a second that has begun still counts: 4.2 s left shows 5, and 0 appears only once
// the deadline is reached. A deadline already past is held at 0.
QString LeisteView::countdownText(std::chrono::system_clock::time_point bis,
                                  std::chrono::system_clock::time_point jetzt) {
    const double rest = std::chrono::duration<double>(bis - jetzt).count();
    const auto sekunden = static_cast<long long>(std::max(0.0, std::ceil(rest)));
    return text("Still. Ende in %1 s").arg(sekunden);
}

bool LeisteView::imCountdown() const {
    return modell_.autostoppBis().has_value();
}

// Reads the labels' current texts, so these must be set first. A storage warning is added to the
// run time but left out during a countdown.
QString LeisteView::zugangsWert() const {
    if (imCountdown()) return text("Aufnahme beenden? ") + countdown_->text();
    const bool pausiert = modell_.zustand() == AufnahmeZustand::pausiert;
    QString wert = (pausiert ? text("Aufnahme pausiert, ") : text("Aufnahme läuft, ")) + laufzeit_->text();
    if (const auto& warnung = modell_.speicherWarnung()) wert += ", " + QString::fromStdString(*warnung);
    return wert;
}

// Only the page to be shown is filled, and before the switch to it, so old contents of the other
// page never come into view.
void LeisteView::auffrischen() {
    if (const auto& bis = modell_.autostoppBis()) {
        countdown_->setText(countdownText(*bis, modell_.uhr().jetzt()));
        seiten_->setCurrentIndex(1);
        // The countdown moves with the clock and not with a model signal, so the timer drives it.
        // Starting a running timer would reset its interval, and frequent refreshes could then
        // hold back the next tick.
        if (!sekunde_.isActive()) sekunde_.start();
    } else {
        sekunde_.stop();
        const bool pausiert = modell_.zustand() == AufnahmeZustand::pausiert;
        welle_->setze(modell_.welle(), pausiert);
        laufzeitSetzen(modell_.laufzeit());
        QPalette farben = laufzeit_->palette();
        // The colours come from the view's palette, not the label's, which may still carry the
        // dimmed colour of a pause.
        farben.setColor(QPalette::WindowText, pausiert ? Gestaltung::nebenschrift(palette())
                                                       : palette().color(QPalette::WindowText));
        laufzeit_->setPalette(farben);
        titelZeigen();
        live_->setToolTip(handlungen_.liveStand && handlungen_.liveStand()
                              ? text("Notizen und Live-Transkript")
                              : text("Notizen"));
        pause_->setzeSymbol(pausiert ? "play.fill" : "pause.fill");
        pause_->setToolTip(pausiert ? text("Fortsetzen") : text("Pause"));
        pause_->setAccessibleName(pause_->toolTip());
        seiten_->setCurrentIndex(0);
    }
    // Comes last because zugangsWert reads the texts set above.
    setAccessibleDescription(zugangsWert());
}

// Compares the second shown before and after, so the accessible description is not set again at
// every tick.
void LeisteView::laufzeitZeigen() {
    if (!isVisible() || imCountdown()) return;
    const long long sekunde = laufzeitSekunde_;
    laufzeitSetzen(modell_.laufzeit());
    if (laufzeitSekunde_ != sekunde) setAccessibleDescription(zugangsWert());
}

// Ten ticks a second and one new text: the text is made, laid out and drawn only when the whole
// second it shows moves on.
void LeisteView::laufzeitSetzen(double sekunden) {
    // 61.0 and 61.9 both give 61, so the second call changes nothing; zero or less gives 0. The
    // field starts at -1, so the first call writes the text even at 0 s.
    const long long sekunde = sekunden > 0 ? static_cast<long long>(std::trunc(sekunden)) : 0;
    if (sekunde == laufzeitSekunde_) return;
    laufzeitSekunde_ = sekunde;
    laufzeit_->setText(QString::fromStdString(laufzeit(sekunden)));
}

void LeisteView::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    auffrischen();  // what changed while the bar was hidden
}

// The title slot: the recording's title when the user wants it; while the disk refuses the
// audio, the warning instead, in red, with the whole text of the popover as its tooltip.
void LeisteView::titelZeigen() {
    const auto& warnung = modell_.speicherWarnung();
    const bool mitTitel = warnung || modell_.einstellung(einstellung::schwebendeLeisteTitel);
    titel_->setVisible(mitTitel);
    if (!mitTitel) return;
    const QString zeile = QString::fromStdString(warnung ? *warnung : modell_.titel());
    titel_->setText(titel_->fontMetrics().elidedText(zeile, Qt::ElideRight, std::max(0, titel_->width())));
    // The tooltip keeps the uncut text. For a warning it prefers the model's full error message
    // and falls back to the warning itself when there is none.
    titel_->setToolTip(Gestaltung::hilfeText(
        warnung ? QString::fromStdString(modell_.fehlermeldung().value_or(*warnung)) : zeile));
    QPalette farben = titel_->palette();
    farben.setColor(QPalette::WindowText, warnung ? Gestaltung::lesbar(Marke::warnrot(), palette())
                                                  : palette().color(QPalette::WindowText));
    titel_->setPalette(farben);
}

void LeisteView::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    auffrischen();  // the title is cut to the new width
}

void LeisteView::mousePressEvent(QMouseEvent* ereignis) {
    // Dragging from anywhere that is not a button moves the bar.
    if (ereignis->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
    }
    QWidget::mousePressEvent(ereignis);
}

}  // namespace quendira
