#include "app/Einzelstart.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include "kit/Protokoll.h"

namespace quendira {

namespace {
constexpr char botschaft[] = "reopen\n";
}

std::string Einzelstart::name(const std::filesystem::path& wurzel) {
    auto pfad = std::filesystem::absolute(wurzel).lexically_normal().string();
    while (pfad.size() > 1 && pfad.back() == '/') pfad.pop_back();
    auto hash = QCryptographicHash::hash(QByteArray::fromStdString(pfad), QCryptographicHash::Sha256).toHex().left(16);
    return "quendira-" + std::to_string(getuid()) + "-" + hash.toStdString();
}

Einzelstart::Einzelstart(const std::filesystem::path& wurzel, std::function<void()> wiederoeffnen, QObject* eltern)
    : QObject(eltern), server_(std::make_unique<QLocalServer>()), wiederoeffnen_(std::move(wiederoeffnen)) {
    const auto kanal = QString::fromStdString(name(wurzel));
    // Only the lock holder gets here, so a socket file that exists belongs to an instance that
    // ended without cleaning up.
    QLocalServer::removeServer(kanal);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(kanal)) {
        Protokoll::schreibe("Einzelstart: lauschen auf " + kanal.toStdString() + " fehlgeschlagen (" +
                            server_->errorString().toStdString() + ")");
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (auto* verbindung = server_->nextPendingConnection()) {
            connect(verbindung, &QLocalSocket::disconnected, verbindung, &QObject::deleteLater);
            connect(verbindung, &QLocalSocket::readyRead, this, [this, verbindung] {
                while (verbindung->canReadLine()) {
                    if (verbindung->readLine() == botschaft && wiederoeffnen_) wiederoeffnen_();
                }
            });
        }
    });
}

Einzelstart::~Einzelstart() = default;

bool Einzelstart::lauscht() const {
    return server_->isListening();
}

bool Einzelstart::weitergeben(const std::filesystem::path& wurzel, int hoechstensMs) {
    QLocalSocket verbindung;
    verbindung.connectToServer(QString::fromStdString(name(wurzel)));
    if (!verbindung.waitForConnected(hoechstensMs)) return false;
    verbindung.write(botschaft);
    bool geschrieben = verbindung.waitForBytesWritten(hoechstensMs);
    verbindung.disconnectFromServer();
    return geschrieben;
}

}  // namespace quendira
