// A note, for the whole process, that an allocation of memory or address space failed, and
// whether memory itself ran out, so that a failure or a fault it leads to can be told from one
// of the program's own.
#ifndef PLATFORM_FAILED_ALLOCATION_H
#define PLATFORM_FAILED_ALLOCATION_H

#include <cstddef>
#include <string>

namespace KUTA {

// Notes that an allocation of bytes bytes failed (SIZE_MAX for a size that overflowed). Memory
// ran out when the request was one the system could have granted: a request larger than all
// the memory of the machine (its RAM and swap together), or one whose size overflowed, is a
// probe of the allocator (a library asking whether it may have that much, ready to do with
// less) that no limit and no other use of memory made fail, and notes only the failure. Safe in
// a signal handler and from any thread.
void noteFailedAllocation(size_t bytes);

// Notes that memory ran out: an allocation or a mapping that the system refused for want of
// memory or under a limit that the process has reached. Safe in a signal handler and from any
// thread.
void noteMemoryRanOut();

// Whether an allocation has failed since the program started (a probe as well). Safe in a
// signal handler.
bool allocationHasFailed();

// Whether memory ran out since the program started. Safe in a signal handler.
bool memoryRanOut();

// Whether memory ran out on the calling thread since it started: the failure or the fault of a
// thread follows from a lack of memory only where that thread met it. A refusal that another
// thread met and survived (a library that asks for more than a limit allows and does with less)
// is no cause of it. Safe in a signal handler.
bool memoryRanOutOnThisThread();

// Whether the last allocation the calling thread asked for was refused for want of memory (or a
// mapping it needed was): it has not been given memory since. A thread that went on after a
// refusal and was given memory again did without what it was refused. Safe in a signal handler.
bool lastAllocationRefusedOnThisThread();

// Notes that the calling thread was given the memory it asked for. Safe in a signal handler and
// from the allocator.
void noteAllocationGiven();

// How the writable part of a mapping is made writable: by a change of the protection of the
// reserved range (the C library's thread stacks) or by a mapping over it (the loader's
// segments).
enum class WritableBy { protection, mapping };

// Whether a private range of reserved bytes, its first writable bytes made writable as how
// says, were it asked for now, would be refused for want of memory (ENOMEM): an address-space
// or data limit that the process has reached, or memory the system has committed elsewhere.
// Maps nothing that outlasts the call. Safe in a signal handler.
bool mappingRefused(size_t reserved, size_t writable, WritableBy how);

// Whether a text of the dynamic loader (dlerror()) says that it lacked memory: a text that ends
// with the system's text of ENOMEM, or the loader's text for a segment it could not map (it
// gives no reason) where the objects it was to map do not fit now: opened (the path given to
// dlopen; may be empty), the object the text names and the libraries they need that the
// process has not loaded, their spans together refused for want of memory. A segment that
// could not be mapped for another reason (a file system mounted noexec) is no lack of memory,
// whatever limit is set. A needed library is looked for beside the object that needs it, in
// the folders of LD_LIBRARY_PATH and in those of the objects loaded; where no object's file is
// found, a limit of the address space or the data is taken for the cause.
bool loaderLackedMemory(const std::string& text, const std::string& opened);

}  // namespace KUTA

#endif
