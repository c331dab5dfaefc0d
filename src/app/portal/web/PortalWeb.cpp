#include "app/portal/web/PortalWeb.h"

#include "app/fenster/UeberFenster.h"
#include "app/portal/PortalSpeicher.h"
#include "app/portal/web/PortalRegeln.h"
#include "kit/Datei.h"
#include "kit/Protokoll.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace quendira {

// The page of a portal window: hands every navigation to its controller.
class PortalSeite : public QWebEnginePage {
public:
    PortalSeite(QWebEngineProfile* profil, PortalWeb* web, QObject* parent)
        : QWebEnginePage(profil, parent), web_(web) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType art, bool hauptrahmen) override {
        const bool geklickt = art == NavigationTypeLinkClicked || art == NavigationTypeFormSubmitted;
        return web_ ? web_->navigationPruefen(url, geklickt, hauptrahmen) : false;
    }

private:
    QPointer<PortalWeb> web_;
};

namespace {

void imStandardBrowser(const QUrl& adresse) {
    QDesktopServices::openUrl(adresse);
}

QString downloadsDesBenutzers() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// The Downloads folder is the user's for every program, so readable by them like the desktop's own.
bool downloadOrdnerAnlegen(const QString& ordner) {
    try {
        Datei::ordnerAnlegen(QFile::encodeName(ordner).toStdString(), 0755);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

portal::Medium mediumVon(QWebEnginePage::Feature art) {
    switch (art) {
        case QWebEnginePage::MediaAudioCapture:
            return portal::Medium::mikrofon;
        case QWebEnginePage::MediaVideoCapture:
            return portal::Medium::kamera;
        case QWebEnginePage::MediaAudioVideoCapture:
            return portal::Medium::kameraUndMikrofon;
        default:
            return portal::Medium::anderes;
    }
}

// Runs in a world of its own in the main frame only: the page's scripts can neither see nor
// change what it records, and frames, being documents of their own, never reach it. It keeps the
// last trusted click or form submission; reading it leaves it, so that a frame that asks for
// something at the same moment cannot use up the user's own click.
const char* aktivierungsSkript = R"JS((function () {
  var letzte = null;
  function merken(e, ziel, formular) {
    if (!e.isTrusted) return;
    letzte = { ziel: typeof ziel === "string" ? ziel : "", formular: formular, zeit: performance.now() };
  }
  function geklickt(e) {
    var a = e.target instanceof Element ? e.target.closest("a[href], area[href]") : null;
    merken(e, a ? a.href : "", false);
  }
  addEventListener("click", geklickt, true);
  addEventListener("auxclick", geklickt, true);
  addEventListener("submit", function (e) {
    var s = e.submitter;
    merken(e, s && s.hasAttribute("formaction") ? s.formAction : e.target.action, true);
  }, true);
  window.quendiraAktivierung = function () {
    var a = letzte;
    return a ? { ziel: a.ziel, formular: a.formular, alter: performance.now() - a.zeit } : null;
  };
})();)JS";

// Every download taken on, for as long as the profile keeps it.
QList<QPointer<QWebEngineDownloadRequest>>& angenommen() {
    static QList<QPointer<QWebEngineDownloadRequest>> liste;
    return liste;
}

std::optional<portal::Aktivierung> aktivierungAus(const QVariant& antwort) {
    if (antwort.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap feld = antwort.toMap();
    portal::Aktivierung aktivierung;
    const QUrl ziel(feld.value("ziel").toString());
    if (ziel.isValid() && !ziel.isEmpty()) aktivierung.ziel = ziel;
    aktivierung.formular = feld.value("formular").toBool();
    bool zahl = false;
    aktivierung.alterMs = feld.value("alter").toDouble(&zahl);
    if (!zahl) return std::nullopt;
    return aktivierung;
}

// Ending a session has two races. Deleting the cookies is asynchronous and says nothing when
// done, while a load goes out at once: a page loaded straight after would still carry the last
// account's cookie. And a request of the old session that is still open sets its cookies when its
// answer comes, after the deletion: the open pages first give way to an empty document, which ends
// their scripts and requests, and then the cookies are deleted once more. The store works its calls
// in order and reports its changes in order, so a marker set after that deletion is reported once
// it is through; the next load waits for the marker of the latest end. What the store has reported
// is no measure: it reports a page's cookie some time after the page set it. The marker lives on a
// host no page can have.
struct Loeschung {
    int nummer = 0;      // of the latest end of a session, and its marker's value
    bool offen = false;  // loads wait until that marker is reported
    int seiten = 0;      // pages of that end that have not yet given way
};

// Never destroyed: the profile outlives static destruction's order, and its store may still
// report changes while the application ends.
Loeschung& loeschung() {
    static auto* stand = new Loeschung;
    return *stand;
}

const QUrl& markenOrt() {
    static const QUrl ort(QStringLiteral("http://loeschung.quendira.invalid/"));
    return ort;
}

constexpr char markenName[] = "quendira-loeschung";

// Clears the stored data of the page's origin; the engine has no call for a site's data. Sets a
// flag in its own world once the asynchronous parts have been handed on.
constexpr char leerenSkript[] = R"JS((function () {
  window.quendiraGeleert = false;
  try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}
  var offen = [];
  if (window.indexedDB && indexedDB.databases)
    offen.push(indexedDB.databases().then(function (l) { l.forEach(function (d) { indexedDB.deleteDatabase(d.name); }); }));
  if (window.caches)
    offen.push(caches.keys().then(function (k) { return Promise.all(k.map(function (n) { return caches.delete(n); })); }));
  if (navigator.serviceWorker)
    offen.push(navigator.serviceWorker.getRegistrations().then(function (r) {
      return Promise.all(r.map(function (w) { return w.unregister(); }));
    }));
  Promise.allSettled(offen).then(function () { window.quendiraGeleert = true; });
})();)JS";

