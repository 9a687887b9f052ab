// How kuta ends when its memory runs out.
#include "kuta/memory_watch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/failed_allocation.h"
#include "tasks/whole_file.h"

// The sanitizers that bring an allocator of their own: the program's allocator must stay
// theirs, and their fault handlers report what they find.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KUTA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KUTA_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

// The thread that ends the program (0: none yet). Lock-free, so that a handler may take it.
std::atomic<pid_t> endingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the ending must be safe in a signal handler");

}  // namespace

void endOutOfMemory(bool flushOutput) {
  const pid_t self = gettid();
  pid_t none = 0;
  if (!endingThread.compare_exchange_strong(none, self)) {
    // The ending itself met a fault: it ends at once. Another thread is ending the program:
    // this one waits for the end.
    if (none == self) _exit(1);
    for (;;) pause();
  }
  if (flushOutput) std::fflush(stdout);
  static const char message[] = "kuta: out of memory: an allocation failed\n";
  const ssize_t written = write(2, message, sizeof message - 1);
  (void)written;
  KUTA::removeUnfinishedFiles();
  _exit(1);
}

void endWhenMemoryRunsOut() { endOutOfMemory(true); }

#ifndef KUTA_SANITIZER_ALLOCATOR

// The C library's allocator under the second names it exports it by, which the program's
// functions below call. free() and malloc_usable_size() stay the C library's own, as every
// block still comes from its allocator.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// The block an allocation returned, noting a failure: a null block where one was asked for.
// (realloc with size 0 frees its block and returns null; memalign refuses an alignment it
// cannot give with EINVAL.)
void* noted(void* block, bool asked) {
  if (!block && asked) KUTA::noteFailedAllocation();
  return block;
}

}  // namespace

// These take the allocator's names in the program, so that the C library, the C++ library and
// every library and plug-in the program loads call them in place of the allocator's.
extern "C" {

void* malloc(size_t size) noexcept { return noted(__libc_malloc(size), true); }

void* calloc(size_t count, size_t size) noexcept { return noted(__libc_calloc(count, size), true); }

void* realloc(void* block, size_t size) noexcept {
  return noted(__libc_realloc(block, size), size != 0 || block == nullptr);
}

void* reallocarray(void* block, size_t count, size_t size) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return noted(nullptr, true);
  }
  return realloc(block, bytes);
}

void* memalign(size_t alignment, size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  return noted(block, errno == ENOMEM);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  // The alignments posix_memalign takes: a power of two that is a multiple of a pointer's size.
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  const int saved = errno;
  void* block = __libc_memalign(alignment, size);
  if (!block) {
    KUTA::noteFailedAllocation();
    errno = saved;
    return ENOMEM;
  }
  *result = block;
  return 0;
}

void* valloc(size_t size) noexcept { return noted(__libc_valloc(size), true); }

void* pvalloc(size_t size) noexcept { return noted(__libc_pvalloc(size), true); }

}  // extern "C"

namespace {

// The faults a failed allocation leads to in a library that goes on without checking it: a null
// pointer read or written (SIGSEGV), a null dereference the compiler turned into a trap
// (SIGILL), a bus error, an arithmetic fault on a size never set, an abort of a library's own
// check.
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void endFault(int signal) {
  if (KUTA::allocationHasFailed()) endOutOfMemory(false);
  // A fault of the program's own: the default action, as without this handler. Raised while
  // the handler blocks it, the signal acts as the handler returns, whether it came from a
  // faulting instruction, from abort() or from another process.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// Stacks for the handler, part of the program's image so that they are there whatever the
// limit once the program is loaded: the main thread's and the task thread's. Each is four times
// what the C library suggests for a signal stack (sysconf(_SC_SIGSTKSZ)) on an x86-64
// processor with AVX-512, whose signal frame is the largest there (13,504 bytes), so that a
// larger frame still fits; where the C library suggests more, or for a third thread, a stack is
// allocated.
constexpr size_t ownStackSize = 4 * 13504;
constexpr int ownStacks = 2;
alignas(64) char ownStack[ownStacks][ownStackSize];
std::atomic<int> ownStacksGiven{0};

void giveThisThreadAStack() {
  const long suggested = sysconf(_SC_SIGSTKSZ);
  stack_t stack{};
  stack.ss_size = suggested > 0 && static_cast<size_t>(suggested) > ownStackSize ? static_cast<size_t>(suggested)
                                                                                   : ownStackSize;
  const int given = ownStacksGiven.fetch_add(1);
  stack.ss_sp = stack.ss_size == ownStackSize && given < ownStacks ? ownStack[given] : std::malloc(stack.ss_size);
  if (stack.ss_sp) sigaltstack(&stack, nullptr);
}

// Sets the handlers of the faults.
void watchFaults() {
  // The main thread's stack grows as it is used, and under an address-space limit it may not
  // grow: the handler runs on a stack of its own.
  giveThisThreadAStack();
  for (const int signal : faults) {
    struct sigaction action {};
    action.sa_handler = endFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signal, &action, nullptr);
  }
}

// The watch starts before the initialisers of the libraries the program loads with it run: a
// library that meets a failed allocation there (the Fortran run-time library reports it with a
// message it cannot allocate either, again and again, until the stack is gone) ends the program
// as later failures do. The dynamic loader calls the functions of the program's .preinit_array
// before any initialiser.
void watchFromTheStart(int, char**, char**) { watchFaults(); }
__attribute__((section(".preinit_array"), used)) void (*watchFirst)(int, char**, char**) = watchFromTheStart;

}  // namespace

void watchFaultsOnThisThread() { giveThisThreadAStack(); }

#else

void watchFaultsOnThisThread() {}

#endif
