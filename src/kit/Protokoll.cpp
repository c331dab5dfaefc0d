#include "kit/Protokoll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "kit/Ablageort.h"
#include "kit/Deskriptor.h"
#include "kit/SerielleSchlange.h"

namespace quendira::Protokoll {

namespace {

SerielleSchlange& faden() {
    // Never destroyed: threads still log while static objects are torn down at exit, and a queue
    // running its last lines then would reach objects that are already gone.
    static auto* schlange = new SerielleSchlange("quendira.protokoll");
    return *schlange;
}

struct Hoererliste {
    std::mutex mutex;
    std::list<Hoerer> hoerer;
};

Hoererliste& hoererliste() {
    static auto* liste = new Hoererliste;
    return *liste;
}

void ganzSchreiben(int fd, const std::string& bytes) {
    size_t geschrieben = 0;
    while (geschrieben < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        geschrieben += static_cast<size_t>(n);
    }
}

// The characters that change the direction of the text around them (the marks, embeddings,
// overrides and isolates of the bidirectional algorithm) and the zero-width space: a title with
// U+202E shows the rest of its line backwards in an editor or terminal, and an invisible one
// makes two different texts look alike. Their UTF-8 forms are three bytes from E2 80 or E2 81,
// or two (D8 9C, the Arabic letter mark).
bool richtungOderUnsichtbar(unsigned char zweites, unsigned char drittes) {
    if (zweites == 0x80)
        return drittes == 0x8b || drittes == 0x8e || drittes == 0x8f || (drittes >= 0xaa && drittes <= 0xae);
    return zweites == 0x81 && drittes >= 0xa6 && drittes <= 0xa9;
}

// One entry is one line: texts from outside (a service's answer, a calendar title, a child's
// output) could otherwise forge lines of their own or send escape sequences to a terminal. Line
// breaks and the other control characters (C0, DEL, C1, the Unicode line and paragraph
// separators), the direction characters and the zero-width space are written as escapes.
std::string einzeilig(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto weiter = [&](std::size_t n) {
            return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0;
        };
        if (c == '\n') {
            aus += "\\n";
        } else if (c == '\r') {
            aus += "\\r";
        } else if (c == '\t') {
            aus += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            aus += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && weiter(1) >= 0x80 && weiter(1) <= 0x9f) {
            aus += fmt::format("\\u{:04x}", weiter(1));
            i += 1;
        } else if (c == 0xe2 && weiter(1) == 0x80 && (weiter(2) == 0xa8 || weiter(2) == 0xa9)) {
            aus += weiter(2) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == 0xe2 && richtungOderUnsichtbar(weiter(1), weiter(2))) {
            // E2 8x yy is U+2000 + (x & 0x3f) * 64 + (yy & 0x3f).
            aus += fmt::format("\\u{:04x}", 0x2000 + (weiter(1) & 0x3f) * 64 + (weiter(2) & 0x3f));
            i += 2;
        } else if (c == 0xd8 && weiter(1) == 0x9c) {
            aus += "\\u061c";
            i += 1;
        } else {
            aus += static_cast<char>(c);
        }
    }
    return aus;
}

}  // namespace

std::string zeile(std::chrono::system_clock::time_point zeit, std::string_view text) {
    const auto seit = zeit.time_since_epoch();
    const auto sekunden = std::chrono::floor<std::chrono::seconds>(seit);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(seit - sekunden).count();
    const std::time_t t = static_cast<std::time_t>(sekunden.count());
    std::tm ortszeit{};
    ::localtime_r(&t, &ortszeit);
    std::string versatz = "Z";
    if (ortszeit.tm_gmtoff != 0) {
        const long minuten = std::labs(ortszeit.tm_gmtoff) / 60;
        versatz = fmt::format("{}{:02}{:02}", ortszeit.tm_gmtoff < 0 ? '-' : '+', minuten / 60, minuten % 60);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{} {}\n", ortszeit.tm_year + 1900,
                       ortszeit.tm_mon + 1, ortszeit.tm_mday, ortszeit.tm_hour, ortszeit.tm_min,
                       ortszeit.tm_sec, millis, versatz, einzeilig(text));
}

void schreibe(std::string_view text) {
    // Time and place in the queue are taken together, so the lines of several threads stand in
    // the file in the order of their times.
    static auto* reihenfolge = new std::mutex;  // never destroyed, like the queue
    std::lock_guard inOrdnung(*reihenfolge);
    std::string bytes = zeile(std::chrono::system_clock::now(), text);
    {
        auto& liste = hoererliste();
        std::lock_guard sperre(liste.mutex);
        if (!liste.hoerer.empty()) {
            const std::string kopie(text);
            for (auto& hoerer : liste.hoerer) hoerer(kopie);
        }
    }
    faden().async([bytes = std::move(bytes)] {
        ganzSchreiben(STDERR_FILENO, bytes);
        // A data root whose disk went away keeps its lines on standard error, not beside it.
        if (!Ablageort::erreichbar(Ablageort::wurzel())) return;
        const auto datei = Ablageort::wurzel() / "protokoll.log";
        // A link or a file of someone else at the log's place is never written through.
        const Deskriptor fd(
            ::open(datei.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (fd.get() < 0) return;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
        ganzSchreiben(fd.get(), bytes);
    });
}

bool leeren(std::chrono::milliseconds hoechstens) {
    return faden().leeren(hoechstens);
}

std::shared_ptr<void> mithoeren(Hoerer hoerer) {
    auto& liste = hoererliste();
    std::list<Hoerer>::iterator eintrag;
    {
        std::lock_guard sperre(liste.mutex);
        eintrag = liste.hoerer.insert(liste.hoerer.end(), std::move(hoerer));
    }
    return std::shared_ptr<void>(nullptr, [eintrag](void*) {
        auto& l = hoererliste();
        std::lock_guard sperre(l.mutex);
        l.hoerer.erase(eintrag);
    });
}

}  // namespace quendira::Protokoll
