#include "app/live/LiveListe.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"

namespace quendira {

namespace {

// A text of a row: wraps at word boundaries, and a word wider than the list (a long address)
// breaks at the edge instead of being cut there; selectable, links clickable. Its height
// follows the width it is given.
class Textfeld : public QTextBrowser {
public:
    Textfeld(QWidget* eltern, Qt::TextFormat format) : QTextBrowser(eltern), format_(format) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setOpenLinks(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        setFocusPolicy(Qt::ClickFocus);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        document()->setDocumentMargin(0);
        document()->setDefaultStyleSheet(Gestaltung::verweisRegel());
        viewport()->setAutoFillBackground(false);
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        setPalette(p);
        QSizePolicy art(QSizePolicy::Ignored, QSizePolicy::Preferred);
        art.setHeightForWidth(true);
        setSizePolicy(art);
    }

    const QString& inhalt() const { return inhalt_; }
    void setze(const QString& t) {
        if (t == inhalt_ && !t.isEmpty()) return;
        inhalt_ = t;
        if (format_ == Qt::RichText)
            setHtml(t);
        else
            setPlainText(t);
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override {
        document()->setTextWidth(std::max(1, breite));
        return static_cast<int>(std::ceil(document()->size().height()));
    }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

private:
    Qt::TextFormat format_;
    QString inhalt_;
};

void setze(Textfeld* l, const QString& t) {
    l->setze(t);
}

void setze(QLabel* l, const QString& t) {
    if (l->text() != t) l->setText(t);
}

bool gleich(const LiveRegeln::Eintrag& a, const LiveRegeln::Eintrag& b) {
    return a.zeitMs == b.zeitMs && a.inhalt == b.inhalt;
}

bool istFrage(const LiveRegeln::Eintrag& e) {
    return std::holds_alternative<LiveFrage>(e.inhalt);
}

}  // namespace

// One row. It remembers what it shows, so handing it the same entry again costs nothing.
class LiveListe::Reihe : public QFrame {
public:
    using QFrame::QFrame;
    virtual void fuellen(const LiveRegeln::Eintrag& e) = 0;
    virtual bool frage() const = 0;

    void zeigen(const LiveRegeln::Eintrag& e) {
        if (gefuellt_ && gleich(*gefuellt_, e)) return;
        fuellen(e);
        gefuellt_ = e;
    }
    // Every layout of the row forgets what it measured for the previous content, the nested
    // ones too: a box layout keeps the height it computed for a width until it is invalidated.
    int messen(int breite) {
        if (!layout()) return heightForWidth(breite);
        vergessen(layout());
        return heightForWidth(breite);
    }

private:
    static void vergessen(QLayout* l) {
        for (int i = 0; i < l->count(); ++i)
            if (QLayout* innen = l->itemAt(i)->layout()) vergessen(innen);
        l->invalidate();
    }

