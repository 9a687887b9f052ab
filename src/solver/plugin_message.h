// Texts written into the message buffers of the plug-in protocol.
#ifndef SOLVER_PLUGIN_MESSAGE_H
#define SOLVER_PLUGIN_MESSAGE_H

#include "platform/plugin_api.h"

namespace KUTA {

// Formats into a buffer of KUTA_PLUGIN_MESSAGE_SIZE characters, cut at its end and always
// NUL-terminated. Texts from outside are passed as ("%s", text).
void formatPluginMessage(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Puts a NUL at the end of a message buffer that a plug-in has written.
inline void terminatePluginMessage(char* buffer) { buffer[KUTA_PLUGIN_MESSAGE_SIZE - 1] = '\0'; }

}  // namespace KUTA

#endif