constexpr auto leerenFrist = std::chrono::seconds(2);  // a page clears its data at most this long
constexpr std::chrono::milliseconds leerenTakt{20};

constexpr int keksFrist = 5000;  // ms a load waits for the deletion at most

}  // namespace

PortalWeb::PortalWeb(QObject* parent)
    : QObject(parent),
      imBrowserOeffnen(imStandardBrowser),
      dateiZeigen(imDateimanagerZeigen),
      downloadOrdner(downloadsDesBenutzers) {
    keksUhr_.setSingleShot(true);
    connect(&keksUhr_, &QTimer::timeout, this, [this] { wartendeLaden(true); });
}

PortalWeb::~PortalWeb() {
    seiteGewichen();
    if (ansicht_ && !ansicht_->parent()) delete ansicht_.data();
}

int PortalWeb::laufendeDownloads() {
    auto& liste = angenommen();
    liste.removeIf([](const QPointer<QWebEngineDownloadRequest>& d) { return !d || d->isFinished(); });
    return static_cast<int>(liste.size());
}

QString PortalWeb::seitenSkript() {
    // At document creation the document element may not exist yet; then the script waits for
    // it, so the page's own first script already finds the attribute and the properties.
    return QStringLiteral(R"JS((function () {
  function setzen(wurzel) {
    wurzel.setAttribute("%1", "%2");
    wurzel.style.setProperty("--quendira-titelleiste", "%3px");
    wurzel.style.setProperty("--quendira-ampel-breite", "%4px");
  }
  var wurzel = document.documentElement;
  if (wurzel) { setzen(wurzel); return; }
  new MutationObserver(function (aenderungen, beobachter) {
    if (document.documentElement) { beobachter.disconnect(); setzen(document.documentElement); }
  }).observe(document, { childList: true });
})();)JS")
        .arg(appAttribut, appWert)
        .arg(titelleiste)
        .arg(ampelBreite);
}

QWebEngineProfile* PortalWeb::profil() {
    static QPointer<QWebEngineProfile> profil;
    if (!profil) {
        // A named profile keeps its cookies and storage on disk; the default one would not.
        profil = new QWebEngineProfile(QStringLiteral("portal"), QCoreApplication::instance());
        // Named where the program without the engine looks when it ends the session on disk.
        profil->setPersistentStoragePath(portalSpeicherOrt());
        profil->setCachePath(portalCacheOrt());
        profil->setHttpUserAgent(profil->httpUserAgent() + ' ' + userAgentZusatz);
        QWebEngineScript skript;
        skript.setName(QStringLiteral("quendira-app"));
        skript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        skript.setWorldId(QWebEngineScript::MainWorld);
        skript.setRunsOnSubFrames(false);
        skript.setSourceCode(seitenSkript());
        profil->scripts()->insert(skript);
        QWebEngineScript klicks;
        klicks.setName(QStringLiteral("quendira-aktivierung"));
        klicks.setInjectionPoint(QWebEngineScript::DocumentCreation);
        klicks.setWorldId(QWebEngineScript::ApplicationWorld);
        klicks.setRunsOnSubFrames(false);
        klicks.setSourceCode(QString::fromUtf8(aktivierungsSkript));
        profil->scripts()->insert(klicks);
        QWebEngineCookieStore* kekse = profil->cookieStore();
        QObject::connect(kekse, &QWebEngineCookieStore::cookieAdded, kekse,
                         [kekse](const QNetworkCookie& keks) {
                             if (keks.name() != markenName) return;
                             kekse->deleteCookie(keks, markenOrt());
                             if (keks.value() == QByteArray::number(loeschung().nummer))
                                 loeschung().offen = false;
                         });
    }
    return profil;
}

