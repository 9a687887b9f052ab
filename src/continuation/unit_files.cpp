// The process-wide unit files of the continuation program.
#include "continuation/unit_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ending_signals.h"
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

namespace {

// How an output file receives the text of this process.
enum class output_mode {
  deferred,  // not yet: the text waits in a temporary file and the named file is untouched
  replaced,  // a new file took the name; the earlier file stays under a backup name till the end
  in_place,  // the file itself was emptied and is written, as opening it for writing does
  special,   // no regular file (a device, a FIFO): written as it stands, never emptied
};

struct output_file {
  const char* name;     // as the messages show it: "fort.7"
  FILE** handle;        // the temporary file while deferred, then the file written
  int fd;               // while deferred: the named file, opened for writing at the start
  std::string path;     // the file itself, links followed: its new file and backup go beside it
  bool created;         // this process created the file
  output_mode mode;
  std::string fresh;    // while committing: the new file that is to take the name
  int fresh_fd;
  std::string backup;   // replaced: the earlier file's backup name
};

std::vector<output_file> outputs;
bool outputs_finished = false;  // kept or restored for good: nothing more to do at the exit

// The names to remove when a signal ends the process: the backups (the new files stay, as a
// file written in place stays) and a new file not yet in place. Filled before each file is
// made, read only by the signal handler.
constexpr int kSignalNames = 16;
char signal_names[kSignalNames][PATH_MAX];
volatile sig_atomic_t signal_name_count = 0;

void remove_on_signal(int sig) {
  for (int i = 0; i < signal_name_count; ++i) ::unlink(signal_names[i]);
  ::raise(sig);  // the action is the default again
}

// Notes a name for the signal handler; false when there is no room (the caller makes no file).
bool note_for_signals(const std::string& name) {
  if (signal_name_count >= kSignalNames || name.size() >= PATH_MAX) return false;
  // A signal the process was started to ignore stays ignored.
  if (signal_name_count == 0) KUTA::catchEndingSignals({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}, remove_on_signal);
  std::memcpy(signal_names[signal_name_count], name.c_str(), name.size() + 1);
  signal_name_count = signal_name_count + 1;
  return true;
}

// A name beside path for a file of this process: ".<name>.<pid>.<suffix>".
std::string beside(const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(static_cast<long>(::getpid())) + "." + suffix;
}

// Writes what the temporary file holds to fd; false when a read or a write fails.
bool copy_text(FILE* text, int fd) {
  std::rewind(text);
  char buffer[8192];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, text)) > 0;) {
    for (size_t at = 0; at < n;) {
      const ssize_t written = ::write(fd, buffer + at, n - at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      at += static_cast<size_t>(written);
    }
  }
  return std::ferror(text) == 0;
}

// The descriptor an output file is written through now.
int current_fd(const output_file& o) {
  if (o.mode == output_mode::deferred) return o.fd;
  return *o.handle != nullptr ? ::fileno(*o.handle) : -1;
}

// Whether another output file is the same file as o (two names linked to one file).
bool shares_file(const output_file& o, const struct stat& info) {
  for (const output_file& other : outputs) {
    struct stat other_info;
    if (&other == &o || ::fstat(current_fd(other), &other_info) != 0) continue;
    if (other_info.st_dev == info.st_dev && other_info.st_ino == info.st_ino) return true;
  }
  return false;
}

// Puts every output file back as it was before this process: a backup takes its name again,
// a file this process created is removed, a new file not yet in place is removed. A file
// already emptied in place cannot be given back.
void restore_outputs() {
  outputs_finished = true;
  for (output_file& o : outputs) {
    if (!o.fresh.empty()) ::unlink(o.fresh.c_str());
    if (o.mode == output_mode::replaced)
      ::rename(o.backup.c_str(), o.path.c_str());
    else if (o.created)
      ::unlink(o.path.c_str());
  }
}

// An output file that could not be opened or written ends the process with exit code 1 and
// leaves the earlier output files as they were.
[[noreturn]] void output_failed(const char* verb, const char* name) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  Could not %s %s\n", verb, name);
  restore_outputs();
  std::exit(1);
}

// Whether a committed output file has met a failed write.
const output_file* failed_output() {
  for (const output_file& o : outputs)
    if (o.mode != output_mode::deferred && *o.handle != nullptr && std::ferror(*o.handle) != 0)
      return &o;
  return nullptr;
}

// At an exit that is not the normal end: the files written stay as they are (their buffers
// are written now, and a failed write puts every earlier file back and makes the exit code 1);
// a file still deferred stays as it was, one this process created is removed again.
void finish_outputs_at_exit() {
  if (outputs_finished) return;
  for (const output_file& o : outputs)
    if (o.mode != output_mode::deferred && *o.handle != nullptr) std::fflush(*o.handle);
  if (const output_file* failed = failed_output()) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error:  Could not write %s\n", failed->name);
    restore_outputs();
    ::_exit(1);
  }
  outputs_finished = true;
  for (const output_file& o : outputs) {
    if (o.mode == output_mode::replaced) ::unlink(o.backup.c_str());
    if (o.mode == output_mode::deferred && o.created) ::unlink(o.path.c_str());
  }
}

