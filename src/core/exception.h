// Diagnostics: one counted diagnostic, its factories, and the holder that collects them.
#ifndef CORE_EXCEPTION_H
#define CORE_EXCEPTION_H

#include <cstdarg>
#include <list>
#include <string>

#include "core/smart_ptr.h"

namespace KUTA {

class File;

// One diagnostic: a level (0 message, 1 warning, 2 error), a formatted message and the
// place of the fault (file may be null, line 0). Always held through SmartPtr; readers
// collect them in an ExceptionHolder, code that cannot reach a holder throws the handle.
class Exception : public RefCount {
public:
  enum Level { Message = 0, Warning = 1, Error = 2 };

  // Formats the message from a printf format and its argument list.
  Exception(int level, File* file, int line, const char* format, va_list arguments)
      __attribute__((format(printf, 5, 0)));

  const char* getMessage() const { return message_.c_str(); }
  int getLevel() const { return level_; }
  File* getFile() const { return file_; }
  int getLine() const { return line_; }

private:
  std::string message_;
  int level_;
  File* file_;
  int line_;
};

// A text made from a printf format and its arguments, of any length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The factories take a printf format; a finished text from outside is passed as ("%s", text).
SmartPtr<Exception> makeMessage(File* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
SmartPtr<Exception> makeWarning(File* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
SmartPtr<Exception> makeError(File* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The diagnostics of one model, file or FlowSheet in arrival order, with flags that turn
// true with the first warning or error and stay so until clear().
class ExceptionHolder {
public:
  using List = std::list<SmartPtr<Exception>>;

  ExceptionHolder() : hasError_(false), hasWarning_(false) {}

  // Sets the flag of the diagnostic's level, then appends a copy of the handle.
  void addException(const SmartPtr<Exception>& e);

  bool hasErrors() const { return hasError_; }
  bool hasWarnings() const { return hasWarning_; }
  List::const_iterator begin() const { return exceptions_.begin(); }
  List::const_iterator end() const { return exceptions_.end(); }

  // Both flags false and every diagnostic released.
  void clear();

private:
  List exceptions_;
  bool hasError_;
  bool hasWarning_;
};

}  // namespace KUTA

#endif
