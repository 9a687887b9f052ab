// The signals that end a program, caught to tidy up before it ends.
#ifndef PLATFORM_ENDING_SIGNALS_H
#define PLATFORM_ENDING_SIGNALS_H

#include <signal.h>

#include <iterator>
#include <vector>

namespace KUTA {

// The signals whose default action ends the process and that a handler can catch, as
// signal(7) lists them: those that a user, a terminal, a batch system, a timer or a resource
// limit sends (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals). Not those
// that a fault of the process itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT): a handler could not trust the state they leave.
const std::vector<int>& endingSignals();

// The set of endingSignals(); allocates nothing.
sigset_t endingSignalSet();

// Makes handler the action of each of the signals that still has its default action: one that
// the process was started to ignore stays ignored, and one that a library of the process
// already handles (a profiler's SIGPROF) keeps its handler. The action goes back to the default as the handler is
// entered, so that a handler that raises its signal again ends the process as the signal would.
void catchEndingSignals(const std::vector<int>& signals, void (*handler)(int));

}  // namespace KUTA

#endif
