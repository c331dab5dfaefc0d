#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace quendira {

// What the portal window does with everything the page tries: which navigations stay in the
// window, which go to the user's browser, where a download lands and who may use the
// microphone. Pure functions of their inputs, so that every rule can be checked without a web
// engine; `PortalWeb` only collects the inputs and carries out the answer.
namespace portal {

// Hosts that start an outside sign-in flow inside the window, and the host whose sign-in page
// is replaced by the portal's calendar settings opened in the browser.
const std::set<QString>& microsoftLogin();
inline constexpr const char* googleLogin = "accounts.google.com";

// The portal page opened in the browser instead of Google's sign-in.
inline constexpr const char* kalenderPfad = "/einstellungen#kalender";

// `verwerfen`: the page would leave the window without the user having asked; nothing happens.
// `anmeldungPruefen`: the main frame would go to a Microsoft sign-in host; it stays where it is
// until the main document's record shows that the portal page itself went there or the user just
// clicked that address in it (`anmeldungGewollt`), and the controller then loads it itself. A
// frame of another site can move the main frame as well, and a sign-in it starts may return
// wherever it likes.
enum class Navigation { herunterladen, erlauben, imBrowser, kalenderImBrowser, verwerfen, anmeldungPruefen };

struct NavigationsAnfrage {
    bool alsDownload = false;
    std::optional<QUrl> url;
    bool unterrahmen = false;  // the target is a frame that is not the main frame
    // The engine reports a clicked link or a submitted form; a script setting the location and a
    // redirect come as other types, whichever frame asked.
    bool geklickt = false;
    // A server's redirect of a navigation of the same frame, and that navigation's address.
    std::optional<QUrl> weiterleitungVon;
};

struct NavigationsLage {
    std::optional<QUrl> heimat;  // the address last loaded, when it has a host
    bool imLogin = false;
    bool browserAdresse = false;  // a function for portal addresses in the browser is set
    // The sign-in address that the controller has checked and now loads itself.
    std::optional<QUrl> freigegeben;
};

struct NavigationsUrteil {
    Navigation was;
    bool imLogin;  // the sign-in state after this navigation
    bool operator==(const NavigationsUrteil&) const = default;
};

NavigationsUrteil navigation(const NavigationsAnfrage& anfrage, const NavigationsLage& lage);

// A URL's host as the rules compare it; a URL without host gives none.
std::optional<QString> hostVon(const QUrl& url);

// Whether a URL belongs to the portal: same scheme, host and port as `heimat` (the portal's
// origin). Without a portal address only a URL without host counts as its own.
bool eigen(const QUrl& url, const std::optional<QUrl>& heimat);

// Only these schemes are ever handed to the user's browser; every other one (smb, sftp,
// mailto, custom handlers) would start some other program on the desktop.
bool fuerDenBrowser(const QUrl& url);

// The user's last trusted click or form submission in the portal's main document, as the
// window's own script (in a world of its own, out of the page's reach) recorded it. Embedded
// frames are other documents: what the user does there is never recorded, and neither is what
// a script merely dispatches.
struct Aktivierung {
    std::optional<QUrl> ziel;  // the clicked link's address or the submitted form's action
    bool formular = false;
    double alterMs = 0;  // how long ago
};

// An activation older than this asked for nothing that happens now.
inline constexpr double aktivierungFrischMs = 3000;

// A navigation that the portal's main document started itself, by its script, a link or a form,
// as the window's own script saw it at the document's navigate event (with the body of a form
// sent with POST, form-encoded). The engine raises that event only for navigations that the
// document itself or a document of its own origin starts: a frame of another site that moves
// the main frame or starts a download leaves none.
struct Gestartet {
    QUrl ziel;
    std::optional<QByteArray> formular;
    double alterMs = 0;
};

// What the main document recorded: the user's last click and the navigations it started.
struct Hauptdokument {
    std::optional<Aktivierung> klick;
    std::vector<Gestartet> gestartet;
};

// The latest navigation to `url` that the main document started at most `frischMs` ago.
std::optional<Gestartet> gestartetNach(const QUrl& url, const Hauptdokument& dokument,
                                       double frischMs = aktivierungFrischMs);

// A main-frame navigation to a Microsoft sign-in host may stay in the window: the portal page
// went there itself, or the user just clicked that address in it.
bool anmeldungGewollt(const QUrl& url, const Hauptdokument& dokument);

// Whether the user asked for `url` itself: a fresh activation on a link to exactly that address,
// or on a form whose action is that address without its query (a GET form appends one).
bool gewollt(const QUrl& url, const std::optional<Aktivierung>& aktivierung);

struct NeuesFensterAnfrage {
    std::optional<QUrl> url;
    bool vomNutzer = false;  // the engine saw a user gesture in the frame that asked, whichever it was
    std::optional<Aktivierung> aktivierung;  // the main document's last one, when there is one
};

// A new window of the portal's own origin replaces the page after a fresh activation in the
// main document; one of another site goes to the browser only when the user asked for exactly
// that address there. A frame's gesture or a script's timing reaches neither.
enum class NeuesFenster { nichts, hierLaden, imBrowser };
NeuesFenster neuesFenster(const NeuesFensterAnfrage& anfrage, const std::optional<QUrl>& heimat);

// The name a download may have in the Downloads folder: only the last path component of what
// the page suggests; none for "", "." and "..", which would name no file of its own. Control
// and text-direction characters become "_" (a line break or a reversed "fdp.exe" would show the
// user another name than the file has), and so does a leading "-" or "." (an option to the
// next command, or a hidden file such as ".bashrc").
std::optional<QString> downloadName(const QString& vorschlag);

// A download is taken when the portal's main document started the navigation that became it
// (`anfang`: the address before any redirect), or after a fresh activation in that document (its
// download buttons may hand out an address of a storage service by script, or fill a frame). A
// frame that starts one by itself gets nothing, also for an address of the portal's own origin.
// `seitMs`: how long ago that navigation began; a server may take its time to answer.
bool downloadErlaubt(const QUrl& anfang, double seitMs, const Hauptdokument& dokument);

// Downloads finished within this time of the last file manager window open no other one.
inline constexpr std::chrono::seconds dateimanagerPause{30};

// The n-th candidate for a name (n = 1 is the name itself, then "Bericht 2.pdf", "Bericht 3.pdf").
QString downloadKandidat(const QString& name, int n);

// Creates the first free candidate in `ordner` exclusively (never opening an existing file) and
// returns its path; none when the name is refused or no file can be created.
std::optional<QString> downloadAnlegen(const QString& ordner, const QString& vorschlag);

enum class Medium { mikrofon, kamera, kameraUndMikrofon, anderes };

// The microphone goes only to the portal's own origin (scheme, host and port), over https or
// over http on the loopback interface; every other capture request is refused.
bool mediumErlaubt(const std::optional<QUrl>& heimat, const QUrl& ursprung, Medium medium);

}  // namespace portal
}  // namespace quendira
