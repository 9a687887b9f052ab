// The ends of the process a library makes.
#include "platform/library_exits.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "platform/failed_allocation.h"
#include "platform/memory_watch.h"
#include "platform/process_end.h"

// The bounds of the program's code, as the linker defines them: a call of one of the functions
// below that returns there was made by the program itself.
extern "C" char __executable_start;
extern "C" char etext;

namespace {

// The program's process, noted before any initialiser runs (from the program's .preinit_array):
// a child a library forks (to run a command, ending it with _exit where the command cannot be
// run) ends as it would, leaving the program's files alone.
pid_t programProcess = 0;
void noteTheProgramsProcess(int, char**, char**) { programProcess = getpid(); }
__attribute__((section(".preinit_array"), used)) void (*noteFirst)(int, char**, char**) = noteTheProgramsProcess;

// Whether a call that returns there was made by the program itself, or in another process.
bool programsOwn(const void* returnAddress) {
  const char* at = static_cast<const char*>(returnAddress);
  return (at >= &__executable_start && at < &etext) || getpid() != programProcess;
}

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
  if (programsOwn(__builtin_return_address(0))) callNext("exit", status);
  endForLibrary("exit", status);
}

void quick_exit(int status) noexcept {
  if (programsOwn(__builtin_return_address(0))) callNext("quick_exit", status);
  endForLibrary("quick_exit", status);
}

// The program's own _exit and _Exit end the process as the C library's do, also from a signal
// handler.
void _exit(int status) {
  if (programsOwn(__builtin_return_address(0))) KUTA::endProcessNow(status);
  endForLibrary("_exit", status);
}

void _Exit(int status) noexcept {
  if (programsOwn(__builtin_return_address(0))) KUTA::endProcessNow(status);
  endForLibrary("_Exit", status);
}

}  // extern "C"
