// The end of the process, taken by one thread: a thread that changes what an end undoes (a file
// made and its name noted, so that the end removes it) holds the end back from the other threads
// meanwhile, and once one thread ends the process, no other thread changes that or ends it too.
#ifndef PLATFORM_PROCESS_END_H
#define PLATFORM_PROCESS_END_H

#include <signal.h>

namespace KUTA {

// Holds the end back from the other threads from enterHeldEnd to leaveHeldEnd (nested calls on
// one thread pair up): a thread that ends the process meanwhile (claimProcessEnd) waits until
// no other thread holds it. A thread that enters once another thread ends the process waits for
// the end. Neither allocates; both are safe in a signal handler.
void enterHeldEnd();
void leaveHeldEnd();

// For the scope of the object: the end held back from the other threads (enterHeldEnd) and the
// signals that end the process now (activeEndingSignalSet) held from this thread, so that
// neither an end on another thread nor a signal's handler on this one sees a change half made.
class EndHeld {
public:
  EndHeld();
  ~EndHeld();
  EndHeld(const EndHeld&) = delete;
  EndHeld& operator=(const EndHeld&) = delete;

private:
  sigset_t saved_;
};

// Claims the end of the process for the calling thread and waits until no other thread holds it
// back: true. On a thread that has claimed it already, false at once (the end meets a fault or a
// signal of its own). On any other thread, once a thread has claimed it, it never returns: that
// thread waits for the end. Safe in a signal handler.
bool claimProcessEnd();

// Ends the process with status at once, as the system call does: no exit handler, no
// destructor, no stream flushed, whatever a program or a library has made of _exit.
[[noreturn]] void endProcessNow(int status);

}  // namespace KUTA

#endif
