/*
 * Joins seconds and nanoseconds; only differences between two readings mean anything.
 */
#include "kit/erfassung/HostZeit.h"

#include <time.h>

namespace quendira {

double hostZeit() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace quendira
