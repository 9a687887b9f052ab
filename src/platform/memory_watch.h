// How a program ends when its memory runs out, wherever the allocation that failed was made: by
// the program, by a plug-in or by a library either uses. Linked into the programs alone (their
// object library program_memory_watch), never into the engine's library: it takes the
// allocator's names of the process and handles its faults.
#ifndef PLATFORM_MEMORY_WATCH_H
#define PLATFORM_MEMORY_WATCH_H

namespace KUTA {

// How the program that links the watch ends for a lack of memory, defined by that program as a
// constant so that it is there before any initialiser runs (a library's initialiser may meet
// the lack): the line written on standard error, and a function, safe in a signal handler and
// allocating nothing, that leaves the program's output files as a failed run leaves them (null:
// none), called after the line.
struct OutOfMemoryEnding {
  const char* line;
  void (*settleFiles)();
};
extern const OutOfMemoryEnding programOutOfMemoryEnding;

// Ends the program for a lack of memory: programOutOfMemoryEnding's line on standard error, its
// files settled, exit status 1. With flushOutput, standard output is flushed first; without it
// the call is safe in a signal handler. A thread that calls it while another ends the program
// waits for the end.
[[noreturn]] void endOutOfMemory(bool flushOutput);

// A new handler: a C++ allocation that fails anywhere ends the program by endOutOfMemory. A task
// that went on would record or write half-made values, and a library that meets the failure in
// a callback may not be able to unwind it.
void endWhenMemoryRunsOut();

// The watch itself, set before the initialisers of the program and of its libraries run (from
// the program's .preinit_array): every function of the program's allocator (the next one in the
// lookup order after the program: the C library's, or one preloaded before it) is taken, and
// every allocation that fails is noted (platform/failed_allocation.h), also those of libraries
// that do not check what they are given and go on with a null pointer. A fault that follows a
// lack of memory on the faulting thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) then ends the
// program by endOutOfMemory; a fault without one keeps its default action, so that the program's
// own faults still end it as they would, after a refused probe of the allocator (a request
// larger than all the machine's memory) or a refusal another thread survived too. The main thread takes the fault on a stack of its own, so that a
// stack that could not grow is handled too. Under a sanitizer that supplies the allocator and
// handles the faults itself, nothing is watched.

// Gives the calling thread a stack of its own for the handler of the faults, as the main thread
// has. A thread without one takes a fault on its own stack, so that a fault of a stack that has
// run out (a library that recurses when its allocation fails) ends the program by its signal.
void watchFaultsOnThisThread();

}  // namespace KUTA

#endif
