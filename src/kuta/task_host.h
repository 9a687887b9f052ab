// Runs a simulation task on the task thread while the program's main thread waits for it,
// for Ctrl-C (SIGTERM and the other signals that would end the program) and for the time limit.
#ifndef KUTA_TASK_HOST_H
#define KUTA_TASK_HOST_H

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "core/comm.h"
#include "kuta/memory_watch.h"
#include "platform/failed_allocation.h"
#include "tasks/simulate.h"

// The task's message stream: writes every text to a C stream as it comes.
class TaskOutput : public KUTA::CommBuffer {
public:
  explicit TaskOutput(std::FILE* to);
  ~TaskOutput() override;

  // A write to the C stream failed, and the system's reason for the first that did (an errno
  // value, 0 where none was given).
  bool failed() const { return failed_; }
  int failure() const { return failure_; }
  // The text written so far ends within a line.
  bool lineOpen() const { return lineOpen_; }

protected:
  int write(const char* data, int n) override;

private:
  std::FILE* to_;
  bool failed_;
  int failure_ = 0;
  // Notes a failed write with the reason errno holds.
  void noteFailure();
  bool lineOpen_;
};

// Tells the main thread when the task has finished.
class FinishObserver : public KUTA::TaskObserver {
public:
  void setState(int state) override {
    // The task's first call comes from the task thread as it starts.
    if (state == 1 && !started_) watchFaultsOnThisThread();
    if (state == 1) started_ = true;
    if (state == 0 && started_) {
      ranOut_ = KUTA::memoryRanOutOnThisThread();
      finished_ = true;
    }
  }
  void setProgress(int) override {}
  bool finished() const { return finished_; }
  // Memory ran out on the task thread (read once the task has finished): its failure is one of
  // memory.
  bool memoryRanOut() const { return ranOut_; }

private:
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> ranOut_{false};
};

// How a hosted run ended, as far as the host can tell.
struct HostedRun {
  bool started = true;         // false: the system could not start the task thread
  int startError = 0;          // then the system's reason (an errno value)
  bool stopRequested = false;  // by Ctrl-C or by the time limit
};

// The signals that ask a hosted task to stop: every signal whose default action ends the
// program and that can be caught (KUTA::endingSignals), but SIGPIPE, and only while it would
// end the program (KUTA::activeEndingSignalSet): not one the program was started to ignore
// (nohup), nor one that a library or a preloaded profiler handles.
sigset_t stopSignals();

// The stack of the task thread: the C library's default for a new thread (the stack limit,
// ulimit -s), but never less than the 8 MiB a program's main thread is given under the
// system's default stack limit, with which the solvers' plug-ins run their set-up (Ipopt's
// options recurse deeply). A thread under a smaller stack limit gets the larger stack all the
// same.
size_t taskThreadStackSize();

// Starts task on its own thread (its stack of taskThreadStackSize()) and waits until it has
// finished. The calling thread blocks stopSignals() for the whole process before the thread
// starts, so that Ctrl-C, a batch system's stop and its warning of a time or CPU limit
// (SIGTERM, SIGXCPU, SIGUSR1) reach only the waiting loop: the first asks the task to stop (the
// task ends at its next check point with its own closing line). The same signal again within
// a second of it is the same stop delivered twice (timeout and batch systems send it to the
// program and then to its process group, the second some tenths of a second later on a loaded
// machine) and changes nothing; another signal, or the same one after that second, ends the
// program at once with exit status 1. After a stop by a signal, an output written to a stream
// that takes nothing is given up (KUTA::giveUpStalledWrites). When the task has ended, the
// calling thread takes the signals again as it did before, so that one that comes while the
// output files are written (or while a FIFO's reader is slow to read them) ends the program as
// at any other moment;
// repeatsTheStop tells its handler which of them is the stop repeated. With stopAfter > 0 the
// task is asked to stop once that many seconds have passed. When no thread can be started the
// task does not run (started false).
HostedRun runOnTaskThread(KUTA::Simulate& task, const FinishObserver& observer, double stopAfter);

// For the handler of the ending signals, on a thread other than the one waiting for the task
// (a library's thread that raises SIGTERM, a thread that does not hold the signals): while the
// task runs, a signal of stopSignals() is handed to the waiting thread (true), which takes it as
// it takes one sent from outside; false otherwise. Safe in a signal handler.
bool passStopToTheHost(int signal);

// Whether signal is the signal that stopped the task delivered again within the second after
// it: the same stop, to be let pass. Safe in a signal handler.
bool repeatsTheStop(int signal);

#endif
