// A fuzz input as a readable stdio stream, for the readers of the continuation program.
#ifndef FUZZ_MEMORY_FILE_H
#define FUZZ_MEMORY_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace fuzz {

// A regular file in memory (so that fstat sees its size) holding the bytes, positioned at
// its start; null when none can be made. The caller closes it.
inline FILE* memoryFile(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) return nullptr;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return nullptr;
  }
  std::rewind(file);
  return file;
}

// Thrown by the input-error handler that the continuation targets install, so that a
// refused input ends the reading instead of the process.
struct InputRefused {};

[[noreturn]] inline void refuseInput() { throw InputRefused(); }

}  // namespace fuzz

#endif
