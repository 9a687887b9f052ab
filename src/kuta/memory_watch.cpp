// How kuta ends when its memory runs out.
#include "kuta/memory_watch.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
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

// Set as kuta's main returns: the exit that follows is kuta's own.
std::atomic<bool> endingItself{false};

// Run by exit() before the handlers registered earlier (the C++ run-time library's): one that a
// library made after memory ran out ends as a lack of memory does, exit status 1 and the earlier
// files kept, in place of the library's own status.
void endOfALibrarysExit() {
  if (!endingItself && KUTA::memoryRanOut()) endOutOfMemory(true);
}

}  // namespace

void watchLibraryExits() { std::atexit(endOfALibrarysExit); }

void kutaEndsItself() { endingItself = true; }
