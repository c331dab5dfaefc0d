#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Ablage.h"
#include "kit/Protokoll.h"
#include "kit/Tresor.h"
#include "kit/dienst/Uebertragung.h"

namespace quendira::test {

// A pause that records what the loop asked for and ends only when the test lets it (or when
// a nudge ends it, as the real one does), so the back-off is checked without waiting.
class AufgezeichnetePause : public UebertragungsPause {
public:
    void warte(std::unique_lock<std::mutex>& sperre, std::condition_variable& wecker,
               std::chrono::duration<double> dauer, const std::function<bool()>& ende) override {
        std::size_t meine;
        {
            std::lock_guard g(m_);
            pausen_.push_back(dauer.count());
            meine = pausen_.size();
            schleife_ = sperre.mutex();
            wecker_ = &wecker;
        }
        neu_.notify_all();
        wecker.wait(sperre, [&] {
            std::lock_guard g(m_);
            return ende() || freigegeben_ >= meine;
        });
    }

    // Waits until the loop has asked for `n` pauses (at most 30 s) and returns them all.
    std::vector<double> bis(std::size_t n) {
        std::unique_lock g(m_);
        neu_.wait_for(g, std::chrono::seconds(30), [&] { return pausen_.size() >= n; });
        return pausen_;
    }

    // Ends the pause that runs now.
    void weiter() {
        std::mutex* schleife;
        std::condition_variable* wecker;
        {
            std::lock_guard g(m_);
            schleife = schleife_;
            wecker = wecker_;
        }
        {
            std::lock_guard s(*schleife);
            std::lock_guard g(m_);
            freigegeben_ = pausen_.size();
        }
        wecker->notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable neu_;
    std::vector<double> pausen_;
    std::size_t freigegeben_ = 0;
    std::mutex* schleife_ = nullptr;
    std::condition_variable* wecker_ = nullptr;
};

// A loopback port where nothing listens: every connection is refused at once.
class ToterPort {
public:
    ToterPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t laenge = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &laenge);
        port_ = ntohs(a.sin_port);
    }
    ~ToterPort() { ::close(fd_); }
    std::string basis() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A fresh data root with a store and a buffer key.
struct Puffer {
    Testordner ordner;
    Tresor tresor{testschluessel(), ordner.pfad()};
    Ablage ablage{ordner.pfad()};

    static std::string id(int n) {
        char text[40];
        std::snprintf(text, sizeof text, "a0000000-0000-4000-8000-%012d", n);
        return text;
    }

    // A record that started `vorMinuten` ago, of account `konto`.
    Aufnahme neu(int n, const std::string& konto, int vorMinuten = 10,
                 std::vector<std::string> spuren = {"system", "mic"}) {
        Aufnahme a(id(n), "Besprechung " + std::to_string(n),
                   std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) -
                       std::chrono::minutes(vorMinuten),
                   std::move(spuren));
        a.konto = konto;
        ablage.neu(a);
        return a;
    }

    // Seals a chunk as the recorder does and notes it; returns the plain bytes.
    Daten stueck(int n, const std::string& spur, std::int64_t seq, std::size_t groesse = 1000) {
        Daten d(groesse);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<std::uint8_t>((i * 31 + seq * 7 + spur.size()) & 0xff);
        const std::string hash = tresor.legeAb(id(n), spur, seq, d);
        ablage.stueckVermerken(id(n), {spur, seq}, hash);
        return d;
    }

    Aufnahme hole(int n) {
        auto a = ablage.hole(id(n));
        if (!a) throw std::runtime_error("Aufnahme fehlt");
        return *a;
    }

    std::vector<std::string> dateien(int n) const {
        std::vector<std::string> namen;
        std::error_code egal;
        for (const auto& e : std::filesystem::directory_iterator(ordner.pfad() / "aufnahmen" / id(n), egal)) {
            if (e.path().filename() != "aufnahme.json") namen.push_back(e.path().filename().string());
        }
        std::sort(namen.begin(), namen.end());
        return namen;
    }
};

}  // namespace quendira::test
