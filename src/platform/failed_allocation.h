// A note, for the whole process, that an allocation of memory or address space failed, so that
// a failure or a fault it leads to can be told from one of the program's own.
#ifndef PLATFORM_FAILED_ALLOCATION_H
#define PLATFORM_FAILED_ALLOCATION_H

#include <string>

namespace KUTA {

// Notes that an allocation failed. Safe in a signal handler and from any thread.
void noteFailedAllocation();

// Whether an allocation has failed since the program started. Safe in a signal handler.
bool allocationHasFailed();

// Whether a text of the dynamic loader (dlerror()) says that it lacked memory: a text that ends
// with the system's text of ENOMEM, or the loader's text for a segment it could not map (it
// gives no reason) in a process whose address space or data is limited (ulimit -v, -d), where
// the mapping counts against the limit.
bool loaderLackedMemory(const std::string& text);

}  // namespace KUTA

#endif
