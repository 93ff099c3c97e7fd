// The real-PC host's one clock: CLOCK_MONOTONIC, read and slept on. Both calls are
// async-signal-safe, so that the exit path may use them too.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace linuxhost {

inline uint64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec);
}

// At least `ns`, a signal's handler in between or not.
inline void sleepNs(uint64_t ns) {
  timespec left{static_cast<time_t>(ns / 1'000'000'000ull),
                static_cast<long>(ns % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

}  // namespace linuxhost
