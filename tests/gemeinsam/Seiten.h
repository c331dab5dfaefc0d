#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <map>
#include <utility>
#include <vector>

class QTcpSocket;

namespace quendira::test {

// A minimal HTTP server on 127.0.0.1 for a few fixed pages, for web views in tests; it notes
// every request path, the user agent and the cookies it was sent with. Reached as 127.0.0.1 and
// as localhost, it serves two origins.
class Seiten : public QObject {
public:
    struct Antwort {
        int status = 200;
        QByteArray typ = "text/html; charset=utf-8";
        QByteArray inhalt;
        QByteArray ort;          // Location of a redirect
        QByteArray zusatz = {};  // further header lines, each ending in CRLF
        // Only the first half of the body goes out, the rest on `freigeben` of the path: a
        // download that is still running as long as the test wants.
        bool zurueckhalten = false;
        // Nothing goes out, not even the head, until `freigeben`: a request still open.
        bool allesZurueckhalten = false;
    };

    Seiten() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* verbindung = server_.nextPendingConnection()) annehmen(verbindung);
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return server_.serverPort(); }
    QString basis() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    QString fremd() const { return QStringLiteral("http://localhost:%1").arg(port()); }

    void seite(const QByteArray& pfad, Antwort antwort) { seiten_[pfad] = std::move(antwort); }
    int abrufe(const QByteArray& pfad) const { return abrufe_.count(pfad) ? abrufe_.at(pfad) : 0; }
    // The Cookie header of every request for a path, in order ("" for none).
    std::vector<QByteArray> kekse(const QByteArray& pfad) const {
        return kekse_.count(pfad) ? kekse_.at(pfad) : std::vector<QByteArray>{};
    }
    QByteArray userAgent;
    // Sends the rest of every held-back answer for the path (all of it where nothing went out).
    void freigeben(const QByteArray& pfad);

private:
    void annehmen(QTcpSocket* verbindung);

    QTcpServer server_;
    std::map<QByteArray, Antwort> seiten_;
    std::map<QByteArray, int> abrufe_;
    std::map<QByteArray, std::vector<QByteArray>> kekse_;
    std::map<QByteArray, std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>>> gehalten_;
};

}  // namespace quendira::test
