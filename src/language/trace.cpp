// The engine's trace printer and version numbers.
#include "language/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/fox_core.h"

namespace KUTA {

bool traceEnabled(unsigned level) { return level <= FX::fxTraceLevel; }

void trace(unsigned level, const char* format, ...) {
  if (!traceEnabled(level)) return;
  va_list ap;
  va_start(ap, format);
  // vprintf uses up ap, so it is started just before and ended right after; nothing is added to
  // the text, so callers write their own newline.
  std::vprintf(format, ap);
  va_end(ap);
}

int versionMajor() { return 0; }
int versionMinor() { return 9; }
int versionRelease() { return 60; }

const char* versionText() {
  static char text[256];
  // Rebuilt on every call into one static buffer, so every caller receives the same pointer.
  std::snprintf(text, sizeof text, "alpha version %d.%d.%d", versionMajor(), versionMinor(), versionRelease());
  return text;
}

}  // namespace KUTA
