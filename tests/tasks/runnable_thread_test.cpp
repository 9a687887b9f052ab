// The task thread: pause, resume and stop at check points from a second thread, timed waits,
// exceptions out of the task, and the active time on a clock the test sets.
#include "tasks/runnable_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<long long> testNow{0};
long long testClock() { return testNow; }

// Puts the test clock in place for one test.
struct TestClock {
  explicit TestClock(long long start) {
    testNow = start;
    KUTA::setTaskClock(testClock);
  }
  ~TestClock() { KUTA::setTaskClock(nullptr); }
};

// A task whose work is a function; counts the hooks.
class Task : public KUTA::RunnableThread {
public:
  explicit Task(std::function<void(Task&)> work) : work_(std::move(work)) {}
  void task() override { work_(*this); }
  void onStart() override { ++starts; }
  void onPause() override { ++pauses; }
  void onResume() override { ++resumes; }
  void onFinish() override { ++finishes; }

  std::atomic<int> starts{0}, pauses{0}, resumes{0}, finishes{0};
  std::atomic<bool> started{false}, go{false}, done{false};
  std::vector<bool> results;  // check point results, written by the task thread only
  double active = -1;

private:
  std::function<void(Task&)> work_;
};

void waitFor(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::yield();
}

void waitFor(const std::atomic<int>& counter, int value) {
  while (counter < value) std::this_thread::yield();
}

// The task gets past its first wait only after the test has paused it.
void checkTwice(Task& t) {
  t.started = true;
  waitFor(t.go);
  t.results.push_back(t.checkPoint());
  t.done = true;
  t.results.push_back(t.checkPoint());
}

TEST(RunnableThread, PauseBlocksTheCheckPointOnceUntilResume) {
  Task t(checkTwice);
  t.start();
  waitFor(t.started);
  EXPECT_TRUE(t.isRunning());
  t.pause();
  EXPECT_TRUE(t.isPaused());
  t.go = true;
  waitFor(t.pauses, 1);
  // The check point cannot return while the pause is in force.
  EXPECT_FALSE(t.done);
  t.resume();
  t.join();
  EXPECT_EQ(t.results, (std::vector<bool>{false, false}));
  EXPECT_EQ(t.pauses, 1);
  EXPECT_EQ(t.resumes, 1);
  EXPECT_EQ(t.starts, 1);
  EXPECT_EQ(t.finishes, 1);
  EXPECT_FALSE(t.isRunning());
  EXPECT_FALSE(t.isPaused());
}

TEST(RunnableThread, StopOnAPausedTaskEndsThatCheckPointFalseAndTheNextTrue) {
  Task t(checkTwice);
  t.start();
  waitFor(t.started);
  t.pause();
  t.go = true;
  waitFor(t.pauses, 1);
  EXPECT_FALSE(t.done);
  t.stop();
  t.join();
  EXPECT_EQ(t.results, (std::vector<bool>{false, true}));
  EXPECT_EQ(t.resumes, 1) << "the stop resumes through the resume path";
  EXPECT_EQ(t.finishes, 1);
}

TEST(RunnableThread, ResumeWithoutPauseDoesNothing) {
  Task t([](Task& self) { self.results.push_back(self.checkPoint()); });
  t.resume();
  t.start();
  t.join();
  EXPECT_EQ(t.resumes, 0);
  EXPECT_EQ(t.results, (std::vector<bool>{false}));
}

TEST(RunnableThread, StopEndsATimedWait) {
  Task t([](Task& self) {
    self.started = true;
    self.timedWait(60000);
    self.results.push_back(self.checkPoint());
  });
  t.start();
  waitFor(t.started);
  t.stop();
  t.join();
  EXPECT_EQ(t.results, (std::vector<bool>{true}));
}

TEST(RunnableThread, WakeEndsATimedWaitWithoutAStop) {
  Task t([](Task& self) {
    self.timedWait(60000);
    self.results.push_back(self.checkPoint());
    self.done = true;
  });
  t.start();
  // A wake before the task waits is not kept: wake until the task is past its wait.
  while (!t.done) {
    t.wake();
    std::this_thread::yield();
  }
  t.join();
  EXPECT_EQ(t.results, (std::vector<bool>{false}));
}

TEST(RunnableThread, ExceptionsOutOfTheTaskAreCaughtAndOnFinishRuns) {
  struct Case {
    std::function<void(Task&)> work;
    const char* printed;
  };
  const Case cases[] = {
      {[](Task&) { throw 42; }, "Unhandled Exception caugth.\n"},
      {[](Task&) { throw std::string("a text"); }, "Unhandled Exception caugth.\n"},
      {[](Task&) { throw std::runtime_error("what went wrong"); }, "what went wrong\n"},
  };
  for (const Case& c : cases) {
    Task t(c.work);
    testing::internal::CaptureStderr();
    t.start();
    t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(t.finishes, 1);
    EXPECT_FALSE(t.isRunning());
  }
}

