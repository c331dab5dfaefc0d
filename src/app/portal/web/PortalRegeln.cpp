/*
 * Judges navigations, new windows, downloads and microphone requests from the values passed in;
 * only downloadAnlegen has an effect outside, as it creates a file. Most answers rest on two
 * tests: whether an address shares the portal's origin (eigen), and whether the main document's
 * record shows a recent click or navigation for it (frisch, gewollt, gestartetNach). Ages are in
 * milliseconds, and a negative age counts as no record. A navigation verdict also carries the
 * sign-in state that the next call expects in its situation.
 */
#include "app/portal/web/PortalRegeln.h"

#include <QDir>
#include <QHostAddress>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace quendira::portal {

const std::set<QString>& microsoftLogin() {
    static const std::set<QString> hosts{"login.microsoftonline.com", "login.microsoft.com",
                                         "login.live.com"};
    return hosts;
}

std::optional<QString> hostVon(const QUrl& url) {
    QString host = url.host();
    if (host.isEmpty()) return std::nullopt;
    return host;
}

namespace {

int portVon(const QUrl& url) {
    return url.port(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : -1);
}

}  // namespace

bool eigen(const QUrl& url, const std::optional<QUrl>& heimat) {
    if (!heimat) return !hostVon(url);
    return url.scheme() == heimat->scheme() && hostVon(url) == hostVon(*heimat) &&
           portVon(url) == portVon(*heimat);
}

