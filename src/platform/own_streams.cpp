// The program's own output streams behind a file name.
#include "platform/own_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace KUTA {

namespace {

// A decimal descriptor number that is the whole text, as the system writes it (no leading
// zero), or -1.
int descriptorNumber(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      (text[0] == '0' && text.size() > 1))
    return -1;
  return std::atoi(text.c_str());
}

bool openForWriting(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

int ownStreamNamed(const std::string& path) {
  const int fd = streamNamed(path);
  return fd >= 0 && openForWriting(fd) ? fd : -1;
}

int streamNamed(const std::string& path) {
  int fd = -1;
  if (path == "/dev/stdout") {
    fd = 1;
  } else if (path == "/dev/stderr") {
    fd = 2;
  } else {
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd/"};
    for (const std::string& prefix : prefixes) {
      if (path.compare(0, prefix.size(), prefix) == 0) fd = descriptorNumber(path.substr(prefix.size()));
    }
  }
  return fd;
}

int ownStreamOfFile(const struct stat& st) {
  for (int fd : {1, 2}) {
    struct stat own;
    if (openForWriting(fd) && fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return fd;
  }
  return -1;
}

void reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, as those below it are open.
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) close(held);
  }
}

}  // namespace KUTA
