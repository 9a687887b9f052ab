// The end of the process taken by one thread (platform/process_end.h), each case in a child
// process of its own, which it ends: the end waits for a change another thread holds it back
// for, and keeps that thread out afterwards; of threads that end the process at the same
// moment, one ends it, with its status, and the others wait for the end.
#include "platform/process_end.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// What a child wrote to its pipe, and its exit status (-1: ended otherwise, or still running
// after a minute, when it is killed).
struct Ended {
  std::string notes;
  int status = -1;
};

Ended inChild(void (*body)(int note)) {
  int fds[2];
  if (pipe(fds) != 0) return Ended();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(60);
    body(fds[1]);
    _exit(99);  // the body ends the process itself
  }
  close(fds[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) ended.notes.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

void note(int fd, const char* text) {
  const ssize_t n = write(fd, text, std::char_traits<char>::length(text));
  (void)n;
}

int noteFd = -1;
std::atomic<bool> holding{false};
// The body a case's child runs on a thread of its own.
void (*holder_of_the_case)() = nullptr;

// Holds the end back for 200 ms, then tries to hold it back again.
void holdAWhile() {
  {
    KUTA::EndHeld held;
    note(noteFd, "held ");
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    note(noteFd, "released ");
  }
  KUTA::EndHeld again;
  note(noteFd, "held again ");
}

TEST(ProcessEnd, TheEndWaitsForAChangeAndKeepsItsThreadOutAfterwards) {
  const Ended ended = inChild([](int fd) {
    noteFd = fd;
    std::thread holder(holdAWhile);
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (KUTA::claimProcessEnd()) note(fd, "ending ");
    // A hold on the ending thread itself, and a second claim there (the end meets a fault).
    { KUTA::EndHeld own; }
    if (!KUTA::claimProcessEnd()) note(fd, "again");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.detach();
    KUTA::endProcessNow(5);
  });
  EXPECT_EQ(ended.notes, "held released ending again");
  EXPECT_EQ(ended.status, 5);
}

// A thread that holds the end back while another ends the process: one that then ends the process
// itself (its signal's handler, an allocation refused, a library's exit on that thread) or one
// that never leaves (a write that waits for a reader who does not read). Either way the end
// comes, with the ending thread's status: the first gives up its hold as it waits for the end,
// the second holds the end back no longer than endHoldSeconds.
void holdThenEnd() {
  KUTA::EndHeld held;
  holding = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the other thread claims the end
  KUTA::claimProcessEnd();
  note(noteFd, "the holder ends too ");
}

void holdForever() {
  KUTA::EndHeld held;
  holding = true;
  for (;;) pause();
}

TEST(ProcessEnd, AThreadThatHoldsTheEndKeepsItWaitingForABoundedTime) {
  for (void (*holder)() : {holdThenEnd, holdForever}) {
    SCOPED_TRACE(holder == holdThenEnd ? "a holder that ends the process" : "a holder that never leaves");
    holding = false;
    holder_of_the_case = holder;
    const Ended ended = inChild([](int fd) {
      noteFd = fd;
      std::thread(holder_of_the_case).detach();
      while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (KUTA::claimProcessEnd()) note(fd, "ending");
      KUTA::endProcessNow(6);
    });
    EXPECT_EQ(ended.notes, "ending");
    EXPECT_EQ(ended.status, 6);
  }
}

pthread_barrier_t together;

void* endAtOnce(void* status) {
  pthread_barrier_wait(&together);
  KUTA::claimProcessEnd();
  note(noteFd, "ends ");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KUTA::endProcessNow(static_cast<int>(reinterpret_cast<intptr_t>(status)));
}

// Four threads end the process at the same moment, again and again: one ends it, with its own
// status, and no other says it ends too.
TEST(ProcessEnd, OfThreadsThatEndTheProcessAtOnceOneEndsIt) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const Ended ended = inChild([](int fd) {
      noteFd = fd;
      constexpr int threads = 4;
      pthread_barrier_init(&together, nullptr, threads);
      for (intptr_t k = 1; k < threads; ++k) {
        pthread_t thread;
        pthread_create(&thread, nullptr, endAtOnce, reinterpret_cast<void*>(10 + k));
      }
      endAtOnce(reinterpret_cast<void*>(10));
    });
    EXPECT_EQ(ended.notes, "ends ");
    EXPECT_GE(ended.status, 10);
    EXPECT_LE(ended.status, 13);
  }
}

}  // namespace