    std::optional<LiveRegeln::Eintrag> gefuellt_;
};

namespace {

// A transcript line: who and when over what was said.
class ZeilenReihe : public LiveListe::Reihe {
public:
    explicit ZeilenReihe(QWidget* eltern) : Reihe(eltern) {
        auto* spalte = new QVBoxLayout(this);
        spalte->setContentsMargins(0, 0, 0, 0);
        spalte->setSpacing(2);
        auto* kopf = new QHBoxLayout();
        kopf->setSpacing(6);
        seite_ = new QLabel(this);
        Gestaltung::pixelSchrift(seite_, 11, QFont::DemiBold);
        zeit_ = new QLabel(this);
        zeit_->setFont(Gestaltung::ziffernPixel(11));
        Gestaltung::nebenFarbe(zeit_);
        kopf->addWidget(seite_);
        kopf->addWidget(zeit_);
        kopf->addStretch(1);
        spalte->addLayout(kopf);
        text_ = new Textfeld(this, Qt::PlainText);  // what was said, exactly as said
        Gestaltung::pixelSchrift(text_, 13);
        spalte->addWidget(text_);
    }
    const QFont& textSchrift() const { return text_->font(); }
    bool frage() const override { return false; }
    void fuellen(const LiveRegeln::Eintrag& e) override {
        const auto& z = std::get<LiveZeile>(e.inhalt);
        const bool ich = z.spur == Spur::mic;
        setze(seite_, ich ? text("Ich") : text("Andere"));
        Gestaltung::textFarbe(seite_,
                              ich ? Gestaltung::tinte(palette()) : Gestaltung::grauschrift(palette()));
        setze(zeit_, QString::fromStdString(laufzeit(static_cast<double>(e.zeitMs) / 1000.0)));
        setze(text_, QString::fromStdString(z.text));
        Gestaltung::textFarbe(
            text_, z.vorlaeufig ? Gestaltung::nebenschrift(palette()) : palette().color(QPalette::Text));
        setAccessibleName(seite_->text() + QLatin1Char(' ') + zeit_->text() + QLatin1Char(' ') +
                          text_->inhalt());
    }

private:
    QLabel* seite_;
    QLabel* zeit_;
    Textfeld* text_;
};

// A question in its bubble, with its answer, its error or a note that the answer is coming.
class FragenReihe : public LiveListe::Reihe {
public:
    FragenReihe(QWidget* eltern, const std::function<void(const QString&)>* link) : Reihe(eltern) {
        setObjectName(QStringLiteral("blase"));
        setStyleSheet(
            QStringLiteral("#blase { background: %1; border-radius: 8px; }").arg(Gestaltung::flaeche(36)));
        auto* spalte = new QVBoxLayout(this);
        spalte->setContentsMargins(10, 10, 10, 10);
        spalte->setSpacing(6);
        auto* kopf = new QHBoxLayout();
        kopf->setSpacing(6);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(Symbole::bild("questionmark.bubble", palette().color(QPalette::WindowText), 14,
                                        devicePixelRatioF()));
        symbol->setFixedSize(14, 16);
        symbol->setAlignment(Qt::AlignCenter);
        frage_ = new Textfeld(this, Qt::PlainText);
        Gestaltung::pixelSchrift(frage_, 13, QFont::Medium);
        kopf->addWidget(symbol, 0, Qt::AlignTop);
        kopf->addWidget(frage_, 1);
        spalte->addLayout(kopf);
        antwort_ = new Textfeld(this, Qt::RichText);
        Gestaltung::pixelSchrift(antwort_, 13);
        connect(antwort_, &QTextBrowser::anchorClicked, this, [link](const QUrl& ziel) {
            const QString adresse = ziel.toString();
            if (LiveRegeln::linkErlaubt(adresse) && link && *link) (*link)(adresse);
        });
        spalte->addWidget(antwort_);
        fehler_ = new Textfeld(this, Qt::PlainText);
        Gestaltung::pixelSchrift(fehler_, 13);
        // Through the style sheet: the bubble's own style sheet hands its texts' palettes back
        // when they are shown.
        fehler_->setStyleSheet(Gestaltung::nebenStil());
        spalte->addWidget(fehler_);
        warte_ = new QWidget(this);
        auto* warteZeile = new QHBoxLayout(warte_);
        warteZeile->setContentsMargins(0, 0, 0, 0);
        warteZeile->setSpacing(6);
        auto* kreisel = new QProgressBar(warte_);
        kreisel->setRange(0, 0);
        kreisel->setTextVisible(false);
        kreisel->setFixedSize(36, 8);
        auto* kommt = new QLabel(text("Antwort kommt …"), warte_);
        Gestaltung::pixelSchrift(kommt, 13);
        Gestaltung::nebenFarbe(kommt);
        warteZeile->addWidget(kreisel);
        warteZeile->addWidget(kommt);
        warteZeile->addStretch(1);
        spalte->addWidget(warte_);
    }
    bool frage() const override { return true; }
    void fuellen(const LiveRegeln::Eintrag& e) override {
        const auto& f = std::get<LiveFrage>(e.inhalt);
        setze(frage_, QString::fromStdString(f.frage));
        antwort_->setVisible(f.antwort.has_value());
        fehler_->setVisible(!f.antwort && f.fehler);
        warte_->setVisible(!f.antwort && !f.fehler);
        if (f.antwort)
            setze(antwort_, LiveRegeln::antwortHtml(*f.antwort));
        else
            antwort_->setze({});
        if (!f.antwort && f.fehler)
            setze(fehler_, QString::fromStdString(*f.fehler));
        else
            fehler_->setze({});
    }

private:
    Textfeld* frage_;
    Textfeld* antwort_;
    Textfeld* fehler_;
    QWidget* warte_;
};

}  // namespace

LiveListe::LiveListe(QWidget* eltern) : QAbstractScrollArea(eltern) {
    setFrameShape(QFrame::NoFrame);
    // The keys scroll the list; it shows when it has them.
    setObjectName(QStringLiteral("liveListe"));
    setStyleSheet(Gestaltung::fokusRahmen(QStringLiteral("#liveListe")));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    // The user's own scrolling (wheel, keys, the bar) ends a glide to the end.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        if (gleiten_) gleiten_->stop();
    });
    hinweis_ = new QLabel(viewport());
    hinweis_->setWordWrap(true);
    hinweis_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Gestaltung::pixelSchrift(hinweis_, 13);
    Gestaltung::nebenFarbe(hinweis_);
    // Measured, never shown: built once, outside the viewport, so their texts are nobody's children.
    messZeile_ = std::make_unique<ZeilenReihe>(nullptr);
    messFrage_ = std::make_unique<FragenReihe>(nullptr, &linkGeklickt);
    messZeile_->ensurePolished();
    messFrage_->ensurePolished();
}