// Makes the new file that is to take o's name and fills it with the deferred text; false
// (nothing made) when no file can be made beside it or it cannot have the earlier file's
// group. A failed write of the text ends the process.
bool prepare_replacement(output_file& o, const struct stat& earlier) {
  const std::string fresh = beside(o.path, "part");
  if (!note_for_signals(fresh)) return false;
  // Readable by its owner alone until it has the earlier file's mode.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  o.fresh = fresh;
  o.fresh_fd = fd;
  struct stat made;
  if (::fstat(fd, &made) != 0 ||
      (made.st_gid != earlier.st_gid && ::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0)) {
    ::close(fd);
    ::unlink(fresh.c_str());
    o.fresh.clear();
    return false;
  }
  if (!copy_text(*o.handle, fd) || ::fchmod(fd, earlier.st_mode & 07777) != 0)
    output_failed("write", o.name);
  return true;
}

}  // namespace

FILE* open_deferred_output_file(FILE** handle, const char* name) {
  bool created = false;
  int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A dangling symbolic link: opening it for writing creates the file it names.
    if (fd < 0 && errno == EEXIST) fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  std::string path = name;
  if (fd >= 0) {
    if (char* resolved = ::realpath(name, nullptr)) {
      path = resolved;
      std::free(resolved);
    }
  }
  FILE* temporary = fd >= 0 ? std::tmpfile() : nullptr;
  if (temporary == nullptr) {
    if (fd >= 0) ::close(fd);
    if (created) ::unlink(path.c_str());
    output_failed("open", name);
  }
  if (outputs.empty()) std::atexit(finish_outputs_at_exit);
  outputs.push_back({name, handle, fd, path, created, output_mode::deferred, "", -1, ""});
  *handle = temporary;
  return temporary;
}

FILE* open_output_file(FILE** handle, const char* name) {
  open_deferred_output_file(handle, name);
  commit_output_files();
  return *handle;
}

void commit_output_files() {
  bool any_deferred = false;
  for (const output_file& o : outputs) any_deferred = any_deferred || o.mode == output_mode::deferred;
  if (!any_deferred) {
    if (const output_file* failed = failed_output()) output_failed("write", failed->name);
    return;
  }
  // First, with every named file untouched: how each is written, and the new files of those
  // that are replaced, holding their text.
  std::vector<output_mode> modes(outputs.size(), output_mode::deferred);
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_file& o = outputs[i];
    if (o.mode != output_mode::deferred) continue;
    FILE* text = *o.handle;
    struct stat earlier;
    if (std::fflush(text) != 0 || std::ferror(text) != 0 || ::fstat(o.fd, &earlier) != 0)
      output_failed("write", o.name);
    if (!S_ISREG(earlier.st_mode))
      modes[i] = output_mode::special;
    else if (earlier.st_size > 0 && !o.created && earlier.st_nlink == 1 &&
             earlier.st_uid == ::geteuid() && !shares_file(o, earlier) &&
             prepare_replacement(o, earlier))
      modes[i] = output_mode::replaced;
    else
      modes[i] = output_mode::in_place;  // what opening it for writing does
  }
  // Then the replacements, which can be undone: the earlier file keeps a second name, and the
  // new file takes its name in one step.
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_file& o = outputs[i];
    if (modes[i] != output_mode::replaced) continue;
    const std::string backup = beside(o.path, "earlier");
    if (note_for_signals(backup) && ::link(o.path.c_str(), backup.c_str()) == 0) {
      if (::rename(o.fresh.c_str(), o.path.c_str()) == 0) {
        o.mode = output_mode::replaced;
        o.backup = backup;
        o.fresh.clear();
        ::close(o.fd);
        o.fd = o.fresh_fd;
        continue;
      }
      ::unlink(backup.c_str());
    }
    // No second name or no rename on this file system: written in place after all.
    ::close(o.fresh_fd);
    ::unlink(o.fresh.c_str());
    o.fresh.clear();
    modes[i] = output_mode::in_place;
  }
  // Last the files written as they stand: emptied (regular files only) and filled.
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_file& o = outputs[i];
    if (modes[i] == output_mode::deferred) continue;
    if (modes[i] != output_mode::replaced) {
      o.mode = modes[i];
      if ((o.mode == output_mode::in_place && ::ftruncate(o.fd, 0) != 0) ||
          !copy_text(*o.handle, o.fd))
        output_failed("write", o.name);
    }
    std::fclose(*o.handle);
    *o.handle = ::fdopen(o.fd, "w");
    if (*o.handle == nullptr) output_failed("write", o.name);
    o.fd = -1;
  }
}

void close_output_files() {
  commit_output_files();
  for (output_file& o : outputs) {
    if (*o.handle == nullptr) continue;
    const bool failed = std::ferror(*o.handle) != 0;
    const bool close_failed = std::fclose(*o.handle) != 0;
    *o.handle = nullptr;
    if (failed || close_failed) output_failed("write", o.name);
  }
  outputs_finished = true;
  for (const output_file& o : outputs)
    if (o.mode == output_mode::replaced) ::unlink(o.backup.c_str());
}
