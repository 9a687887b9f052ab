// The signals that end a program: which of them end it still once it catches them, and an open
// of a FIFO that waits for its reader while the program holds them.
#include "platform/ending_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace {

extern "C" void noteAndEnd(int signal) { KUTA::endAsTheSignalWould(signal); }
extern "C" void foreignHandler(int) {}
extern "C" void foreignInfoHandler(int, siginfo_t*, void*) {}

// Runs body in a child process; its exit status as waitpid gives it.
template <typename Body>
int inChild(Body body, const std::function<void(pid_t)>& meanwhile = {}) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  if (meanwhile) meanwhile(child);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A signal the process was started to ignore, and one that another handler of the process
// (a library's, a profiler's) takes, are left out; the others, caught or still at their default,
// are in.
TEST(EndingSignals, TheActiveOnesLeaveIgnoredAndForeignSignalsOut) {
  const int status = inChild([] {
    signal(SIGHUP, SIG_IGN);
    struct sigaction foreign {};
    foreign.sa_handler = foreignHandler;
    sigaction(SIGPROF, &foreign, nullptr);
    struct sigaction info {};
    info.sa_sigaction = foreignInfoHandler;
    info.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR2, &info, nullptr);
    signal(SIGALRM, SIG_DFL);
    KUTA::catchEndingSignals(KUTA::endingSignals(), noteAndEnd);
    const sigset_t active = KUTA::activeEndingSignalSet();
    int wrong = 0;
    for (const int s : KUTA::endingSignals()) {
      const bool expected = s != SIGHUP && s != SIGPROF && s != SIGUSR2;
      if ((sigismember(&active, s) == 1) != expected) wrong = s;
    }
    // Not an ending signal at all.
    if (sigismember(&active, SIGSEGV) == 1 || sigismember(&active, SIGCHLD) == 1) wrong = SIGSEGV;
    // A handler put in place of the one caught is another's: its signal is left out too.
    signal(SIGTERM, foreignHandler);
    const sigset_t after = KUTA::activeEndingSignalSet();
    if (sigismember(&after, SIGTERM) == 1 || sigismember(&after, SIGINT) != 1) wrong = SIGTERM;
    _exit(wrong);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wrongly placed: " << strsignal(WEXITSTATUS(status));
}

// The pipes of the handler below: it tells the test it has begun (started) and waits for leave
// to go on; then it leaves its mark, a file named by the signal, and ends the process as the
// signal would.
int handlerStarted = -1;
int handlerLeave = -1;
char markFolder[256];

extern "C" void slowHandler(int signal) {
  const char begun = static_cast<char>(signal);
  if (write(handlerStarted, &begun, 1) != 1) _exit(10);
  char leave = 0;
  if (read(handlerLeave, &leave, 1) != 1) _exit(11);
  char mark[300];
  std::snprintf(mark, sizeof mark, "%s/%d", markFolder, signal);
  const int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) close(fd);
  KUTA::endAsTheSignalWould(signal);
}

// A second ending signal that comes while the handler of the first is at work (timeout sends
// SIGTERM to a program and then to its process group, microseconds apart) waits until the handler
// has done its work: the handler of the first leaves its mark, and the process ends by one of the
// two signals, never by the second cutting the handler short.
TEST(EndingSignals, ASecondSignalWaitsForTheHandlerOfTheFirst) {
  const std::pair<int, int> cases[] = {
      {SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGHUP}, {SIGHUP, SIGTERM}, {SIGUSR1, SIGUSR1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " + strsignal(c.second));
    char pattern[] = "/tmp/ending_signals_marksXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    int started[2], leave[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(leave), 0);
    const int status = inChild(
        [&] {
          handlerStarted = started[1];
          handlerLeave = leave[0];
          std::snprintf(markFolder, sizeof markFolder, "%s", folder.c_str());
          KUTA::catchEndingSignals(KUTA::endingSignals(), slowHandler);
          const char ready = 'r';
          if (write(started[1], &ready, 1) != 1) _exit(12);
          for (;;) pause();
        },
        [&](pid_t child) {
          char got = 0;
          if (read(started[0], &got, 1) != 1 || got != 'r') return;
          kill(child, c.first);
          if (read(started[0], &got, 1) != 1 || got != c.first) return;
          // The handler of the first is at work.
          kill(child, c.second);
          // Room to leave for the first handler and for one of the second, should it run.
          const char go[2] = {'g', 'g'};
          if (write(leave[1], go, sizeof go) != 2) return;
        });
    for (const int fd : {started[0], started[1], leave[0], leave[1]}) close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == c.first || WTERMSIG(status) == c.second)) << status;
    EXPECT_EQ(access((folder + "/" + std::to_string(c.first)).c_str(), F_OK), 0) << "the first handler was cut short";
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

class FifoOpen : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ending_signals_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string dir;
  std::string fifo;
};

