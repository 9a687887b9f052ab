// The process-wide unit files of the continuation program.
#include "continuation/unit_files.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/input_file.h"

FILE* fort2_file = nullptr;
long fort2_line = 1;
FILE* fort3_file = nullptr;
FILE* fort7_file = nullptr;
FILE* fort8_file = nullptr;
FILE* fort9_file = nullptr;
void (*input_error_handler)() = nullptr;

FILE* open_unit_file(const char* name, const char* mode) {
  FILE* file = std::fopen(name, mode);
  if (file == nullptr) {
    std::fprintf(stderr, "Error:  Could not open %s\n", name);
    std::exit(1);
  }
  return file;
}

FILE* open_input_unit_file(const char* name) {
  // fort.3 holds solutions and may be large; the others hold a few lines of constants.
  const long long limit = std::strcmp(name, "fort.3") == 0 ? KUTA::maxSolutionFileBytes
                                                            : KUTA::maxConstantsFileBytes;
  KUTA::InputFileStatus status;
  FILE* file = KUTA::openInputFile(name, "r", limit, &status);
  if (file != nullptr) return file;
  std::fflush(stdout);
  if (status == KUTA::InputFileStatus::missing)
    std::fprintf(stderr, "Error:  Could not open %s\n", name);
  else
    std::fprintf(stderr, "Error:  %s %s\n", name, KUTA::inputFileProblem(status, limit).c_str());
  if (input_error_handler) input_error_handler();
  std::exit(1);
}

void unreadable_unit_file(const char* name) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s cannot be read\n", name);
  if (input_error_handler) input_error_handler();
  std::exit(1);
}

void close_unit_file(FILE** file, const char* name) {
  if (*file == nullptr) return;
  const bool failed = std::ferror(*file) != 0;
  const bool close_failed = std::fclose(*file) != 0;
  *file = nullptr;
  if (failed || close_failed) {
    std::fprintf(stderr, "Error:  Could not write %s\n", name);
    std::exit(1);
  }
}

void input_error(const char* name, long line, const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s line %ld: ", name, line);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  if (input_error_handler) input_error_handler();
  std::exit(1);
}
