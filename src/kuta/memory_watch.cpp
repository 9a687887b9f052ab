// How kuta ends when its memory runs out or a library ends it.
#include "kuta/memory_watch.h"

#include <pthread.h>

#include <cstddef>
#include <cstdio>

#include "platform/failed_allocation.h"
#include "platform/process_end.h"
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

const KUTA::LibraryExitEnding KUTA::programLibraryExitEnding{[](const char* call, int status) {
  std::fflush(stdout);
  std::fprintf(stderr, "kuta: a library ended the program with %s(%d) before the run was complete\n", call, status);
  KUTA::removeUnfinishedFiles();
  std::fflush(nullptr);
  return 1;
}};

void endOfTheRun() { KUTA::claimProcessEnd(); }
