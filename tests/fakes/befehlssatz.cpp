// Stands in for a helper built for more than the processor has: its first step is an AVX2
// instruction, so a processor without AVX2 ends it with SIGILL, as an outside program built
// with an AVX2 baseline ends on an Intel processor before Haswell.
int main() {
    asm volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
    return 0;
}
