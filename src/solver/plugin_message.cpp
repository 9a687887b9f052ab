// Texts written into the message buffers of the plug-in protocol.
#include "solver/plugin_message.h"

#include <cstdarg>
#include <cstdio>

namespace KUTA {

void formatPluginMessage(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, KUTA_PLUGIN_MESSAGE_SIZE, format, arguments);
  va_end(arguments);
}

}  // namespace KUTA
