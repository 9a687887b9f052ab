// Input files checked before they are read.
#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace KUTA {

namespace {

// The type is checked before the size, so a FIFO or a device is reported notRegular whatever its
// st_size says. A size equal to maxBytes still passes: a 1048576-byte file is ok under
// maxBridgeFileBytes.
InputFileStatus statusOf(const struct stat& info, long long maxBytes) {
  if (!S_ISREG(info.st_mode)) return InputFileStatus::notRegular;
  if (static_cast<long long>(info.st_size) > maxBytes) return InputFileStatus::tooLarge;
  return InputFileStatus::ok;
}

}  // namespace

InputFileStatus checkInputFile(const char* path, long long maxBytes) {
  struct stat info;
  if (stat(path, &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? InputFileStatus::missing
                                               : InputFileStatus::unreadable;
  return statusOf(info, maxBytes);
}

std::FILE* openInputFile(const char* path, const char* mode, long long maxBytes,
                         InputFileStatus* status) {
  InputFileStatus dummy;
  // Lets every status write below be unconditional when the caller passes null.
  if (!status) status = &dummy;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one for ever.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Every open failure, a refused permission included, is reported as missing.
  if (fd < 0) {
    *status = InputFileStatus::missing;
    return nullptr;
  }
  struct stat info;
  *status = fstat(fd, &info) != 0 ? InputFileStatus::unreadable : statusOf(info, maxBytes);
  if (*status == InputFileStatus::ok) {
    // Once the file is known to be regular, O_NONBLOCK is cleared so later reads through the FILE
    // behave as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      *status = InputFileStatus::unreadable;
  }
  std::FILE* file = *status == InputFileStatus::ok ? fdopen(fd, mode) : nullptr;
  // On any failure the descriptor is closed here. After a successful fdopen the FILE owns it, and
  // fclose closes it.
  if (!file) {
    if (*status == InputFileStatus::ok) *status = InputFileStatus::unreadable;
    close(fd);
  }
  return file;
}

std::string inputFileProblem(InputFileStatus status, long long maxBytes) {
  switch (status) {
    case InputFileStatus::ok:
      return std::string();
    case InputFileStatus::missing:
      return "cannot be opened";
    case InputFileStatus::notRegular:
      return "is not a regular file";
    case InputFileStatus::tooLarge:
      return "holds more than " + std::to_string(maxBytes) + " bytes";
    case InputFileStatus::unreadable:
      break;
  }
  // Reached by unreadable and by any value outside the enumerators.
  return "cannot be read";
}

}  // namespace KUTA