QWebEngineView* PortalWeb::ansicht() {
    if (ansicht_) return ansicht_;
    ansicht_ = new QWebEngineView();
    seite_ = new PortalSeite(profil(), this, ansicht_);
    seite_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // Other schemes stay with the page and are never handed to another program.
    seite_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    ansicht_->setPage(seite_);

    connect(seite_, &QWebEnginePage::loadStarted, this, &PortalWeb::stand);
    connect(seite_, &QWebEnginePage::loadFinished, this, [this] {
        // Not the end of the load that stopping the page cut off.
        if (leerLaedt_ && seite_->url() == QUrl(QStringLiteral("about:blank"))) seiteGewichen();
        if (std::exchange(nachLadenVerlaufLeeren_, false)) seite_->history()->clear();
        stand();
    });
    // A page whose renderer is gone has no scripts or requests left.
    connect(seite_, &QWebEnginePage::renderProcessTerminated, this, [this] { seiteGewichen(); });
    connect(seite_, &QWebEnginePage::urlChanged, this, &PortalWeb::stand);
    connect(seite_, &QWebEnginePage::newWindowRequested, this, &PortalWeb::neuesFensterPruefen);
    connect(seite_, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& ursprung, QWebEnginePage::Feature art) {
                if (!seite_) return;
                const bool ja = portal::mediumErlaubt(heimatAdresse_, ursprung, mediumVon(art));
                seite_->setFeaturePermission(
                    ursprung, art,
                    ja ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
            });
    connect(profil(), &QWebEngineProfile::downloadRequested, this, &PortalWeb::downloadPruefen);
    return ansicht_;
}

void PortalWeb::sitzungBeenden() {
    Loeschung& stand = loeschung();
    const int nummer = ++stand.nummer;
    stand.offen = true;
    // At once, whatever becomes of the pages. The cache stays while the engine runs: clearing it
    // fails the load that follows.
    profil()->cookieStore()->deleteAllCookies();
    std::vector<PortalWeb*> webs;
    for (QWidget* fenster : QApplication::topLevelWidgets())
        for (PortalWeb* web : fenster->findChildren<PortalWeb*>())
            if (web->seite_) webs.push_back(web);
    stand.seiten = static_cast<int>(webs.size());
    for (PortalWeb* web : webs) web->seiteBeenden(nummer);
    if (webs.empty()) sitzungAbschliessen(nummer);
    Protokoll::schreibe("Portal: Web-Sitzung beendet");
}

void PortalWeb::sitzungAbschliessen(int nummer) {
    QWebEngineCookieStore* kekse = profil()->cookieStore();
    kekse->deleteAllCookies();
    kekse->setCookie(QNetworkCookie(markenName, QByteArray::number(nummer)), markenOrt());
}

void PortalWeb::seiteBeenden(int nummer) {
    beenden_ = nummer;
    leerLaedt_ = false;
    verlaufLeeren_ = true;
    leerenBis_ = std::chrono::steady_clock::now() + leerenFrist;
    seite_->triggerAction(QWebEnginePage::Stop);
    seite_->runJavaScript(QString::fromUtf8(leerenSkript), QWebEngineScript::ApplicationWorld);
    geleertPruefen();
}

void PortalWeb::geleertPruefen() {
    seite_->runJavaScript(
        QStringLiteral("window.quendiraGeleert === true"), QWebEngineScript::ApplicationWorld,
        [selbst = QPointer<PortalWeb>(this), nummer = *beenden_](const QVariant& geleert) {
            if (!selbst || selbst->beenden_ != nummer || selbst->leerLaedt_) return;
            if (geleert.toBool() || std::chrono::steady_clock::now() >= selbst->leerenBis_) {
                selbst->leerLaedt_ = true;
                selbst->seite_->load(QUrl(QStringLiteral("about:blank")));
                return;
            }
            QTimer::singleShot(leerenTakt, selbst, [selbst, nummer] {
                if (selbst && selbst->seite_ && selbst->beenden_ == nummer) selbst->geleertPruefen();
            });
        });
}

void PortalWeb::seiteGewichen() {
    if (!beenden_) return;
    const int nummer = *std::exchange(beenden_, std::nullopt);
    leerLaedt_ = false;
    if (nummer == loeschung().nummer && --loeschung().seiten == 0) sitzungAbschliessen(nummer);
}

