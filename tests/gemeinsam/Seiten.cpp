/*
 * Serves HTTP answers from a table of fixed pages. Each accepted socket collects bytes until the
 * request head is complete; then the path is counted, its cookies are noted and the answer is
 * looked up. The answer goes out at once and the connection closes, or all or half of it waits in
 * gehalten_ until freigeben sends the remainder.
 */
#include "gemeinsam/Seiten.h"

#include <QList>
#include <QTcpSocket>

#include <memory>

namespace quendira::test {

void Seiten::annehmen(QTcpSocket* verbindung) {
    // Shared by the calls of the readyRead handler, because a request head may arrive in several
    // pieces.
    auto puffer = std::make_shared<QByteArray>();
    connect(verbindung, &QTcpSocket::disconnected, verbindung, &QObject::deleteLater);
    connect(verbindung, &QTcpSocket::readyRead, this, [this, verbindung, puffer] {
        *puffer += verbindung->readAll();
        const qsizetype ende = puffer->indexOf("\r\n\r\n");
        if (ende < 0) return;
        const QList<QByteArray> zeilen = puffer->left(ende).split('\n');
        const QByteArray ziel = zeilen.value(0).split(' ').value(1);
        QByteArray keks;
        for (const QByteArray& zeile : zeilen) {
            if (zeile.toLower().startsWith("user-agent:")) userAgent = zeile.mid(11).trimmed();
            if (zeile.toLower().startsWith("cookie:")) keks = zeile.mid(7).trimmed();
        }
        // The query is cut off and leading slashes are merged: "//a?x=1" is counted and looked up
        // as "/a".
        QByteArray pfad = ziel.split('?').value(0);
        while (pfad.startsWith("//")) pfad.remove(0, 1);
        ++abrufe_[pfad];
        kekse_[pfad].push_back(keks);
        Antwort antwort{404, "text/plain", "fehlt", {}};
        if (auto it = seiten_.find(pfad); it != seiten_.end()) antwort = it->second;
        QByteArray kopf = "HTTP/1.1 " + QByteArray::number(antwort.status) +
                          " X\r\nContent-Type: " + antwort.typ +
                          "\r\nContent-Length: " + QByteArray::number(antwort.inhalt.size()) +
                          "\r\nCache-Control: no-store\r\nConnection: close\r\n";
        if (!antwort.ort.isEmpty()) kopf += "Location: " + antwort.ort + "\r\n";
        kopf += antwort.zusatz;
        if (antwort.allesZurueckhalten) {
            gehalten_[pfad].emplace_back(verbindung, kopf + "\r\n" + antwort.inhalt);
            return;
        }
        if (antwort.zurueckhalten) {
            // Content-Length already names the full size, so the client keeps waiting. Of 5 bytes,
            // 2 go out now and 3 wait.
            const qsizetype haelfte = antwort.inhalt.size() / 2;
            verbindung->write(kopf + "\r\n" + antwort.inhalt.left(haelfte));
            gehalten_[pfad].emplace_back(verbindung, antwort.inhalt.mid(haelfte));
            return;
        }
        verbindung->write(kopf + "\r\n" + antwort.inhalt);
        verbindung->disconnectFromHost();
    });
}

void Seiten::freigeben(const QByteArray& pfad) {
    // The list is emptied before sending, so a second call sends nothing twice. A pointer is null
    // once its client has disconnected and the socket was deleted.
    for (auto& [verbindung, rest] : std::exchange(gehalten_[pfad], {})) {
        if (!verbindung) continue;
        verbindung->write(rest);
        verbindung->disconnectFromHost();
    }
}

}  // namespace quendira::test
