#include "app/modell/Auftrag.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include "kit/Protokoll.h"

namespace quendira {

Wache::Wache() : zustand_(std::make_shared<Zustand>()) {}

Wache::~Wache() {
    beenden();
}

void Wache::beenden() {
    if (!zustand_->lebt) return;
    zustand_->lebt = false;
    // Each wake-up removes its own entry; take them one by one, since waking a job unwinds it
    // and may end further sleeps on the way.
    while (!zustand_->schlaefer.empty()) {
        auto wecken = std::move(zustand_->schlaefer.begin()->second);
        zustand_->schlaefer.erase(zustand_->schlaefer.begin());
        wecken();
    }
}

namespace auftrag {

namespace {

QThreadPool& pool() {
    // Kit calls block (the store's disk, the service's network); a pool of its own keeps
    // them from starving Qt's global pool. Waits for running work when the program ends.
    static QThreadPool* eigener = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(10'000);
        return p;
    }();
    return *eigener;
}

}  // namespace

void imHintergrund(std::function<void()> arbeit) {
    pool().start(std::move(arbeit));
}

int arbeiter() {
    return pool().maxThreadCount();
}

bool leerlauf(std::chrono::milliseconds hoechstens) {
    return pool().waitForDone(static_cast<int>(hoechstens.count()));
}

void aufHauptfaden(std::coroutine_handle<> job) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [job] { job.resume(); }, Qt::QueuedConnection);
}

}  // namespace auftrag

struct Schlaf::Inneres {
    std::shared_ptr<Wache::Zustand> wache;
    Uhr& uhr;
    Uhr::Dauer dauer;
    std::coroutine_handle<> job;
    std::unique_ptr<Uhr::Wecker> wecker;
    std::optional<std::uint64_t> nummer;
    bool wach = false;

    Inneres(std::shared_ptr<Wache::Zustand> w, Uhr& u, Uhr::Dauer d)
        : wache(std::move(w)), uhr(u), dauer(d) {}
    ~Inneres() {
        if (nummer) wache->schlaefer.erase(*nummer);
    }

    void wecken() {
        if (wach) return;
        wach = true;
        if (nummer) {
            wache->schlaefer.erase(*nummer);
            nummer.reset();
        }
        wecker.reset();
        job.resume();
    }
};

Schlaf::Schlaf(std::shared_ptr<Wache::Zustand> wache, Uhr& uhr, Uhr::Dauer dauer)
    : innen_(std::make_shared<Inneres>(std::move(wache), uhr, dauer)) {}

bool Schlaf::await_ready() const noexcept {
    return !innen_->wache->lebt;
}

void Schlaf::await_suspend(std::coroutine_handle<> job) {
    auto* innen = innen_.get();
    innen->job = job;
    innen->nummer = innen->wache->naechster++;
    innen->wache->schlaefer[*innen->nummer] = [innen] { innen->wecken(); };
    std::weak_ptr<Inneres> schwach = innen_;
    // Resumed from the event loop, not from inside the timer's own callback, so the timer can
    // be destroyed safely when the job goes on.
    innen->wecker = innen->uhr.einmal(innen->dauer, [schwach] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [schwach] {
                if (auto innen = schwach.lock()) innen->wecken();
            },
            Qt::QueuedConnection);
    });
}

void Schlaf::await_resume() {
    if (!innen_->wache->lebt) throw ModellWeg{};
}

namespace {

QCoro::Task<> abfangen(QCoro::Task<> job) {
    try {
        co_await std::move(job);
    } catch (const ModellWeg&) {
        // The model is gone; its jobs end here by design.
    } catch (const std::exception& fehler) {
        Protokoll::schreibe(std::string("Fehler in einer Hintergrundaufgabe: ") + fehler.what());
    }
}

}  // namespace

void nebenher(QCoro::Task<> job) {
    abfangen(std::move(job));
}

}  // namespace quendira
