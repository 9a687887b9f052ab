// Copies of a file's text kept outside its folder.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace KUTA {

bool copyFileText(int from, int fd) {
  char buffer[8192];
  for (off_t offset = 0;;) {
    const ssize_t n = pread(from, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const ssize_t written = write(fd, buffer + at, static_cast<size_t>(n - at));
      if (written < 0 && errno == EINTR) continue;
      if (written == 0) errno = ENOSPC;
      if (written <= 0) return false;
      at += written;
    }
    offset += n;
  }
}

int keepFileCopy(const char* path, bool* unreadable) {
  *unreadable = false;
  const int from = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (from < 0) {
    // Only a file its permissions keep from being read is written without a copy; any other
    // failure (no descriptor left, no memory, the file gone) keeps its earlier text from being
    // put back and refuses the write.
    *unreadable = errno == EACCES || errno == EPERM;
    return -1;
  }
  FILE* file = std::tmpfile();
  const int copy = file != nullptr ? fcntl(fileno(file), F_DUPFD_CLOEXEC, 3) : memfd_create("earlier", MFD_CLOEXEC);
  int reason = errno;
  if (file != nullptr) std::fclose(file);
  const bool copied = copy >= 0 && copyFileText(from, copy);
  if (copy >= 0 && !copied) {
    reason = errno;
    close(copy);
  }
  close(from);
  errno = reason;
  return copied ? copy : -1;
}

}  // namespace KUTA
