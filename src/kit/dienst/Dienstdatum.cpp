/*
 * Converts between clock times and the service's date strings. Writing rounds down to the
 * millisecond and splits the time into date and time of day, in UTC. Reading checks the fixed
 * 19-character part by position, then moves `pos` through an optional fraction and the required
 * zone, and accepts the text only if nothing is left over.
 */
#include "kit/dienst/Dienstdatum.h"

#include <fmt/format.h>

namespace quendira::Dienstdatum {

namespace {

using namespace std::chrono;

// Takes digits only, so a sign or blank fails; on failure `wert` may be unset or half built.
bool ziffern(std::string_view text, std::size_t ab, std::size_t anzahl, int& wert) {
    if (ab + anzahl > text.size()) return false;
    wert = 0;
    for (std::size_t i = ab; i < ab + anzahl; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        wert = wert * 10 + (c - '0');
    }
    return true;
}

}  // namespace

std::string schreiben(Zeitpunkt zeit) {
    // `floor` rounds down before 1970 too, which keeps the time of day from going negative: 1 ms
    // before the epoch is 23:59:59.999 on 1969-12-31.
    auto ms = floor<milliseconds>(zeit);
    auto tag = floor<days>(ms);
    year_month_day datum{tag};
    hh_mm_ss<milliseconds> uhr{ms - tag};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(datum.year()),
                       static_cast<unsigned>(datum.month()), static_cast<unsigned>(datum.day()),
                       uhr.hours().count(), uhr.minutes().count(), uhr.seconds().count(),
                       uhr.subseconds().count());
}

std::optional<Zeitpunkt> lesen(std::string_view text) {
    int jahr, monat, tag, stunde, minute, sekunde;
    // The length test must come first, as it covers the fixed indexes; 20 is the 19 characters
    // plus at least a "Z".
    if (text.size() < 20 || !ziffern(text, 0, 4, jahr) || text[4] != '-' || !ziffern(text, 5, 2, monat) ||
        text[7] != '-' || !ziffern(text, 8, 2, tag) || text[10] != 'T' || !ziffern(text, 11, 2, stunde) ||
        text[13] != ':' || !ziffern(text, 14, 2, minute) || text[16] != ':' || !ziffern(text, 17, 2, sekunde))
        return std::nullopt;
    year_month_day datum{year{jahr}, month{static_cast<unsigned>(monat)}, day{static_cast<unsigned>(tag)}};
    // The clock counts nanoseconds in 64 bits (about 1678 to 2262): stay well inside.
    if (jahr < 1700 || jahr > 2200) return std::nullopt;
    // `ok()` knows month lengths and leap years, so February 30 fails; a leap second written as 60
    // fails as well.
    if (!datum.ok() || stunde > 23 || minute > 59 || sekunde > 59) return std::nullopt;

    std::size_t pos = 19;
    nanoseconds bruch{0};
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t anfang = pos;
        long long wert = 0;
        int stellen = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the ninth are skipped but still consumed, so `wert` cannot overflow.
            if (stellen < 9) {
                wert = wert * 10 + (text[pos] - '0');
                ++stellen;
            }
            ++pos;
        }
        if (pos == anfang) return std::nullopt;
        // Scales to nanoseconds: ".25" gives 25 after two digits and 250000000 after seven more
        // steps.
        while (stellen < 9) {
            wert *= 10;
            ++stellen;
        }
        bruch = nanoseconds{wert};
    }

    minutes versatz{0};
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int vh, vm;
        if (!ziffern(text, pos + 1, 2, vh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !ziffern(text, pos + 4, 2, vm) || vh > 23 || vm > 59)
            return std::nullopt;
        versatz = hours{vh} + minutes{vm};
        if (text[pos] == '-') versatz = -versatz;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    // Local time is UTC plus the offset, so the offset is subtracted: 10:00+01:00 becomes 09:00
    // UTC.
    auto zeit = sys_days{datum} + hours{stunde} + minutes{minute} + seconds{sekunde} + bruch - versatz;
    return time_point_cast<Zeitpunkt::duration>(zeit);
}

}  // namespace quendira::Dienstdatum