bool fuerDenBrowser(const QUrl& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

// The order of the checks is part of the rule. The own origin comes before the frame and sign-in
// checks, so reaching it ends a sign-in; the frame check comes before the host checks, so an
// embedded page may load a sign-in host without starting the sign-in state.
NavigationsUrteil navigation(const NavigationsAnfrage& anfrage, const NavigationsLage& lage) {
    if (anfrage.alsDownload) return {Navigation::herunterladen, lage.imLogin};
    if (!anfrage.url) return {Navigation::erlauben, lage.imLogin};
    const QUrl& url = *anfrage.url;
    const QString schema = url.scheme();
    // Other schemes (mailto, blob, data, about) stay with the web engine and never reach the browser.
    if (schema != "http" && schema != "https") return {Navigation::erlauben, lage.imLogin};
    const std::optional<QString> host = hostVon(url);
    if (eigen(url, lage.heimat)) return {Navigation::erlauben, false};
    if (anfrage.unterrahmen) return {Navigation::erlauben, lage.imLogin};
    // A sign-in may lead through further hosts, so while it lasts any http or https address stays
    // in the window and no click is asked for.
    if (lage.imLogin) return {Navigation::erlauben, true};
    if (host && microsoftLogin().contains(*host)) {
        // The portal's server sends the page there (its sign-in button leads to an address of
        // its own, which redirects), or the controller loads what it has checked.
        const bool vomPortal = anfrage.weiterleitungVon && eigen(*anfrage.weiterleitungVon, lage.heimat);
        // The released address must match as a whole: another address on the same sign-in host
        // goes through the check again.
        if (vomPortal || (lage.freigegeben && *lage.freigegeben == url)) return {Navigation::erlauben, true};
        return {Navigation::anmeldungPruefen, false};
    }
    // Leaving the window (and minting a hand-over for the browser) needs the user's click; the
    // caller then checks that the main document recorded it for this address.
    if (!anfrage.geklickt) return {Navigation::verwerfen, lage.imLogin};
    if (host == QString(googleLogin) && lage.browserAdresse)
        return {Navigation::kalenderImBrowser, lage.imLogin};
    return {Navigation::imBrowser, lage.imLogin};
}

namespace {

// Both ends count: an age of 0 or 3000 ms is fresh, 3001 ms is not.
bool frisch(const std::optional<Aktivierung>& aktivierung) {
    return aktivierung && aktivierung->alterMs >= 0 && aktivierung->alterMs <= aktivierungFrischMs;
}

}  // namespace

bool gewollt(const QUrl& url, const std::optional<Aktivierung>& aktivierung) {
    if (!frisch(aktivierung) || !aktivierung->ziel || !aktivierung->ziel->isValid()) return false;
    if (!aktivierung->formular) return url == *aktivierung->ziel;
    const auto ohneAnfrage = QUrl::RemoveQuery | QUrl::RemoveFragment;
    return url.adjusted(ohneAnfrage) == aktivierung->ziel->adjusted(ohneAnfrage);
}

std::optional<Gestartet> gestartetNach(const QUrl& url, const Hauptdokument& dokument, double frischMs) {
    std::optional<Gestartet> zuletzt;
    for (const Gestartet& g : dokument.gestartet) {
        if (g.alterMs < 0 || g.alterMs > frischMs || !g.ziel.isValid()) continue;
        // Only the fragment is ignored; a different query makes it a different navigation. Among
        // several matches the one with the smallest age wins.
        if (g.ziel.adjusted(QUrl::RemoveFragment) != url.adjusted(QUrl::RemoveFragment)) continue;
        if (!zuletzt || g.alterMs < zuletzt->alterMs) zuletzt = g;
    }
    return zuletzt;
}

bool anmeldungGewollt(const QUrl& url, const Hauptdokument& dokument) {
    return gewollt(url, dokument.klick) || gestartetNach(url, dokument).has_value();
}

NeuesFenster neuesFenster(const NeuesFensterAnfrage& anfrage, const std::optional<QUrl>& heimat) {
    if (!anfrage.url || !anfrage.vomNutzer) return NeuesFenster::nichts;
    const QUrl& url = *anfrage.url;
    if (eigen(url, heimat))
        return frisch(anfrage.aktivierung) ? NeuesFenster::hierLaden : NeuesFenster::nichts;
    // gewollt tests the age as well, so an old click on the right link opens nothing.
    if (!fuerDenBrowser(url) || !gewollt(url, anfrage.aktivierung)) return NeuesFenster::nichts;
    return NeuesFenster::imBrowser;
}

namespace {

bool unsichtbarOderRichtung(char32_t zeichen) {
    if (zeichen < 0x20 || (zeichen >= 0x7f && zeichen < 0xa0)) return true;
    // Marks and embeddings, overrides and isolates of the bidirectional algorithm.
    return zeichen == 0x061c || zeichen == 0x200e || zeichen == 0x200f ||
           (zeichen >= 0x202a && zeichen <= 0x202e) || (zeichen >= 0x2066 && zeichen <= 0x2069);
}

}  // namespace

std::optional<QString> downloadName(const QString& vorschlag) {
    QString name = vorschlag;
    // Both separators count, whatever the platform: "a/b\c.pdf" becomes "c.pdf". A suggestion that
    // ends in a separator leaves an empty name and is refused below.
    const qsizetype schnitt = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (schnitt >= 0) name = name.mid(schnitt + 1);
    name.remove(QChar(0));
    if (name.isEmpty() || name == "." || name == "..") return std::nullopt;
    QString harmlos;
    // Goes by code points, not UTF-16 units, so a character made of a surrogate pair is tested and
    // copied whole.
    for (const char32_t zeichen : name.toUcs4())
        harmlos += unsichtbarOderRichtung(zeichen) ? QString('_') : QString::fromUcs4(&zeichen, 1);
    if (harmlos.startsWith('-') || harmlos.startsWith('.')) harmlos[0] = '_';
    return harmlos;
}

bool downloadErlaubt(const QUrl& anfang, double seitMs, const Hauptdokument& dokument) {
    // The document raised its event just before the navigation began.
    return gestartetNach(anfang, dokument, std::max(seitMs, 0.0) + aktivierungFrischMs).has_value() ||
           frisch(dokument.klick);
}

QString downloadKandidat(const QString& name, int n) {
    if (n <= 1) return name;
    // A leading dot starts a hidden name, not an extension; a trailing dot gives no extension.
    const qsizetype punkt = name.lastIndexOf('.');
    // Only the last dot splits the name: for n = 2, "archiv.tar.gz" gives "archiv.tar 2.gz", and
    // "Bericht." gives "Bericht. 2".
    const bool mitEndung = punkt > 0 && punkt < name.size() - 1;
    const QString basis = mitEndung ? name.left(punkt) : name;
    QString kandidat = basis + ' ' + QString::number(n);
    if (mitEndung) kandidat += name.mid(punkt);
    return kandidat;
}

std::optional<QString> downloadAnlegen(const QString& ordner, const QString& vorschlag) {
    const std::optional<QString> name = downloadName(vorschlag);
    if (!name) return std::nullopt;
    constexpr int hoechstens = 10000;
    // O_EXCL makes the test for an existing file and the creation one step, so two downloads at
    // the same moment cannot get the same path. The file is left behind empty and closed, which
    // keeps the name taken for the caller.
    for (int n = 1; n <= hoechstens; ++n) {
        const QString pfad = QDir(ordner).filePath(downloadKandidat(*name, n));
        const QByteArray roh = QFile::encodeName(pfad);
        // Readable by the user's other programs, whatever the umask.
        const int fd = ::open(roh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            ::close(fd);
            return pfad;
        }
        // Only a taken name is worth another try; an error such as a missing folder would meet the
        // next candidate too.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// A host that is no IP literal gives a null address and so counts as outside, except the name
// localhost itself. No name is looked up.
bool aufLoopback(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    const QHostAddress adresse(host);
    return !adresse.isNull() && adresse.isLoopback();
}

}  // namespace

bool mediumErlaubt(const std::optional<QUrl>& heimat, const QUrl& ursprung, Medium medium) {
    if (medium != Medium::mikrofon || !heimat) return false;
    const QString schema = heimat->scheme();
    const bool sicher = schema == "https" || (schema == "http" && aufLoopback(heimat->host()));
    if (!sicher || heimat->host().isEmpty()) return false;
    return ursprung.scheme() == schema && ursprung.host() == heimat->host() &&
           portVon(ursprung) == portVon(*heimat);
}

}  // namespace quendira::portal
