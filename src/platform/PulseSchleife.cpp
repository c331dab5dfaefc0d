#include "platform/PulseSchleife.h"

#include <poll.h>
#include <pthread.h>

#include <chrono>

#include "kit/erfassung/HostZeit.h"
#include "kit/erfassung/RekorderFehler.h"

namespace quendira {

PulseSchleife::PulseSchleife() {
    schleife_ = pa_mainloop_new();
    if (!schleife_) throw RekorderFehler("PulseAudio starten", -1);
    pa_mainloop_set_poll_func(schleife_, abfragen, this);
    faden_ = std::thread([this] { laufen(); });
}

PulseSchleife::~PulseSchleife() {
    anhalten();
    pa_mainloop_free(schleife_);
}

void PulseSchleife::sperren() {
    ++eilig_;
    angestossen_ = true;
    { std::lock_guard w(weckSperre_); }
    wecker_.notify_all();
    sperre_.lock();
}

void PulseSchleife::entsperren() {
    sperre_.unlock();
    --eilig_;
}

void PulseSchleife::warten() {
    bedingung_.wait(sperre_);
}

void PulseSchleife::anhalten() {
    if (!faden_.joinable()) return;
    {
        std::lock_guard l(sperre_);
        ende_ = true;
        pa_mainloop_wakeup(schleife_);
    }
    { std::lock_guard w(weckSperre_); }
    wecker_.notify_all();
    faden_.join();
}

void PulseSchleife::laufen() {
    pthread_setname_np(pthread_self(), "quendira.pulse");
    std::unique_lock l(sperre_);
    while (!ende_) {
        if (pa_mainloop_prepare(schleife_, -1) < 0 || pa_mainloop_poll(schleife_) < 0 ||
            pa_mainloop_dispatch(schleife_) < 0)
            break;
    }
}

// Called by the loop with the lock held. While a round reads, only looks whether more is there;
// once it has read everything, polls without the lock. When something
// arrives sooner than one round after the last, waits out the round first, so what comes
// meanwhile is read with it.
int PulseSchleife::abfragen(pollfd* fds, unsigned long anzahl, int frist, void* selbst) {
    auto* s = static_cast<PulseSchleife*>(selbst);
    if (s->leeren_) {
        const int r = ::poll(fds, anzahl, 0);
        // A round that cannot read everything within its own length (the machine cannot keep up)
        // goes on at once, as the next round.
        const bool zuLang = hostZeit() - s->leerenSeit_ >= runde;
        if (r != 0 && !zuLang) return r;
        if (r != 0) {
            s->leerenSeit_ = hostZeit();
            return r;
        }
        s->leeren_ = false;
        s->ruhigSeit_ = hostZeit();
    }
    s->sperre_.unlock();
    int r = ::poll(fds, anzahl, frist);
    if (r > 0) {
        const double jetzt = hostZeit();
        const double frei = s->ruhigSeit_ + runde;
        if (jetzt < frei && !s->angestossen_.exchange(false) && s->eilig_ == 0 && !s->ende_) {
            std::unique_lock w(s->weckSperre_);
            s->wecker_.wait_for(w, std::chrono::duration<double>(frei - jetzt),
                                [s] { return s->eilig_ > 0 || s->ende_; });
            w.unlock();
            if (const int neu = ::poll(fds, anzahl, 0); neu >= 0) r = neu;
        }
        s->leeren_ = true;
        s->leerenSeit_ = hostZeit();
    }
    s->sperre_.lock();
    return r;
}

}  // namespace quendira
