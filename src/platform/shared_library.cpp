// One shared library opened with the dynamic loader.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/elf_needed.h"

namespace KUTA {

std::string systemErrorText() {
  int code = errno;
  if (const char* text = dlerror()) return text;
  return std::strerror(code);
}

namespace {

// Chains of libraries beside one another deeper than this are not followed.
constexpr int maxBesideDepth = 16;

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    if (!loadBeside(candidate, folder, depth + 1, error)) return false;
    dlerror();
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      if (error) *error = systemErrorText();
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
  if (slash != std::string::npos && !loadBeside(path, path.substr(0, slash + 1), 0, error)) {
    close();
    return false;
  }
  dlerror();  // drop a stale error so that the text read below is this call's
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  if (error) *error = systemErrorText();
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
