#include "kit/geraet/Prozessor.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quendira {
namespace {

std::string ausgabe(const std::string& befehl) {
    std::unique_ptr<FILE, decltype(&pclose)> rohr(popen(befehl.c_str(), "r"), &pclose);
    std::string text;
    std::array<char, 256> puffer{};
    while (rohr && std::fgets(puffer.data(), puffer.size(), rohr.get())) text += puffer.data();
    return text;
}

// What the program says of a processor is what that processor reports of itself: the same
// program under qemu-user with three processors of different ages.
TEST(Prozessor, BefehlssaetzeSindDieDesProzessors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "qemu-user führt Programme mit AddressSanitizer nicht aus (Schattenspeicher)";
#endif
    ASSERT_EQ(std::system("command -v qemu-x86_64 >/dev/null"), 0) << "qemu-x86_64 fehlt (Paket qemu-user)";
    struct Fall {
        const char* cpu;
        const char* saetze;
    };
    const Fall faelle[] = {
        {"qemu64", "ohne SSE4.2, AVX, AVX2, AVX-512"},
        {"Nehalem", "mit SSE4.2, ohne AVX, AVX2, AVX-512"},
        {"Haswell", "mit SSE4.2, AVX, AVX2, ohne AVX-512"},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(
            ausgabe(std::string("qemu-x86_64 -cpu ") + fall.cpu + " " QUENDIRA_FAKES "/befehlssatz --saetze"),
            std::string(fall.saetze) + "\n")
            << fall.cpu;
    }
}

}  // namespace
}  // namespace quendira
