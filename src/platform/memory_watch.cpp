// How a program ends when its memory runs out.
#include "platform/memory_watch.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/failed_allocation.h"
#include "platform/process_end.h"

// The sanitizers that bring an allocator of their own: the program's allocator must stay
// theirs, and their fault handlers report what they find.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KUTA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KUTA_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace KUTA {

void endOutOfMemory(bool flushOutput) {
  // The end itself met a fault or a failed allocation: it ends at once. Another thread that is
  // ending the program makes this one wait for the end.
  if (!claimProcessEnd()) endProcessNow(1);
  if (flushOutput) std::fflush(stdout);
  const char* line = programOutOfMemoryEnding.line;
  const ssize_t written = write(2, line, std::strlen(line));
  (void)written;
  if (programOutOfMemoryEnding.settleFiles) programOutOfMemoryEnding.settleFiles();
  endProcessNow(1);
}

void endWhenMemoryRunsOut() { endOutOfMemory(true); }

}  // namespace KUTA

#ifndef KUTA_SANITIZER_ALLOCATOR

// The C library's allocator under the second names it exports it by, for a program whose next
// allocator cannot be looked up.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

using MallocFunction = void* (*)(size_t);
using CallocFunction = void* (*)(size_t, size_t);
using ReallocFunction = void* (*)(void*, size_t);
using FreeFunction = void (*)(void*);
using AlignedFunction = void* (*)(size_t, size_t);
using PosixMemalignFunction = int (*)(void**, size_t, size_t);
using SizeFunction = size_t (*)(void*);

// The allocator the program's functions below hand every call to: the next one in the lookup
// order after the program (dlsym(RTLD_NEXT)), the one the libraries would call without them:
// the C library's, or one preloaded before it (jemalloc, tcmalloc). Every function is taken
// from it, free and malloc_usable_size as well, so that a block is resized, measured and freed
// by the allocator that gave it. The functions it lacks are made from its memalign.
struct NextAllocator {
  MallocFunction malloc;
  CallocFunction calloc;
  ReallocFunction realloc;
  FreeFunction free;
  AlignedFunction memalign;
  AlignedFunction alignedAlloc;
  PosixMemalignFunction posixMemalign;
  MallocFunction valloc;
  MallocFunction pvalloc;
  SizeFunction usableSize;
};

// Zero-initialised, as the program's image holds it, with no initialiser that could run after
// the first allocation has filled it in.
NextAllocator next;
// 0: not looked up, 1: being looked up, 2: ready.
std::atomic<int> nextState{0};
// The thread looking the allocator up: dlsym may allocate (the loader's error texts), and those
// allocations are served from the start-up arena below. Thread-local storage of the program
// itself is in place before any code runs, and reading it allocates nothing.
thread_local bool lookingUp = false;

// The start-up arena: blocks for the allocations made while the allocator is looked up. They
// are never given back; free ignores them and realloc moves them to the allocator. Each block
// has its size in the word before it. Its size is many times what the lookup of the C
// library's dlsym allocates (a text of an error it does not meet here, a few hundred bytes).
constexpr size_t arenaSize = 64 * 1024;
alignas(64) char arena[arenaSize];
std::atomic<size_t> arenaUsed{0};

bool inArena(const void* block) {
  const char* p = static_cast<const char*>(block);
  return p >= arena && p < arena + arenaSize;
}

size_t arenaBlockSize(const void* block) {
  size_t size;
  std::memcpy(&size, static_cast<const char*>(block) - sizeof size, sizeof size);
  return size;
}

void* arenaAllocate(size_t size, size_t alignment) {
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  size_t used = arenaUsed.load(std::memory_order_relaxed);
  for (;;) {
    const size_t start = (used + sizeof(size_t) + alignment - 1) / alignment * alignment;
    if (start > arenaSize || size > arenaSize - start) {
      errno = ENOMEM;
      return nullptr;
    }
    if (arenaUsed.compare_exchange_weak(used, start + size, std::memory_order_relaxed)) {
      std::memcpy(arena + start - sizeof size, &size, sizeof size);
      return arena + start;
    }
  }
}

