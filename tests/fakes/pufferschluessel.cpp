// A first start's making of the buffer key, for the tests of starts at the same moment: opens the
// Secret Service under the service name ARGV[1], prints "bereit", waits until standard input ends,
// so that all racers begin together, then reads or makes the key as the program does at start-up
// and prints it as hexadecimal digits. A failure goes to standard error with exit code 1. Each
// line is one write, so that the lines of several racers on one pipe stay whole.
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "kit/Tresor.h"
#include "platform/SecretSchluesselbund.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    quendira::SecretSchluesselbund bund(argv[1]);
    try {
        bund.vorhanden("verbindung");  // the connection to the service stands before the start
        std::printf("bereit\n");
        std::fflush(stdout);
        for (std::string zeile; std::getline(std::cin, zeile);) {
        }
        const auto tresor = quendira::Tresor::ausSchluesselbund(bund);
        std::string hex;
        for (auto byte : tresor.schluessel()) hex += fmt::format("{:02x}", byte);
        std::printf("%s\n", hex.c_str());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& fehler) {
        std::fprintf(stderr, "%s\n", fehler.what());
        return 1;
    }
}
