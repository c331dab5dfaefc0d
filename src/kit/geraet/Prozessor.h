#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quendira {

// What the processor of this computer can do, as far as the helper programs care. whisper-cli
// brings its arithmetic for several instruction sets and picks the one the processor has;
// quendira-stimmen (ONNX Runtime) does the same. Both need the x86-64 base set and nothing more,
// so a processor without it cannot run them at all, and a helper that dies of an unknown
// instruction (SIGILL) was built for more than this processor has.
namespace Prozessor {

// The processor's name from /proc/cpuinfo ("model name"), or "unbekannter Prozessor".
std::string name();

// The instruction sets above the base that helpers use, each "mit" or "ohne" as the processor
// itself reports it (CPUID): SSE4.2, AVX, AVX2, AVX-512.
std::string befehlssaetze();

// Why the helpers cannot run here, as a German sentence; absent when they can. Asked of the
// processor's own features, once per process.
const std::optional<std::string>& hindernis();

// The text of a helper that ended by SIGILL: which processor lacks an instruction it uses.
std::string befehlFehlt(const std::string& programm);

}  // namespace Prozessor
}  // namespace quendira