// A program that holds the ending signals (as kuta does while its outputs are written) and
// opens a FIFO without a reader is ended by each signal that ends it, caught or at its default,
// as it waits; a signal sent before the wait is held until then and ends it there.
TEST_F(FifoOpen, TheWaitForAReaderEndsAtASignal) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (const bool caught : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (caught ? ", caught" : ", at its default"));
      const std::string path = fifo;
      const int status = inChild(
          [&path, caught] {
            if (caught) KUTA::catchEndingSignals(KUTA::endingSignals(), noteAndEnd);
            const sigset_t all = KUTA::endingSignalSet();
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            KUTA::openWaitingForReader(path.c_str(), O_WRONLY | O_CLOEXEC);
            _exit(3);  // a reader came, or the open failed
          },
          [sig, &path](pid_t child) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(child, sig);
            for (int k = 0; k < 500; ++k) {
              siginfo_t info{};
              if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                  info.si_pid != 0)
                return;
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A child that did not end gets a reader, so that the test ends (and fails).
            const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (reader >= 0) close(reader);
          });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
  }
}

// With a reader the open succeeds and writes block as they do for any FIFO (the descriptor is
// not left non-blocking); a signal that another handler takes, or that is ignored, does not end
// the wait. Without a reader ever coming, an open that may not wait fails as open does.
TEST_F(FifoOpen, AReaderEndsTheWaitAndOtherSignalsDoNot) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const std::string path = fifo;
  const int status = inChild(
      [&path, &channel] {
        struct sigaction foreign {};
        foreign.sa_handler = foreignHandler;
        sigaction(SIGUSR1, &foreign, nullptr);
        signal(SIGHUP, SIG_IGN);
        KUTA::catchEndingSignals(KUTA::endingSignals(), noteAndEnd);
        // As kuta holds them: the foreign handler's signal interrupts the open, and is not
        // taken for an end.
        const sigset_t active = KUTA::activeEndingSignalSet();
        pthread_sigmask(SIG_BLOCK, &active, nullptr);
        const char ready = 'r';
        if (write(channel[1], &ready, 1) != 1) _exit(4);
        const int fd = KUTA::openWaitingForReader(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) _exit(5);
        if ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) _exit(6);
        const char text[] = "through the FIFO";
        if (write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) _exit(7);
        _exit(0);
      },
      [&channel, &path](pid_t child) {
        char ready = 0;
        if (read(channel[0], &ready, 1) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child, SIGUSR1);
        kill(child, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int reader = open(path.c_str(), O_RDONLY);
        std::string received;
        char buffer[64];
        for (ssize_t n; reader >= 0 && (n = read(reader, buffer, sizeof buffer)) > 0;)
          received.append(buffer, static_cast<size_t>(n));
        if (reader >= 0) close(reader);
        EXPECT_EQ(received, "through the FIFO");
      });
  close(channel[0]);
  close(channel[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  errno = 0;
  EXPECT_EQ(KUTA::openWaitingForReader(fifo.c_str(), O_WRONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, ENXIO);
  // A regular file opens as it would with open: made, and not left non-blocking.
  const int fd = KUTA::openWaitingForReader((dir + "/plain").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

}  // namespace
