#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "app/portal/Ziehleiste.h"
#include "app/portal/web/PortalRegeln.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace quendira {

class PortalSeite;

// Owns the web view of one portal window and decides what becomes of everything the page tries:
// navigations, new windows, downloads and capture requests (the rules are in PortalRegeln.h).
// It tells the page through a script injected at document creation that it runs inside the
// application, and keeps three flags (back, forward, loading) for the window's indicator and
// commands. Main thread only.
class PortalWeb : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool zurueck READ zurueck NOTIFY standGeaendert)
    Q_PROPERTY(bool vor READ vor NOTIFY standGeaendert)
    Q_PROPERTY(bool laedt READ laedt NOTIFY standGeaendert)

public:
    // Turns a portal path into an address to open in the user's browser (usually a hand-over
    // address that signs the browser in).
    using BrowserAdresse = std::function<QCoro::Task<QUrl>(QString pfad)>;

    // The page contract: the portal reads these from the document element.
    static constexpr const char* appAttribut = "data-quendira-app";
    static constexpr const char* appWert = "mac";
    static constexpr int titelleiste = Ziehleiste::hoehe;  // height of the window's drag strip, px
    // Width the page keeps free at its left for window buttons, px. Our window draws its
    // buttons at the right end of the drag strip, as Linux desktops place them, so none.
    static constexpr int ampelBreite = 0;
    static constexpr const char* userAgentZusatz = "QuendiraMac";

    explicit PortalWeb(QObject* parent = nullptr);
    ~PortalWeb() override;

    // The persistent profile every portal window shares (cookies and storage outlive the program).
    static QWebEngineProfile* profil();
    // Ends the profile's web session after a sign-out or an account switch: every cookie, and
    // the stored data and history of the sites the open portal windows show.
    static void sitzungBeenden();
    // The downloads that portal pages started and that have not finished, also those of a page
    // whose window has closed: they go on in the profile.
    static int laufendeDownloads();
    // The user script, also for tests that check it on a page of their own.
    static QString seitenSkript();

    // The web view, created on first access. Whoever places it in a window becomes its owner.
    QWebEngineView* ansicht();

    void laden(const QUrl& adresse);
    void stand();

    void zurueckGehen();
    void vorGehen();
    void neuLaden();

    bool zurueck() const { return zurueck_; }
    bool vor() const { return vor_; }
    bool laedt() const { return laedt_; }
    std::optional<QString> heimat() const { return heimat_; }

    void setBrowserAdresse(BrowserAdresse funktion) { browserAdresse_ = std::move(funktion); }

    // The outside world, replaced by tests: the default browser, the file manager and the
    // Downloads folder (an empty text means there is none).
    std::function<void(const QUrl&)> imBrowserOeffnen;
    std::function<void(const QString& pfad)> dateiZeigen;
    std::function<QString()> downloadOrdner;

signals:
    void standGeaendert();
    void downloadFertig(const QString& pfad);

private:
    friend class PortalSeite;
    bool navigationPruefen(const QUrl& url, bool geklickt, bool weiterleitung, bool hauptrahmen);
    // A main-frame navigation to a Microsoft sign-in host, held back: loaded when the main
    // document started it or the user just clicked it there.
    void anmeldungPruefen(const QUrl& url);
    void neuesFensterPruefen(QWebEngineNewWindowRequest& anfrage);
    // Reads the main document's record of the user's last click and of the navigations it started
    // and hands it on (empty when the document has none); asynchronous, as everything the page is
    // asked.
    void hauptdokumentHolen(std::function<void(const portal::Hauptdokument&)> weiter);
    void downloadPruefen(QWebEngineDownloadRequest* download);
    // Asks the main document whether it started the main frame's navigation that just began.
    void ketteVomDokument();
    void downloadZeigen(const QString& pfad);
    // Ending a session (see PortalWeb.cpp): the page stops, clears its origin's stored data and
    // gives way to an empty document; once every page has, the cookies go once more.
    void seiteBeenden(int nummer);
    void geleertPruefen();
    void seiteGewichen();
    static void sitzungAbschliessen(int nummer);
    void losLaden(const QUrl& adresse);
    // Loads the page that waited for the end of a session's cookies, once they are gone or the
    // time for it is up.
    void wartendeLaden(bool fristUm);
    void kalenderImBrowser();
    void imBrowser(const QUrl& adresse);

    bool zurueck_ = false;
    bool vor_ = false;
    bool laedt_ = false;
    std::optional<QString> heimat_;
    std::optional<QUrl> heimatAdresse_;
    bool imLogin_ = false;
    std::optional<QUrl> freigegeben_;  // the sign-in address checked and being loaded by us
    // The main frame's current navigation: its addresses from the first through its redirects.
    std::vector<QUrl> kette_;
    std::chrono::steady_clock::time_point ketteSeit_;
    std::optional<bool> ketteGestartet_;  // the main document started it (once it has answered)
    int ketteNummer_ = 0;
    struct Pruefling {
        QPointer<QWebEngineDownloadRequest> download;
        QString pfad;
    };
    std::vector<Pruefling> inPruefung_;    // paused downloads whose check has not answered
    bool verlaufLeeren_ = false;           // the session ended; the next `laden` starts a new one
    bool nachLadenVerlaufLeeren_ = false;  // that load clears the history once it has finished
    std::optional<QUrl> wartet_;           // a load waiting for the old session's cookies to go
    std::optional<int> beenden_;           // the end of a session this page is giving way for
    bool leerLaedt_ = false;               // and the empty document is on its way
    std::chrono::steady_clock::time_point leerenBis_;
    QMetaObject::Connection keksWarten_;
    QTimer keksUhr_;
    std::optional<std::chrono::steady_clock::time_point> zuletztGezeigt_;  // the file manager's last window
    BrowserAdresse browserAdresse_;
    QPointer<QWebEngineView> ansicht_;
    QPointer<PortalSeite> seite_;
};

}  // namespace quendira
