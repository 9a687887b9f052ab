// Diagnostics and their holder.
#include "core/exception.h"

#include <cstdio>
#include <vector>

namespace KUTA {

namespace {

std::string formatList(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// Formats into a 256-byte stack array first; when vsnprintf reports a longer text (say n = 300), a
// 301-byte vector is filled in a second pass. A null format or an encoding failure gives an empty
// string.
std::string formatList(const char* format, va_list arguments) {
  if (!format) return std::string();
  // Each pass formats from its own copy, since a va_list consumed by vsnprintf cannot be used
  // again and the caller still ends the original.
  va_list copy;
  va_copy(copy, arguments);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, arguments);
  vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  return std::string(big.data(), static_cast<size_t>(n));
}

SmartPtr<Exception> make(int level, File* file, int line, const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));

SmartPtr<Exception> make(int level, File* file, int line, const char* format, va_list arguments) {
  return SmartPtr<Exception>(new Exception(level, file, line, format, arguments));
}

}  // namespace

// Formats like printf into a string of any length through formatList.
std::string formatText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = formatList(format, ap);
  va_end(ap);
  return text;
}

// The text is formatted here, so the arguments need not outlive the constructor.
Exception::Exception(int level, File* file, int line, const char* format, va_list arguments)
    : message_(formatList(format, arguments)), level_(level), file_(file), line_(line) {}

SmartPtr<Exception> makeMessage(File* file, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SmartPtr<Exception> e = make(Exception::Message, file, line, format, ap);
  va_end(ap);
  return e;
}

SmartPtr<Exception> makeWarning(File* file, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SmartPtr<Exception> e = make(Exception::Warning, file, line, format, ap);
  va_end(ap);
  return e;
}

SmartPtr<Exception> makeError(File* file, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SmartPtr<Exception> e = make(Exception::Error, file, line, format, ap);
  va_end(ap);
  return e;
}

// A null pointer is stored too but raises no flag; a Message raises neither flag, and the flags
// stay raised until clear.
void ExceptionHolder::addException(const SmartPtr<Exception>& e) {
  if (e) {
    if (e->getLevel() == Exception::Error) hasError_ = true;
    if (e->getLevel() == Exception::Warning) hasWarning_ = true;
  }
  exceptions_.push_back(e);
}

void ExceptionHolder::clear() {
  hasError_ = false;
  hasWarning_ = false;
  exceptions_.clear();
}

}  // namespace KUTA
