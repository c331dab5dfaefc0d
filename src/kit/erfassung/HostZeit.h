#pragma once

namespace quendira {

// The capture's clock: CLOCK_MONOTONIC in seconds. It stops while the computer sleeps, so a
// suspended machine does not count as hours of missing audio; the wall clock is never used.
double hostZeit();

}  // namespace quendira
