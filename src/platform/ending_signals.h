// The signals that end a program, caught to tidy up before it ends.
#ifndef PLATFORM_ENDING_SIGNALS_H
#define PLATFORM_ENDING_SIGNALS_H

#include <initializer_list>

namespace KUTA {

// Makes handler the action of each of the signals, except one that the process was started
// to ignore, which stays ignored. The action goes back to the default as the handler is
// entered, so that a handler that raises its signal again ends the process as the signal would.
void catchEndingSignals(std::initializer_list<int> signals, void (*handler)(int));

}  // namespace KUTA

#endif
