// The ends of the process a library makes: exit, quick_exit, _exit and _Exit called by a library
// or a plug-in the program loads (a Fortran STOP), from any thread and at any moment, the
// program's initialisers and its libraries' included, however the call is reached (a library
// function the program calls that ends with a jump to exit among them). Linked into the programs
// alone (their object library program_memory_watch), never into the engine's library: it takes
// those names of the C library in the process. The program's own ends, marked where it makes
// them (KUTA::markOwnEnd, KUTA::exitAsTheProgram in platform/process_end.h), go to the C library
// as they would, and so do the calls made in a child process a library forks; its main's return
// reaches the C library's exit directly.
#ifndef PLATFORM_LIBRARY_EXITS_H
#define PLATFORM_LIBRARY_EXITS_H

namespace KUTA {

// How the program that links the takeover ends when a library ends the process, defined by that
// program as a constant so that it is there before any initialiser runs.
//
// A library's end is taken by one thread (KUTA::claimProcessEnd): another thread that ends the
// process meanwhile, by a library's call or for a lack of memory, waits for the end, and the
// end waits until no other thread holds it back (KUTA::EndHeld), KUTA::endHoldSeconds at most. One made where the calling
// thread's last allocation was refused for want of memory (the Fortran run-time library ends the
// process with exit status 2 and a "Fortran runtime error" when a linear solver's clean-up after
// a failed allocation deallocates what it never allocated) ends the program as a lack of memory
// does (KUTA::endOutOfMemory). Any other calls end, once, with the function the library called
// ("exit", "quick_exit", "_exit" or "_Exit") and the status it gave, and its return value is the
// exit status; the process then ends at once, without the exit handlers and the destructors of
// the static objects, which the program's other threads may still be using. It must leave the
// program's files as a failed run leaves them.
struct LibraryExitEnding {
  int (*end)(const char* call, int status);
};
extern const LibraryExitEnding programLibraryExitEnding;

}  // namespace KUTA

#endif
