// Elapsed time on a monotonic clock.
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace KUTA {

double monotonicSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

namespace {
using Clock = std::chrono::steady_clock;

// The first reading; taken while the static objects are built, so at the start of the process.
Clock::time_point processStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}
const Clock::time_point startReading = processStart();
}  // namespace

long long processMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - processStart()).count();
}

}  // namespace KUTA
