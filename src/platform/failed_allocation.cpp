// A note, for the whole process, that an allocation of memory or address space failed.
#include "platform/failed_allocation.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace KUTA {

namespace {

// Lock-free, so that a signal handler may read it.
std::atomic<bool> failed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the note must be safe in a signal handler");

}  // namespace

void noteFailedAllocation() { failed.store(true, std::memory_order_relaxed); }

bool allocationHasFailed() { return failed.load(std::memory_order_relaxed); }

bool loaderLackedMemory(const std::string& text) {
  const std::string reason = std::string(": ") + std::strerror(ENOMEM);
  if (text.size() >= reason.size() && text.compare(text.size() - reason.size(), reason.size(), reason) == 0)
    return true;
  if (text.find("failed to map segment from shared object") == std::string::npos) return false;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

}  // namespace KUTA
