// A library, preloaded into a program, that probes the allocator as it is loaded: it asks for
// more than any machine has, for an array whose size overflows and for a resize to nearly the
// whole address space, and does without each when it is refused, as libraries that size their
// work by what they are given do. None of the requests can succeed, and none is a lack of
// memory of the program that loads it. Asked to (PROBING_LIBRARY_FAULT: a signal number), it then
// meets a fault of its own: a write through a null pointer (SIGSEGV), an abort (SIGABRT), or
// the signal raised. Asked to (PROBING_LIBRARY_ASK: a number of bytes), it asks once for that
// much as it is loaded, and carries on whether it is given it or not. Asked to
// (PROBING_LIBRARY_EXIT: a status), it ends the program with exit() from a thread of its own, a
// third of a second after the program has started a thread of its own (kuta's task thread);
// with PROBING_LIBRARY_ASK, that thread first asks for as much as well and carries on with a
// small block when it is refused.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// volatile, so that the compiler keeps every request and its result.
void* volatile kept = nullptr;

// The threads of the process.
int threadCount() {
  DIR* tasks = opendir("/proc/self/task");
  int count = 0;
  while (tasks && readdir(tasks)) ++count;
  if (tasks) closedir(tasks);
  return count - 2;  // "." and ".."
}

void* exitOnceTheProgramRunsAThread(void* status) {
  if (const char* ask = std::getenv("PROBING_LIBRARY_ASK")) {
    volatile size_t bytes = std::strtoull(ask, nullptr, 10);
    kept = std::malloc(bytes);
    if (!kept) kept = std::malloc(4096);
    std::free(kept);
  }
  // The program's main thread and this one, then the program's own.
  while (threadCount() < 3) usleep(10000);
  usleep(300000);
  std::exit(static_cast<int>(reinterpret_cast<intptr_t>(status)));
}

__attribute__((constructor)) void probe() {
  if (const char* ask = std::getenv("PROBING_LIBRARY_ASK")) {
    volatile size_t bytes = std::strtoull(ask, nullptr, 10);
    kept = std::malloc(bytes);
    std::free(kept);
  }
  if (const char* status = std::getenv("PROBING_LIBRARY_EXIT")) {
    pthread_t thread;
    pthread_create(&thread, nullptr, exitOnceTheProgramRunsAThread,
                   reinterpret_cast<void*>(static_cast<intptr_t>(std::atoi(status))));
  }
  // 1 PiB (2^50 bytes), more than the memory of any machine the program runs on.
  volatile size_t huge = size_t{1} << 50;
  kept = std::malloc(huge);
  std::free(kept);
  volatile size_t count = SIZE_MAX / 2 + 1;
  kept = std::calloc(count, 2);
  std::free(kept);
  void* block = std::malloc(64);
  volatile size_t nearlyAll = SIZE_MAX - 4096;
  kept = std::realloc(block, nearlyAll);
  std::free(kept ? kept : block);
  if (const char* fault = std::getenv("PROBING_LIBRARY_FAULT")) {
    const int signal = std::atoi(fault);
    int* volatile nowhere = nullptr;
    if (signal == SIGSEGV) *nowhere = 1;
    if (signal == SIGABRT) std::abort();
    raise(signal);
  }
}

}  // namespace
