// The signals that end a program, caught to tidy up before it ends.
#include "platform/ending_signals.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>

namespace KUTA {

namespace {

// The ending signals other than the real-time ones, which run from SIGRTMIN to SIGRTMAX (a
// call: the C library keeps the first real-time signals for itself).
constexpr int namedSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM, SIGUSR1, SIGUSR2,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSTKFLT};

// The handler catchEndingSignals gave each signal, or null; written before the handler is
// installed, so that a handler that runs finds its own entry.
void (*volatile caughtBy[_NSIG])(int) = {};

}  // namespace

const std::vector<int>& endingSignals() {
  // Never destroyed: handlers and exit handlers may ask for it until the program ends.
  static const std::vector<int>* const signals = [] {
    auto* list = new std::vector<int>(std::begin(namedSignals), std::end(namedSignals));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list->push_back(s);
    return list;
  }();
  return *signals;
}

// Allocates nothing, so that a program whose memory ran out can hold the signals.
sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : namedSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

void catchEndingSignals(const std::vector<int>& signals, void (*handler)(int)) {
  for (const int signal : signals) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) continue;
    if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) continue;
    if (signal < 0 || signal >= _NSIG) continue;
    caughtBy[signal] = handler;
    action.sa_handler = handler;
    action.sa_mask = endingSignalSet();
    action.sa_flags = 0;
    if (sigaction(signal, &action, nullptr) != 0) caughtBy[signal] = nullptr;
  }
}

void endAsTheSignalWould(int signal) {
  const int saved = errno;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // Held while the handler runs: it acts as the handler returns and the mask is restored.
  raise(signal);
  errno = saved;
}

sigset_t activeEndingSignalSet() {
  sigset_t all = endingSignalSet();
  sigset_t active;
  sigemptyset(&active);
  for (int s = 1; s < _NSIG; ++s) {
    struct sigaction action {};
    if (sigismember(&all, s) != 1 || sigaction(s, nullptr, &action) != 0) continue;
    const bool plain = (action.sa_flags & SA_SIGINFO) == 0;
    if (plain && (action.sa_handler == SIG_DFL || (caughtBy[s] != nullptr && action.sa_handler == caughtBy[s])))
      sigaddset(&active, s);
  }
  return active;
}

int openWaitingForReader(const char* path, int flags, mode_t mode) {
  // Without waiting first: ENXIO is the system's answer for a FIFO without a reader.
  int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd >= 0) {
    if ((flags & O_NONBLOCK) == 0) {
      const int status = fcntl(fd, F_GETFL);
      if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        return -1;
      }
    }
    return fd;
  }
  if (errno != ENXIO || (flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  const sigset_t active = activeEndingSignalSet();
  sigset_t saved;
  pthread_sigmask(SIG_UNBLOCK, &active, &saved);
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  const int reason = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = reason;
  return fd;
}

}  // namespace KUTA
