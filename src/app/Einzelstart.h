#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

class QLocalServer;

namespace quendira {

// One running program per data root. The instance that holds the data root's lock listens on
// a local socket named after that root; a second start of the same root hands "reopen" to it
// and ends. A socket file left by a killed instance is removed only by the new lock holder,
// so a running instance's socket is never taken away.
class Einzelstart : public QObject {
    Q_OBJECT

public:
    // The socket for a data root: in the user's runtime folder (the shared /tmp only where
    // there is none), named after the root's canonical path, so stable for the same root
    // however it is reached, distinct for others.
    static std::string name(const std::filesystem::path& wurzel);

    // For the lock holder: listens under `name(wurzel)`, first removing a stale socket.
    // `wiederoeffnen` runs on the main thread for each "reopen" that arrives.
    Einzelstart(const std::filesystem::path& wurzel, std::function<void()> wiederoeffnen,
                QObject* eltern = nullptr);
    ~Einzelstart() override;

    bool lauscht() const;

    struct Uebergabe {
        bool geklappt = false;
        std::string grund;   // why not, for the log
        bool fremd = false;  // another user listens under the name: nothing was handed over
    };

    // For a second start: hands "reopen" to the running instance, trying again until
    // `hoechstensMs` have passed while nobody listens yet. Fails at once when the listener is
    // another user.
    static Uebergabe weitergeben(const std::filesystem::path& wurzel, int hoechstensMs = 10000);

private:
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> wiederoeffnen_;
};

}  // namespace quendira
