/*
 * Puts the recording bar on screen as a frameless window that stays on top and takes no focus, and
 * removes it again. When called, abgleichen compares the model with what is shown, builds or
 * destroys the panel and sets its width. The panel reports its moves through a callback that
 * stores the place as text in the settings, and the next zeigen reads it back. The flag speichern_
 * keeps moves caused by building and hiding from being stored.
 */
#include "app/leiste/SchwebendeLeiste.h"

#include <cmath>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include "app/aussehen/Schirmflaeche.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "kit/Protokoll.h"
#include "platform/Compositor.h"

namespace quendira {

// Without translucency the window stays opaque and resizeEvent cuts its round corners with a mask
// instead.
LeistenPanel::LeistenPanel(std::function<void()> bewegt, bool durchscheinend)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      bewegt_(std::move(bewegt)),
      durchscheinend_(durchscheinend) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (durchscheinend_) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Quendira"));
}

void LeistenPanel::moveEvent(QMoveEvent* ereignis) {
    QWidget::moveEvent(ereignis);
    if (bewegt_) bewegt_();
}

// On X11 transparency needs a running compositor; other platforms are taken to have it. zeigen
// asks again for each new panel, so a compositor started later counts from the next one on.
bool LeistenPanel::durchscheinendMoeglich() {
    return QGuiApplication::platformName() != QLatin1String("xcb") || compositorLaeuft();
}

QPainterPath LeistenPanel::umriss() const {
    QPainterPath form;
    form.addRoundedRect(QRectF(rect()), radius, radius);
    return form;
}

void LeistenPanel::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    if (!durchscheinend_) setMask(QRegion(umriss().toFillPolygon().toPolygon()));
}

void LeistenPanel::paintEvent(QPaintEvent* ereignis) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    QColor grund = palette().color(QPalette::Window);
    if (!durchscheinend_) {
        // The shape cuts the corners; what is left is the bar's own colour up to its edge.
        maler.fillRect(ereignis->rect(), grund);
        return;
    }
    grund.setAlphaF(0.94f);
    // The wave and the run time, ten times a second, lie between the round ends, where the
    // outline covers every pixel: their background is a plain rectangle.
    if (rect().adjusted(radius, 0, -radius, 0).contains(ereignis->rect())) {
        maler.fillRect(ereignis->rect(), grund);
        return;
    }
    maler.fillPath(umriss(), grund);
}

// Fills in the model's own answers only where the caller gave none, so the view gets a complete
// set of callbacks.
SchwebendeLeiste::SchwebendeLeiste(AppModell& modell, LeisteView::Handlungen handlungen)
    : modell_(modell), handlungen_(std::move(handlungen)) {
    if (!handlungen_.autostoppWeiter)
        handlungen_.autostoppWeiter = [this](const std::string& grund) { modell_.autostoppWeiter(grund); };
    if (!handlungen_.autostoppBeenden) handlungen_.autostoppBeenden = [this] { modell_.autostoppBeenden(); };
    if (!handlungen_.liveStand) handlungen_.liveStand = [this] { return modell_.liveStand().has_value(); };
}

SchwebendeLeiste::~SchwebendeLeiste() = default;

bool SchwebendeLeiste::sichtbar() const {
    return panel_ && panel_->isVisible();
}

void SchwebendeLeiste::abgleichen() {
    const bool an = modell_.einstellung(einstellung::schwebendeLeiste);
    // A running countdown shows the bar even when the setting is off. Otherwise it takes both the
    // setting and a recording that is not at rest.
    const bool zeigen =
        (an && modell_.zustand() != AufnahmeZustand::ruhe) || modell_.autostoppBis().has_value();
    if (!zeigen) {
        if (panel_) verbergen();
        return;
    }
    if (!panel_) this->zeigen();
    // The wide bar has room for the title, and for the warning when the disk refuses the audio.
    const bool mitTitel =
        modell_.einstellung(einstellung::schwebendeLeisteTitel) || modell_.speicherWarnung().has_value();
    // The countdown goes before title and warning. zeigen knows only the other two widths, so a
    // panel just built for a countdown gets its width here.
    const int ziel = modell_.autostoppBis() ? countdown : mitTitel ? breit : schmal;
    const QRect alt = panel_->geometry();
    // At x 100, going from 300 to 200 wide gives 100 + 50 = 150; when the bar widens, the half is
    // negative and x moves left.
    if (alt.width() != ziel) {
        // Keeps the bar's centre when it changes width; the height stays.
        panel_->setGeometry(alt.x() + (alt.width() - ziel) / 2, alt.y(), ziel, alt.height());
        panel_->update();
    }
}

