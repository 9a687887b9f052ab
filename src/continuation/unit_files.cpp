// The process-wide unit files of the continuation program.
#include "continuation/unit_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <vector>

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
  FILE* file = open_unit_file(name, "r");
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fclose(file);
    unreadable_unit_file(name);
  }
  return file;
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

namespace {

// An output file whose writes wait in a temporary file until the run has a point to show.
struct deferred_output {
  const char* name;
  FILE** handle;
  int fd;        // the named file, open for writing, never truncated before the commit
  bool created;  // the named file did not exist before this process opened it
};

std::vector<deferred_output> deferred_outputs;
bool outputs_committed = false;

// At an exit before the commit: a named file that this process created is removed again.
void remove_uncommitted_outputs() {
  if (outputs_committed) return;
  for (const deferred_output& d : deferred_outputs)
    if (d.created) ::unlink(d.name);
}

}  // namespace

FILE* open_deferred_output_file(FILE** handle, const char* name) {
  bool created = false;
  int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  FILE* temporary = fd >= 0 ? std::tmpfile() : nullptr;
  if (temporary == nullptr) {
    if (fd >= 0) ::close(fd);
    if (created) ::unlink(name);
    std::fprintf(stderr, "Error:  Could not open %s\n", name);
    std::exit(1);
  }
  if (deferred_outputs.empty()) std::atexit(remove_uncommitted_outputs);
  deferred_outputs.push_back({name, handle, fd, created});
  *handle = temporary;
  return temporary;
}

void commit_output_files() {
  if (outputs_committed) return;
  outputs_committed = true;
  for (deferred_output& d : deferred_outputs) {
    FILE* temporary = *d.handle;
    bool ok = temporary != nullptr && std::fflush(temporary) == 0 && std::ferror(temporary) == 0 &&
              ::ftruncate(d.fd, 0) == 0;
    FILE* file = ok ? ::fdopen(d.fd, "w") : nullptr;
    ok = file != nullptr;
    if (ok) {
      std::rewind(temporary);
      char buffer[8192];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, temporary)) > 0;)
        ok = ok && std::fwrite(buffer, 1, n, file) == n;
      ok = ok && std::ferror(temporary) == 0;
    }
    if (temporary) std::fclose(temporary);
    *d.handle = file;
    if (!ok) {
      std::fprintf(stderr, "Error:  Could not write %s\n", d.name);
      std::exit(1);
    }
  }
  deferred_outputs.clear();
}
