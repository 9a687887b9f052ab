// The process entry of pexa.
#include <cstdio>

#include "continuation/main_program.h"
#include "continuation/unit_files.h"
#include "platform/library_exits.h"
#include "platform/memory_watch.h"

// A fault after memory ran out, before main as well (a library's initialiser that meets a failed
// allocation), ends pexa as a run out of memory does, the output files put back.
const KUTA::OutOfMemoryEnding KUTA::programOutOfMemoryEnding{"Error:  out of memory: an allocation failed\n",
                                                             put_back_output_files};

// A library that ends the process from any thread, at any moment (exit, quick_exit, _exit or
// _Exit: a Fortran STOP in a model, say), fails the run whatever status it gives: the points
// complete so far stay, the earlier files' second names and the files not yet written go, as a
// signal leaves them, and pexa ends with exit code 1 and a message that names the call.
// Standard output is flushed unless another thread holds its lock: one that waits in it for a
// reader who does not read, which the end does not wait for.
const KUTA::LibraryExitEnding KUTA::programLibraryExitEnding{[](const char* call, int status) {
  if (ftrylockfile(stdout) == 0) {
    fflush_unlocked(stdout);
    funlockfile(stdout);
  }
  std::fprintf(stderr, "Error:  a library ended the run with %s(%d) before it was complete\n", call, status);
  leave_output_files_as_a_signal_does();
  return 1;
}};

int main(int argc, char** argv) { return pexa_main(argc, argv); }