void PortalWeb::laden(const QUrl& adresse) {
    heimat_ = portal::hostVon(adresse);
    heimatAdresse_ = heimat_ ? std::optional<QUrl>(adresse) : std::nullopt;
    ansicht();
    if (loeschung().offen) {
        wartet_ = adresse;
        if (!keksWarten_) {
            // Connected after the profile's own receiver of the marker, so called after it.
            keksWarten_ = connect(profil()->cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
                                  [this] { wartendeLaden(false); });
            keksUhr_.start(keksFrist);
        }
        return;
    }
    losLaden(adresse);
}

void PortalWeb::losLaden(const QUrl& adresse) {
    // The first page of a new session: Back must not lead to the previous one's pages.
    nachLadenVerlaufLeeren_ = std::exchange(verlaufLeeren_, false);
    // The engine has no per-request time-out; a load that hangs is ended by the user's reload.
    ansicht()->load(adresse);
}

void PortalWeb::wartendeLaden(bool fristUm) {
    if (!wartet_ || (loeschung().offen && !fristUm)) return;
    if (loeschung().offen) {
        Protokoll::schreibe("Portal: Cookies nach " + std::to_string(keksFrist) + " ms nicht gelöscht");
        loeschung().offen = false;
        // The new page takes this one's place anyway.
        seiteGewichen();
    }
    disconnect(keksWarten_);
    keksWarten_ = {};
    keksUhr_.stop();
    losLaden(*std::exchange(wartet_, std::nullopt));
}

void PortalWeb::stand() {
    if (!seite_) return;
    const bool zurueck = seite_->history()->canGoBack();
    const bool vor = seite_->history()->canGoForward();
    const bool laedt = seite_->isLoading();
    if (zurueck == zurueck_ && vor == vor_ && laedt == laedt_) return;
    zurueck_ = zurueck;
    vor_ = vor;
    laedt_ = laedt;
    emit standGeaendert();
}

void PortalWeb::zurueckGehen() {
    if (seite_) seite_->triggerAction(QWebEnginePage::Back);
}

void PortalWeb::vorGehen() {
    if (seite_) seite_->triggerAction(QWebEnginePage::Forward);
}

void PortalWeb::neuLaden() {
    if (seite_) seite_->triggerAction(QWebEnginePage::Reload);
}

bool PortalWeb::navigationPruefen(const QUrl& url, bool geklickt, bool hauptrahmen) {
    portal::NavigationsAnfrage anfrage;
    if (!url.isEmpty()) anfrage.url = url;
    anfrage.unterrahmen = !hauptrahmen;
    anfrage.geklickt = geklickt;
    const portal::NavigationsUrteil urteil =
        portal::navigation(anfrage, {heimatAdresse_, imLogin_, static_cast<bool>(browserAdresse_)});
    imLogin_ = urteil.imLogin;
    switch (urteil.was) {
        case portal::Navigation::erlauben:
            return true;
        case portal::Navigation::herunterladen:
            return true;  // the engine turns it into a download
        case portal::Navigation::verwerfen:
            Protokoll::schreibe("Portal: Navigation zu einer fremden Seite ohne Klick nicht weitergegeben");
            return false;
        case portal::Navigation::kalenderImBrowser:
        case portal::Navigation::imBrowser:
            // A frame can move the main frame too (`top.location`, a link aimed at "_top"); only
            // the user's own click in the portal's page sends the address on.
            aktivierungHolen([this, url, kalender = urteil.was == portal::Navigation::kalenderImBrowser](
                                 const std::optional<portal::Aktivierung>& aktivierung) {
                if (!portal::gewollt(url, aktivierung)) {
                    Protokoll::schreibe(
                        "Portal: Navigation zu einer fremden Seite ohne Klick im Portal nicht weitergegeben");
                } else if (kalender) {
                    kalenderImBrowser();
                } else {
                    imBrowser(url);
                }
            });
            return false;
    }
    return false;
}

void PortalWeb::aktivierungHolen(std::function<void(const std::optional<portal::Aktivierung>&)> weiter) {
    if (!seite_) return;
    QPointer<PortalWeb> selbst(this);
    seite_->runJavaScript(
        QStringLiteral("typeof quendiraAktivierung === 'function' ? quendiraAktivierung() : null"),
        QWebEngineScript::ApplicationWorld, [selbst, weiter = std::move(weiter)](const QVariant& antwort) {
            if (selbst) weiter(aktivierungAus(antwort));
        });
}

void PortalWeb::kalenderImBrowser() {
    QCoro::connect(browserAdresse_(QString(portal::kalenderPfad)), this,
                   [this](const QUrl& adresse) { imBrowser(adresse); });
}

