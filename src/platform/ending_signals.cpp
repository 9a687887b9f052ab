// The signals that end a program, caught to tidy up before it ends.
#include "platform/ending_signals.h"

namespace KUTA {

namespace {

// The ending signals other than the real-time ones, which run from SIGRTMIN to SIGRTMAX (a
// call: the C library keeps the first real-time signals for itself).
constexpr int namedSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM, SIGUSR1, SIGUSR2,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSTKFLT};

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
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace KUTA
