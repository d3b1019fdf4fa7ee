#pragma once

// Wall time and peak memory, as every benchmark here reports them.

#include <sys/resource.h>

#include <chrono>

namespace planwarte::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Highest resident memory of this process so far.
inline long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace planwarte::bench
