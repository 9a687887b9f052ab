// Input files checked before they are read: a regular file of bounded size, opened so that
// nothing else (a FIFO, a device, a folder) can make the reader block or run without end.
#ifndef PLATFORM_INPUT_FILE_H
#define PLATFORM_INPUT_FILE_H

#include <cstdio>
#include <string>

namespace KUTA {

// Largest sizes of the input files of this system, in bytes.
constexpr long long maxBridgeFileBytes = 1LL << 20;      // pexa_kuta.dat
constexpr long long maxSettingsFileBytes = 16LL << 20;   // a file of the settings store
constexpr long long maxConstantsFileBytes = 256LL << 20; // fort.2, fort.12
constexpr long long maxSolutionFileBytes = 16LL << 30;   // fort.3
constexpr long long maxResultsFileBytes = 4LL << 30;     // results files

enum class InputFileStatus {
  ok,
  missing,     // no such file, or it cannot be opened (no right to read it)
  notRegular,  // a folder, a device, a FIFO, a socket
  tooLarge,    // more than the allowed bytes
  unreadable   // the system refused to tell its type or size
};

// Checks the file at path (symbolic links followed) without opening it: ok when it is a
// regular file of at most maxBytes bytes.
InputFileStatus checkInputFile(const char* path, long long maxBytes);

// Opens the file at path for reading (mode "r" or "rb") when it is a regular file of at most
// maxBytes bytes. The file is opened without blocking and its type and size are taken from the
// open descriptor, so a FIFO or a device is refused before anything is read from it. Null on
// failure, with *status (when given) telling why.
std::FILE* openInputFile(const char* path, const char* mode, long long maxBytes,
                         InputFileStatus* status = nullptr);

// The reason for a status, as it follows a file name: "is not a regular file", "holds more
// than 1048576 bytes", "cannot be opened", ...; empty for ok.
std::string inputFileProblem(InputFileStatus status, long long maxBytes);

}  // namespace KUTA

#endif
