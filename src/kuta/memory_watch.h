// How kuta ends when its memory runs out, wherever the allocation that failed was made: by the
// program, by a solver plug-in or by a library either uses.
#ifndef KUTA_MEMORY_WATCH_H
#define KUTA_MEMORY_WATCH_H

#include <cstddef>

// Ends the program for a lack of memory: "kuta: out of memory: an allocation failed" on
// standard error, the output files not yet in place removed (so that every earlier file stays
// as it was), exit status 1. With flushOutput, standard output is flushed first; without it
// the call is safe in a signal handler. A thread that calls it while another ends the program
// waits for the end.
[[noreturn]] void endOutOfMemory(bool flushOutput);

// The new handler of the program: a C++ allocation that fails anywhere ends the program by
// endOutOfMemory. A task that went on would record or write half-made values, and a library
// that meets the failure in a callback may not be able to unwind it.
void endWhenMemoryRunsOut();

// Watches the allocations of the program's allocator (the next one in the lookup order after
// the program: the C library's, or one preloaded before it), every one of whose functions the
// program takes: every allocation that fails is noted (platform/failed_allocation.h), also
// those of libraries that do not check what they are given and go on with a null pointer. A fault that follows such a failure (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) then ends the program by endOutOfMemory; a fault without a failed
// allocation before it keeps its default action, so that the program's own faults still end it
// as they would. The main thread takes the fault on a stack of its own, so that a stack that
// could not grow is handled too. The watch is set before the initialisers of the program and
// of its libraries run. Under a sanitizer that supplies the allocator and handles the faults
// itself, nothing is watched.

// Whether a thread started now with a stack of stackSize bytes would find its stack refused
// for want of memory: a mapping of that size and the default guard is refused (an
// address-space limit reached). A task thread that could not be started for that is out of
// memory; one refused for another reason (a limit of the processes) is not.
bool taskThreadStackRefused(size_t stackSize);

// Gives the calling thread a stack of its own for the handler of the faults, as the main thread
// has. A thread without one takes a fault on its own stack, so that a fault of a stack that has
// run out (a library that recurses when its allocation fails) ends the program by its signal.
void watchFaultsOnThisThread();

#endif