template <typename Function>
Function nextFunction(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Looks the next allocator up once; a thread that finds another looking it up waits for it.
void lookUpNext() {
  int state = 0;
  if (!nextState.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
    while (nextState.load(std::memory_order_acquire) != 2) sched_yield();
    return;
  }
  lookingUp = true;
  next.malloc = nextFunction<MallocFunction>("malloc");
  next.calloc = nextFunction<CallocFunction>("calloc");
  next.realloc = nextFunction<ReallocFunction>("realloc");
  next.free = nextFunction<FreeFunction>("free");
  next.memalign = nextFunction<AlignedFunction>("memalign");
  next.alignedAlloc = nextFunction<AlignedFunction>("aligned_alloc");
  next.posixMemalign = nextFunction<PosixMemalignFunction>("posix_memalign");
  next.valloc = nextFunction<MallocFunction>("valloc");
  next.pvalloc = nextFunction<MallocFunction>("pvalloc");
  next.usableSize = nextFunction<SizeFunction>("malloc_usable_size");
  // An allocator without the four every one has is no allocator to hand blocks to: the C
  // library's own names of its allocator serve then.
  if (!next.malloc || !next.calloc || !next.realloc || !next.free) {
    next = NextAllocator();
    next.malloc = __libc_malloc;
    next.calloc = __libc_calloc;
    next.realloc = __libc_realloc;
    next.free = __libc_free;
    next.memalign = __libc_memalign;
  }
  lookingUp = false;
  nextState.store(2, std::memory_order_release);
}

// Whether the next allocator serves the calling thread; false while this thread looks it up.
bool nextReady() {
  if (__builtin_expect(nextState.load(std::memory_order_acquire) == 2, 1)) return true;
  if (lookingUp) return false;
  lookUpNext();
  return true;
}

// The block an allocation of bytes bytes returned, noting a failure: a null block where one
// was asked for.
void* noted(void* block, size_t bytes, bool asked = true) {
  if (!block && asked) KUTA::noteFailedAllocation(bytes);
  if (block) KUTA::noteAllocationGiven();
  return block;
}

// memalign of the next allocator, or made from the functions it has.
void* nextMemalign(size_t alignment, size_t size) {
  if (next.memalign) return next.memalign(alignment, size);
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (next.posixMemalign) {
    void* block = nullptr;
    const int error = next.posixMemalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size);
    if (error != 0) errno = error;
    return error == 0 ? block : nullptr;
  }
  if (next.alignedAlloc) {
    // aligned_alloc may ask for a size that is a multiple of the alignment.
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded < size) {
      errno = ENOMEM;
      return nullptr;
    }
    return next.alignedAlloc(alignment, rounded);
  }
  errno = ENOMEM;
  return nullptr;
}

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

// These take the allocator's names in the program, so that the C library, the C++ library and
// every library and plug-in the program loads call them in place of the allocator's.
extern "C" {

void* malloc(size_t size) noexcept {
  if (!nextReady()) return arenaAllocate(size, alignof(std::max_align_t));
  return noted(next.malloc(size), size);
}

void* calloc(size_t count, size_t size) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return noted(nullptr, SIZE_MAX);
  }
  if (!nextReady()) return arenaAllocate(bytes, alignof(std::max_align_t));  // static: zero
  return noted(next.calloc(count, size), bytes);
}

void free(void* block) noexcept {
  if (!block || inArena(block)) return;
  if (nextReady()) next.free(block);
}

void* realloc(void* block, size_t size) noexcept {
  if (!nextReady()) {
    // Only a block of the arena is known while the allocator is looked up.
    if (block && !inArena(block)) {
      errno = ENOMEM;
      return nullptr;
    }
    void* moved = arenaAllocate(size, alignof(std::max_align_t));
    if (moved && block) std::memcpy(moved, block, std::min(size, arenaBlockSize(block)));
    return moved;
  }
  if (block && inArena(block)) {
    void* moved = noted(next.malloc(size), size);
    if (moved) std::memcpy(moved, block, std::min(size, arenaBlockSize(block)));
    return moved;
  }
  // realloc with size 0 frees its block and may return null.
  return noted(next.realloc(block, size), size, size != 0 || block == nullptr);
}

