// Runs a simulation task on the task thread while the program's main thread waits for it,
// for Ctrl-C (SIGTERM and the other signals that would end the program) and for the time limit.
#include "kuta/task_host.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/ending_signals.h"
#include "tasks/whole_file.h"

namespace {

// Size of the buffer the task's texts collect in before they are written.
constexpr int outputBufferSize = 4096;

}  // namespace

TaskOutput::TaskOutput(std::FILE* to) : KUTA::CommBuffer(outputBufferSize), to_(to), failed_(false), lineOpen_(false) {}

TaskOutput::~TaskOutput() {
  sync();
  std::fflush(to_);
}

int TaskOutput::write(const char* data, int n) {
  if (n > 0 && std::fwrite(data, 1, static_cast<size_t>(n), to_) != static_cast<size_t>(n)) failed_ = true;
  if (n > 0) lineOpen_ = data[n - 1] != '\n';
  if (std::fflush(to_) != 0) failed_ = true;
  return n;
}

sigset_t stopSignals() {
  // Only those that end the program now: one it was started to ignore stays ignored, and one
  // that another handler takes (a profiler's SIGPROF) reaches that handler.
  sigset_t set = KUTA::activeEndingSignalSet();
  // A write to a closed pipe raises SIGPIPE in the thread that writes, where the waiting loop
  // cannot take it; that write fails with its error instead.
  sigdelset(&set, SIGPIPE);
  return set;
}

HostedRun runOnTaskThread(KUTA::Simulate& task, const FinishObserver& observer, double stopAfter) {
  const sigset_t interrupt = stopSignals();
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);  // the task thread inherits the mask

  HostedRun run;
  const auto begin = std::chrono::steady_clock::now();
  if (!task.start()) {
    run.started = false;
    return run;
  }
  int interrupts = 0;
  while (!observer.finished()) {
    timespec wait{0, 50 * 1000 * 1000};
    const int signal = sigtimedwait(&interrupt, nullptr, &wait);
    if (signal > 0) {
      if (++interrupts > 1) {
        std::fflush(stdout);
        std::fprintf(stderr, "kuta: interrupted again; ending without waiting for the task\n");
        KUTA::removeUnfinishedFiles();
        std::_Exit(1);
      }
      run.stopRequested = true;
      task.stop();
      continue;
    }
    if (stopAfter > 0.0 && !run.stopRequested) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
      if (elapsed.count() >= stopAfter) {
        run.stopRequested = true;
        task.stop();
      }
    }
  }
  task.join();
  return run;
}
