// How long a backlog of two hours (240 chunks per track, 30 s each at the encoder's bit rates:
// 128 kbit/s system, 64 kbit/s microphone) takes to reach the local test service through the
// upload queue, beside a plain libcurl loop of the same PUTs on one reused handle. The queue
// also reads and opens each sealed chunk, hashes it, and confirms it in the store.
//
//   build/tests/bench_uebertragung --benchmark_min_time=1x

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "kit/Ablage.h"
#include "kit/Tresor.h"
#include "kit/dienst/Uebertragung.h"

namespace quendira {
namespace {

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

Tresor::Schluessel schluessel() {
    Tresor::Schluessel s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i + 3);
    return s;
}

// Everything one run needs; made and dropped outside the timed part.
struct Lauf {
    test::Testdienst dienst;
    test::Testordner ordner;
    Tresor tresor{schluessel(), ordner.pfad()};
    Ablage ablage{ordner.pfad()};
    std::unique_ptr<Uebertragung> u;

    Lauf() {
        Aufnahme a(kId, "Zwei Stunden", std::chrono::system_clock::now(), {"system", "mic"});
        a.konto = "u1";
        ablage.neu(a);
        for (int seq = 0; seq < kStuecke; ++seq) {
            ablage.stueckVermerken(kId, {"system", seq}, tresor.legeAb(kId, "system", seq, stueckDaten(kSystemBytes, seq)));
            ablage.stueckVermerken(kId, {"mic", seq}, tresor.legeAb(kId, "mic", seq, stueckDaten(kMicBytes, seq)));
        }
        ablage.aendere(kId, [](Aufnahme& r) {
            r.lokalFertig = true;
            r.dauerMs = kStuecke * 30000;
        });
        u = std::make_unique<Uebertragung>(ablage, tresor);
        u->setzeKonten({{"u1", Schnittstelle(dienst.basis(), "token-u1")}}, "u1");
    }
};

void Warteschlange(benchmark::State& state) {
    std::unique_ptr<Lauf> lauf;
    for (auto _ : state) {
        state.PauseTiming();
        lauf.reset();
        lauf = std::make_unique<Lauf>();
        state.ResumeTiming();

        if (!lauf->u->durchlauf() || !lauf->ablage.hole(kId)->fertigGemeldet)
            throw std::runtime_error("Übertragung unvollständig");

        state.PauseTiming();
        if (lauf->dienst.aufnahme(*lauf->ablage.hole(kId)->serverId)["stuecke"].size() != 2 * kStuecke)
            throw std::runtime_error("Dienst hat nicht alle Stücke");
        state.ResumeTiming();
    }
    lauf.reset();
    state.counters["Stuecke"] = 2 * kStuecke;
}

std::size_t verwerfen(char*, std::size_t groesse, std::size_t anzahl, void*) { return groesse * anzahl; }

void CurlSchleife(benchmark::State& state) {
    struct Put {
        std::string adresse;
        Daten daten;
        std::string sha;
    };
    std::unique_ptr<test::Testdienst> dienst;
    for (auto _ : state) {
        state.PauseTiming();
        dienst.reset();
        dienst = std::make_unique<test::Testdienst>();
        Schnittstelle api(dienst->basis(), "token-u1");
        const std::string sid = api.anlegen("Zwei Stunden", std::chrono::system_clock::now(), {"system", "mic"},
                                            std::nullopt, std::nullopt);
        std::vector<Put> puts;
        for (int seq = 0; seq < kStuecke; ++seq) {
            for (const char* spur : {"mic", "system"}) {
                Daten d = stueckDaten(std::string(spur) == "mic" ? kMicBytes : kSystemBytes, seq);
                std::string sha = Tresor::sha256(d);
                puts.push_back({api.adresse(Schnittstelle::aufnahmePfad(sid, {"stuecke", spur, std::to_string(seq)})),
                                std::move(d), std::move(sha)});
            }
        }
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        state.ResumeTiming();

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
        state.PauseTiming();
        curl.reset();
        puts.clear();
        state.ResumeTiming();
    }
    dienst.reset();
    state.counters["Stuecke"] = 2 * kStuecke;
}

BENCHMARK(Warteschlange)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CurlSchleife)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quendira

BENCHMARK_MAIN();
