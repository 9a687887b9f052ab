// One shared library opened with the dynamic loader.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/elf_needed.h"
#include "platform/failed_allocation.h"

namespace KUTA {

namespace {

// The loader's text for a segment it could not map, after the object's name; it gives no
// reason.
constexpr char unmappedSegment[] = ": failed to map segment from shared object";

// The reason the loader leaves out of its text for an object it could not map, where it is
// known: the object lies on a file system mounted noexec, where nothing may be mapped to run.
std::string unmappedReason(const std::string& text) {
  const size_t length = sizeof unmappedSegment - 1;
  if (text.size() <= length || text.compare(text.size() - length, length, unmappedSegment) != 0) return std::string();
  const std::string object = text.substr(0, text.size() - length);
  struct statvfs fs;
  if (object.find('/') == std::string::npos || ::statvfs(object.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) == 0)
    return std::string();
  return " (its file system is mounted noexec)";
}

}  // namespace

std::string systemErrorText(const std::string& opened) {
  int code = errno;
  if (const char* given = dlerror()) {
    const std::string text = given;
    // A library the loader could not map for lack of memory: the failure it leads to is one
    // of memory.
    if (loaderLackedMemory(text, opened)) {
      noteMemoryRanOut();
      return text;
    }
    return text + unmappedReason(text);
  }
  return std::strerror(code);
}

namespace {

// Chains of libraries beside one another deeper than this are not followed.
constexpr int maxBesideDepth = 16;

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// False, with a text naming the file, for a file that must not reach the dynamic loader: one
// that is not a regular file (opening a FIFO blocks until a writer comes, which may be never),
// an object cut short (mapping it ends the process with SIGBUS), and an object whose dynamic
// section is damaged (the loader follows its addresses and ends the process with SIGSEGV). A
// missing file passes: the loader's own text reports it.
bool isLoadableFile(const std::string& path, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  const char* problem = nullptr;
  if (!S_ISREG(st.st_mode))
    problem = "not a regular file";
  else if (loadableSegmentsPastEnd(path))
    problem = "file too short: its loadable segments reach past its end (an interrupted copy?)";
  else if (dynamicSectionDamaged(path))
    problem = "damaged file: its dynamic section is incomplete or points outside the file (an interrupted copy?)";
  if (!problem) return true;
  if (error) *error = path + ": " + problem;
  return false;
}

// The dynamic loader matches a needed entry to a library already loaded by the library's
// SONAME (or by the path it was loaded from), so a library in folder without a SONAME, loaded
// from there for file, does not satisfy file's entry: the loader looks for the name elsewhere
// and reports "NAME: cannot open shared object file". For such an error, the text that says why.
std::string besideWithoutSonameText(const std::string& file, const std::string& folder, const std::string& error) {
  std::vector<std::string> needed;
  if (!readNeededLibraries(file, &needed)) return std::string();
  for (const std::string& name : needed) {
    if (name.empty() || name.find('/') != std::string::npos || error.compare(0, name.size() + 1, name + ":") != 0)
      continue;
    const std::string candidate = folder + name;
    DynamicNames names;
    if (!isRegularFile(candidate) || !readDynamicNames(candidate, &names) || names.hasSoname) continue;
    return "; " + candidate + " lies beside the plug-in but has no soname; build it with -Wl,-soname," + name;
  }
  return std::string();
}

// Whether a library whose SONAME is soname is in the process already. The dynamic loader
// matches a needed entry to such a library by that name and loads no second copy of it; nor
// may a copy beside a plug-in be loaded (two copies of one library run their destructors on
// one another's state at exit, or leak). Asking for the name without loading it takes a
// reference that is given back at once.
bool sonameLoaded(const std::string& soname) {
  if (soname.empty() || soname.find('/') != std::string::npos) return false;
  void* loaded = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!loaded) {
    dlerror();
    return false;
  }
  dlclose(loaded);
  return true;
}

}  // namespace

bool SharedLibrary::loadBeside(const std::string& file, const std::string& folder, int depth, std::string* error) {
  if (depth > maxBesideDepth) return true;
  std::vector<std::string> needed;
  if (!readNeededLibraries(file, &needed)) return true;  // the loader reports what is wrong with it
  for (const std::string& name : needed) {
    if (name.empty() || name.find('/') != std::string::npos) continue;  // a path is taken as it stands
    const std::string candidate = folder + name;
    if (std::find(besidePaths_.begin(), besidePaths_.end(), candidate) != besidePaths_.end()) continue;
    if (!isRegularFile(candidate)) continue;
    besidePaths_.push_back(candidate);
    // A library that the process has under its SONAME already is the one the loader binds the
    // needed entry to, as it would without the copy beside the plug-in.
    DynamicNames names;
    if (readDynamicNames(candidate, &names) && names.hasSoname && sonameLoaded(names.soname)) continue;
    if (!loadBeside(candidate, folder, depth + 1, error) || !isLoadableFile(candidate, error)) return false;
    dlerror();
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const std::string text = systemErrorText(candidate);
      if (error) *error = text + besideWithoutSonameText(candidate, folder, text);
      return false;
    }
    beside_.push_back(handle);
  }
  return true;
}

bool SharedLibrary::open(const std::string& path, std::string* error) {
  close();
  const size_t slash = path.rfind('/');
  // A bare name is the dynamic loader's to search; only a library given by its path has a
  // folder of its own.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (slash != std::string::npos && (!isLoadableFile(path, error) || !loadBeside(path, folder, 0, error))) {
    close();
    return false;
  }
  dlerror();  // drop a stale error so that the text read below is this call's
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  const std::string text = systemErrorText(path);
  if (error) *error = text + (slash != std::string::npos ? besideWithoutSonameText(path, folder, text) : "");
  close();
  return false;
}

void* SharedLibrary::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

void SharedLibrary::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  for (auto h = beside_.rbegin(); h != beside_.rend(); ++h) dlclose(*h);
  beside_.clear();
  besidePaths_.clear();
}

}  // namespace KUTA
