// One shared library opened with the dynamic loader.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace KUTA {

std::string systemErrorText() {
  int code = errno;
  if (const char* text = dlerror()) return text;
  return std::strerror(code);
}

bool SharedLibrary::open(const std::string& path, std::string* error) {
  close();
  dlerror();  // drop a stale error so that the text read below is this call's
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  if (error) *error = systemErrorText();
  return false;
}

void* SharedLibrary::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

void SharedLibrary::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace KUTA
