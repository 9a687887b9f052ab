// Runs a simulation task on the task thread while the program's main thread waits for it,
// for Ctrl-C (SIGTERM and the other signals that would end the program) and for the time limit.
#include "kuta/task_host.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "platform/ending_signals.h"
#include "platform/process_end.h"
#include "tasks/whole_file.h"

namespace {

// Size of the buffer the task's texts collect in before they are written.
constexpr int outputBufferSize = 4096;

// The least stack of the task thread: the main thread's under the kernel's default stack
// limit.
constexpr size_t leastTaskStack = size_t{8} << 20;

// How long after a stop the same signal counts as that stop delivered again: longer than two
// deliveries of one stop lie apart (a sender's kill of the program and then of its process
// group, put off by the scheduler: tenths of a second at worst), shorter than a person takes
// to see that the program goes on and to ask again.
constexpr long long sameStopNanoseconds = 1000LL * 1000 * 1000;

// The signal that stopped the task (0: none yet) and when it came, for the handler of the
// signals that come once the task has ended.
std::atomic<int> stoppedBy{0};
std::atomic<long long> stoppedAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "read in a signal handler");

// The thread waiting for the task (0: none) and the signals it takes, for a handler that runs on
// another thread.
std::atomic<pid_t> hostThread{0};
sigset_t hostTakes;

// The task was asked to stop (by a signal or by the time limit).
std::atomic<bool> stopAsked{false};

// Waits until fd takes a write of PIPE_BUF bytes without blocking (a pipe with room for them);
// false where the task is asked to stop meanwhile: a reader of the output that stopped reading
// keeps the task from reaching the point where it stops, and the program from ending.
bool roomUnlessStopped(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  for (;;) {
    const int n = poll(&ready, 1, 50);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (stopAsked.load()) return false;
  }
}

}  // namespace

TaskOutput::TaskOutput(std::FILE* to) : KUTA::CommBuffer(outputBufferSize), to_(to), failed_(false), lineOpen_(false) {}

TaskOutput::~TaskOutput() {
  sync();
  std::fflush(to_);
}

// Written in parts the stream's descriptor takes without blocking, so that a stop request ends
// the wait for a reader that does not read: the rest of the text is then left unwritten.
int TaskOutput::write(const char* data, int n) {
  if (n > 0) lineOpen_ = data[n - 1] != '\n';
  for (int at = 0; at < n;) {
    if (!roomUnlessStopped(fileno(to_))) break;
    const size_t part = std::min(static_cast<size_t>(n - at), static_cast<size_t>(PIPE_BUF));
    if (std::fwrite(data + at, 1, part, to_) != part) noteFailure();
    if (std::fflush(to_) != 0) noteFailure();
    at += static_cast<int>(part);
  }
  if (n <= 0 && std::fflush(to_) != 0) noteFailure();
  return n;
}

void TaskOutput::noteFailure() {
  if (!failed_) failure_ = errno;
  failed_ = true;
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

size_t taskThreadStackSize() {
  size_t stack = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    if (pthread_attr_getstacksize(&attributes, &stack) != 0) stack = 0;
    pthread_attr_destroy(&attributes);
  }
  return stack > leastTaskStack ? stack : leastTaskStack;
}

bool passStopToTheHost(int signal) {
  const pid_t host = hostThread.load();
  if (host == 0 || host == gettid() || sigismember(&hostTakes, signal) != 1) return false;
  // Held by the waiting thread, the signal waits there for it.
  const int saved = errno;
  const bool passed = syscall(SYS_tgkill, getpid(), host, signal) == 0;
  errno = saved;
  return passed;
}

bool repeatsTheStop(int signal) {
  const int first = stoppedBy.load();
  return first != 0 && signal == first && KUTA::monotonicNanoseconds() - stoppedAt.load() < sameStopNanoseconds;
}

HostedRun runOnTaskThread(KUTA::Simulate& task, const FinishObserver& observer, double stopAfter) {
  const sigset_t interrupt = stopSignals();
  sigset_t taken;
  pthread_sigmask(SIG_BLOCK, &interrupt, &taken);  // the task thread inherits the mask

  HostedRun run;
  const auto begin = std::chrono::steady_clock::now();
  if (!task.start(taskThreadStackSize(), &run.startError)) {
    pthread_sigmask(SIG_SETMASK, &taken, nullptr);
    run.started = false;
    return run;
  }
  hostTakes = interrupt;
  hostThread.store(gettid());
  while (!observer.finished()) {
    timespec wait{0, 50 * 1000 * 1000};
    const int signal = sigtimedwait(&interrupt, nullptr, &wait);
    if (signal > 0) {
      if (stoppedBy.load() == 0) {
        stoppedAt.store(KUTA::monotonicNanoseconds());
        stoppedBy.store(signal);
        run.stopRequested = true;
        stopAsked.store(true);
        // The output files are still written, but a stream whose reader does not read them
        // does not keep the program from ending.
        KUTA::giveUpStalledWrites();
        task.stop();
      } else if (!repeatsTheStop(signal)) {
        KUTA::claimProcessEnd();
        std::fflush(stdout);
        std::fprintf(stderr, "kuta: interrupted again; ending without waiting for the task\n");
        KUTA::removeUnfinishedFiles();
        KUTA::endProcessNow(1);
      }
      continue;
    }
    if (stopAfter > 0.0 && !run.stopRequested) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
      if (elapsed.count() >= stopAfter) {
        run.stopRequested = true;
        stopAsked.store(true);
        task.stop();
      }
    }
  }
  hostThread.store(0);
  task.join();
  // A signal that came since the last wait is taken now, by its handler.
  pthread_sigmask(SIG_SETMASK, &taken, nullptr);
  return run;
}
