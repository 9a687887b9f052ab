// Runs a simulation task on the task thread while the program's main thread waits for it,
// for Ctrl-C (SIGTERM and the other signals that would end the program) and for the time limit.
#ifndef KUTA_TASK_HOST_H
#define KUTA_TASK_HOST_H

#include <signal.h>

#include <atomic>
#include <cstdio>

#include "core/comm.h"
#include "kuta/memory_watch.h"
#include "tasks/simulate.h"

// The task's message stream: writes every text to a C stream as it comes.
class TaskOutput : public KUTA::CommBuffer {
public:
  explicit TaskOutput(std::FILE* to);
  ~TaskOutput() override;

  // A write to the C stream failed.
  bool failed() const { return failed_; }
  // The text written so far ends within a line.
  bool lineOpen() const { return lineOpen_; }

protected:
  int write(const char* data, int n) override;

private:
  std::FILE* to_;
  bool failed_;
  bool lineOpen_;
};

// Tells the main thread when the task has finished.
class FinishObserver : public KUTA::TaskObserver {
public:
  void setState(int state) override {
    // The task's first call comes from the task thread as it starts.
    if (state == 1 && !started_) watchFaultsOnThisThread();
    if (state == 1) started_ = true;
    if (state == 0 && started_) finished_ = true;
  }
  void setProgress(int) override {}
  bool finished() const { return finished_; }

private:
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
};

// How a hosted run ended, as far as the host can tell.
struct HostedRun {
  bool started = true;         // false: the system could not start the task thread
  bool stopRequested = false;  // by Ctrl-C or by the time limit
};

// The signals that ask a hosted task to stop: every signal whose default action ends the
// program and that can be caught (KUTA::endingSignals), but SIGPIPE, and only while it would
// end the program (KUTA::activeEndingSignalSet): not one the program was started to ignore
// (nohup), nor one that a library or a preloaded profiler handles.
sigset_t stopSignals();

// Starts task on its own thread and waits until it has finished. The calling thread blocks
// stopSignals() for the whole process before the thread starts, so that Ctrl-C, a batch
// system's stop and its warning of a time or CPU limit (SIGTERM, SIGXCPU, SIGUSR1) reach only
// the waiting loop: the first asks the task to stop (the task
// ends at its next check point with its own closing line), a second ends the program at once
// with exit status 1. They stay blocked when the task has ended, so that the output files
// written then are completed. With
// stopAfter > 0 the task is asked to stop once that many seconds have passed. When no thread
// can be started the task does not run (started false).
HostedRun runOnTaskThread(KUTA::Simulate& task, const FinishObserver& observer, double stopAfter);

#endif
