#include "app/Einzelstart.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include "kit/Deskriptor.h"
#include "kit/Protokoll.h"

namespace quendira {

namespace {
constexpr char botschaft[] = "reopen\n";

// The user's own runtime folder (0700, not shared); only a folder that is really ours counts.
std::optional<std::filesystem::path> laufzeitOrdner() {
    const char* ordner = std::getenv("XDG_RUNTIME_DIR");
    if (ordner == nullptr || *ordner != '/') return std::nullopt;
    struct stat info {};
    if (::stat(ordner, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    return std::filesystem::path(ordner);
}
}  // namespace

std::string Einzelstart::name(const std::filesystem::path& wurzel) {
    // The same data root reached through a symbolic link or written differently is one root.
    std::error_code fehler;
    auto kanonisch = std::filesystem::weakly_canonical(std::filesystem::absolute(wurzel), fehler);
    auto pfad = (fehler ? std::filesystem::absolute(wurzel).lexically_normal() : kanonisch).string();
    while (pfad.size() > 1 && pfad.back() == '/') pfad.pop_back();
    auto hash = QCryptographicHash::hash(QByteArray::fromStdString(pfad), QCryptographicHash::Sha256)
                    .toHex()
                    .left(16);
    if (auto ordner = laufzeitOrdner()) return (*ordner / ("quendira-" + hash.toStdString())).string();
    return "/tmp/quendira-" + std::to_string(::geteuid()) + "-" + hash.toStdString();
}

Einzelstart::Einzelstart(const std::filesystem::path& wurzel, std::function<void()> wiederoeffnen,
                         QObject* eltern)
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

Einzelstart::Uebergabe Einzelstart::weitergeben(const std::filesystem::path& wurzel, int hoechstensMs) {
    // On the system's socket alone: a second start hands over before it makes its application
    // object (main.cpp).
    const auto kanal = name(wurzel);
    const auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(hoechstensMs);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    if (kanal.size() >= sizeof adresse.sun_path) return {false, kanal + " ist zu lang für einen Sockel"};
    std::copy(kanal.begin(), kanal.end(), adresse.sun_path);
    Deskriptor verbindung;
    // The lock holder may not listen yet: it takes the lock first and opens the socket later.
    for (;;) {
        verbindung = Deskriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (verbindung.get() < 0) return {false, "kein Sockel für " + kanal};
        if (::connect(verbindung.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) == 0)
            break;
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= ende)
            return {false, "keine Antwort auf " + kanal};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Whoever listens under the name must be this user; another user could have taken a name
    // in a shared folder first and would receive what is meant for the running instance.
    struct ucred gegenueber {};
    socklen_t laenge = sizeof gegenueber;
    if (::getsockopt(verbindung.get(), SOL_SOCKET, SO_PEERCRED, &gegenueber, &laenge) != 0)
        return {false, "Gegenstelle auf " + kanal + " nicht prüfbar"};
    if (gegenueber.uid != ::geteuid())
        return {false,
                kanal + " gehört einem anderen Benutzer (uid " + std::to_string(gegenueber.uid) +
                    "), nichts übergeben",
                true};
    // A few bytes into an empty socket's buffer: they go at once or not at all.
    const std::string_view text(botschaft);
    if (::send(verbindung.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return {false, "Übergabe an " + kanal + " fehlgeschlagen"};
    return {true, {}};
}

}  // namespace quendira
