// Stands in for a helper built for more than the processor has: its first step is an AVX2
// instruction, so a processor without AVX2 ends it with SIGILL, as an outside program built
// with an AVX2 baseline ends on an Intel processor before Haswell.
// With --saetze it prints instead what the program reads of the processor it runs on
// (Prozessor::befehlssaetze), for tests that run it under qemu-user with another processor.
#include <cstdio>
#include <cstring>

#include "kit/geraet/Prozessor.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--saetze") == 0) {
        std::puts(quendira::Prozessor::befehlssaetze().c_str());
        return 0;
    }
    asm volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
    return 0;
}
