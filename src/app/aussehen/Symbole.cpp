/*
 * Turns a symbol name and a colour into a pixmap or an icon. The name is checked against one fixed
 * table, the SVG behind it is read from the program's resource, its black is replaced by the
 * colour and the result is rendered at the exact pixel size. An icon holds only its name and
 * colour and goes through the same drawing again at each paint, so nothing is cached here.
 */
#include "app/aussehen/Symbole.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <mutex>

// Resources of a static library are only linked in and registered when someone asks for them.
static void symboleAnmelden() {
    // The macro declares an external function, so it has to be used outside every namespace;
    // inside one the linker would look for a namespaced name.
    Q_INIT_RESOURCE(symbole);
}

namespace quendira::Symbole {

namespace {

void anmelden() {
    static std::once_flag einmal;
    // Registers once, even when the first lookups come from several threads.
    std::call_once(einmal, symboleAnmelden);
}

QByteArray quelle(std::string_view name) {
    anmelden();
    QFile datei(QStringLiteral(":/symbole/") +
                QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".svg"));
    if (!datei.open(QIODevice::ReadOnly)) return {};
    return datei.readAll();
}

// Draws the SVG anew at every size and state, so the symbol stays sharp at any scale.
class SymbolMaler : public QIconEngine {
public:
    SymbolMaler(std::string name, QColor farbe) : name_(std::move(name)), farbe_(std::move(farbe)) {}

    void paint(QPainter* maler, const QRect& rechteck, QIcon::Mode modus, QIcon::State) override {
        QColor farbe = farbe_;
        // Scales the colour's own opacity: an opaque colour is drawn at 0.4, one at 0.5 is drawn
        // at 0.2.
        if (modus == QIcon::Disabled) farbe.setAlphaF(farbe.alphaF() * 0.4);
        // The symbol stays square and centred: in 40 x 24 it is 24 wide and starts 8 from the
        // left.
        const int seite = std::min(rechteck.width(), rechteck.height());
        const QPixmap p =
            bild(name_, farbe, seite, maler->device() ? maler->device()->devicePixelRatioF() : 1.0);
        maler->drawPixmap(QRect(rechteck.x() + (rechteck.width() - seite) / 2,
                                rechteck.y() + (rechteck.height() - seite) / 2, seite, seite),
                          p);
    }
    QPixmap pixmap(const QSize& groesse, QIcon::Mode modus, QIcon::State zustand) override {
        QPixmap p(groesse);
        p.fill(Qt::transparent);
        QPainter maler(&p);
        paint(&maler, QRect(QPoint(0, 0), groesse), modus, zustand);
        return p;
    }
    QIconEngine* clone() const override { return new SymbolMaler(name_, farbe_); }
    QString key() const override { return QStringLiteral("quendira-symbol"); }

private:
    std::string name_;
    QColor farbe_;
};

}  // namespace

const std::vector<std::string_view>& namen() {
    static const std::vector<std::string_view> liste = {
        "arrow.up.right.square",
        "calendar",
        "checkmark",
        "chevron.down",
        "doc.on.doc",
        "info.circle",
        "laptopcomputer",
        "mic.slash",
        "pause",
        "person.2",
        "person.2.slash",
        "person.badge.plus",
        "person.fill",
        "play",
        "plus",
        "record.circle",
        "rectangle.portrait.and.arrow.right",
        "sidebar.right",
        "stop",
        "video",
        "waveform",
        "xmark.circle",
        // the portal window's own title-bar buttons
        "minus",
        "square",
        "square.on.square",
        "xmark",
        // the live window, the permissions window and the states of a permission
        "text.bubble",
        "note.text",
        "questionmark.bubble",
        "arrow.up.circle.fill",
        "mic.fill",
        "speaker.wave.2.fill",
        "bell.badge.fill",
        "checkmark.circle.fill",
        "xmark.circle.fill",
        "circle.dashed",
        "lock.circle",
        "questionmark.circle",
    };
    return liste;
}

bool bekannt(std::string_view name) {
    const auto& liste = namen();
    return std::find(liste.begin(), liste.end(), name) != liste.end();
}

QPixmap bild(std::string_view name, const QColor& farbe, int groesse, qreal pixelVerhaeltnis) {
    if (!bekannt(name) || groesse <= 0) return {};
    QByteArray svg = quelle(name);
    if (svg.isEmpty()) return {};
    // Only this exact spelling of black is recoloured. The colour goes in without its alpha, which
    // the painter's opacity adds below.
    svg.replace("#000000", farbe.name(QColor::HexRgb).toLatin1());
    QSvgRenderer maler(svg);
    if (!maler.isValid()) return {};
    // Rounded to whole pixels, at least one: 15 at a ratio of 1.5 gives 22.5 and so 23.
    const int pixel = std::max(1, static_cast<int>(groesse * pixelVerhaeltnis + 0.5));
    QPixmap p(pixel, pixel);
    p.fill(Qt::transparent);
    QPainter stift(&p);
    stift.setOpacity(farbe.alphaF());
    maler.render(&stift, QRectF(0, 0, pixel, pixel));
    stift.end();
    // Set after drawing: with the ratio in place earlier, the painter would scale the full-pixel
    // rectangle a second time.
    p.setDevicePixelRatio(pixelVerhaeltnis);
    return p;
}

QIcon symbol(std::string_view name, const QColor& farbe) {
    if (!bekannt(name)) return {};
    // The icon takes ownership of the engine.
    return QIcon(new SymbolMaler(std::string(name), farbe));
}

}  // namespace quendira::Symbole
