// The base of long-running tasks: pause, resume and stop at check points, paced waits, active time.
#include "tasks/runnable_thread.h"

#include <exception>
#include <iostream>

#include "language/trace.h"
#include "platform/clock.h"

namespace KUTA {

namespace {
std::atomic<TaskClock> replacedClock{nullptr};
}  // namespace

void setTaskClock(TaskClock clock) { replacedClock = clock; }

long long taskClockMilliseconds() {
  TaskClock clock = replacedClock;
  return clock ? clock() : processMilliseconds();
}

RunnableThread::RunnableThread()
    : paused(false),
      stopRequested(false),
      running(false),
      elapsed{0, 0},
      startTime{0, 0},
      mutex_(false),
      waitingInPause_(false),
      resumes_(0),
      wakeups_(0),
      self_(pthread_t()) {
  trace(2, "New RunnableThread object created.\n");
}

RunnableThread::~RunnableThread() { trace(2, ">RunnableThread deleted.\n"); }

void RunnableThread::updateTime(Time& t, const Time* since) {
  long long c = taskClockMilliseconds();
  t.seconds += static_cast<int>(c / 1000);
  t.microseconds += static_cast<int>((c - (c / 1000) * 1000) * 1000);
  if (since) {
    t.seconds -= since->seconds;
    t.microseconds -= since->microseconds;
  }
}

void RunnableThread::accumulate() {
  updateTime(elapsed, &startTime);
  // Carry whole seconds out of the microseconds, so that many pauses cannot overflow them.
  int carry = elapsed.microseconds / 1000000;
  elapsed.seconds += carry;
  elapsed.microseconds -= carry * 1000000;
  startTime = Time{0, 0};
  updateTime(startTime, nullptr);
}

FX::FXint RunnableThread::run() {
  trace(2, "RunnableThread started.\n");
  running = true;
  onStart();
  startTime = Time{0, 0};
  updateTime(startTime, nullptr);
  try {
    task();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Unhandled Exception caugth." << std::endl;
  }
  paused = false;
  running = false;
  onFinish();
  return 0;
}

namespace {

void* runTask(void* task) {
  static_cast<RunnableThread*>(task)->run();
  return nullptr;
}

}  // namespace

bool RunnableThread::start(size_t stackSize, int* reason) {
  // Started here rather than by FOX's start, which does not say why a thread could not be
  // made; join() takes the thread by its id.
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    if (stackSize > 0) error = pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t id;
    if (error == 0) error = pthread_create(&id, &attributes, runTask, this);
    if (error == 0) self_ = id;
    pthread_attr_destroy(&attributes);
  }
  if (error != 0 && reason) *reason = error;
  return error == 0;
}

void RunnableThread::join() {
  const pthread_t id = self_.exchange(pthread_t());
  if (id != pthread_t()) pthread_join(id, nullptr);
}

void RunnableThread::pause() {
  FX::FXMutexLock lock(mutex_);
  paused = true;
}

void RunnableThread::resume() {
  FX::FXMutexLock lock(mutex_);
  resumeLocked();
}

void RunnableThread::resumeLocked() {
  if (!paused) return;
  paused = false;
  ++resumes_;
  // Restart the active time only when the task really stood still; a pause ended before the
  // task reached a check point took no time from it.
  if (waitingInPause_) {
    startTime = Time{0, 0};
    updateTime(startTime, nullptr);
  }
  onResume();
  condition_.signal();
}

void RunnableThread::stop() {
  FX::FXMutexLock lock(mutex_);
  stopRequested = true;
  ++wakeups_;
  resumeLocked();
  condition_.signal();
}

void RunnableThread::wake() {
  FX::FXMutexLock lock(mutex_);
  if (paused) return;
  ++wakeups_;
  condition_.signal();
}

bool RunnableThread::checkPoint() {
  if (paused) {
    FX::FXMutexLock lock(mutex_);
    if (paused) {
      accumulate();
      onPause();
      // Wait for the resume that ends this pause; a pause made again before this thread runs
      // is met, with its onPause, at the next check point.
      unsigned long seen = resumes_;
      waitingInPause_ = true;
      while (paused && resumes_ == seen) condition_.wait(mutex_);
      waitingInPause_ = false;
    }
    // Also after a stop woke the pause: the request is seen at the next check point.
    return false;
  }
  if (stopRequested) {
    accumulate();
    return true;
  }
  return false;
}

void RunnableThread::timedWait(int milliseconds) {
  FX::FXMutexLock lock(mutex_);
  updateTime(elapsed, &startTime);
  if (milliseconds > 0) {
    // FOX's timed wait takes an absolute time in nanoseconds since 1970.
    FX::FXlong deadline = FX::FXThread::time() + static_cast<FX::FXlong>(milliseconds) * 1000000;
    unsigned long seen = wakeups_;
    while (!stopRequested && wakeups_ == seen) {
      if (!condition_.wait(mutex_, deadline)) break;
    }
  }
  startTime = Time{0, 0};
  updateTime(startTime, nullptr);
}

double RunnableThread::elapsedTime() {
  accumulate();
  return lastElapsedTime();
}

double RunnableThread::lastElapsedTime() const { return elapsed.seconds + elapsed.microseconds / 1000000.0; }

void RunnableThread::runAndDelete() {
  task();
  delete this;
}

}  // namespace KUTA
