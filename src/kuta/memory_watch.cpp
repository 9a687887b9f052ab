// How kuta ends when its memory runs out.
#include "kuta/memory_watch.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/failed_allocation.h"
#include "tasks/whole_file.h"

// The new files of the outputs not yet in place are removed, so that every earlier file stays
// as it was.
const KUTA::OutOfMemoryEnding KUTA::programOutOfMemoryEnding{"kuta: out of memory: an allocation failed\n",
                                                             KUTA::removeUnfinishedFiles};

bool taskThreadStackRefused(size_t stack) {
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return false;
  size_t guard = 0;
  const bool known = pthread_attr_getguardsize(&attributes, &guard) == 0 && stack + guard >= stack;
  pthread_attr_destroy(&attributes);
  // The C library reserves the stack and its guard, then makes the stack writable.
  return known && KUTA::mappingRefused(stack + guard, stack, KUTA::WritableBy::protection);
}

namespace {

// Set by watchLibraryExits: from then on an exit() is a library's.
std::atomic<bool> watching{false};

using ExitFunction = void (*)(int);

}  // namespace

// Takes the name of the C library's exit in the program, so that the libraries and plug-ins the
// program loads call it in its place; kuta's own end does not (its main returns, and the C
// library ends the process from there by its own exit). A library ends kuta from whatever thread
// it runs on while the task thread goes on: the exit handlers and the destructors of the
// process's static objects, which that thread may still be using, are not run. Standard output
// and error are flushed, and the output files not yet in place removed, so that every earlier
// file stays; the status is the library's. One that a library makes where memory ran out on its
// thread (the Fortran run-time library ends the process with exit status 2 and a "Fortran runtime
// error" when a linear solver's clean-up after a failed allocation deallocates what it never
// allocated) ends kuta as a lack of memory does, exit status 1 and the earlier files kept.
extern "C" void exit(int status) noexcept {
  if (!watching.load()) {
    // Before kuta's main: a library's initialiser, with no task running; ends as it would.
    static const auto next = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "exit"));
    if (next) next(status);
    std::fflush(nullptr);
    _exit(status);
  }
  if (KUTA::memoryRanOutOnThisThread()) endOutOfMemory(true);
  std::fflush(nullptr);
  KUTA::removeUnfinishedFiles();
  _exit(status);
}

void watchLibraryExits() { watching = true; }
