// A library loaded before a program's main (LD_PRELOAD), as a sampling profiler is: it catches
// SIGPROF of a timer of the process's CPU time and counts the samples, and at the program's
// normal exit writes their number to the file that PROFILER_PRELOAD_COUNT names.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t samples = 0;

void sample(int) { samples = samples + 1; }

// A sample every millisecond of CPU time, as profilers take them.
constexpr suseconds_t sampleMicroseconds = 1000;

__attribute__((constructor)) void startProfiling() {
  struct sigaction action {};
  action.sa_handler = sample;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPROF, &action, nullptr);
  const itimerval every{{0, sampleMicroseconds}, {0, sampleMicroseconds}};
  setitimer(ITIMER_PROF, &every, nullptr);
}

__attribute__((destructor)) void reportSamples() {
  const itimerval off{};
  setitimer(ITIMER_PROF, &off, nullptr);
  const char* path = std::getenv("PROFILER_PRELOAD_COUNT");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(samples));
  if (n > 0 && write(fd, text, static_cast<size_t>(n)) < 0) {
  }
  close(fd);
}

}  // namespace
