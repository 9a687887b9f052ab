// Resolution of file names against ';'-separated directory lists.
#include "platform/file_search.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/fox_core.h"

namespace KUTA {

// findPluginFile adds this extension to a name that has none, so "codec" is looked for as
// "codec.so".
const char* const pluginExtension = "so";

namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The home directory of a user (the current one for an empty name); empty when unknown.
std::string homeDirectory(const std::string& user) {
  // HOME is used only for the current user. When HOME is unset, or a user is named, the password
  // database is asked.
  if (user.empty()) {
    if (const char* home = std::getenv("HOME")) return home;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no bound, so a 16384-byte buffer is used instead.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc = user.empty() ? getpwuid_r(getuid(), &entry, &buffer[0], buffer.size(), &found)
                        : getpwnam_r(user.c_str(), &entry, &buffer[0], buffer.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return std::string();
  return found->pw_dir;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string currentDirectory() {
  std::string buffer(4096, '\0');
  // getcwd fails when the buffer is too small, so the buffer doubles from 4096 bytes. Once it
  // passes 1 MiB the search stops and "/" is returned.
  while (!getcwd(&buffer[0], buffer.size())) {
    if (buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.c_str();
}

std::string simplify(const std::string& path) { return FX::FXPath::simplify(path.c_str()).text(); }

}  // namespace

std::vector<std::string> splitPathList(const char* pathList) {
  std::vector<std::string> entries;
  if (!pathList) return entries;
  std::string entry;
  for (const char* p = pathList;; ++p) {
    if (*p == ';' || *p == '\0') {
      // Separators side by side or at the end add no entry: "a;;b;" gives "a" and "b".
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry += *p;
    }
  }
  return entries;
}

std::string toForwardSlashes(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string expandPath(const std::string& name) {
  std::string result;
  size_t i = 0;
  if (!name.empty() && name[0] == '~') {
    size_t end = name.find('/');
    if (end == std::string::npos) end = name.size();
    std::string home = homeDirectory(name.substr(1, end - 1));
    // When the home is unknown, i stays 0, so "~nobody/x" is copied as written, tilde and all.
    if (!home.empty()) {
      result = home;
      i = end;
    }
  }
  while (i < name.size()) {
    char c = name[i];
    if (c == '$' && i + 1 < name.size()) {
      std::string var;
      size_t next = i + 1;
      if (name[next] == '{') {
        size_t close = name.find('}', next + 1);
        // Without a closing brace, var stays empty, so "${X" is copied as it stands, starting from
        // its '$'.
        if (close != std::string::npos) {
          var = name.substr(next + 1, close - next - 1);
          next = close + 1;
        }
      } else {
        while (next < name.size() && isNameChar(name[next])) ++next;
        var = name.substr(i + 1, next - i - 1);
      }
      // An empty name, as in "$/", keeps the '$' as plain text. A name whose variable is unset is
      // still consumed and adds nothing, so "a$NOPE/b" gives "a/b".
      if (!var.empty()) {
        if (const char* value = std::getenv(var.c_str())) result += value;
        i = next;
        continue;
      }
    }
    result += c;
    ++i;
  }
  return result;
}

std::string searchedName(const std::string& name, const char* prefix, const char* defaultExtension) {
  std::string full = expandPath(toForwardSlashes(name));
  if (full.empty()) return std::string();

  // Directory part, title and extension of the last component.
  size_t slash = full.rfind('/');
  // For "/lib" the slash is at 0, so the directory is "/" and not empty, and the name stays
  // absolute.
  std::string directory = slash == std::string::npos ? std::string() : full.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
  std::string title = base;
  std::string extension;
  size_t dot = base.rfind('.');
  // Since dot must not be 0, ".rc" keeps ".rc" as its title and has no extension; with "so" as the
  // default it becomes ".rc.so".
  if (dot != std::string::npos && dot != 0) {
    title = base.substr(0, dot);
    extension = base.substr(dot + 1);
  }  // a component that begins with its only '.' has no extension
  if (extension.empty() && defaultExtension) extension = defaultExtension;
  // The prefix is added only when the title does not already start with it: with prefix "lib",
  // "foo" becomes "libfoo" and "libfoo" stays as it is.
  if (prefix && title.compare(0, std::strlen(prefix), prefix) != 0) title = prefix + title;

  std::string file = title + "." + extension;
  if (!directory.empty()) file = directory + (directory.back() == '/' ? "" : "/") + file;
  return file;
}

bool findFile(std::string& name, const char* pathList, const char* prefix, const char* defaultExtension) {
  const std::string file = searchedName(name, prefix, defaultExtension);
  if (file.empty()) return false;

  std::string found;
  // An absolute name never looks at the list; only a relative name is searched on it.
  if (file[0] == '/') {
    if (exists(file)) found = simplify(file);
  } else {
    for (const std::string& raw : splitPathList(pathList)) {
      std::string entry = expandPath(toForwardSlashes(raw));
      if (entry.empty()) continue;
      // A relative entry is joined to the current directory, which is read again for each such
      // entry.
      if (entry[0] != '/') entry = currentDirectory() + "/" + entry;
      std::string path = simplify(entry + "/" + file);
      // exists only calls stat, so a directory with the searched name also matches, and the first
      // entry that holds it wins.
      if (exists(path)) {
        found = path;
        break;
      }
    }
  }
  if (found.empty()) return false;
  // name changes only here, on success; a failed search leaves the caller's text untouched.
  name = found;
  return true;
}

bool findPluginFile(std::string& name, const char* pathList) {
  return findFile(name, pathList, nullptr, pluginExtension);
}

}  // namespace KUTA
