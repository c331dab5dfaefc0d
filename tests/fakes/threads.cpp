// Prints the thread count helper programs would get in this process, for a test that starts it
// under a restricted CPU affinity.
#include <cstdio>

#include "kit/geraet/Helfer.h"

int main() {
    std::printf("%d\n", quendira::Helfer::threads());
    return 0;
}
