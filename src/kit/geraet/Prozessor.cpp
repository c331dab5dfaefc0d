/*
 * Describes the processor for messages to the user: its name, which vector instruction sets it
 * has, and why a program cannot run on it. hindernis and befehlFehlt build their texts from name,
 * and befehlFehlt adds the list from befehlssaetze. Outside x86-64 there is no such list and no
 * obstacle is reported.
 */
#include "kit/geraet/Prozessor.h"

#include <fstream>

namespace quendira::Prozessor {

// Takes the first "model name" line and the text behind its colon. An unreadable file, a missing
// line or an empty value all lead to the fallback text.
std::string name() {
    std::ifstream ein("/proc/cpuinfo");
    std::string zeile;
    while (std::getline(ein, zeile)) {
        if (!zeile.starts_with("model name")) continue;
        const auto doppelpunkt = zeile.find(':');
        if (doppelpunkt == std::string::npos) break;
        const auto anfang = zeile.find_first_not_of(" \t", doppelpunkt + 1);
        if (anfang != std::string::npos) return zeile.substr(anfang);
        break;
    }
    return "unbekannter Prozessor";
}

std::string befehlssaetze() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    struct Satz {
        const char* name;
        bool da;
    };
    const Satz saetze[] = {{"SSE4.2", __builtin_cpu_supports("sse4.2") != 0},
                           {"AVX", __builtin_cpu_supports("avx") != 0},
                           {"AVX2", __builtin_cpu_supports("avx2") != 0},
                           {"AVX-512", __builtin_cpu_supports("avx512f") != 0}};
    std::string mit, ohne;
    for (const Satz& s : saetze) {
        // Sorts each set into one of two lists, for example "mit SSE4.2, AVX, ohne AVX2, AVX-512";
        // an empty list is left out below.
        std::string& liste = s.da ? mit : ohne;
        liste += (liste.empty() ? "" : ", ") + std::string(s.name);
    }
    if (ohne.empty()) return "mit " + mit;
    if (mit.empty()) return "ohne " + ohne;
    return "mit " + mit + ", ohne " + ohne;
#else
    return {};
#endif
}

const std::optional<std::string>& hindernis() {
    // Worked out on the first call and then kept, so the returned reference stays valid.
    static const std::optional<std::string> grund = []() -> std::optional<std::string> {
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("sse2")) return std::nullopt;
        return "Dieser Prozessor (" + name() +
               ") hat den Grundbefehlssatz von x86-64 nicht, den whisper-cli und quendira-stimmen "
               "brauchen: Aufnahmen lassen sich hier nicht auf dem Computer transkribieren.";
#else
        return std::nullopt;
#endif
    }();
    return grund;
}

std::string befehlFehlt(const std::string& programm) {
    const std::string saetze = befehlssaetze();
    return "Dieser Prozessor (" + name() + (saetze.empty() ? "" : "; " + saetze) + ") kann " + programm +
           " nicht ausführen: dem Prozessor fehlt ein Befehl, den das Programm braucht.";
}

}  // namespace quendira::Prozessor