LiveListe::~LiveListe() = default;

int LiveListe::breite() const {
    return std::max(40, viewport()->width() - 2 * rand);
}

void LiveListe::setzeHinweis(const QString& hinweis) {
    if (hinweis_->text() != hinweis) hinweis_->setText(hinweis);
}

void LiveListe::setzen(std::vector<LiveRegeln::Eintrag> eintraege) {
    // What is already measured stays measured: the shown rows are looked up by identity.
    std::vector<Eintrag> neu;
    neu.reserve(eintraege.size());
    std::size_t alt = 0;
    for (auto& e : eintraege) {
        Eintrag n{std::move(e), -1, false};
        // The common case is the old list with a few rows at the end; a moved row is searched.
        if (alt < reihen_.size() && reihen_[alt].inhalt.id() == n.inhalt.id()) {
            if (gleich(reihen_[alt].inhalt, n.inhalt)) {
                n.hoehe = reihen_[alt].hoehe;
                n.genau = reihen_[alt].genau;
            }
            ++alt;
        } else {
            const auto gefunden =
                std::find_if(reihen_.begin() + static_cast<std::ptrdiff_t>(alt), reihen_.end(),
                             [&](const Eintrag& r) { return r.inhalt.id() == n.inhalt.id(); });
            if (gefunden != reihen_.end()) {
                if (gleich(gefunden->inhalt, n.inhalt)) {
                    n.hoehe = gefunden->hoehe;
                    n.genau = gefunden->genau;
                }
                alt = static_cast<std::size_t>(gefunden - reihen_.begin()) + 1;
            }
        }
        neu.push_back(std::move(n));
    }
    reihen_ = std::move(neu);
    ausmessen();
    bereich();
    anordnen();
}

int LiveListe::messen(const LiveRegeln::Eintrag& e, int b) {
    Reihe* mess = istFrage(e) ? messFrage_.get() : messZeile_.get();
    mess->zeigen(e);
    return std::max(1, mess->messen(b));
}