void SchwebendeLeiste::zeigen() {
    const bool mitTitel =
        modell_.einstellung(einstellung::schwebendeLeisteTitel) || modell_.speicherWarnung().has_value();
    const QPoint anfang = ort(modell_.einstellung(einstellung::schwebendeLeisteOrt));
    speichern_ = false;  // the moves while it is built are not the user's
    panel_ = std::make_unique<LeistenPanel>(
        [this] {
            // panel_ is still null while make_unique runs the constructor, so there is no geometry
            // to store yet.
            if (!speichern_ || !panel_) return;
            modell_.einstellen(einstellung::schwebendeLeisteOrt,
                               rechteckText(panel_->geometry()).toStdString());
        },
        LeistenPanel::durchscheinendMoeglich());
    auto* lage = new QVBoxLayout(panel_.get());
    lage->setContentsMargins(0, 0, 0, 0);
    // Only the controller sizes the window; the content never holds it wider.
    lage->setSizeConstraint(QLayout::SetNoConstraint);
    ansicht_ = new LeisteView(modell_, handlungen_, panel_.get());
    ansicht_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    ansicht_->setMinimumSize(0, 0);
    lage->addWidget(ansicht_);
    panel_->setGeometry(anfang.x(), anfang.y(), mitTitel ? breit : schmal, hoehe);
    panel_->show();
    panel_->raise();
    speichern_ = true;
    protokoll("Leiste gezeigt bei " + rechteckText(panel_->geometry()).toStdString());
}

// Needs an existing panel. Storing stops before the hide, so a move on the way out cannot
// overwrite the saved place. ansicht_ is cleared because the view is destroyed with its parent,
// the panel.
void SchwebendeLeiste::verbergen() {
    speichern_ = false;
    panel_->hide();
    panel_.reset();
    ansicht_ = nullptr;
    protokoll("Leiste verborgen");
}

void SchwebendeLeiste::protokoll(const std::string& text) const {
    modell_.protokoll(text);
}

namespace {

QString zahl(int wert) {
    return QString::number(wert);
}

}  // namespace

// Writes the form that rechteckAus reads back, for example {{100, 40}, {300, 44}}.
QString SchwebendeLeiste::rechteckText(const QRect& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(zahl(r.x()), zahl(r.y()), zahl(r.width()), zahl(r.height()));
}

// Accepts spaces, signs and decimals: {{12.4, -3}, {300, 44}} gives x 12 and y -3. Other text,
// such as one with a missing brace or an exponent, gives nullopt, which ort treats like no stored
// place.
std::optional<QRect> SchwebendeLeiste::rechteckAus(const QString& text) {
    static const QRegularExpression muster(
        QStringLiteral(R"(^\s*\{\s*\{\s*([-+]?[0-9]*\.?[0-9]+)\s*,\s*([-+]?[0-9]*\.?[0-9]+)\s*\}\s*,\s*)"
                       R"(\{\s*([-+]?[0-9]*\.?[0-9]+)\s*,\s*([-+]?[0-9]*\.?[0-9]+)\s*\}\s*\}\s*$)"));
    const auto treffer = muster.match(text);
    if (!treffer.hasMatch()) return std::nullopt;
    double w[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        w[i] = treffer.captured(i + 1).toDouble(&ok);
        // The limit keeps the values well inside the range of int before qRound converts them.
        if (!ok || std::abs(w[i]) > 1e6) return std::nullopt;
    }
    return QRect(qRound(w[0]), qRound(w[1]), qRound(w[2]), qRound(w[3]));
}

// A stored place counts only if the centre of its rectangle lies on a present screen. On a single
// screen 1920 wide starting at 0, {{1700, 10}, {300, 40}} has its centre at x 1850 and is kept;
// with x 1800 the centre is at 1950 and the default place is used.
QPoint SchwebendeLeiste::ort(const std::optional<std::string>& gespeichert) {
    const auto schirme = QGuiApplication::screens();
    if (gespeichert) {
        // Only the origin comes back; the width follows the bar's mode.
        if (const auto rechteck = rechteckAus(QString::fromStdString(*gespeichert))) {
            const QPointF mitte(rechteck->x() + rechteck->width() / 2.0,
                                rechteck->y() + rechteck->height() / 2.0);
            for (QScreen* schirm : schirme) {
                if (QRectF(schirm->geometry()).contains(mitte)) return rechteck->topLeft();
            }
        }
    }
    QScreen* erster = QGuiApplication::primaryScreen();
    if (!erster && !schirme.isEmpty()) erster = schirme.first();
    if (!erster) return {0, 0};
    return Schirmflaeche::leistenPlatz(erster->availableGeometry()).topLeft();
}

// Nothing appears yet: the constructor only fills the callbacks, and the panel is built by
// abgleichen once there is something to show.
std::unique_ptr<Aufnahmeleiste> leisteFuer(AppModell& modell, LeisteView::Handlungen handlungen) {
    return std::make_unique<SchwebendeLeiste>(modell, std::move(handlungen));
}

}  // namespace quendira
