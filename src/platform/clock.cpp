// Elapsed time on a monotonic clock.
#include "platform/clock.h"

#include <chrono>

namespace KUTA {

double monotonicSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace KUTA
