// The ends of the process a library makes.
#include "platform/library_exits.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "platform/failed_allocation.h"
#include "platform/memory_watch.h"
#include "platform/process_end.h"

namespace {

// The program's process, noted before any initialiser runs (from the program's .preinit_array):
// a child a library forks (to run a command, ending it with _exit where the command cannot be
// run) ends as it would, leaving the program's files alone.
pid_t programProcess = 0;
void noteTheProgramsProcess(int, char**, char**) { programProcess = getpid(); }
__attribute__((section(".preinit_array"), used)) void (*noteFirst)(int, char**, char**) = noteTheProgramsProcess;

// Whether the call is the program's own end, marked where the program ends itself
// (KUTA::markOwnEnd), or made in another process. Who called, and from where, tells nothing: a
// library function the program calls may end with a jump to exit, which then returns to the
// program's code.
bool programsOwn() { return KUTA::takeOwnEndMark() || getpid() != programProcess; }

using ExitFunction = void (*)(int);

// The C library's function of that name: the next one in the lookup order after the program.
[[noreturn]] void callNext(const char* name, int status) {
  if (const auto next = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, name))) next(status);
  std::fflush(nullptr);
  KUTA::endProcessNow(status);
}

[[noreturn]] void endForLibrary(const char* call, int status) {
  if (KUTA::lastAllocationRefusedOnThisThread()) KUTA::endOutOfMemory(true);
  // A library that ends the process again from the program's end (an exit handler's exit)
  // ends it at once.
  if (!KUTA::claimProcessEnd()) KUTA::endProcessNow(status);
  KUTA::endProcessNow(KUTA::programLibraryExitEnding.end(call, status));
}

}  // namespace

// These take the C library's names in the program, so that the libraries and plug-ins the
// program loads call them in its place.
extern "C" {

void exit(int status) noexcept {
  if (programsOwn()) callNext("exit", status);
  endForLibrary("exit", status);
}

void quick_exit(int status) noexcept {
  if (programsOwn()) callNext("quick_exit", status);
  endForLibrary("quick_exit", status);
}

// The program's own _exit and _Exit end the process as the C library's do, also from a signal
// handler.
void _exit(int status) {
  if (programsOwn()) KUTA::endProcessNow(status);
  endForLibrary("_exit", status);
}

void _Exit(int status) noexcept {
  if (programsOwn()) KUTA::endProcessNow(status);
  endForLibrary("_Exit", status);
}

}  // extern "C"
