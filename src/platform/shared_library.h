// One shared library opened with the dynamic loader.
#ifndef PLATFORM_SHARED_LIBRARY_H
#define PLATFORM_SHARED_LIBRARY_H

#include <string>

namespace KUTA {

// The system's text for the last error of the calling thread: the dynamic loader's pending
// error when there is one (reading it clears it), else the text of errno.
std::string systemErrorText();

// Owns at most one library handle, opened with its symbols bound at once and kept local
// (RTLD_NOW | RTLD_LOCAL). Closing, also by the destructor, unloads it.
class SharedLibrary {
public:
  SharedLibrary() : handle_(nullptr) {}
  ~SharedLibrary() { close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library at path; a library already open is closed first. On failure returns
  // false and error receives the system's text (when error is not null).
  bool open(const std::string& path, std::string* error);
  // The address of an exported entry; null when no library is open, the name is null or the
  // library lacks it.
  void* symbol(const char* name) const;
  void close();
  bool isOpen() const { return handle_ != nullptr; }

private:
  void* handle_;
};

}  // namespace KUTA

#endif
