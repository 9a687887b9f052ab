// The exception thrown by the multidimensional arrays.
#ifndef CORE_MD_ERROR_H
#define CORE_MD_ERROR_H

#include <exception>
#include <string>

namespace MDArray {

// Every misuse of an array, a view or a range is thrown by value as an Error that
// carries one of the library's fixed messages ("access violation, out of bounds",
// "too many indexes", ...). The library never catches it.
class Error : public std::exception {
public:
  explicit Error(const std::string& message) : message(message) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

}  // namespace MDArray

#endif
