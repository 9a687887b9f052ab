// One shared library opened with the dynamic loader.
#ifndef PLATFORM_SHARED_LIBRARY_H
#define PLATFORM_SHARED_LIBRARY_H

#include <string>
#include <vector>

namespace KUTA {

// The system's text for the last error of the calling thread: the dynamic loader's pending
// error when there is one (reading it clears it), else the text of errno. An error whose reason
// is a lack of memory (opened: the path the loader was asked to open, where there was one) is
// noted as memory that ran out (platform/failed_allocation.h); a segment the loader could not
// map for another reason is named with that reason where it is known (a file system mounted
// noexec).
std::string systemErrorText(const std::string& opened = std::string());

// Owns at most one library handle, opened with its symbols bound at once and kept local
// (RTLD_NOW | RTLD_LOCAL). The library's own folder is searched first for the libraries it
// needs: each of its needed entries that names a file in that folder is loaded from there
// before the library itself (and, in turn, the needed entries of that file), so that a
// plug-in finds a library shipped beside it. Such a library is matched to the needed entry by
// its SONAME, as the dynamic loader matches loaded libraries. Libraries not found beside it
// are searched for by the dynamic loader as usual; the process environment is not changed.
// Closing, also by the destructor, unloads the library and then those loaded for it.
class SharedLibrary {
public:
  SharedLibrary() : handle_(nullptr) {}
  ~SharedLibrary() { close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library at path; a library already open is closed first. On failure returns
  // false and error receives the system's text (when error is not null).
  // A library beside it that cannot be loaded fails the open with that library's text.
  // A library given by its path (and one beside it) that is not a regular file, or whose
  // loadable segments reach past the end of the file, is refused before the loader opens it,
  // with a text that names it. When the loader cannot find a needed library that lies beside
  // the one opened without a SONAME, the text says so and how to build it.
  bool open(const std::string& path, std::string* error);
  // The address of an exported entry; null when no library is open, the name is null or the
  // library lacks it.
  void* symbol(const char* name) const;
  void close();
  bool isOpen() const { return handle_ != nullptr; }

private:
  // Loads the needed libraries of file found in folder, depth first; false with the text of
  // the first one that cannot be loaded.
  bool loadBeside(const std::string& file, const std::string& folder, int depth, std::string* error);

  void* handle_;
  // The libraries loaded from the library's folder for it, in load order.
  std::vector<void*> beside_;
  std::vector<std::string> besidePaths_;
};

}  // namespace KUTA

#endif
