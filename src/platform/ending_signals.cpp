// The signals that end a program, caught to tidy up before it ends.
#include "platform/ending_signals.h"

namespace KUTA {

const std::vector<int>& endingSignals() {
  static const std::vector<int> signals = [] {
    std::vector<int> list = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,
                             SIGUSR1, SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                             SIGIO,   SIGPWR,    SIGSTKFLT};
    // SIGRTMIN is a call: the C library keeps the first real-time signals for itself.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
    return list;
  }();
  return signals;
}

sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : endingSignals()) sigaddset(&set, s);
  return set;
}

void catchEndingSignals(const std::vector<int>& signals, void (*handler)(int)) {
  for (const int signal : signals) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace KUTA
