// Helpers shared by the test plug-ins.
#ifndef TESTS_PLUGINS_PLUGIN_SUPPORT_H
#define TESTS_PLUGINS_PLUGIN_SUPPORT_H

#include <cstdio>
#include <cstring>

#include "platform/plugin_api.h"

// Sets a status and a message the way a plug-in does.
inline void report(int* status, char* message, int value, const char* text) {
  *status = value;
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", text);
}

// Fills the whole message buffer without a terminating NUL.
inline void fillUnterminated(char* message) { std::memset(message, 'x', KUTA_PLUGIN_MESSAGE_SIZE); }

#endif