TEST(RunnableThread, RunOnTheCallersThreadReturnsZero) {
  Task t([](Task&) { throw 1; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled Exception caugth.\n");
  EXPECT_EQ(t.starts, 1);
  EXPECT_EQ(t.finishes, 1);
}

TEST(RunnableThread, AThousandPauseAndResumeCyclesEnd) {
  Task t([](Task& self) {
    self.started = true;
    while (!self.checkPoint()) std::this_thread::yield();
  });
  t.start();
  waitFor(t.started);
  for (int i = 1; i <= 1000; ++i) {
    t.pause();
    waitFor(t.pauses, i);
    t.resume();
  }
  t.stop();
  t.join();
  EXPECT_EQ(t.pauses, 1000);
  EXPECT_EQ(t.resumes, 1000);
  EXPECT_EQ(t.finishes, 1);
}

TEST(RunnableThread, ActiveTimeLeavesOutThePause) {
  TestClock clock(0);
  Task t([](Task& self) {
    self.started = true;
    while (!self.checkPoint()) std::this_thread::yield();
    self.active = self.elapsedTime();
  });
  t.start();
  waitFor(t.started);
  testNow = 2000;  // 2 s of work
  t.pause();
  waitFor(t.pauses, 1);
  testNow = 7000;  // a 5 s pause
  t.resume();
  testNow = 8000;  // 1 s more work
  t.stop();
  t.join();
  EXPECT_DOUBLE_EQ(t.active, 3.0);
  EXPECT_DOUBLE_EQ(t.lastElapsedTime(), 3.0);
}

TEST(RunnableThread, PauseEndedBeforeACheckPointTakesNoActiveTime) {
  TestClock clock(0);
  Task t([](Task& self) {
    self.started = true;
    waitFor(self.go);
    self.active = self.elapsedTime();
  });
  t.start();
  waitFor(t.started);
  testNow = 1500;
  t.pause();
  testNow = 2500;
  t.resume();
  t.go = true;
  t.join();
  EXPECT_DOUBLE_EQ(t.active, 2.5);
  EXPECT_EQ(t.pauses, 0);
}

TEST(RunnableThread, TimedWaitIsNotActiveTime) {
  TestClock clock(1000);
  Task t([](Task& self) {
    self.started = true;
    waitFor(self.go);
    testNow = 3000;          // 2 s of work
    self.timedWait(60000);   // the stop below ends it
    testNow = 3250;          // 0.25 s more
    self.active = self.elapsedTime();
  });
  t.start();
  waitFor(t.started);
  t.stop();
  t.go = true;
  t.join();
  EXPECT_DOUBLE_EQ(t.active, 2.25);
}

TEST(RunnableThread, TaskCalledDirectlyCountsFromTheClocksOrigin) {
  TestClock clock(5250);
  Task t([](Task& self) { self.active = self.elapsedTime(); });
  t.task();
  EXPECT_DOUBLE_EQ(t.active, 5.25);
  // Read again later: only the time since the last reading is added.
  testNow = 6000;
  EXPECT_DOUBLE_EQ(t.elapsedTime(), 6.0);
}

TEST(RunnableThread, DefaultClockCountsMillisecondsFromTheProcessStart) {
  long long a = KUTA::taskClockMilliseconds();
  long long b = KUTA::taskClockMilliseconds();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
}

TEST(RunnableThread, UpdateTimeAddsTheReadingAndTakesAwaySince) {
  TestClock clock(12345);
  KUTA::RunnableThread::Time t{1, 100};
  KUTA::RunnableThread::Time since{2, 900000};
  KUTA::RunnableThread::updateTime(t, &since);
  EXPECT_EQ(t.seconds, 1 + 12 - 2);
  EXPECT_EQ(t.microseconds, 100 + 345000 - 900000);
}

TEST(RunnableThread, RunAndDeleteRunsTheTaskAndDeletesTheObject) {
  static std::atomic<int> ran{0}, deleted{0};
  struct Owned : KUTA::RunnableThread {
    void task() override { ++ran; }
    ~Owned() override { ++deleted; }
  };
  (new Owned)->runAndDelete();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(deleted, 1);
}

// A thread started with a stack size runs on a stack of that size (the system's own report of
// the thread's attributes); a size the system refuses (below PTHREAD_STACK_MIN) starts nothing
// and gives the system's reason.
TEST(RunnableThread, StartGivesTheStackSizeOrTheSystemsReason) {
  for (const size_t size : {size_t{1} << 20, size_t{8} << 20, size_t{64} << 20}) {
    SCOPED_TRACE(size);
    std::atomic<size_t> stack{0};
    Task t([&stack](Task&) {
      pthread_attr_t attributes;
      size_t got = 0;
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &got);
        pthread_attr_destroy(&attributes);
      }
      stack = got;
    });
    int reason = -1;
    ASSERT_TRUE(t.start(size, &reason));
    t.join();
    EXPECT_EQ(reason, -1);
    EXPECT_EQ(stack.load(), size);
    EXPECT_EQ(t.finishes, 1);
  }
  Task t([](Task&) {});
  int reason = 0;
  EXPECT_FALSE(t.start(PTHREAD_STACK_MIN / 2, &reason));
  EXPECT_EQ(reason, EINVAL);
  t.join();
  EXPECT_EQ(t.starts, 0);
}

}  // namespace