void* reallocarray(void* block, size_t count, size_t size) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return noted(nullptr, SIZE_MAX);
  }
  return realloc(block, bytes);
}

void* memalign(size_t alignment, size_t size) noexcept {
  if (!nextReady()) return arenaAllocate(size, alignment);
  void* block = nextMemalign(alignment, size);
  // An alignment it cannot give is refused with EINVAL: no allocation failed.
  return noted(block, size, errno == ENOMEM);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  if (!nextReady()) return arenaAllocate(size, alignment);
  void* block = next.alignedAlloc ? next.alignedAlloc(alignment, size) : nextMemalign(alignment, size);
  return noted(block, size, errno == ENOMEM);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  // The alignments posix_memalign takes: a power of two that is a multiple of a pointer's size.
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  const int saved = errno;
  void* block = nextReady() ? nextMemalign(alignment, size) : arenaAllocate(size, alignment);
  errno = saved;
  if (!block) {
    KUTA::noteFailedAllocation(size);
    return ENOMEM;
  }
  KUTA::noteAllocationGiven();
  *result = block;
  return 0;
}

void* valloc(size_t size) noexcept {
  if (!nextReady()) return arenaAllocate(size, pageSize());
  return noted(next.valloc ? next.valloc(size) : nextMemalign(pageSize(), size), size);
}

void* pvalloc(size_t size) noexcept {
  const size_t page = pageSize();
  const size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
  if (rounded < size) {
    errno = ENOMEM;
    return noted(nullptr, SIZE_MAX);
  }
  if (!nextReady()) return arenaAllocate(rounded, page);
  return noted(next.pvalloc ? next.pvalloc(size) : nextMemalign(page, rounded), rounded);
}

size_t malloc_usable_size(void* block) noexcept {
  if (!block) return 0;
  if (inArena(block)) return arenaBlockSize(block);
  return nextReady() && next.usableSize ? next.usableSize(block) : 0;
}

}  // extern "C"

namespace {

// The faults a failed allocation leads to in a library that goes on without checking it: a null
// pointer read or written (SIGSEGV), a null dereference the compiler turned into a trap
// (SIGILL), a bus error, an arithmetic fault on a size never set, an abort of a library's own
// check.
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void endFault(int signal) {
  // Only memory that ran out on the thread that faults: a probe of the allocator that was
  // refused (a request larger than the machine's memory) is no lack of it, nor is a refusal that
  // another thread met and survived; a fault after either is the program's own.
  if (KUTA::memoryRanOutOnThisThread()) KUTA::endOutOfMemory(false);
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
//
// The C library's allocator gives every thread that allocates an arena of its own, for which
// it reserves 64 MiB of address space (its heap's size on a 64-bit system). Under an
// address-space limit that does not leave that much, it tries anew at every allocation of the
// thread (two reservations refused) and gives each block a mapping of its own, a page at least:
// a run of kuta under ulimit -v 50,500 KiB made 16,900 mmap calls, 13,324 of them refused, and
// some such runs crawled at a fraction of their speed for minutes. One arena, the main one,
// which grows its heap and, where the limit refuses that, maps 1 MiB at a time, serves every
// thread: the programs allocate on one thread at a time (kuta's main thread waits while its
// task thread runs), so that nothing waits for the arena's lock, and a run takes as long with
// it as without.
void watchFromTheStart(int, char**, char**) {
  mallopt(M_ARENA_MAX, 1);
  watchFaults();
}
__attribute__((section(".preinit_array"), used)) void (*watchFirst)(int, char**, char**) = watchFromTheStart;

}  // namespace

void KUTA::watchFaultsOnThisThread() { giveThisThreadAStack(); }

#else

void KUTA::watchFaultsOnThisThread() {}

#endif
