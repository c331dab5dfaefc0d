// Audio preparation on ten minutes of a track: conversion from 48 kHz, loudness, levelling with
// the limiter. All three must stay linear in the track length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kit/geraet/GeraetTon.h"

using namespace quendira;

namespace {

std::vector<float> ton(double sekunden, double rate) {
    std::vector<float> p(static_cast<std::size_t>(sekunden * rate));
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double t = double(i) / rate;
        // A tone that swells and a click every second: work for the limiter.
        p[i] = float(0.2 * std::sin(2 * std::numbers::pi * 220 * t) * (1 + std::sin(t)) +
                     (i % 48000 == 0 ? 0.9 : 0.0));
    }
    return p;
}

void Wandeln(benchmark::State& state) {
    const auto proben = ton(double(state.range(0)), 48000);
    for (auto _ : state) {
        GeraetTon::Wandler w(48000);
        benchmark::DoNotOptimize(w.wandeln(proben, true));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(proben.size()));
}

void Lautheit(benchmark::State& state) {
    const auto proben = ton(double(state.range(0)), 16000);
    for (auto _ : state) benchmark::DoNotOptimize(GeraetTon::lautheit(proben, 16000));
    state.SetItemsProcessed(state.iterations() * std::int64_t(proben.size()));
}

void Angleichen(benchmark::State& state) {
    const auto vorlage = ton(double(state.range(0)), 16000);
    const double lufs = GeraetTon::lautheit(vorlage, 16000);
    for (auto _ : state) {
        auto proben = vorlage;
        GeraetTon::angleichen(proben, lufs, -20, -1.5);
        benchmark::DoNotOptimize(proben.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(vorlage.size()));
}

}  // namespace

BENCHMARK(Wandeln)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(Lautheit)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(Angleichen)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
