// What a folder holds, as text a test compares: every entry, its kind and mode, a link's target.
#ifndef TESTS_PLATFORM_FOLDER_TREE_H
#define TESTS_PLATFORM_FOLDER_TREE_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Every entry below folder, sorted, one line each: "name mode" for a file (then a blank and
// its text where withText), "name/ mode" for a folder followed by its entries, "name -> target"
// for a link. Entries of folder itself for which leaveOut is true are not listed.
inline std::string folderTree(const std::string& folder, bool withText,
                              const std::function<bool(const std::string&)>& leaveOut = {},
                              const std::string& prefix = std::string()) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || (prefix.empty() && leaveOut && leaveOut(name))) continue;
      names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      out += prefix + name + " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    } else if (S_ISDIR(st.st_mode)) {
      out += prefix + name + "/ " + mode + "\n" + folderTree(path, withText, leaveOut, prefix + name + "/");
    } else if (withText) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out += prefix + name + " " + mode + " " + text.str() + "\n";
    } else {
      out += prefix + name + " " + mode + "\n";
    }
  }
  return out;
}

#endif
