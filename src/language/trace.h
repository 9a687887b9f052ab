// The engine's trace printer and version numbers.
#ifndef LANGUAGE_TRACE_H
#define LANGUAGE_TRACE_H

namespace KUTA {

// Writes the printf-formatted text to standard output, adding nothing, when level is not
// greater than the process-wide trace level (the FOX toolkit's, 0 unless a host sets it).
// Level 4 traces workspace and file operations, level 5 the reading itself.
void trace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True when trace(level, ...) would write.
bool traceEnabled(unsigned level);

int versionMajor();
int versionMinor();
int versionRelease();
// "alpha version 0.9.60", in a static buffer.
const char* versionText();

}  // namespace KUTA

#endif
