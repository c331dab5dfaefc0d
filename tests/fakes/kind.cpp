// A child program for the runner's tests. Each argument is one step, done in order:
//   aus:TEXT        TEXT to standard output (\r, \n and \\ are decoded)
//   err:TEXT        TEXT to standard error (decoded the same way)
//   viel-err:N      N bytes to standard error, more than any pipe holds
//   rohr:PFAD:TEXT  opens PFAD for writing, writes TEXT, closes it
//   viel-rohr:PFAD:N  N bytes into PFAD
//   echo            copies standard input to standard output until it ends
//   zaehlen         reads standard input to its end and prints the byte count
//   fds             prints the open descriptors, e.g. "0 1 2"
//   sigpipe         prints "standard" or "ignoriert" for SIGPIPE's disposition
//   haengen         waits for a signal (for ever if none comes)
//   taub            ignores SIGTERM from now on
//   pid             its process id and a line feed to standard error
//   signal:N        raises signal N
//   exit:N          ends with code N
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string decodieren(const std::string& text) {
    std::string aus;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            aus += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            aus += text[i];
        }
    }
    return aus;
}

void alles(int fd, const std::string& text) {
    std::size_t weg = 0;
    while (weg < text.size()) {
        const ssize_t n = ::write(fd, text.data() + weg, text.size() - weg);
        if (n <= 0) std::exit(99);
        weg += static_cast<std::size_t>(n);
    }
}

void inRohr(const std::string& rest, bool viel) {
    const auto trenner = rest.find(':');
    const std::string pfad = rest.substr(0, trenner);
    const std::string wert = rest.substr(trenner + 1);
    const int fd = ::open(pfad.c_str(), O_WRONLY);
    if (fd < 0) std::exit(98);
    alles(fd, viel ? std::string(std::stoul(wert), 'r') : decodieren(wert));
    ::close(fd);
}

std::string offeneFds() {
    DIR* ordner = ::opendir("/proc/self/fd");
    std::vector<int> fds;
    while (const dirent* e = ::readdir(ordner)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != ::dirfd(ordner)) fds.push_back(fd);
    }
    ::closedir(ordner);
    std::string text;
    for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string schritt = argv[i];
        const auto doppelpunkt = schritt.find(':');
        const std::string art = schritt.substr(0, doppelpunkt);
        const std::string rest = doppelpunkt == std::string::npos ? "" : schritt.substr(doppelpunkt + 1);
        if (art == "aus") {
            alles(1, decodieren(rest));
        } else if (art == "err") {
            alles(2, decodieren(rest));
        } else if (art == "viel-err") {
            alles(2, std::string(std::stoul(rest), 'e'));
        } else if (art == "rohr") {
            inRohr(rest, false);
        } else if (art == "viel-rohr") {
            inRohr(rest, true);
        } else if (art == "echo") {
            char puffer[4096];
            ssize_t n;
            while ((n = ::read(0, puffer, sizeof(puffer))) > 0) alles(1, std::string(puffer, n));
        } else if (art == "zaehlen") {
            char puffer[65536];
            long long summe = 0;
            ssize_t n;
            while ((n = ::read(0, puffer, sizeof(puffer))) > 0) summe += n;
            alles(1, std::to_string(summe));
        } else if (art == "fds") {
            alles(1, offeneFds());
        } else if (art == "sigpipe") {
            struct sigaction alt {};
            ::sigaction(SIGPIPE, nullptr, &alt);
            alles(1, alt.sa_handler == SIG_IGN ? "ignoriert" : "standard");
        } else if (art == "haengen") {
            ::pause();
        } else if (art == "taub") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (art == "pid") {
            alles(2, std::to_string(::getpid()) + "\n");
        } else if (art == "signal") {
            ::raise(std::atoi(rest.c_str()));
        } else if (art == "exit") {
            return std::atoi(rest.c_str());
        } else {
            std::fprintf(stderr, "unbekannter Schritt: %s\n", schritt.c_str());
            return 97;
        }
    }
    return 0;
}
