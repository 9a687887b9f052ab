// The base of long-running tasks: a task may run on a thread of its own, another thread may
// pause, resume and stop it, and the task honours those requests at its check points. It also
// paces itself with timed waits and measures its active time (paused and waited time left out).
#ifndef TASKS_RUNNABLE_THREAD_H
#define TASKS_RUNNABLE_THREAD_H

#include <atomic>
#include <cstddef>

#include <pthread.h>

#include "platform/fox_core.h"

namespace KUTA {

// Milliseconds of the task clock. By default the monotonic clock counted from the process
// start; tests put a clock of their own in its place.
using TaskClock = long long (*)();
// Replaces the task clock for every task; null restores the default.
void setTaskClock(TaskClock clock);
long long taskClockMilliseconds();

class RunnableThread : public FX::FXThread {
public:
  // A time pair. The microseconds are not normalised: they may be negative or exceed one
  // million; the value in seconds is always seconds + microseconds / 1000000.0.
  struct Time {
    int seconds;
    int microseconds;
  };

  RunnableThread();
  // Neither stops nor joins a running thread.
  ~RunnableThread() override;

  // The entry of the task's own thread: onStart, the clock started, task (no exception leaves
  // it: a std::exception writes its text and anything else "Unhandled Exception caugth." to
  // the standard error stream), then the flags cleared and onFinish. Returns 0.
  FX::FXint run() override;
  // The work.
  virtual void task() = 0;
  virtual void onStart() {}
  // Called on the task's thread when a check point is about to block for a pause.
  virtual void onPause() {}
  // Called on the thread that resumes.
  virtual void onResume() {}
  virtual void onFinish() {}

  // Starts the task's own thread, which runs run(), with a stack of stackSize bytes (0: the
  // C library's default for a new thread). False when the system could not start a thread
  // (nothing runs then); *reason, when given, then holds the system's error number.
  bool start(size_t stackSize = 0, int* reason = nullptr);
  // Waits for the task's thread to end; also after it has already ended.
  void join();

  // The task blocks at its next check point until resumed.
  void pause();
  // Ends a pause: the task's clock restarts, onResume, and the blocked check point returns.
  void resume();
  // Asks the task to stop: its next check point that sees the request returns true (a paused
  // task is resumed first, and the check point it was blocked in returns false). Also ends a
  // timed wait.
  void stop();
  // Ends a pending timed wait early, unless the task is paused.
  void wake();

  // Called by the task's loops and by the solver callbacks it hands itself to: blocks while a
  // pause is in force; true asks the caller to stop at once.
  bool checkPoint();
  // Waits at most the given milliseconds, or until a stop or a wake; the time waited does not
  // count as active time.
  virtual void timedWait(int milliseconds);

  // Adds the active time since the last reading and returns the total in seconds.
  double elapsedTime();
  // The total as last updated, without a new clock reading.
  double lastElapsedTime() const;

  bool isRunning() const { return running; }
  bool isPaused() const { return paused; }

  // Runs the task on the calling thread, then deletes this object.
  void runAndDelete();

  // The clock routine: adds the task clock's reading to t, then takes since away when given.
  static void updateTime(Time& t, const Time* since);

protected:
  std::atomic<bool> paused;
  std::atomic<bool> stopRequested;
  std::atomic<bool> running;
  Time elapsed;
  Time startTime;

private:
  // Ends a pause; the caller holds the mutex.
  void resumeLocked();
  // Adds the active time since startTime to elapsed and restarts startTime from now.
  void accumulate();

  FX::FXMutex mutex_;
  FX::FXCondition condition_;
  bool waitingInPause_;    // a check point is blocked for a pause (guarded by the mutex)
  unsigned long resumes_;  // counts resumes (guarded by the mutex)
  unsigned long wakeups_;  // counts wakes and stops (guarded by the mutex)
  std::atomic<pthread_t> self_;
};

}  // namespace KUTA

#endif
