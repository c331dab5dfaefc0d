#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace quendira::test {

// Waits until `bedingung` holds, by the clock rather than by a count of tries: on a busy machine
// each step of a real service (a sound server, an X server, a child program) can take seconds.
inline bool bisWahr(const std::function<bool()>& bedingung, std::chrono::milliseconds hoechstens,
                    std::chrono::milliseconds schritt = std::chrono::milliseconds(20)) {
    const auto bis = std::chrono::steady_clock::now() + hoechstens;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > bis) return false;
        std::this_thread::sleep_for(schritt);
    }
    return true;
}

// The same with the Qt event loop running between the tries, for the model and its views.
inline bool bisWahrMitEreignissen(const std::function<bool()>& bedingung,
                                  std::chrono::milliseconds hoechstens) {
    return bisWahr(
        [&bedingung] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return bedingung();
        },
        hoechstens, std::chrono::milliseconds(10));
}

}  // namespace quendira::test
