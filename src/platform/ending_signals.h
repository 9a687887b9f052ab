// The signals that end a program, caught to tidy up before it ends.
#ifndef PLATFORM_ENDING_SIGNALS_H
#define PLATFORM_ENDING_SIGNALS_H

#include <signal.h>
#include <sys/types.h>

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
// already handles (a profiler's SIGPROF) keeps its handler. While the handler runs, every ending
// signal is held from the thread that runs it, so that a second one (timeout sends SIGTERM to
// the program and then to its process group, microseconds apart) waits until the handler has
// done its work; the handler stays in place until it gives its signal back to the default
// (endAsTheSignalWould).
void catchEndingSignals(const std::vector<int>& signals, void (*handler)(int));

// For a handler of catchEndingSignals that has done its work: the action of signal goes back to
// the default and the signal is raised again, so that it ends the process as the signal would
// as soon as the handler returns (the handler holds it until then). Safe in a signal handler.
void endAsTheSignalWould(int signal);

// The ending signals that end the program now: each with its default action or with the
// handler catchEndingSignals gave it. Not one that the process ignores (nohup's SIGHUP) or that
// another handler of the process takes (a profiler's SIGPROF): a program that holds signals to
// take them itself (sigtimedwait) holds these alone, and leaves the others to act as they
// would. Allocates nothing; safe in a signal handler.
sigset_t activeEndingSignalSet();

// Opens path as open(2) does with flags and mode. A FIFO that no process reads yet makes the
// open wait for a reader, as it does; while it waits, the active ending signals
// (activeEndingSignalSet) reach the calling thread even where it holds them, so that Ctrl-C or
// SIGTERM ends the program as they would at any other moment. A signal of another handler met
// on the way does not end the wait. The descriptor, or -1 with errno set.
int openWaitingForReader(const char* path, int flags, mode_t mode = 0666);

}  // namespace KUTA

#endif
