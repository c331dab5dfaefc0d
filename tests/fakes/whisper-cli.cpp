// A stand-in for whisper-cli in the driver's tests, steered by the environment:
//   FAKE_WHISPER_LOG     file to which every run appends its arguments, one per line, then
//                        "stdin=<bytes> <first four bytes>" and "--"
//   FAKE_WHISPER_STDERR  file whose bytes go to standard error (progress and VAD lines)
//   FAKE_WHISPER_JSON    file whose bytes go to <value of -of>.json, as whisper-cli writes it
//   FAKE_WHISPER_CODE    exit code (default 0)
//   FAKE_WHISPER_HAENGEN "1": after reading the input, wait for a signal
//   FAKE_WHISPER_HAENGEN_MARKE  file: a recognition run (not a counting run) that finds no such
//                        file creates it and waits for a signal; later runs go on as usual
//   FAKE_WHISPER_TOKENS  "40:500,16:230": a counting run (-nt) for a prompt of 40 entries
//                        reports 500 tokens in whisper-cli's warning; other counts report none
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string datei(const char* variable) {
    const char* pfad = std::getenv(variable);
    if (pfad == nullptr) return {};
    std::ifstream ein(pfad, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(ein), {});
}

void alles(int fd, const std::string& text) {
    std::size_t weg = 0;
    while (weg < text.size()) {
        const ssize_t n = ::write(fd, text.data() + weg, text.size() - weg);
        if (n <= 0) return;
        weg += static_cast<std::size_t>(n);
    }
}

int eintraege(const std::string& prompt) {
    int n = 1;
    for (std::size_t i = 0; (i = prompt.find(", ", i)) != std::string::npos; i += 2) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string eingabe;
    char puffer[65536];
    ssize_t n;
    while ((n = ::read(0, puffer, sizeof(puffer))) > 0) eingabe.append(puffer, static_cast<std::size_t>(n));

    if (const char* log = std::getenv("FAKE_WHISPER_LOG")) {
        std::ofstream aus(log, std::ios::app | std::ios::binary);
        for (const auto& a : args) aus << a << "\n";
        aus << "stdin=" << eingabe.size() << " " << eingabe.substr(0, 4) << "\n--\n";
    }
    alles(2, datei("FAKE_WHISPER_STDERR"));

    std::string basis;
    std::string prompt;
    bool zaehlen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-of" && i + 1 < args.size()) basis = args[i + 1];
        if (args[i] == "--prompt" && i + 1 < args.size()) prompt = args[i + 1];
        if (args[i] == "-nt") zaehlen = true;
    }
    if (zaehlen) {
        std::stringstream tabelle(std::getenv("FAKE_WHISPER_TOKENS") ? std::getenv("FAKE_WHISPER_TOKENS")
                                                                     : "");
        std::string paar;
        while (std::getline(tabelle, paar, ',')) {
            const auto doppelpunkt = paar.find(':');
            if (doppelpunkt != std::string::npos &&
                std::stoi(paar.substr(0, doppelpunkt)) == eintraege(prompt)) {
                alles(2, "whisper_full_with_state: initial prompt is too long (" +
                             paar.substr(doppelpunkt + 1) + " tokens), will use only the last 1 tokens\n");
            }
        }
    }

    if (const char* haengen = std::getenv("FAKE_WHISPER_HAENGEN"); haengen && std::string(haengen) == "1")
        ::pause();
    if (const char* marke = std::getenv("FAKE_WHISPER_HAENGEN_MARKE"); marke && !zaehlen) {
        const int fd = ::open(marke, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::pause();
        }
    }

    if (std::getenv("FAKE_WHISPER_JSON") != nullptr && !basis.empty()) {
        const int fd = ::open((basis + ".json").c_str(), O_WRONLY);
        if (fd >= 0) {
            alles(fd, datei("FAKE_WHISPER_JSON"));
            ::close(fd);
        }
    }
    const char* code = std::getenv("FAKE_WHISPER_CODE");
    return code ? std::atoi(code) : 0;
}
