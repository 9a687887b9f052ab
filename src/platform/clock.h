// Elapsed time on a monotonic clock.
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

namespace KUTA {

// Seconds on a monotonic clock from an unspecified origin: only differences mean something.
// It never goes back and does not follow changes of the wall-clock time.
double monotonicSeconds();

// Nanoseconds on a monotonic clock (CLOCK_MONOTONIC) from an unspecified origin. Safe in a
// signal handler.
long long monotonicNanoseconds();

// Whole milliseconds on the same clock, counted from the start of the process.
long long processMilliseconds();

}  // namespace KUTA

#endif
