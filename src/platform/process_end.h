// The end of the process, taken by one thread: a thread that changes what an end undoes (a file
// made and its name noted, so that the end removes it) holds the end back from the other threads
// meanwhile, and once one thread ends the process, no other thread changes that or ends it too.
#ifndef PLATFORM_PROCESS_END_H
#define PLATFORM_PROCESS_END_H

#include <signal.h>

namespace KUTA {

// The longest the end waits for the threads that hold it back (claimProcessEnd): many times what
// a change of the files or a point written to a disk takes, short of what a user waits before he
// takes a program for hung.
constexpr double endHoldSeconds = 2.0;

// Holds the end back from the other threads from enterHeldEnd to leaveHeldEnd (nested calls on
// one thread pair up): a thread that ends the process meanwhile (claimProcessEnd) waits until
// no other thread holds it, endHoldSeconds at most. A thread that enters once another thread
// ends the process waits for the end. Neither allocates; both are safe in a signal handler.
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
// back, or endHoldSeconds have passed: true. On a thread that has claimed it already, false at
// once (the end meets a fault or a signal of its own). On any other thread, once a thread has
// claimed it, it never returns: that thread gives up its own hold of the end (it changes nothing
// more, and a holder that ends the process, in its signal handler, for a refused allocation or by
// a library's call, must not keep the end waiting for itself) and waits for the end. Safe in a
// signal handler.
bool claimProcessEnd();

// Whether another thread than the calling one has claimed the end; the seconds since a thread
// claimed it, or -1 while none has. Safe in a signal handler.
bool endClaimedElsewhere();
double secondsSinceTheEndWasClaimed();

// Marks the calling thread's next call of exit, quick_exit, _exit or _Exit as the program's own
// end, made where the program ends itself: any other call of them is a library's
// (platform/library_exits.h), whatever called it and however it was reached. takeOwnEndMark
// says whether the mark is set and clears it. Safe in a signal handler.
void markOwnEnd();
bool takeOwnEndMark();

// The program's own exit: markOwnEnd, then std::exit.
[[noreturn]] void exitAsTheProgram(int status);

// Ends the process with status at once, as the system call does: no exit handler, no
// destructor, no stream flushed, whatever a program or a library has made of _exit.
[[noreturn]] void endProcessNow(int status);

}  // namespace KUTA

#endif
