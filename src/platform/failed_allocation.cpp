// A note, for the whole process, that an allocation of memory or address space failed.
#include "platform/failed_allocation.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/elf_needed.h"

namespace KUTA {

namespace {

// Lock-free, so that a signal handler may read them.
std::atomic<bool> failed{false};
std::atomic<bool> ranOut{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the note must be safe in a signal handler");
// The calling thread's own note, in the program's static thread-local storage, which a signal
// handler and the allocator may read without allocating.
__attribute__((tls_model("initial-exec"))) thread_local bool ranOutHere = false;
// Whether the calling thread's last allocation was refused for want of memory.
__attribute__((tls_model("initial-exec"))) thread_local bool lastRefusedHere = false;

// Whether a request of bytes bytes is more than all the memory of the machine. sysinfo is a
// system call that allocates nothing: it may be asked from within the allocator.
bool beyondAllMemory(size_t bytes) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  const unsigned __int128 total = (static_cast<unsigned __int128>(info.totalram) + info.totalswap) * info.mem_unit;
  return bytes > total;
}

// The file of an object the loader names: a path as it stands; a bare name (a needed entry) in
// the folders the loader searches for the program (LD_LIBRARY_PATH, the program's run path, the
// system's folders), then in those of the objects the process has loaded. Empty when none holds
// it.
std::string objectFile(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::vector<std::string> folders;
  if (void* program = dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size{};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      // Dl_serinfo ends in an array of its entries, followed by their texts, dls_size bytes in all.
      std::vector<Dl_serinfo> buffer((size.dls_size + sizeof(Dl_serinfo) - 1) / sizeof(Dl_serinfo));
      Dl_serinfo* info = buffer.data();
      *info = size;
      if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned k = 0; k < info->dls_cnt; ++k)
          if (info->dls_serpath[k].dls_name) folders.push_back(info->dls_serpath[k].dls_name);
      }
    }
    dlclose(program);
  }
  dlerror();
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) static_cast<std::vector<std::string>*>(data)->push_back(path.substr(0, slash));
        return 0;
      },
      &folders);
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::string();
}

// Whether the process has a library of that name (its SONAME or the name it was loaded by)
// already. Asking for it without loading it takes a reference that is given back at once.
bool loaded(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) {
    dlerror();
    return false;
  }
  dlclose(handle);
  return true;
}

size_t saturatedSum(size_t a, size_t b) {
  size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}

// The room the heap takes when the loader's allocations extend it: glibc's allocator grows its
// heap by the request and its top pad, 128 KiB by default (M_TOP_PAD).
constexpr size_t loaderHeapGrowth = 128 * 1024;

// The objects one lack of room is judged over at most: more than the libraries any plug-in
// here needs, and a bound on the work a damaged chain of needed entries costs.
constexpr size_t maxObjectsLooked = 256;

}  // namespace

void noteFailedAllocation(size_t bytes) {
  const int saved = errno;
  failed.store(true, std::memory_order_relaxed);
  if (!beyondAllMemory(bytes)) {
    ranOut.store(true, std::memory_order_relaxed);
    ranOutHere = true;
    lastRefusedHere = true;
  }
  errno = saved;
}

void noteMemoryRanOut() {
  failed.store(true, std::memory_order_relaxed);
  ranOut.store(true, std::memory_order_relaxed);
  ranOutHere = true;
  lastRefusedHere = true;
}

bool allocationHasFailed() { return failed.load(std::memory_order_relaxed); }

bool memoryRanOut() { return ranOut.load(std::memory_order_relaxed); }

bool memoryRanOutOnThisThread() { return ranOutHere; }

bool lastAllocationRefusedOnThisThread() { return lastRefusedHere; }

void noteAllocationGiven() {
  if (__builtin_expect(lastRefusedHere, false)) lastRefusedHere = false;
}

bool mappingRefused(size_t reserved, size_t writable, WritableBy how) {
  if (reserved == 0) return false;
  const int saved = errno;
  // The range is reserved without access, as the loader reserves an object's span and the C
  // library a thread's stack: an address-space limit counts it.
  void* range = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool refused = range == MAP_FAILED && errno == ENOMEM;
  if (range != MAP_FAILED && writable > 0) {
    // Then its first writable bytes are made writable in the same way as theirs: the system
    // charges them to its commitment, and a data limit counts those a protection change makes
    // writable (a mapping over a reserved range replaces it and adds nothing to that count).
    const size_t part = writable < reserved ? writable : reserved;
    if (how == WritableBy::protection)
      refused = mprotect(range, part, PROT_READ | PROT_WRITE) != 0 && errno == ENOMEM;
    else
      refused = mmap(range, part, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED &&
                errno == ENOMEM;
  }
  if (range != MAP_FAILED) munmap(range, reserved);
  errno = saved;
  return refused;
}

bool loaderLackedMemory(const std::string& text, const std::string& opened) {
  const std::string reason = std::string(": ") + std::strerror(ENOMEM);
  if (text.size() >= reason.size() && text.compare(text.size() - reason.size(), reason.size(), reason) == 0)
    return true;
  // The loader's texts of a mapping it could not make, each after the object's name: the
  // reservation of the object's span and the mapping of its segments, and the zero pages of its
  // data beyond the file.
  for (const char* mapping : {": failed to map segment from shared object", ": cannot map zero-fill pages"}) {
    const size_t length = std::strlen(mapping);
    if (text.size() <= length || text.compare(text.size() - length, length, mapping) != 0) continue;
    const long page = sysconf(_SC_PAGESIZE);
    // The objects the loader was to map: the one opened and the libraries it needs that the
    // process has not loaded, as it maps them. Those it had mapped before the one that failed
    // are unmapped again, so the room they took counts as well.
    std::vector<std::string> pending;
    if (!opened.empty()) pending.push_back(opened);
    pending.push_back(objectFile(text.substr(0, text.size() - length)));
    std::vector<std::string> seen;
    LoadExtent total;
    bool known = false;
    while (!pending.empty() && seen.size() < maxObjectsLooked) {
      const std::string object = pending.back();
      pending.pop_back();
      if (object.empty() || std::find(seen.begin(), seen.end(), object) != seen.end()) continue;
      seen.push_back(object);
      LoadExtent extent;
      if (page <= 0 || !readLoadExtent(object, static_cast<size_t>(page), &extent)) continue;
      known = true;
      total.span = saturatedSum(total.span, extent.span);
      total.writable = saturatedSum(total.writable, extent.writable);
      std::vector<std::string> needed;
      if (!readNeededLibraries(object, &needed)) continue;
      const size_t slash = object.rfind('/');
      for (const std::string& name : needed) {
        if (loaded(name)) continue;
        // A library beside the object is loaded from there first.
        const std::string beside = slash == std::string::npos ? std::string() : object.substr(0, slash + 1) + name;
        struct stat st;
        pending.push_back(!beside.empty() && ::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                              ? beside
                              : objectFile(name));
      }
    }
    // The loader's own allocations for the objects (their link maps, search lists and scopes)
    // may have grown the heap while it mapped them, and the failure gave that back.
    if (known) return mappingRefused(saturatedSum(total.span, loaderHeapGrowth), total.writable, WritableBy::mapping);
    // Objects whose files are not found here: under a limit of the address space or the data,
    // where every mapping counts against it, the limit is the likely cause.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
      rlimit limit{};
      if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
  }
  return false;
}

}  // namespace KUTA