// A transcript row's height from the width of its text, without laying it out: exact enough
// for the scroll bar. Rows are measured when they come into view (`anordnen`).
int LiveListe::schaetzen(const LiveRegeln::Eintrag& e, int b) {
    if (istFrage(e)) return messen(e, b);  // few, and with rich text
    const auto* zeile = static_cast<ZeilenReihe*>(messZeile_.get());
    const QFontMetrics masse(zeile->textSchrift());
    if (einzeilig_ < 0) {
        LiveZeile probe = std::get<LiveZeile>(e.inhalt);
        probe.text = std::string(1, 'x');
        einzeilig_ = messen(LiveRegeln::Eintrag{std::move(probe), e.zeitMs}, b);
    }
    const int breiteText =
        masse.horizontalAdvance(QString::fromStdString(std::get<LiveZeile>(e.inhalt).text));
    const int zeilen = std::max(1, (breiteText * 11 / 10 + b - 1) / b);  // words wrap before the edge
    return einzeilig_ + (zeilen - 1) * masse.lineSpacing();
}

void LiveListe::ausmessen() {
    const int b = breite();
    const bool neueBreite = b != gemessenBei_;
    if (neueBreite) {
        gemessenBei_ = b;
        einzeilig_ = -1;
    }
    oben_.resize(reihen_.size());
    int y = rand;
    for (std::size_t i = 0; i < reihen_.size(); ++i) {
        auto& r = reihen_[i];
        if (r.hoehe < 0 || neueBreite) {
            r.hoehe = schaetzen(r.inhalt, b);
            r.genau = istFrage(r.inhalt);
        }
        oben_[i] = y;
        y += r.hoehe + abstand;
    }
    gesamt_ = reihen_.empty() ? 0 : y - abstand + rand;
}

void LiveListe::bereich() {
    const int sicht = viewport()->height();
    QScrollBar* leiste = verticalScrollBar();
    leiste->setPageStep(sicht);
    leiste->setRange(0, std::max(0, gesamt_ - sicht));
    if (folgen_ && !(gleiten_ && gleiten_->state() == QAbstractAnimation::Running))
        leiste->setValue(leiste->maximum());
}

LiveListe::Reihe* LiveListe::nimm(const LiveRegeln::Eintrag& e) {
    auto& frei = istFrage(e) ? freiFragen_ : freiZeilen_;
    Reihe* r = nullptr;
    if (!frei.empty()) {
        r = frei.back();
        frei.pop_back();
    } else if (istFrage(e)) {
        r = new FragenReihe(viewport(), &linkGeklickt);
    } else {
        r = new ZeilenReihe(viewport());
    }
    return r;
}

void LiveListe::gib(Reihe* r) {
    r->hide();
    (r->frage() ? freiFragen_ : freiZeilen_).push_back(r);
}

