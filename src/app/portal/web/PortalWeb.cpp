#include "app/portal/web/PortalWeb.h"

#include "app/Kindstart.h"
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
#include <QWebEngineHttpRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <fmt/format.h>

#include <algorithm>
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
        return web_ ? web_->navigationPruefen(url, geklickt, art == NavigationTypeRedirect, hauptrahmen)
                    : false;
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
// something at the same moment cannot use up the user's own click. It also keeps the last
// navigations that the document started itself: the engine raises the document's navigate event
// for those, and not for one that a frame of another site starts (`top.location`, a link aimed
// at "_top"), nor for a frame's own.
const char* aktivierungsSkript = R"JS((function () {
  var letzte = null;
  var gestartet = [];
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
  if (window.navigation) {
    navigation.addEventListener("navigate", function (e) {
      if (!e.isTrusted) return;
      var formular = null;
      try { if (e.formData) formular = new URLSearchParams(e.formData).toString(); } catch (x) {}
      gestartet.push({ ziel: e.destination.url, formular: formular, zeit: performance.now() });
      if (gestartet.length > 20) gestartet.shift();
    });
  }
  window.quendiraAktivierung = function () {
    var a = letzte, jetzt = performance.now();
    return {
      klick: a ? { ziel: a.ziel, formular: a.formular, alter: jetzt - a.zeit } : null,
      gestartet: gestartet.map(function (g) {
        return { ziel: g.ziel, formular: g.formular, alter: jetzt - g.zeit };
      })
    };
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

portal::Hauptdokument hauptdokumentAus(const QVariant& antwort) {
    portal::Hauptdokument dokument;
    if (antwort.typeId() != QMetaType::QVariantMap) return dokument;
    const QVariantMap feld = antwort.toMap();
    dokument.klick = aktivierungAus(feld.value("klick"));
    for (const QVariant& eintrag : feld.value("gestartet").toList()) {
        const QVariantMap g = eintrag.toMap();
        bool zahl = false;
        const double alter = g.value("alter").toDouble(&zahl);
        const QUrl ziel(g.value("ziel").toString());
        if (!zahl || !ziel.isValid() || ziel.isEmpty()) continue;
        std::optional<QByteArray> formular;
        if (g.value("formular").typeId() == QMetaType::QString)
            formular = g.value("formular").toString().toUtf8();
        dokument.gestartet.push_back({ziel, formular, alter});
    }
    return dokument;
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
    // A download whose check has not answered would wait, paused, for ever, and its process with it.
    for (const Pruefling& p : inPruefung_) {
        if (!p.download || p.download->isFinished()) continue;
        p.download->cancel();
        QFile::remove(p.pfad);
        Protokoll::schreibe("Portal: Download ohne Klick im Portal verworfen");
    }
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

bool PortalWeb::navigationPruefen(const QUrl& url, bool geklickt, bool weiterleitung, bool hauptrahmen) {
    portal::NavigationsAnfrage anfrage;
    if (!url.isEmpty()) anfrage.url = url;
    anfrage.unterrahmen = !hauptrahmen;
    anfrage.geklickt = geklickt;
    if (hauptrahmen && weiterleitung && !kette_.empty()) anfrage.weiterleitungVon = kette_.back();
    const portal::NavigationsUrteil urteil = portal::navigation(
        anfrage, {heimatAdresse_, imLogin_, static_cast<bool>(browserAdresse_), freigegeben_});
    imLogin_ = urteil.imLogin;
    if (hauptrahmen) {
        if (freigegeben_ && *freigegeben_ == url) freigegeben_.reset();  // used once
        const bool weiter =
            urteil.was == portal::Navigation::erlauben || urteil.was == portal::Navigation::herunterladen;
        // The addresses the main frame's navigation has gone through, from where it began.
        if (!weiterleitung) {
            if (weiter) {
                kette_ = {url};
                ketteSeit_ = std::chrono::steady_clock::now();
                ketteVomDokument();
            }
        } else if (weiter) {
            kette_.push_back(url);
        } else {
            kette_.clear();
        }
    }
    switch (urteil.was) {
        case portal::Navigation::erlauben:
            return true;
        case portal::Navigation::herunterladen:
            return true;  // the engine turns it into a download
        case portal::Navigation::verwerfen:
            Protokoll::schreibe("Portal: Navigation zu einer fremden Seite ohne Klick nicht weitergegeben");
            return false;
        case portal::Navigation::anmeldungPruefen:
            anmeldungPruefen(url);
            return false;
        case portal::Navigation::kalenderImBrowser:
        case portal::Navigation::imBrowser:
            // A frame can move the main frame too (`top.location`, a link aimed at "_top"); only
            // the user's own click in the portal's page sends the address on.
            hauptdokumentHolen([this, url, kalender = urteil.was == portal::Navigation::kalenderImBrowser](
                                   const portal::Hauptdokument& dokument) {
                if (!portal::gewollt(url, dokument.klick)) {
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

void PortalWeb::ketteVomDokument() {
    // Asked at once, while the document that may have started the navigation is still there; a
    // download that the navigation becomes then runs on without waiting, also when its window
    // closes straight after.
    ketteGestartet_.reset();
    const int nummer = ++ketteNummer_;
    const QUrl anfang = kette_.front();
    hauptdokumentHolen([this, nummer, anfang](const portal::Hauptdokument& dokument) {
        if (nummer == ketteNummer_) ketteGestartet_ = portal::gestartetNach(anfang, dokument).has_value();
    });
}

void PortalWeb::anmeldungPruefen(const QUrl& url) {
    hauptdokumentHolen([this, url](const portal::Hauptdokument& dokument) {
        if (!portal::anmeldungGewollt(url, dokument)) {
            Protokoll::schreibe("Portal: Microsoft-Anmeldung, die nicht das Portal begann, nicht geöffnet");
            return;
        }
        // The portal's own navigation, as it asked for it; a form sent with POST keeps its body.
        freigegeben_ = url;
        const std::optional<portal::Gestartet> gestartet = portal::gestartetNach(url, dokument);
        if (gestartet && gestartet->formular) {
            QWebEngineHttpRequest anfrage(url, QWebEngineHttpRequest::Post);
            anfrage.setHeader(QByteArrayLiteral("Content-Type"),
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
            anfrage.setPostData(*gestartet->formular);
            ansicht()->load(anfrage);
        } else {
            ansicht()->load(url);
        }
    });
}

void PortalWeb::hauptdokumentHolen(std::function<void(const portal::Hauptdokument&)> weiter) {
    if (!seite_) return;
    QPointer<PortalWeb> selbst(this);
    seite_->runJavaScript(
        QStringLiteral("typeof quendiraAktivierung === 'function' ? quendiraAktivierung() : null"),
        QWebEngineScript::ApplicationWorld, [selbst, weiter = std::move(weiter)](const QVariant& antwort) {
            if (selbst) weiter(hauptdokumentAus(antwort));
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
    hauptdokumentHolen([this, wunsch](const portal::Hauptdokument& dokument) mutable {
        wunsch.aktivierung = dokument.klick;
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
    // The engine takes a download only while this signal runs. The engine does not say which
    // frame asked, and a frame can point at the portal's own files: a download runs on when the
    // main document started the main frame's navigation that it came from; every other one waits,
    // paused, until the main document's record shows that it started it or the user just clicked.
    download->accept();
    angenommen().append(download);
    const QUrl url = download->url();
    // Reached by the main frame's navigation: it began at the first address of that one.
    const bool ausHauptrahmen = std::find(kette_.begin(), kette_.end(), url) != kette_.end();
    if (ausHauptrahmen && ketteGestartet_.value_or(false)) return;
    download->pause();
    const QUrl anfang = ausHauptrahmen ? kette_.front() : url;
    const double seitMs =
        ausHauptrahmen
            ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ketteSeit_).count()
            : 0;
    QPointer<QWebEngineDownloadRequest> laufend(download);
    inPruefung_.push_back({laufend, *pfad});
    hauptdokumentHolen([this, laufend, anfang, seitMs, abgelehnt](const portal::Hauptdokument& dokument) {
        std::erase_if(inPruefung_, [&](const Pruefling& p) { return !p.download || p.download == laufend; });
        if (!laufend) return;
        if (portal::downloadErlaubt(anfang, seitMs, dokument)) {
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
