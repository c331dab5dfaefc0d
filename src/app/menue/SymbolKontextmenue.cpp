/*
 * Treats the tray menu as a throwaway view of the model: `fuellen` empties a QMenu and writes its
 * items anew, for the icon at each opening and for `menue` on request. A click and a key caught by
 * `eventFilter` both end in the action's triggered signal, from which `los` runs the item's
 * effect. Those effects hold a pointer to this object, so it must outlive the menus handed out by
 * `menue`. The plain title and key text are kept as properties on the items, where `zeilen` reads
 * them for the log.
 */
#include "app/menue/SymbolKontextmenue.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>

#include "app/AppStart.h"
#include "app/Menueleiste.h"
#include "app/Sprache.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Verweise.h"
#include "app/menue/BeendenFrage.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "kit/Protokoll.h"

namespace quendira {

namespace {

// An item's effect; the item owns it and the menu drops both together.
class Handlung : public QObject {
public:
    Handlung(std::function<void()> aktion, QObject* eltern) : QObject(eltern), aktion(std::move(aktion)) {}
    std::function<void()> aktion;
};

// The title as given (a menu text doubles "&") and the key shown beside it.
constexpr const char* titelEigenschaft = "quendiraTitel";
constexpr const char* tasteEigenschaft = "quendiraTaste";

constexpr std::size_t hoechstensLetzte = 8;

// The date in the locale's abbreviated style ("19. Dez. 2026", "Dec 19, 2026") and its short time.
QString wann(std::chrono::system_clock::time_point zeit) {
    // A German long pattern "dddd, d. MMMM yyyy" loses "dddd, " and becomes "d. MMM yyyy"; the
    // English "dddd, MMMM d, yyyy" becomes "MMM d, yyyy". Working on the locale's own pattern
    // keeps its order of day and month.
    const QLocale ort;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(zeit.time_since_epoch()).count();
    const QDateTime lokal = QDateTime::fromMSecsSinceEpoch(ms);
    QString muster = ort.dateFormat(QLocale::LongFormat);
    // The long form without its weekday, with the month's short name.
    static const QRegularExpression wochentag(QStringLiteral("d{4}[,.]?\\s*"));
    muster.remove(wochentag);
    muster.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return ort.toString(lokal.date(), muster.trimmed()) + QStringLiteral(", ") +
           ort.toString(lokal.time(), QLocale::ShortFormat);
}

// Takes the first of name, email and user id that is set; a name that is set but empty still wins.
// With a company the result reads "name, company".
QString kontoTitel(const Konto& konto) {
    std::string name = konto.name ? *konto.name : konto.email ? *konto.email : konto.userId;
    if (konto.firma) name += ", " + *konto.firma;
    return QString::fromStdString(name);
}

// Both arguments are taken by value, since they have to live across the wait. `danach` runs after
// the model's end job, or at once when the model is already gone.
QCoro::Task<> beendenUndDann(QPointer<AppModell> modell, std::function<void()> danach) {
    if (modell) {
        auto ende = modell->beenden();
        co_await ende;
    }
    if (danach) danach();
}

}  // namespace

// A bar without an icon counts like no bar: `symbolMenue_` stays null, while `menue` still works.
SymbolKontextmenue::SymbolKontextmenue(AppModell& modell, Menueleiste* leiste, Zugang zugang, QObject* eltern)
    : QObject(eltern), modell_(modell), leiste_(leiste), zugang_(std::move(zugang)) {
    if (leiste_ && leiste_->symbol()) {
        symbolMenue_ = std::make_unique<QMenu>();
        symbolMenue_->setObjectName(QStringLiteral("kontextmenue"));
        connect(symbolMenue_.get(), &QMenu::aboutToShow, this, [this] { fuellen(*symbolMenue_); });
        leiste_->kontextmenueSetzen(symbolMenue_.get());
        connect(leiste_, &Menueleiste::kontextmenueVerlangt, this, [this] { aufzeigen(*symbolMenue_); });
    }
    if (modell_.befehle().hat("--kontextmenue-test")) nebenher(testhilfe());
}

// The wait in `testhilfe` hangs on `wache_` and is ended first. The bar then lets go of the menu
// before `symbolMenue_` is destroyed as a member, so it is not left with a dangling pointer.
SymbolKontextmenue::~SymbolKontextmenue() {
    wache_.beenden();
    if (leiste_) leiste_->kontextmenueSetzen(nullptr);
}

std::unique_ptr<QMenu> SymbolKontextmenue::menue() {
    auto neu = std::make_unique<QMenu>();
    fuellen(*neu);
    return neu;
}

void SymbolKontextmenue::fuellen(QMenu& menue) {
    menue.clear();
    // `clear` drops the actions but not the submenus, which are children of the menu; without this
    // loop each filling would leave two more behind.
    for (QMenu* alt : menue.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete alt;
    // Installing the same filter again does not double it, so a refilled menu still handles a key
    // once.
    menue.installEventFilter(this);

    const bool angemeldet = modell_.token().has_value();
    const AufnahmeZustand zustand = modell_.zustand();
    const bool laeuft = zustand == AufnahmeZustand::laeuft;
    const bool pausiert = zustand == AufnahmeZustand::pausiert;

    eintragAnlegen(menue, text("Quendira öffnen"), angemeldet, [this] { modell_.portalOderAnmelden("/"); });
    menue.addSeparator();

    aufnahmeEintraege(menue, angemeldet, laeuft, pausiert);
    letzteAufnahmen(menue, angemeldet);
    kontenMenue(menue, laeuft || pausiert);

    menue.addSeparator();
    eintragAnlegen(
        menue, text("Einstellungen …"), true,
        [this] { modell_.setzeFensterWunsch(FensterId::einstellungen); }, QStringLiteral(","),
        QKeySequence(Qt::CTRL | Qt::Key_Comma));
    eintragAnlegen(menue, text("Rechte prüfen …"), true,
                   [this] { modell_.setzeFensterWunsch(FensterId::rechte); });
    eintragAnlegen(menue, text("Hilfe"), true, [this] { browser(Verweise::hilfe()); });
    eintragAnlegen(menue, text("Über Quendira"), true,
                   [this] { modell_.setzeFensterWunsch(FensterId::ueber); });
    menue.addSeparator();
    eintragAnlegen(
        menue, text("Quendira beenden"), true,
        [this] {
            // The question comes before anything is ended, so a no leaves the recording as it is.
            // `programmEnde` is copied, as the job goes on after this click is over.
            if (!beendenBestaetigt(modell_, nullptr)) return;
            std::function<void()> ende = zugang_.programmEnde;
            if (!ende) ende = [] { QCoreApplication::quit(); };
            nebenher(beendenUndDann(&modell_, std::move(ende)));
        },
        QStringLiteral("q"), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// `titel` is the plain text for the log, `angezeigt` what the menu draws: "A & B" is set as "A &&
// B", since a single "&" would mark a mnemonic. Callers give `taste` and `folge` together or
// neither, as the shortcut hangs on the first and the tab text on the second.
QAction* SymbolKontextmenue::eintragAnlegen(QMenu& in, const QString& titel, bool an,
                                            std::function<void()> aktion, const QString& taste,
                                            const QKeySequence& folge) {
    QString angezeigt = titel;
    angezeigt.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The key as a German desktop writes it; after a tab the menu shows this text instead
    // of Qt's own naming ("Meta+Ctrl+Alt+R").
    if (!folge.isEmpty()) angezeigt += QLatin1Char('\t') + Sprache::tastenText(folge);
    auto* a = in.addAction(angezeigt);
    a->setProperty(titelEigenschaft, titel);
    if (!taste.isEmpty()) {
        a->setProperty(tasteEigenschaft, taste);
        a->setShortcut(folge);
        a->setShortcutContext(Qt::WidgetShortcut);  // shown, not a shortcut of its own
    }
    a->setEnabled(an);
    if (aktion) new Handlung(std::move(aktion), a);
    connect(a, &QAction::triggered, this, [this, a] { los(*a); });
    return a;
}

// The parent `in` matters twice: `fuellen` finds old submenus as direct children, and
// `eventFilter` climbs by parentWidget. An open submenu gets the keys itself, so it needs the
// filter too.
QMenu* SymbolKontextmenue::untermenueAnlegen(QMenu& in, const QString& titel, bool an) {
    auto* unter = new QMenu(titel, &in);
    unter->installEventFilter(this);
    QAction* halter = in.addMenu(unter);
    halter->setProperty(titelEigenschaft, titel);
    halter->setEnabled(an);
    return unter;
}

void SymbolKontextmenue::aufnahmeEintraege(QMenu& menue, bool angemeldet, bool laeuft, bool pausiert) {
    // The recording item carries the global hot key while it is switched on.
    const bool mitTaste = modell_.einstellung(einstellung::kurzbefehlAn);
    // While the setting is off both stay empty, and the item shows no key and answers to none.
    const QString r = mitTaste ? QStringLiteral("r") : QString();
    const QKeySequence rFolge =
        mitTaste ? QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_R) : QKeySequence();
    // One item takes turns by state; only starting needs a sign-in, so a recording under way can
    // still be paused or resumed after the token is gone.
    if (laeuft) {
        eintragAnlegen(
            menue, text("Pause"), true, [this] { modell_.pause(); }, r, rFolge);
    } else if (pausiert) {
        eintragAnlegen(
            menue, text("Fortsetzen"), true, [this] { modell_.fortsetzen(); }, r, rFolge);
    } else {
        eintragAnlegen(
            menue, text("Aufnahme starten"), angemeldet, [this] { modell_.aufnahmeAnfragen(); }, r, rFolge);
    }
    if (laeuft || pausiert) {
        eintragAnlegen(menue, text("Aufnahme beenden"), true,
                       [this] { nebenher(beendenUndDann(&modell_, {})); });
    }
    if (laeuft || pausiert || modell_.liveStand().has_value()) {
        eintragAnlegen(menue, text("Im Meeting zeigen"), true,
                       [this] { modell_.setzeFensterWunsch(FensterId::live); });
    }
}

void SymbolKontextmenue::letzteAufnahmen(QMenu& menue, bool angemeldet) {
    QMenu* letzte = untermenueAnlegen(menue, text("Letzte Aufnahmen"), angemeldet);
    const auto eintraege = modell_.eintraege();
    if (eintraege.empty()) {
        eintragAnlegen(*letzte, text("Noch keine Aufnahmen"), false, {});
    }
    for (std::size_t i = 0; i < std::min(eintraege.size(), hoechstensLetzte); ++i) {
        const auto& e = eintraege[i];
        const QString titel = QString::fromStdString(e.titel) + QStringLiteral(", ") + wann(e.beginn);
        std::function<void()> aktion;
        // `aufnahmeImPortal` needs a server id, so a recording without one is shown disabled and
        // gets no effect. The id is copied, because `eintraege` is gone when the click comes.
        if (e.serverId) aktion = [this, id = *e.serverId] { modell_.aufnahmeImPortal(id); };
        eintragAnlegen(*letzte, titel, e.serverId.has_value(), std::move(aktion));
    }
}

void SymbolKontextmenue::kontenMenue(QMenu& menue, bool nimmtAuf) {
    QMenu* konten = untermenueAnlegen(menue, text("Konto wechseln"), true);
    for (const auto& konto : modell_.konten()) {
        const std::string id = konto.id();
        const bool aktiv = modell_.aktivId() == id;
        auto* a = eintragAnlegen(*konten, kontoTitel(konto), !nimmtAuf || aktiv,
                                 [this, id] { modell_.wechseln(id); });
        a->setCheckable(aktiv);
        a->setChecked(aktiv);
    }
    if (!modell_.konten().empty()) konten->addSeparator();
    eintragAnlegen(*konten, text("Konto hinzufügen"), true, [this] {
        modell_.setzeFensterWunsch(FensterId::anmelden);
        modell_.anmelden(true);
    });
}

void SymbolKontextmenue::los(QAction& eintrag) {
    if (auto* handlung = eintrag.findChild<Handlung*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (handlung->aktion) handlung->aktion();
    }
}

// Reads the properties instead of the action's text, which carries doubled "&" and the tab with
// the key. In German the quit item comes out as "Quendira beenden [q]".
QStringList SymbolKontextmenue::zeilen(const QMenu& menue, int tiefe) {
    QStringList liste;
    const QString einzug(tiefe * 2, QLatin1Char(' '));
    for (QAction* a : menue.actions()) {
        if (a->isSeparator()) {
            liste << einzug + QStringLiteral("---");
            continue;
        }
        QString zeile = einzug + a->property(titelEigenschaft).toString();
        const QString taste = a->property(tasteEigenschaft).toString();
        if (!taste.isEmpty()) zeile += QStringLiteral(" [") + taste + QStringLiteral("]");
        if (!a->isEnabled()) zeile += QStringLiteral(" (aus)");
        liste << zeile;
        if (a->menu()) liste << zeilen(*a->menu(), tiefe + 1);
    }
    return liste;
}

void SymbolKontextmenue::browser(const QUrl& adresse) {
    if (zugang_.oeffnen)
        zugang_.oeffnen(adresse);
    else
        modell_.imBrowser(adresse.toString(QUrl::FullyEncoded).toStdString());
}

// Example on a screen of 1920 by 1080 at the origin, menu 200 by 300: a 24 by 24 icon at (1900, 0)
// gives y = 23 + 1 + 5 = 29, and x is pulled back from 1900 to 1720. An icon at (1880, 1050) has
// its centre at 1061, below 539, so y = 1050 - 5 - 300 = 745.
QPoint SymbolKontextmenue::ort(const QRect& symbol, const QSize& groesse, const QRect& flaeche) {
    const bool unten = symbol.center().y() > flaeche.center().y();
    int y = unten ? symbol.top() - 5 - groesse.height() : symbol.bottom() + 1 + 5;
    int x = symbol.left();
    // QRect's right and bottom are the last pixel inside, hence the + 1. The inner max keeps the
    // upper bound from falling under the lower one when the menu is larger than the screen; it
    // then starts at the left or top edge.
    x = std::clamp(x, flaeche.left(), std::max(flaeche.left(), flaeche.right() + 1 - groesse.width()));
    y = std::clamp(y, flaeche.top(), std::max(flaeche.top(), flaeche.bottom() + 1 - groesse.height()));
    return {x, y};
}

void SymbolKontextmenue::aufzeigen(QMenu& menue) {
    const QRect symbol = leiste_ ? leiste_->geometrie() : QRect();
    if (symbol.isEmpty()) {
        menue.popup(QCursor::pos());
        return;
    }
    // Filled first, so the place is reckoned with the menu's real size.
    fuellen(menue);
    QScreen* schirm = QGuiApplication::screenAt(symbol.center());
    if (!schirm) schirm = QGuiApplication::primaryScreen();
    const QRect flaeche = schirm ? schirm->geometry() : QRect(0, 0, 1920, 1080);
    menue.popup(ort(symbol, menue.sizeHint(), flaeche));
}

bool SymbolKontextmenue::eventFilter(QObject* ziel, QEvent* ereignis) {
    auto* menue = qobject_cast<QMenu*>(ziel);
    if (!menue || ereignis->type() != QEvent::KeyPress) return QObject::eventFilter(ziel, ereignis);
    const auto* taste = static_cast<QKeyEvent*>(ereignis);
    if (!(taste->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return QObject::eventFilter(ziel, ereignis);
    const QKeySequence folge(taste->keyCombination());
    // A key can arrive at a submenu while its item sits in the root, as Ctrl+Q with the accounts
    // open, so the search starts at the top and goes through the whole tree.
    QMenu* wurzel = menue;
    while (auto* oben = qobject_cast<QMenu*>(wurzel->parentWidget())) wurzel = oben;
    std::function<QAction*(QMenu&)> suchen = [&](QMenu& in) -> QAction* {
        for (QAction* a : in.actions()) {
            if (a->menu()) {
                if (QAction* innen = suchen(*a->menu())) return innen;
            } else if (a->isEnabled() && !a->shortcut().isEmpty() &&
                       a->shortcut().matches(folge) == QKeySequence::ExactMatch) {
                return a;
            }
        }
        return nullptr;
    };
    QAction* treffer = suchen(*wurzel);
    if (!treffer) return QObject::eventFilter(ziel, ereignis);
    // The menu goes first, as when the item is clicked.
    for (QMenu* offen = menue; offen; offen = qobject_cast<QMenu*>(offen->parentWidget())) offen->hide();
    treffer->trigger();
    return true;
}

QCoro::Task<> SymbolKontextmenue::testhilfe() {
    QPointer<SymbolKontextmenue> selbst(this);
    // Negative values count as 0. The bound of 1e9 seconds keeps the product at 1e12, well inside
    // 64 bits; 2.5 seconds give 2500.
    const double sekunden =
        std::max(0.0, sekundenLesen(modell_.befehle().wert("--kontextmenue-nach")).value_or(4));
    Schlaf warten(wache_.zustand(), modell_.uhr(),
                  Uhr::Dauer(static_cast<std::int64_t>(std::llround(std::min(sekunden, 1e9) * 1000))));
    co_await warten;
    // The object may have gone during the wait, so `selbst` is tested before any member is
    // touched.
    if (!selbst || !leiste_ || !leiste_->hatSymbol()) co_return;

    const auto probe = menue();
    const QString eintrag = QStringLiteral("Kontextmenü:\n") + zeilen(*probe).join(QLatin1Char('\n'));
    modell_.protokoll(eintrag.toStdString());

    if (modell_.befehle().hat("--ueber-test")) {
        modell_.setzeFensterWunsch(FensterId::ueber);
        co_return;
    }
    // The menu on the icon refills itself when it opens.
    if (symbolMenue_) aufzeigen(*symbolMenue_);
}

}  // namespace quendira
