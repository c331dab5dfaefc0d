/*
 * Runs closures one at a time on a worker thread. Immediate tasks go to `faellig`; delayed ones
 * wait in `vorgemerkt` until the worker finds their time has come and moves them over, unless they
 * were cancelled. One mutex guards both containers, the counters and `ende`, and is released while
 * a task runs. `wecker` tells the worker of new work or the end, `erledigt` tells `leeren` that
 * another task is done. `sync` is built on `async` with a signal of its own.
 */
#include "kit/SerielleSchlange.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quendira {

struct VormerkungZustand {
    std::atomic<bool> abgebrochen{false};
};

void SerielleSchlange::Vormerkung::abbrechen() {
    // An empty handle has no state and is ignored. The flag is read only when the delay is over,
    // so a cancelled task's closure stays in `vorgemerkt` until then or until the queue ends.
    if (zustand_) zustand_->abgebrochen = true;
}

struct SerielleSchlange::Inneres {
    std::string name;
    std::mutex mutex;
    std::condition_variable wecker;
    std::condition_variable erledigt;
    // Tasks that may run, by the moment they became due: posted, or their delay over.
    std::deque<std::pair<std::chrono::steady_clock::time_point, Aufgabe>> faellig;
    std::multimap<std::chrono::steady_clock::time_point,
                  std::pair<std::shared_ptr<VormerkungZustand>, Aufgabe>>
        vorgemerkt;
    // `leeren` compares these two. A delayed task enters `gestellt` only on becoming due, so a
    // distant or cancelled one holds nobody up.
    std::uint64_t gestellt = 0;
    std::uint64_t gelaufen = 0;
    bool ende = false;
    std::thread faden;

    void arbeiten() {
        // Linux limits thread names to 15 characters; the tail of the name tells queues apart.
        std::string kurz = name.size() > 15 ? name.substr(name.size() - 15) : name;
        pthread_setname_np(pthread_self(), kurz.c_str());
        std::unique_lock sperre(mutex);
        for (;;) {
            auto jetzt = std::chrono::steady_clock::now();
            while (!vorgemerkt.empty() && vorgemerkt.begin()->first <= jetzt) {
                auto knoten = vorgemerkt.extract(vorgemerkt.begin());
                auto& [zustand, aufgabe] = knoten.mapped();
                if (!zustand->abgebrochen) {
                    // Ahead of what was posted after it fell due, though the worker saw it late.
                    const auto bis = knoten.key();
                    // upper_bound puts it behind entries of the same time: with posts at 5, 10 and
                    // 20 ms, a task due at 10 goes between 10 and 20.
                    const auto ort =
                        std::upper_bound(faellig.begin(), faellig.end(), bis,
                                         [](auto zeit, const auto& f) { return zeit < f.first; });
                    faellig.emplace(ort, bis, std::move(aufgabe));
                    ++gestellt;
                }
            }
            if (!faellig.empty()) {
                Aufgabe aufgabe = std::move(faellig.front().second);
                faellig.pop_front();
                // Tasks may call `async` or `nach` themselves, which take this mutex.
                sperre.unlock();
                aufgabe();
                // Destroys the captures while the mutex is free, since their destructors may use
                // the queue, and before the task counts as run.
                aufgabe = nullptr;
                sperre.lock();
                ++gelaufen;
                erledigt.notify_all();
                continue;
            }
            // Reached only with `faellig` empty, so tasks already posted still run after `ende` is
            // set.
            if (ende) return;
            if (vorgemerkt.empty()) {
                wecker.wait(sperre);
            } else {
                // A copy: the wait reads the time again after waking, and by then the node may be
                // gone (cancelled, or cleared by the destructor).
                const auto bis = vorgemerkt.begin()->first;
                wecker.wait_until(sperre, bis);
            }
        }
    }
};

SerielleSchlange::SerielleSchlange(std::string name) : innen_(std::make_unique<Inneres>()) {
    innen_->name = std::move(name);
    innen_->faden = std::thread([innen = innen_.get()] { innen->arbeiten(); });
}

SerielleSchlange::~SerielleSchlange() {
    {
        std::lock_guard sperre(innen_->mutex);
        innen_->ende = true;
        innen_->vorgemerkt.clear();
    }
    innen_->wecker.notify_all();
    if (innen_->faden.get_id() == std::this_thread::get_id()) {
        innen_->faden.detach();
    } else {
        innen_->faden.join();
    }
}

void SerielleSchlange::async(Aufgabe aufgabe) {
    {
        std::lock_guard sperre(innen_->mutex);
        innen_->faellig.emplace_back(std::chrono::steady_clock::now(), std::move(aufgabe));
        ++innen_->gestellt;
    }
    innen_->wecker.notify_one();
}

SerielleSchlange::Vormerkung SerielleSchlange::nach(std::chrono::milliseconds verzoegerung, Aufgabe aufgabe) {
    Vormerkung vormerkung;
    vormerkung.zustand_ = std::make_shared<VormerkungZustand>();
    {
        std::lock_guard sperre(innen_->mutex);
        innen_->vorgemerkt.emplace(std::chrono::steady_clock::now() + verzoegerung,
                                   std::make_pair(vormerkung.zustand_, std::move(aufgabe)));
    }
    innen_->wecker.notify_one();
    return vormerkung;
}

void SerielleSchlange::sync(const Aufgabe& aufgabe) {
    std::mutex fertigMutex;
    std::condition_variable fertigSignal;
    bool fertig = false;
    async([&] {
        aufgabe();
        // Notifying under the lock keeps the waiter from returning and destroying the condition
        // variable before notify_one is through.
        std::lock_guard sperre(fertigMutex);
        fertig = true;
        fertigSignal.notify_one();
    });
    std::unique_lock sperre(fertigMutex);
    fertigSignal.wait(sperre, [&] { return fertig; });
}

bool SerielleSchlange::aufDerSchlange() const {
    return innen_->faden.get_id() == std::this_thread::get_id();
}

bool SerielleSchlange::leeren(std::chrono::milliseconds hoechstens) {
    std::unique_lock sperre(innen_->mutex);
    // Fixed on entry, so later posts don't raise the target: with 5 posted and 3 run, the wait
    // ends at 5.
    const auto ziel = innen_->gestellt;
    return innen_->erledigt.wait_for(sperre, hoechstens, [&] { return innen_->gelaufen >= ziel; });
}

const std::string& SerielleSchlange::name() const {
    return innen_->name;
}

}  // namespace quendira
