// How long a backlog of two hours (240 chunks per track, 30 s each at the encoder's bit rates:
// 128 kbit/s system, 64 kbit/s microphone) takes to reach the local test service through one pass
// of the upload queue, beside one libcurl handle doing the same PUTs on one kept-alive connection.
// The queue also reads and opens each sealed chunk, hashes it, confirms it in the store (which
// deletes the file) and reports the recording finished. The two run in turns, each on a fresh
// test service; the medians and their ratio are printed, and the CPU seconds of this process for
// each (the test service's own work is the same for both and not counted).
//
//   build/tests/bench_uebertragung [RUNDEN]

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Ablage.h"
#include "kit/Sha256.h"
#include "kit/Tresor.h"
#include "kit/dienst/Uebertragung.h"

namespace quendira {
namespace {

using Uhr = std::chrono::steady_clock;

constexpr int kStuecke = 240;
constexpr std::size_t kSystemBytes = 128000 / 8 * 30;
constexpr std::size_t kMicBytes = 64000 / 8 * 30;
const std::string kId = "b0000000-0000-4000-8000-000000000001";

Daten stueckDaten(std::size_t groesse, int seq) {
    Daten d(groesse);
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seq);
    for (auto& b : d) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return d;
}

double sekundenSeit(Uhr::time_point anfang) {
    return std::chrono::duration<double>(Uhr::now() - anfang).count();
}

// CPU seconds of this process, all its threads (the test service is a process of its own).
double cpuSekunden() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Messung {
    double sekunden;
    double cpu;
};

// A finished recording with its whole backlog sealed on disk, uploaded by one pass.
Messung warteschlange() {
    test::Testdienst dienst;
    test::Testordner ordner;
    Tresor tresor{test::testschluessel(), ordner.pfad()};
    Ablage ablage{ordner.pfad()};
    Aufnahme a(kId, "Zwei Stunden", std::chrono::system_clock::now(), {"system", "mic"});
    a.konto = "u1";
    ablage.neu(a);
    for (int seq = 0; seq < kStuecke; ++seq) {
        ablage.stueckVermerken(kId, {"system", seq},
                               tresor.legeAb(kId, "system", seq, stueckDaten(kSystemBytes, seq)));
        ablage.stueckVermerken(kId, {"mic", seq},
                               tresor.legeAb(kId, "mic", seq, stueckDaten(kMicBytes, seq)));
    }
    ablage.aendere(kId, [](Aufnahme& r) {
        r.lokalFertig = true;
        r.dauerMs = kStuecke * 30000;
    });
    Uebertragung u(ablage, tresor);
    u.setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")}}, "u1");

    const auto anfang = Uhr::now();
    const double cpu = cpuSekunden();
    if (!u.durchlauf() || !ablage.hole(kId)->fertigGemeldet)
        throw std::runtime_error("Übertragung unvollständig");
    const Messung m{sekundenSeit(anfang), cpuSekunden() - cpu};

    if (dienst.aufnahme(*ablage.hole(kId)->serverId)["stuecke"].size() != 2 * kStuecke ||
        !ablage.ausstehend(kId).empty())
        throw std::runtime_error("Dienst hat nicht alle Stücke");
    return m;
}

std::size_t verwerfen(char*, std::size_t groesse, std::size_t anzahl, void*) {
    return groesse * anzahl;
}

// The same PUTs with their bytes ready in memory, through one easy handle.
Messung curlSchleife() {
    struct Put {
        std::string adresse;
        Daten daten;
        std::string sha;
    };
    test::Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    const std::string sid = api.anlegen("Zwei Stunden", std::chrono::system_clock::now(), {"system", "mic"},
                                        std::nullopt, std::nullopt);
    std::vector<Put> puts;
    for (int seq = 0; seq < kStuecke; ++seq) {
        for (const char* spur : {"mic", "system"}) {
            Daten d = stueckDaten(std::string(spur) == "mic" ? kMicBytes : kSystemBytes, seq);
            std::string sha = Sha256::hexVon(d);
            puts.push_back(
                {api.adresse(Schnittstelle::aufnahmePfad(sid, {"stuecke", spur, std::to_string(seq)})),
                 std::move(d), std::move(sha)});
        }
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);

    const auto anfang = Uhr::now();
    const double cpu = cpuSekunden();
    for (const auto& p : puts) {
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, p.adresse.c_str());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, p.daten.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.daten.size()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &verwerfen);
        curl_slist* kopf = nullptr;
        kopf = curl_slist_append(kopf, "Authorization: Bearer token-u1");
        kopf = curl_slist_append(kopf, "Content-Type: audio/mp4");
        kopf = curl_slist_append(kopf, ("X-Sha256: " + p.sha).c_str());
        kopf = curl_slist_append(kopf, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, kopf);
        const CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(kopf);
        if (code != CURLE_OK || status != 200) throw std::runtime_error("PUT fehlgeschlagen");
    }
    return {sekundenSeit(anfang), cpuSekunden() - cpu};
}

double median(std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    const std::size_t n = werte.size();
    return n % 2 ? werte[n / 2] : (werte[n / 2 - 1] + werte[n / 2]) / 2;
}

}  // namespace
}  // namespace quendira

int main(int argc, char** argv) {
    using namespace quendira;
    const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> schlange, curl, schlangeCpu, curlCpu;
    std::printf("%d Stücke (2 x %d, %zu und %zu Byte), je Runde auf einem frischen Testdienst\n",
                2 * kStuecke, kStuecke, kSystemBytes, kMicBytes);
    std::printf("%-6s %16s %16s %11s %20s %14s\n", "Runde", "Warteschlange s", "libcurl s", "Verhältnis",
                "CPU Warteschlange s", "CPU libcurl s");
    for (int r = 1; r <= runden; ++r) {
        const Messung s = warteschlange();
        const Messung c = curlSchleife();
        schlange.push_back(s.sekunden);
        curl.push_back(c.sekunden);
        schlangeCpu.push_back(s.cpu);
        curlCpu.push_back(c.cpu);
        std::printf("%-6d %16.3f %16.3f %10.2fx %20.3f %14.3f\n", r, s.sekunden, c.sekunden,
                    s.sekunden / c.sekunden, s.cpu, c.cpu);
        std::fflush(stdout);
    }
    const double s = median(schlange), c = median(curl);
    std::printf("%-6s %16.3f %16.3f %10.2fx %20.3f %14.3f\n", "Median", s, c, s / c, median(schlangeCpu),
                median(curlCpu));
    std::printf("je Stück: Warteschlange %.2f ms, libcurl %.2f ms\n", s * 1000 / (2 * kStuecke),
                c * 1000 / (2 * kStuecke));
    return 0;
}