void LiveListe::anordnen() {
    hinweis_->setVisible(reihen_.empty());
    if (reihen_.empty()) hinweis_->setGeometry(rand, rand, breite(), hinweis_->heightForWidth(breite()));

    // Rows coming into view are measured; where that changes heights above the view's top, the
    // view moves with them, so what the user looks at stays where it is (or at the end).
    QScrollBar* leiste = verticalScrollBar();
    const bool amEndeVorher = folgen_ || amEnde();
    ordnet_ = true;
    std::size_t von = 0;
    std::size_t bis = 0;
    int oben = 0;
    for (int runde = 0; runde < 8; ++runde) {
        oben = leiste->value();
        const int unten = oben + viewport()->height();
        // The first row whose bottom is in view, up to the last that starts above the view's end.
        const auto erste = std::upper_bound(oben_.begin(), oben_.end(), oben);
        von = erste == oben_.begin() ? 0 : static_cast<std::size_t>(erste - oben_.begin()) - 1;
        if (von < reihen_.size() && oben_[von] + reihen_[von].hoehe < oben) ++von;
        bis = von;
        while (bis < reihen_.size() && oben_[bis] < unten) ++bis;
        int verschiebung = 0;
        std::size_t ab = reihen_.size();
        for (std::size_t i = von; i < bis; ++i) {
            auto& r = reihen_[i];
            if (r.genau) continue;
            const int h = messen(r.inhalt, breite());
            r.genau = true;
            if (h == r.hoehe) continue;
            if (oben_[i] < oben) verschiebung += h - r.hoehe;
            r.hoehe = h;
            ab = std::min(ab, i);
        }
        if (ab == reihen_.size()) break;
        int y = oben_[ab];
        for (std::size_t i = ab; i < reihen_.size(); ++i) {
            oben_[i] = y;
            y += reihen_[i].hoehe + abstand;
        }
        gesamt_ = y - abstand + rand;
        leiste->setRange(0, std::max(0, gesamt_ - viewport()->height()));
        leiste->setValue(amEndeVorher && !(gleiten_ && gleiten_->state() == QAbstractAnimation::Running)
                             ? leiste->maximum()
                             : oben + verschiebung);
    }
    ordnet_ = false;
    bis_ = bis;

    // Rows that stay in view keep their widget; those that left hand theirs to rows coming in.
    std::unordered_map<std::string, Reihe*> jetzt;
    jetzt.reserve(bis - von);
    for (std::size_t i = von; i < bis; ++i) {
        const auto& e = reihen_[i].inhalt;
        const auto alt = sichtbar_.find(e.id());
        if (alt != sichtbar_.end() && alt->second->frage() == istFrage(e)) {
            jetzt.emplace(e.id(), alt->second);
            sichtbar_.erase(alt);
        }
    }
    for (auto& [id, r] : sichtbar_) gib(r);
    sichtbar_.clear();
    const int b = breite();
    for (std::size_t i = von; i < bis; ++i) {
        const auto& e = reihen_[i].inhalt;
        Reihe*& r = jetzt[e.id()];
        if (!r) r = nimm(e);
        r->zeigen(e);
        r->setGeometry(rand, oben_[i] - oben, b, reihen_[i].hoehe);
        if (r->isHidden()) r->show();
    }
    sichtbar_ = std::move(jetzt);
}

void LiveListe::nachUnten(bool animiert) {
    QScrollBar* leiste = verticalScrollBar();
    folgen_ = true;
    if (gleiten_) gleiten_->stop();
    if (!animiert || !isVisible()) {
        leiste->setValue(leiste->maximum());
        return;
    }
    if (!gleiten_) {
        gleiten_ = new QPropertyAnimation(leiste, "value", this);
        gleiten_->setDuration(200);
        gleiten_->setEasingCurve(QEasingCurve::OutCubic);
        connect(gleiten_, &QPropertyAnimation::finished, this, [this] {
            folgen_ = true;
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        });
    }
    gleiten_->setStartValue(leiste->value());
    gleiten_->setEndValue(leiste->maximum());
    gleiten_->start();
}

void LiveListe::scrollContentsBy(int, int) {
    if (ordnet_) return;  // placing rows moves the view itself, and places them afterwards
    // The user's own scrolling decides whether the list stays at its end on a resize.
    if (!(gleiten_ && gleiten_->state() == QAbstractAnimation::Running)) folgen_ = amEnde();
    anordnen();
}

bool LiveListe::viewportEvent(QEvent* ereignis) {
    if (ereignis->type() == QEvent::Resize) {
        ausmessen();
        bereich();
        anordnen();
    }
    return QAbstractScrollArea::viewportEvent(ereignis);
}

void LiveListe::resizeEvent(QResizeEvent* ereignis) {
    QAbstractScrollArea::resizeEvent(ereignis);
}

void LiveListe::showEvent(QShowEvent* ereignis) {
    QAbstractScrollArea::showEvent(ereignis);
    ausmessen();
    bereich();
    anordnen();
}

std::size_t LiveListe::gebaut() const {
    return sichtbar_.size();
}
QWidget* LiveListe::reiheFuer(const std::string& id) const {
    const auto r = sichtbar_.find(id);
    return r == sichtbar_.end() ? nullptr : r->second;
}
std::size_t LiveListe::letzteSichtbare() const {
    return bis_ == 0 ? 0 : bis_ - 1;
}
int LiveListe::inhaltsHoehe() const {
    return gesamt_;
}

bool LiveListe::amEnde() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

}  // namespace quendira
