// The end of the process, taken by one thread.
#include "platform/process_end.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "platform/ending_signals.h"

namespace KUTA {

namespace {

// The thread that ends the process (0: none yet), and the threads that hold the end back.
// Lock-free, so that a signal handler may take them.
std::atomic<pid_t> endingThread{0};
std::atomic<int> holders{0};
// When the ending thread claimed the end (CLOCK_MONOTONIC, nanoseconds), for the waits bounded by
// it.
std::atomic<long long> claimedAt{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<long long>::is_always_lock_free,
              "the end must be safe in a signal handler");
// How often the calling thread holds the end back, in the program's static thread-local
// storage, which a signal handler may read without allocating.
__attribute__((tls_model("initial-exec"))) thread_local int heldHere = 0;
// Whether the calling thread's next call of exit, quick_exit, _exit or _Exit is the program's own
// end (markOwnEnd).
__attribute__((tls_model("initial-exec"))) thread_local bool ownEndMarked = false;

// Waits for the end another thread has claimed. What this thread holds back it gives up first:
// it changes nothing more, and the end must not wait for it.
[[noreturn]] void waitForTheEnd() {
  if (heldHere > 0) {
    heldHere = 0;
    holders.fetch_sub(1);
  }
  for (;;) pause();
}

}  // namespace

void enterHeldEnd() {
  if (heldHere++ > 0) return;
  // Counted first, then the end looked at: a thread that claims the end in between sees this
  // one and waits for it to leave (both orders are sequentially consistent).
  holders.fetch_add(1);
  if (endClaimedElsewhere()) waitForTheEnd();  // which gives this hold up
}

void leaveHeldEnd() {
  if (heldHere > 0 && --heldHere == 0) holders.fetch_sub(1);
}

EndHeld::EndHeld() {
  const sigset_t set = activeEndingSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
  enterHeldEnd();
}

EndHeld::~EndHeld() {
  leaveHeldEnd();
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool claimProcessEnd() {
  const pid_t self = gettid();
  pid_t none = 0;
  if (!endingThread.compare_exchange_strong(none, self)) {
    if (none == self) return false;
    waitForTheEnd();
  }
  // The other threads' changes are finished before the end undoes them; this thread's own hold
  // (a signal's handler that runs while it waits for a FIFO's reader) is no other's.
  // A thread that never leaves (a write that waits for a reader who does not read) holds it back
  // no longer than endHoldSeconds.
  const long long start = monotonicNanoseconds();
  claimedAt.store(start);
  const int own = heldHere > 0 ? 1 : 0;
  while (holders.load() > own && monotonicNanoseconds() - start < endHoldSeconds * 1000000000LL) {
    const timespec pauseTime{0, 1000 * 1000};
    nanosleep(&pauseTime, nullptr);
  }
  return true;
}

double secondsSinceTheEndWasClaimed() {
  if (endingThread.load() == 0) return -1.0;
  const long long at = claimedAt.load();
  return at == 0 ? 0.0 : static_cast<double>(monotonicNanoseconds() - at) * 1e-9;
}

bool endClaimedElsewhere() {
  const pid_t ending = endingThread.load();
  return ending != 0 && ending != gettid();
}

void markOwnEnd() { ownEndMarked = true; }

bool takeOwnEndMark() {
  const bool marked = ownEndMarked;
  ownEndMarked = false;
  return marked;
}

void exitAsTheProgram(int status) {
  markOwnEnd();
  std::exit(status);
}

void endProcessNow(int status) {
  for (;;) syscall(SYS_exit_group, status);
}

}  // namespace KUTA
