// A library, preloaded into a program, that probes the allocator as it is loaded: it asks for
// more than any machine has, for an array whose size overflows and for a resize to nearly the
// whole address space, and does without each when it is refused, as libraries that size their
// work by what they are given do. None of the requests can succeed, and none is a lack of
// memory of the program that loads it. Asked to (PROBING_LIBRARY_FAULT: a signal number), it then
// meets a fault of its own: a write through a null pointer (SIGSEGV), an abort (SIGABRT), or
// the signal raised.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// volatile, so that the compiler keeps every request and its result.
void* volatile kept = nullptr;

__attribute__((constructor)) void probe() {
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
