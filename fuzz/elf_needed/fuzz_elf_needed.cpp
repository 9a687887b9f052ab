// Fuzz target of the readers of plug-in files before they are loaded: the needed-library list,
// the check of the dynamic tables and the load extent, on the input as a regular file read
// through its /proc/self/fd path. A file that reads lists names without a NUL in them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/elf_needed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("fuzz-library", 0);
  if (fd < 0) return 0;
  bool written = true;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) {
    std::vector<std::string> needed;
    if (KUTA::readNeededLibraries("/proc/self/fd/" + std::to_string(fd), &needed)) {
      for (const std::string& name : needed)
        if (name.find('\0') != std::string::npos || name.size() > 4096) __builtin_trap();
    } else if (!needed.empty()) {
      __builtin_trap();
    }
    KUTA::dynamicSectionDamaged("/proc/self/fd/" + std::to_string(fd));
    KUTA::LoadExtent extent;
    KUTA::readLoadExtent("/proc/self/fd/" + std::to_string(fd), 4096, &extent);
  }
  close(fd);
  return 0;
}
