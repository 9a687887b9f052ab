// The folders in which a program of this project finds the project's plug-ins without being
// told: its own folder and the folder the plug-ins are built or installed into.
#include "platform/program_folders.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#ifndef KUTA_BUILD_ROOT
#error "KUTA_BUILD_ROOT must name the build tree"
#endif

namespace KUTA {

namespace {

// The canonical form of an existing path, or the path itself when it has none.
std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result = real;
  std::free(real);
  return result;
}

}  // namespace

std::string programFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  const std::string file(buffer.data(), static_cast<size_t>(n));
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string projectPluginFolder(const std::string& folder) {
  if (folder.empty()) return std::string();
  const std::string root = canonical(KUTA_BUILD_ROOT);
  const std::string here = canonical(folder);
  if (here == root || here.compare(0, root.size() + 1, root + "/") == 0) return KUTA_BUILD_PLUGIN_DIR;
  return here + "/" + KUTA_INSTALLED_PLUGIN_DIR_FROM_PROGRAM;
}

std::string programPluginPath() {
  const std::string own = programFolder();
  std::string path;
  for (const std::string& folder : {own, projectPluginFolder(own)}) {
    if (folder.empty() || folder.find(';') != std::string::npos) continue;
    path += folder + ";";
  }
  return path;
}

}  // namespace KUTA