void PortalWeb::imBrowser(const QUrl& adresse) {
    // The desktop opens whatever program claims a scheme; only web addresses go there.
    if (!portal::fuerDenBrowser(adresse)) {
        Protokoll::schreibe("Portal: Adresse mit Schema " + adresse.scheme().toStdString() +
                            " nicht weitergegeben");
        return;
    }
    imBrowserOeffnen(adresse);
}

void PortalWeb::neuesFensterPruefen(QWebEngineNewWindowRequest& anfrage) {
    portal::NeuesFensterAnfrage wunsch;
    if (!anfrage.requestedUrl().isEmpty()) wunsch.url = anfrage.requestedUrl();
    wunsch.vomNutzer = anfrage.isUserInitiated();
    // The request is never opened in a page of its own, so no second web view comes up. The
    // engine does not say which frame asked; the main document's record of the user's click does.
    aktivierungHolen([this, wunsch](const std::optional<portal::Aktivierung>& aktivierung) mutable {
        wunsch.aktivierung = aktivierung;
        switch (portal::neuesFenster(wunsch, heimatAdresse_)) {
            case portal::NeuesFenster::nichts:
                Protokoll::schreibe("Portal: neues Fenster ohne Klick im Portal nicht geöffnet");
                break;
            case portal::NeuesFenster::hierLaden:
                ansicht()->load(*wunsch.url);
                break;
            case portal::NeuesFenster::imBrowser:
                imBrowser(*wunsch.url);
                break;
        }
    });
}

void PortalWeb::downloadPruefen(QWebEngineDownloadRequest* download) {
    if (!seite_ || download->page() != seite_) return;
    const QString ordner = downloadOrdner();
    if (ordner.isEmpty() || !downloadOrdnerAnlegen(ordner)) {
        Protokoll::schreibe("Portal: kein Download-Ordner, Download verworfen");
        download->cancel();
        return;
    }
    const std::optional<QString> pfad = portal::downloadAnlegen(ordner, download->suggestedFileName());
    if (!pfad) {
        Protokoll::schreibe("Portal: Download-Name abgelehnt oder Datei nicht anlegbar");
        download->cancel();
        return;
    }
    const QFileInfo ziel(*pfad);
    download->setDownloadDirectory(ziel.absolutePath());
    download->setDownloadFileName(ziel.fileName());
    auto abgelehnt = std::make_shared<bool>(false);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, download, pfad = *pfad, abgelehnt](QWebEngineDownloadRequest::DownloadState zustand) {
                if (zustand == QWebEngineDownloadRequest::DownloadCompleted) {
                    Protokoll::schreibe(
                        fmt::format("Portal: Download fertig ({} Bytes)", download->receivedBytes()));
                    downloadZeigen(pfad);
                    emit downloadFertig(pfad);
                } else if (zustand == QWebEngineDownloadRequest::DownloadCancelled ||
                           zustand == QWebEngineDownloadRequest::DownloadInterrupted) {
                    // The name was reserved by an empty file of ours; a failed download frees it
                    // again, a refused one goes with whatever arrived meanwhile.
                    const QFileInfo rest(pfad);
                    if (rest.exists() && (*abgelehnt || rest.size() == 0)) QFile::remove(pfad);
                    Protokoll::schreibe(*abgelehnt ? "Portal: Download ohne Klick im Portal verworfen"
                                                   : "Portal: Download abgebrochen");
                }
            });
    // The engine takes a download only while this signal runs; one from another site waits,
    // paused, until the main document's record of the user's click has been read.
    download->accept();
    angenommen().append(download);
    const QUrl url = download->url();
    if (portal::downloadErlaubt(url, heimatAdresse_, std::nullopt)) return;
    download->pause();
    QPointer<QWebEngineDownloadRequest> laufend(download);
    aktivierungHolen([this, laufend, url, abgelehnt](const std::optional<portal::Aktivierung>& aktivierung) {
        if (!laufend) return;
        if (portal::downloadErlaubt(url, heimatAdresse_, aktivierung)) {
            laufend->resume();
            return;
        }
        *abgelehnt = true;
        laufend->cancel();
    });
}

void PortalWeb::downloadZeigen(const QString& pfad) {
    // Several downloads at once open the file manager once; it already shows the folder.
    const auto jetzt = std::chrono::steady_clock::now();
    if (zuletztGezeigt_ && jetzt - *zuletztGezeigt_ < portal::dateimanagerPause) return;
    zuletztGezeigt_ = jetzt;
    dateiZeigen(pfad);
}

}  // namespace quendira
