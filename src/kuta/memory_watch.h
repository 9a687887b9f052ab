// How kuta ends when its memory runs out: the watch of the programs (platform/memory_watch.h),
// which ends kuta with "kuta: out of memory: an allocation failed" and the output files not yet
// in place removed, so that every earlier file stays as it was.
#ifndef KUTA_MEMORY_WATCH_H
#define KUTA_MEMORY_WATCH_H

#include <cstddef>

#include "platform/memory_watch.h"

using KUTA::endOutOfMemory;
using KUTA::endWhenMemoryRunsOut;
using KUTA::watchFaultsOnThisThread;

// Whether a thread started now with a stack of stackSize bytes would find its stack refused
// for want of memory: a mapping of that size and the default guard is refused (an
// address-space limit reached). A task thread that could not be started for that is out of
// memory; one refused for another reason (a limit of the processes) is not.
bool taskThreadStackRefused(size_t stackSize);

// From the call on, an exit() that a library makes, from any thread, ends kuta at once with the
// library's status, flushing standard output and error and removing the output files not yet in
// place, without running the exit handlers and the static objects' destructors that the task
// thread may still need; one made where memory ran out on the calling thread ends kuta as a lack
// of memory does (exit status 1). kuta's own end does not exit: its main returns.
void watchLibraryExits();

#endif
