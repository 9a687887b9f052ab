// How kuta ends when its memory runs out: the watch of the programs (platform/memory_watch.h),
// which ends kuta with "kuta: out of memory: an allocation failed" and the output files not yet
// in place removed, so that every earlier file stays as it was; and how it ends when a library
// ends the process (platform/library_exits.h).
#ifndef KUTA_MEMORY_WATCH_H
#define KUTA_MEMORY_WATCH_H

#include <cstddef>

#include "platform/library_exits.h"
#include "platform/memory_watch.h"

using KUTA::endOutOfMemory;
using KUTA::endWhenMemoryRunsOut;
using KUTA::watchFaultsOnThisThread;

// Whether a thread started now with a stack of stackSize bytes would find its stack refused
// for want of memory: a mapping of that size and the default guard is refused (an
// address-space limit reached). A task thread that could not be started for that is out of
// memory; one refused for another reason (a limit of the processes) is not.
bool taskThreadStackRefused(size_t stackSize);

// A library that ends the process (exit, quick_exit, _exit or _Exit, from any thread and at any
// moment: platform/library_exits.h) fails the run, whatever status it gives: kuta ends with exit
// status 1 and "kuta: a library ended the program with exit(N) before the run was complete" (the
// function it called and its status) on standard error, the output files not yet in place
// removed so that every earlier file stays as it was. One made where the calling thread's last
// allocation was refused ends kuta as a lack of memory does. kuta's own end does not exit: its
// main returns, once it has claimed the end (endOfTheRun), so that a library's end that comes
// after it waits for it.
void endOfTheRun();

#endif
