// A scratch directory tree for tests, removed with everything in it when the object goes.
#ifndef TESTS_PLATFORM_TEMP_TREE_H
#define TESTS_PLATFORM_TEMP_TREE_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

class TempTree {
public:
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kuta_test_XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    char* real = realpath(pattern.c_str(), nullptr);
    root_ = real ? real : pattern;
    std::free(real);
  }
  ~TempTree() {
    nftw(root_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Creates the directory (and its parents) below the root; returns its absolute path.
  std::string dir(const std::string& relative) const {
    std::string p = root_;
    size_t start = 0;
    while (start <= relative.size()) {
      size_t slash = relative.find('/', start);
      if (slash == std::string::npos) slash = relative.size();
      p += "/" + relative.substr(start, slash - start);
      mkdir(p.c_str(), 0755);
      start = slash + 1;
    }
    return p;
  }
  // Writes a file (creating its directories); returns its absolute path.
  std::string file(const std::string& relative, const std::string& text = "") const {
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos) dir(relative.substr(0, slash));
    std::string p = path(relative);
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + p);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return p;
  }

private:
  std::string root_;
};

// The whole file as bytes (empty when it cannot be read).
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes bytes as they are; returns the path.
inline std::string writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string old_;
  bool had_;
};

// Changes the current directory for the life of the object.
class ScopedCwd {
public:
  explicit ScopedCwd(const std::string& dir) {
    char* cwd = getcwd(nullptr, 0);
    old_ = cwd ? cwd : "/";
    std::free(cwd);
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
  ~ScopedCwd() {
    if (chdir(old_.c_str()) != 0) std::perror("chdir");
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
  std::string old_;
};

#endif
