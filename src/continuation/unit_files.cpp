// The process-wide unit files of the continuation program.
#include "continuation/unit_files.h"

#include <cstdarg>
#include <cstdlib>

FILE* fort2_file = nullptr;
long fort2_line = 1;
FILE* fort3_file = nullptr;
FILE* fort7_file = nullptr;
FILE* fort8_file = nullptr;
FILE* fort9_file = nullptr;

FILE* open_unit_file(const char* name, const char* mode) {
  FILE* file = std::fopen(name, mode);
  if (file == nullptr) {
    std::fprintf(stderr, "Error:  Could not open %s\n", name);
    std::exit(1);
  }
  return file;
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
  std::exit(1);
}
