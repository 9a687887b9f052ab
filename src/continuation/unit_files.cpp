// The process-wide unit files of the continuation program.
#include "continuation/unit_files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/ending_signals.h"
#include "platform/file_copy.h"
#include "platform/input_file.h"
#include "platform/own_streams.h"
#include "platform/process_end.h"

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
    std::fprintf(stderr, "Error:  Could not open %s: %s\n", name, std::strerror(errno));
    KUTA::exitAsTheProgram(1);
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
  const int reason = errno;
  std::fflush(stdout);
  if (status == KUTA::InputFileStatus::missing)
    std::fprintf(stderr, "Error:  Could not open %s: %s\n", name, std::strerror(reason));
  else
    std::fprintf(stderr, "Error:  %s %s\n", name, KUTA::inputFileProblem(status, limit).c_str());
  if (input_error_handler) input_error_handler();
  KUTA::exitAsTheProgram(1);
}

void unreadable_unit_file(const char* name) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s cannot be read\n", name);
  if (input_error_handler) input_error_handler();
  KUTA::exitAsTheProgram(1);
}

void close_unit_file(FILE** file, const char* name) {
  if (*file == nullptr) return;
  const bool failed = std::ferror(*file) != 0;
  const bool close_failed = std::fclose(*file) != 0;
  const int reason = errno;
  *file = nullptr;
  if (close_failed) {
    std::fprintf(stderr, "Error:  Could not write %s: %s\n", name, std::strerror(reason));
    KUTA::exitAsTheProgram(1);
  }
  if (failed) {
    std::fprintf(stderr, "Error:  Could not write %s\n", name);
    KUTA::exitAsTheProgram(1);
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
  KUTA::exitAsTheProgram(1);
}

namespace {

// How an output file receives the text of this process.
enum class output_mode {
  deferred,  // not yet: the text waits in a temporary file and the named file is untouched
  replaced,  // a new file took the name; the earlier file stays under a backup name for now
  in_place,  // the file itself was emptied and is written, as opening it for writing does
  special,   // no regular file (a device, a FIFO): written as it stands, never emptied
  stream,    // the process's own standard output or error: written where the stream stands
};

// The descriptor under a stream that notes the system's reason for its first failed write or
// close (stdio keeps only that one failed), so that the message of a failed output file can
// give it.
struct noted_descriptor {
  int fd;        // -1 once closed
  int failure;   // errno, or 0
  bool waits;    // no regular file (a FIFO, a terminal): a write may wait for its reader
};

struct output_file {
  const char* name;     // as the messages show it: "fort.7"
  FILE** handle;        // the temporary file while deferred, then the file written
  int fd;               // while deferred: the named file, opened for writing at the start
  FILE* stream;         // stdout or stderr when the named file is one of them, else null
  std::string path;     // the file itself, links followed: its new file and backup go beside it
  bool created;         // this process created the file
  output_mode mode;
  std::string fresh;    // while committing: the new file that is to take the name
  int fresh_fd;
  std::string backup;   // replaced: the earlier file's backup name, until a set is complete
  long long kept_size;  // its size when the last complete set of the process ended; -1: none
  int created_note;     // the noted names of this file for the signal handler; -1: none
  int fresh_note;
  int backup_note;
  bool for_runs;        // receives its text only once a run has a point (not at a normal end
                        // that comes before any run)
  int earlier_fd;       // a copy of the file's text before the process, or -1: what a file
                        // emptied in place takes again when the files are put back (an input
                        // that is this file is read from the same copy)
  int restore_fd;       // while the files are put back: the file to write the copy to, or -1
  int not_kept;         // emptied in place without a copy of its earlier text: why (errno), or 0
  noted_descriptor* noted;  // committed and written through a descriptor of its own: that
                           // descriptor and its failures; null otherwise
  int flush_failure;    // the reason a flush or close of its handle failed with, or 0
};

std::vector<output_file> outputs;
bool outputs_finished = false;  // kept or restored for good: nothing more to do at the exit

// The names to remove when a signal ends the process: the backups (the new files stay, as a
// file written in place stays), a new file not yet in place, and a file this process created
// that has not yet received any text. A name is noted only once this process has made the
// file, with the ending signals held, and is dropped again before the file is given up.
constexpr int kSignalNames = 16;
struct signal_name {
  char path[PATH_MAX];
  volatile sig_atomic_t active;
};
signal_name signal_names[kSignalNames];
volatile sig_atomic_t signal_name_count = 0;

// Removes the noted names, with the end claimed: no other thread notes or forgets one meanwhile.
void remove_noted_names() {
  for (int i = 0; i < signal_name_count; ++i)
    if (signal_names[i].active != 0) ::unlink(signal_names[i].path);
}

void remove_on_signal(int sig) {
  KUTA::claimProcessEnd();
  remove_noted_names();
  KUTA::endAsTheSignalWould(sig);
}

// What SIGABRT did before the output files were noted: the handler of the programs' faults
// (platform/memory_watch.h), the default, or another library's.
struct sigaction abort_before;

// An abort() (a library's own check that fails, a C++ exception nothing catches) ends the
// process as the signal would, the names noted removed as for any other signal: the earlier
// files' second names do not stay behind. The handler that was there before runs first (a fault
// after memory ran out ends the run as a lack of memory does, the files put back); then, with
// the end claimed, the names go and the signal takes its default action.
void remove_on_abort(int sig, siginfo_t* info, void* context) {
  if ((abort_before.sa_flags & SA_SIGINFO) != 0 && abort_before.sa_sigaction != nullptr)
    abort_before.sa_sigaction(sig, info, context);
  else if (abort_before.sa_handler != SIG_DFL && abort_before.sa_handler != SIG_IGN)
    abort_before.sa_handler(sig);
  KUTA::claimProcessEnd();
  remove_noted_names();
  KUTA::endAsTheSignalWould(sig);
}

void catch_abort() {
  struct sigaction action {};
  action.sa_sigaction = remove_on_abort;
  action.sa_mask = KUTA::endingSignalSet();
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigaction(SIGABRT, &action, &abort_before);
}

// The signals held while files are made and while a point is written: those that would end
// the process. One it was started to ignore, or that another handler of the process takes (a
// profiler's SIGPROF), is left to act as it would.
sigset_t ending_signals() { return KUTA::activeEndingSignalSet(); }

// Holds the signals that end the process while a file is made and its name noted, or a
// noted file is given up, so that the handler never sees the one without the other; and the
// end of the process from the other threads (a library's exit), so that the end never does.
using signals_held = KUTA::EndHeld;

// Notes the name of a file this process has just made (signals held); its index, or -1 when
// there is no room (the caller gives the file up).
int note_for_signals(const std::string& name) {
  if (signal_name_count >= kSignalNames || name.size() >= PATH_MAX) return -1;
  // A signal the process was started to ignore stays ignored.
  if (signal_name_count == 0) {
    KUTA::catchEndingSignals(KUTA::endingSignals(), remove_on_signal);
    catch_abort();
  }
  const int i = signal_name_count;
  std::memcpy(signal_names[i].path, name.c_str(), name.size() + 1);
  signal_names[i].active = 1;
  signal_name_count = i + 1;
  return i;
}

void forget_for_signals(int* note) {
  if (*note >= 0) signal_names[*note].active = 0;
  *note = -1;
}

// A name beside path for a file of this process: ".<name>.<pid>.<suffix>", or, for a later
// attempt where that name is taken, ".<name>.<pid>.<attempt>.<suffix>".
std::string beside(const std::string& path, const char* suffix, int attempt) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string name = folder + "." + base + "." + std::to_string(static_cast<long>(::getpid())) + ".";
  if (attempt > 0) name += std::to_string(attempt) + ".";
  return name + suffix;
}

// Makes a file of this process beside path with make (which returns false with errno set),
// under the first free name, and notes it for the signal handler; the name, or "" when none
// could be made or noted (nothing is left behind then).
std::string make_beside(const std::string& path, const char* suffix,
                        const std::function<bool(const std::string&)>& make,
                        const std::function<void(const std::string&)>& give_up, int* note) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string name = beside(path, suffix, attempt);
    signals_held held;
    if (make(name)) {
      *note = note_for_signals(name);
      if (*note >= 0) return name;
      give_up(name);
      return std::string();
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// Writes what the temporary file holds to fd; false when a read or a write fails.
bool copy_text(FILE* text, int fd) { return std::fflush(text) == 0 && KUTA::copyFileText(::fileno(text), fd); }

// Writes what the temporary file holds to a standard stream, after what the stream holds; false
// with errno set when a read or a write fails.
bool copy_text_to_stream(FILE* text, FILE* stream) {
  if (std::fflush(text) != 0 || std::fseek(text, 0, SEEK_SET) != 0) return false;
  char buffer[8192];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, text)) > 0;)
    if (std::fwrite(buffer, 1, n, stream) != n) return false;
  return std::ferror(text) == 0 && std::fflush(stream) == 0;
}

// The descriptor a stream writes: 1 and 2 for the standard streams, which may write through a
// stream of their own (write_standard_streams_waiting).
int descriptor_of(FILE* stream) { return stream == stdout ? 1 : stream == stderr ? 2 : ::fileno(stream); }

// The descriptor of a committed output file's handle, or -1 when it is closed.
int handle_fd(const output_file& o) {
  if (*o.handle == nullptr) return -1;
  return o.noted != nullptr ? o.noted->fd : descriptor_of(*o.handle);
}

// The descriptor an output file is written through now.
int current_fd(const output_file& o) {
  if (o.mode == output_mode::deferred) return o.stream != nullptr ? descriptor_of(o.stream) : o.fd;
  return handle_fd(o);
}

// The standard stream whose descriptor (1 or 2, open for writing) is the file info describes.
FILE* stream_of_file(const struct stat& info) {
  const int fd = KUTA::ownStreamOfFile(info);
  return fd == 1 ? stdout : fd == 2 ? stderr : nullptr;
}

// The standard stream that writing to name reaches through its symbolic links, or null: a
// link to /dev/stdout is written to standard output whatever that is (a file, a pipe, a
// socket), never opened again, emptied or replaced. A stream the process was started without
// is such a stream too: writing to it fails, as it fails for the process's own lines.
FILE* stream_linked(const char* name) {
  std::string at = name;
  for (int links = 0; links < 40; ++links) {
    // A system's name of standard output or error.
    const int fd = KUTA::streamNamed(at);
    if (fd == 1 || fd == 2) return fd == 1 ? stdout : stderr;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) return nullptr;
    const std::string next(target, static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  return nullptr;
}

// Whether the output file o is the regular file info describes (two names of one file).
bool is_file(const output_file& o, const struct stat& info) {
  struct stat own;
  return o.stream == nullptr && ::fstat(current_fd(o), &own) == 0 && S_ISREG(own.st_mode) &&
         own.st_dev == info.st_dev && own.st_ino == info.st_ino;
}

// Says on standard error that the output file could not be put back, with the system's reason.
// Allocates nothing.
void put_back_failed(const output_file& o, const char* what) {
  const int reason = errno;
  std::fprintf(stderr, "Error:  Could not %s %s: %s\n", what, o.name, std::strerror(reason));
}

// Puts every output file back as it stood when the last complete set of this process ended:
// a file written by a complete set is cut back to that set's end; any other takes its backup's
// text again, a file this process created is removed, a new file not yet in place is removed,
// and a file emptied in place takes its earlier text again from the copy the process holds.
// The room the run's text takes is given back first, every new text cut to nothing, so that
// the earlier texts fit again on a disk that the run filled. Whatever cannot be put back says
// so on standard error. Allocates nothing.
void restore_outputs() {
  signals_held held;
  outputs_finished = true;
  // First every file of this run's text is cut back or emptied, and the names go back.
  for (output_file& o : outputs) {
    // What a buffer still holds must not reach a file after it is cut.
    if (o.mode != output_mode::deferred && o.mode != output_mode::stream && *o.handle != nullptr)
      __fpurge(*o.handle);
    // The named file's descriptor: the one kept while it is being committed, else its handle's;
    // -1 when it is closed (at the normal end) or still untouched.
    int fd = -1;
    if (o.mode == output_mode::replaced || o.mode == output_mode::in_place)
      fd = o.fd >= 0 ? o.fd : handle_fd(o);
    if (!o.fresh.empty()) {
      if (::ftruncate(o.fresh_fd, 0) != 0 || ::unlink(o.fresh.c_str()) != 0)
        put_back_failed(o, "remove the new file of");
    }
    if (o.kept_size >= 0) {
      // Closed at the normal end: cut through its name.
      const bool cut = fd >= 0 ? ::ftruncate(fd, static_cast<off_t>(o.kept_size)) == 0
                               : ::truncate(o.path.c_str(), static_cast<off_t>(o.kept_size)) == 0;
      if (!cut) put_back_failed(o, "cut back");
    } else if (o.mode == output_mode::replaced) {
      // The new file is emptied before its name goes back to the earlier file: an open
      // handle would keep its room while the process lives.
      const bool emptied = fd >= 0 ? ::ftruncate(fd, 0) == 0 : ::truncate(o.path.c_str(), 0) == 0;
      if (!emptied || ::rename(o.backup.c_str(), o.path.c_str()) != 0) put_back_failed(o, "put back");
    } else if (o.created) {
      if ((fd >= 0 && ::ftruncate(fd, 0) != 0) || (::unlink(o.path.c_str()) != 0 && errno != ENOENT))
        put_back_failed(o, "remove");
    } else if (o.mode == output_mode::in_place && o.not_kept != 0) {
      errno = o.not_kept;
      put_back_failed(o, "put back");
    } else if (o.mode == output_mode::in_place && o.earlier_fd >= 0) {
      o.restore_fd = fd >= 0 ? fd : ::open(o.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (o.restore_fd < 0 || ::ftruncate(o.restore_fd, 0) != 0) {
        put_back_failed(o, "put back");
        if (o.restore_fd >= 0 && fd < 0) ::close(o.restore_fd);
        o.restore_fd = -1;
      }
    }
  }
  // Then the files emptied in place take their earlier text again.
  for (output_file& o : outputs) {
    if (o.restore_fd < 0) continue;
    if (::lseek(o.restore_fd, 0, SEEK_SET) != 0 || !KUTA::copyFileText(o.earlier_fd, o.restore_fd))
      put_back_failed(o, "put back");
    if (o.restore_fd != o.fd && handle_fd(o) != o.restore_fd)
      ::close(o.restore_fd);
    o.restore_fd = -1;
  }
  for (output_file& o : outputs) {
    forget_for_signals(&o.created_note);
    forget_for_signals(&o.fresh_note);
    forget_for_signals(&o.backup_note);
  }
}

// Ends the process with exit code 1 after the message, leaving the output files as
// restore_outputs puts them.
[[noreturn]] void outputs_refused(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s\n", message.c_str());
  restore_outputs();
  KUTA::exitAsTheProgram(1);
}

// "Could not <verb> <name>", with the system's reason where it is known (reason not 0).
std::string failure_text(const char* verb, const char* name, int reason) {
  return std::string("Could not ") + verb + " " + name + (reason != 0 ? std::string(": ") + std::strerror(reason) : "");
}

// An output file that could not be opened or written ends the process.
[[noreturn]] void output_failed(const char* verb, const char* name, int reason) {
  outputs_refused(failure_text(verb, name, reason));
}

// Whether a committed output file has met a failed write.
const output_file* failed_output() {
  for (const output_file& o : outputs)
    if (o.mode != output_mode::deferred && *o.handle != nullptr && std::ferror(*o.handle) != 0)
      return &o;
  return nullptr;
}

// Why the writes of a committed output file failed: the reason its descriptor's first failed
// write gave, else that of a failed flush of its handle; 0 where neither is known.
int write_failure_of(const output_file& o) {
  if (o.noted != nullptr && o.noted->failure != 0) return o.noted->failure;
  return o.flush_failure;
}

[[noreturn]] void write_failed(const output_file& o) { output_failed("write", o.name, write_failure_of(o)); }

// Waits until fd takes a write of PIPE_BUF bytes without blocking (a pipe with room for them),
// with the ending signals let through meanwhile: they are held while a point is written, and a
// reader of a FIFO that stopped reading would otherwise keep them from ending the process. Their
// handler ends it there as between two points: the regular files hold whole points, and a FIFO's
// reader has what it read. Once a thread has claimed the end of the process (a library's exit),
// a reader that takes nothing is waited for until KUTA::endHoldSeconds have passed since: then
// the thread that ends the process gives the write up (false: it fails), and any other thread
// waits for that end, which no longer waits for it.
bool wait_for_room(int fd) {
  sigset_t waiting;
  ::sigprocmask(SIG_BLOCK, nullptr, &waiting);
  const sigset_t ending = ending_signals();
  for (int sig = 1; sig < NSIG; ++sig)
    if (::sigismember(&ending, sig) == 1) ::sigdelset(&waiting, sig);
  pollfd ready{fd, POLLOUT, 0};
  const timespec look_again{0, 100 * 1000 * 1000};
  for (;;) {
    const int n = ::ppoll(&ready, 1, &look_again, &waiting);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (KUTA::secondsSinceTheEndWasClaimed() < KUTA::endHoldSeconds) continue;
    if (KUTA::endClaimedElsewhere()) KUTA::claimProcessEnd();
    errno = EAGAIN;
    return false;
  }
}

ssize_t noted_write(void* cookie, const char* data, size_t size) {
  noted_descriptor* d = static_cast<noted_descriptor*>(cookie);
  size_t at = 0;
  while (at < size) {
    size_t part = size - at;
    ssize_t n = -1;
    if (!d->waits || wait_for_room(d->fd)) {
      if (d->waits) part = std::min(part, static_cast<size_t>(PIPE_BUF));
      n = ::write(d->fd, data + at, part);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      if (d->failure == 0) d->failure = errno;
      // What was written counts; stdio takes a short count for a failed write.
      return at > 0 ? static_cast<ssize_t>(at) : -1;
    }
    at += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(at);
}

int noted_close(void* cookie) {
  noted_descriptor* d = static_cast<noted_descriptor*>(cookie);
  const int closed = ::close(d->fd);
  if (closed != 0 && d->failure == 0) d->failure = errno;
  d->fd = -1;
  return closed;
}

// The notes of the streams below, one for each output file this process commits: the process's
// for good, so that a failure stays known after its stream is closed. The program commits its
// three written unit files once each; a stream beyond these notes goes without one.
constexpr int kNotedDescriptors = 16;
noted_descriptor noted_descriptors[kNotedDescriptors];
int noted_descriptors_used = 0;

// A stream writing fd (which it closes) that notes its failures in *noted; a plain stream on fd
// (no note: *noted stays null) when every note is taken, null when none could be made.
FILE* open_noted(int fd, noted_descriptor** noted) {
  if (noted_descriptors_used >= kNotedDescriptors) return ::fdopen(fd, "w");
  noted_descriptor* d = &noted_descriptors[noted_descriptors_used];
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  *d = noted_descriptor{fd, 0, known && !S_ISREG(info.st_mode)};
  cookie_io_functions_t functions{};
  functions.write = noted_write;
  functions.close = noted_close;
  FILE* file = ::fopencookie(d, "w", functions);
  if (file == nullptr) return nullptr;
  ++noted_descriptors_used;
  // Buffered as a stream opened on the descriptor would be: by lines on a terminal, else in
  // blocks of the file's own size.
  const size_t block = known && info.st_blksize > 0 ? static_cast<size_t>(info.st_blksize) : BUFSIZ;
  std::setvbuf(file, nullptr, ::isatty(fd) ? _IOLBF : _IOFBF, block);
  *noted = d;
  return file;
}

// The notes of the standard output and error where they write through streams that wait for
// room (write_standard_streams_waiting).
noted_descriptor standard_descriptors[2];

// Drops the earlier files kept under backup names: once a set is complete, or at the end.
void drop_backups() {
  signals_held held;
  for (output_file& o : outputs) {
    if (o.backup.empty()) continue;
    forget_for_signals(&o.backup_note);
    ::unlink(o.backup.c_str());
    o.backup.clear();
  }
}

// At an exit that is not the normal end: the files written stay as they are (their buffers
// are written now, and a failed write puts the files back as restore_outputs does and makes
// the exit code 1); a file still deferred stays as it was, one this process created is
// removed again.
void finish_outputs_at_exit() {
  // A library that ends the process from another thread meanwhile waits for this end.
  KUTA::claimProcessEnd();
  if (outputs_finished) return;
  for (const output_file& o : outputs)
    if (o.mode != output_mode::deferred && *o.handle != nullptr) std::fflush(*o.handle);
  if (const output_file* failed = failed_output()) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error:  %s\n", failure_text("write", failed->name, write_failure_of(*failed)).c_str());
    restore_outputs();
    KUTA::endProcessNow(1);
  }
  outputs_finished = true;
  drop_backups();
  signals_held held;
  for (output_file& o : outputs) {
    if (o.mode == output_mode::deferred && o.created) ::unlink(o.path.c_str());
    forget_for_signals(&o.created_note);
  }
}

// Keeps a copy of the text of a file that is to be emptied and written in place, which it takes
// again should a write fail (see restore_outputs). A file this process created has no earlier
// text, and one read as an input has its copy. A file this user may write but not read is
// written in place without a copy, as opening it for writing would write it, with a warning
// that its earlier text cannot be put back. One whose copy cannot be made otherwise (no
// descriptor left, no memory) or written (a file-size limit below its size, which would keep it
// from being written back too) ends the process before any file is emptied.
void keep_earlier_text(output_file& o) {
  if (o.created || o.earlier_fd >= 0 || o.not_kept != 0) return;
  bool unreadable = false;
  o.earlier_fd = KUTA::keepFileCopy(o.path.c_str(), &unreadable);
  if (o.earlier_fd >= 0) return;
  const int reason = errno;
  if (!unreadable)
    outputs_refused(std::string("Could not keep a copy of ") + o.name + ", which is written in place: " +
                    std::strerror(reason));
  o.not_kept = reason != 0 ? reason : EACCES;
  std::fflush(stdout);
  std::fprintf(stderr,
               "Warning:  Could not keep a copy of %s, which is written in place: %s; its earlier text cannot "
               "be put back\n",
               o.name, std::strerror(o.not_kept));
}

// Makes the new file that is to take o's name and fills it with the deferred text; false
// (nothing made) when no file can be made beside it or it cannot have the earlier file's
// group. A failed write of the text ends the process.
bool prepare_replacement(output_file& o, const struct stat& earlier) {
  int fd = -1;
  // Readable by its owner alone until it has the earlier file's mode.
  const std::string fresh = make_beside(
      o.path, "part",
      [&fd](const std::string& name) {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        return fd >= 0;
      },
      [&fd](const std::string& name) {
        ::close(fd);
        ::unlink(name.c_str());
      },
      &o.fresh_note);
  if (fresh.empty()) return false;
  o.fresh = fresh;
  o.fresh_fd = fd;
  struct stat made;
  if (::fstat(fd, &made) != 0 ||
      (made.st_gid != earlier.st_gid && ::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0)) {
    signals_held held;
    ::close(fd);
    ::unlink(fresh.c_str());
    forget_for_signals(&o.fresh_note);
    o.fresh.clear();
    return false;
  }
  if (!copy_text(*o.handle, fd) || ::fchmod(fd, earlier.st_mode & 07777) != 0)
    output_failed("write", o.name, errno);
  return true;
}

// The ending signals are held while a point is written, from commit_output_files to
// flush_output_files, so that a signal ends the process only between two points.
bool point_held = false;
sigset_t point_saved;

void hold_for_point() {
  if (point_held || outputs.empty()) return;
  const sigset_t set = ending_signals();
  ::sigprocmask(SIG_BLOCK, &set, &point_saved);
  KUTA::enterHeldEnd();
  point_held = true;
}

void release_after_point() {
  if (!point_held) return;
  point_held = false;
  KUTA::leaveHeldEnd();
  ::sigprocmask(SIG_SETMASK, &point_saved, nullptr);
}

}  // namespace

void write_standard_streams_waiting() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const int fd : {1, 2}) {
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat info;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) continue;
    FILE*& stream = fd == 1 ? stdout : stderr;
    std::fflush(stream);
    noted_descriptor* d = &standard_descriptors[fd - 1];
    *d = noted_descriptor{fd, 0, true};
    // No close: the descriptor stays the process's standard stream.
    cookie_io_functions_t functions{};
    functions.write = noted_write;
    FILE* waiting = ::fopencookie(d, "w", functions);
    if (waiting == nullptr) continue;
    // Buffered as the C library buffers the stream: standard error not at all, standard output
    // by lines on a terminal, else in blocks of the file's own size.
    const size_t block = info.st_blksize > 0 ? static_cast<size_t>(info.st_blksize) : BUFSIZ;
    std::setvbuf(waiting, nullptr, fd == 2 ? _IONBF : ::isatty(fd) ? _IOLBF : _IOFBF, block);
    stream = waiting;
    // C++'s streams, in step with the C streams, follow them; held for the whole process.
    auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(waiting);
    if (fd == 1) {
      std::cout.rdbuf(buffer);
    } else {
      std::cerr.rdbuf(buffer);
      std::clog.rdbuf(buffer);
    }
  }
}

FILE* open_deferred_output_file(FILE** handle, const char* name, bool for_runs) {
  if (outputs.empty()) std::atexit(finish_outputs_at_exit);
  output_file o{name, handle, -1, stream_linked(name), name, false, output_mode::deferred,
                "", -1, "", -1, -1, -1, -1, for_runs, -1, -1, 0, nullptr, 0};
  int reason = 0;  // why the named file could not be opened
  if (o.stream == nullptr) {
    {
      signals_held held;  // a file made here is noted before a signal could leave it behind
      // A FIFO waits here for its reader, and a signal that ends the process ends it meanwhile.
      o.fd = KUTA::openWaitingForReader(name, O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (o.fd < 0 && errno == ENOENT) {
        o.fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        // A dangling symbolic link: opening it for writing creates the file it names.
        if (o.fd < 0 && errno == EEXIST) o.fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        o.created = o.fd >= 0;
      }
      if (o.fd < 0) reason = errno;
      if (o.fd >= 0) {
        if (char* resolved = ::realpath(name, nullptr)) {
          o.path = resolved;
          std::free(resolved);
        }
      }
      if (o.created) o.created_note = note_for_signals(o.path);
    }
    struct stat info;
    if (o.fd >= 0 && ::fstat(o.fd, &info) == 0) {
      if ((o.stream = stream_of_file(info)) != nullptr) {
        // The very file standard output or error writes to: written through that stream.
        ::close(o.fd);
        o.fd = -1;
      } else {
        for (const output_file& other : outputs) {
          if (!S_ISREG(info.st_mode) || !is_file(other, info)) continue;
          ::close(o.fd);
          if (o.created) ::unlink(o.path.c_str());
          forget_for_signals(&o.created_note);
          outputs_refused(std::string(other.name) + " and " + name + " name one file");
        }
      }
    }
  }
  FILE* temporary = o.stream != nullptr || o.fd >= 0 ? std::tmpfile() : nullptr;
  if (temporary == nullptr) {
    if (reason == 0) reason = errno;
    if (o.fd >= 0) ::close(o.fd);
    if (o.created) ::unlink(o.path.c_str());
    forget_for_signals(&o.created_note);
    output_failed("open", name, reason);
  }
  outputs.push_back(o);
  *handle = temporary;
  return temporary;
}

void keep_input_apart(FILE** input, const char* name, input_sharing sharing) {
  struct stat info;
  if (*input == nullptr || ::fstat(::fileno(*input), &info) != 0 || !S_ISREG(info.st_mode)) return;
  output_file* same = nullptr;
  for (output_file& o : outputs)
    if (is_file(o, info)) same = &o;
  if (same != nullptr && sharing == input_sharing::not_with_outputs) {
    std::fclose(*input);
    *input = nullptr;
    outputs_refused(std::string(name) + " and " + same->name + " name one file");
  }
  // pexa >> fort.3: the file that standard output or error appends to.
  const int stream = KUTA::ownStreamOfFile(info);
  if (same == nullptr && stream < 0) return;
  const std::string also = same != nullptr ? same->name
                           : stream == 1   ? "standard output"
                                           : "standard error";
  FILE* copy = std::tmpfile();
  bool copied = copy != nullptr;
  std::rewind(*input);
  char buffer[8192];
  for (size_t n; copied && (n = std::fread(buffer, 1, sizeof buffer, *input)) > 0;)
    copied = std::fwrite(buffer, 1, n, copy) == n;
  if (std::ferror(*input) != 0) {
    if (copy != nullptr) std::fclose(copy);
    unreadable_unit_file(name);  // the files this process created go at the exit
  }
  if (!copied || std::fflush(copy) != 0) {
    if (copy != nullptr) std::fclose(copy);
    outputs_refused(std::string("Could not keep a copy of ") + name + ", which is also " + also);
  }
  std::fclose(*input);
  std::rewind(copy);
  *input = copy;
  // The output that is this file takes this text again should the run fail.
  if (same != nullptr && same->earlier_fd < 0) same->earlier_fd = ::fcntl(::fileno(copy), F_DUPFD_CLOEXEC, 3);
}

void end_run_out_of_memory(const char* format, ...) {
  // An allocation that fails again on the way out ends the process at once; another thread
  // that ends the process meanwhile makes this one wait for the end.
  if (!KUTA::claimProcessEnd()) KUTA::endProcessNow(1);
  std::fflush(stdout);
  std::fputs("Error:  ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  restore_outputs();
  // The objects of the process (those of the model among them) may be half made: they are not
  // destroyed; the streams are flushed.
  std::fflush(nullptr);
  KUTA::endProcessNow(1);
}

void leave_output_files_as_a_signal_does() { remove_noted_names(); }

void put_back_output_files() {
  if (!outputs_finished) restore_outputs();
}

namespace {

void memory_ran_out() { end_run_out_of_memory("out of memory: an allocation failed"); }

}  // namespace

void end_run_when_memory_runs_out() { std::set_new_handler(memory_ran_out); }

namespace {

// Runs after the exit handlers registered later (those of the output files among them) and
// before the destructors of the objects made before it was registered.
void exit_without_destructors(int status, void*) {
  if (status == 0) return;
  std::fflush(nullptr);
  KUTA::endProcessNow(status);
}

}  // namespace

void end_errors_without_destructors() { ::on_exit(exit_without_destructors, nullptr); }

FILE* open_output_file(FILE** handle, const char* name) {
  open_deferred_output_file(handle, name);
  commit_output_files();
  return *handle;
}

namespace {

// commit_output_files; at the normal end (at_end) a file for runs that has not received its
// text stays deferred.
void commit_outputs(bool at_end) {
  hold_for_point();
  const auto waits = [at_end](const output_file& o) {
    return o.mode == output_mode::deferred && !(at_end && o.for_runs);
  };
  bool any_deferred = false;
  for (const output_file& o : outputs) any_deferred = any_deferred || waits(o);
  if (!any_deferred) {
    if (const output_file* failed = failed_output()) write_failed(*failed);
    return;
  }
  // First, with every named file untouched: how each is written, and the new files of those
  // that are replaced, holding their text.
  std::vector<output_mode> modes(outputs.size(), output_mode::deferred);
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_file& o = outputs[i];
    if (!waits(o)) continue;
    FILE* text = *o.handle;
    struct stat earlier;
    if (std::fflush(text) != 0) output_failed("write", o.name, errno);
    if (std::ferror(text) != 0) output_failed("write", o.name, 0);
    if (o.stream != nullptr) {
      modes[i] = output_mode::stream;
      continue;
    }
    if (::fstat(o.fd, &earlier) != 0) output_failed("write", o.name, errno);
    if (!S_ISREG(earlier.st_mode))
      modes[i] = output_mode::special;
    else if (earlier.st_size > 0 && !o.created && earlier.st_nlink == 1 &&
             earlier.st_uid == ::geteuid() && prepare_replacement(o, earlier))
      modes[i] = output_mode::replaced;
    else
      modes[i] = output_mode::in_place;  // what opening it for writing does
    if (modes[i] == output_mode::in_place) keep_earlier_text(o);
  }
  // Then the replacements, which can be undone: the earlier file keeps a second name, and the
  // new file takes its name in one step.
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_file& o = outputs[i];
    if (modes[i] != output_mode::replaced) continue;
    const std::string path = o.path;
    const std::string backup = make_beside(
        o.path, "earlier", [&path](const std::string& name) { return ::link(path.c_str(), name.c_str()) == 0; },
        [](const std::string& name) { ::unlink(name.c_str()); }, &o.backup_note);
    if (!backup.empty()) {
      signals_held held;
      if (::rename(o.fresh.c_str(), o.path.c_str()) == 0) {
        o.mode = output_mode::replaced;
        o.backup = backup;
        o.fresh.clear();
        forget_for_signals(&o.fresh_note);
        ::close(o.fd);
        o.fd = o.fresh_fd;
        continue;
      }
      ::unlink(backup.c_str());
      forget_for_signals(&o.backup_note);
    }
    // No second name or no rename on this file system: written in place after all.
    {
      signals_held held;
      ::close(o.fresh_fd);
      ::unlink(o.fresh.c_str());
      forget_for_signals(&o.fresh_note);
      o.fresh.clear();
    }
    modes[i] = output_mode::in_place;
    keep_earlier_text(o);
  }
  // Last the files written as they stand: emptied (regular files only) and filled; a standard
  // stream receives the text after what the process has written to it so far.
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_file& o = outputs[i];
    if (modes[i] == output_mode::deferred) continue;
    if (modes[i] == output_mode::stream) {
      o.mode = modes[i];
      if (!copy_text_to_stream(*o.handle, o.stream)) output_failed("write", o.name, errno);
      std::fclose(*o.handle);
      *o.handle = o.stream;
      continue;
    }
    if (modes[i] != output_mode::replaced) {
      o.mode = modes[i];
      if ((o.mode == output_mode::in_place && ::ftruncate(o.fd, 0) != 0) ||
          !copy_text(*o.handle, o.fd))
        output_failed("write", o.name, errno);
    }
    std::fclose(*o.handle);
    *o.handle = open_noted(o.fd, &o.noted);
    if (*o.handle == nullptr) output_failed("write", o.name, errno);
    o.fd = -1;
    // The file holds this run's text: it stays should a signal end the process.
    signals_held held;
    forget_for_signals(&o.created_note);
  }
}

}  // namespace

void commit_output_files() { commit_outputs(false); }

void flush_output_files() {
  commit_output_files();
  for (output_file& o : outputs)
    if (o.mode != output_mode::deferred && *o.handle != nullptr && std::fflush(*o.handle) != 0 &&
        o.flush_failure == 0)
      o.flush_failure = errno;
  if (const output_file* failed = failed_output()) write_failed(*failed);
  release_after_point();
}

void complete_output_set() {
  flush_output_files();
  for (output_file& o : outputs) {
    struct stat info;
    if ((o.mode == output_mode::replaced || o.mode == output_mode::in_place) &&
        ::fstat(handle_fd(o), &info) == 0)
      o.kept_size = static_cast<long long>(info.st_size);
    // From here on a failed write cuts the file back to this size: the earlier text is no
    // longer needed.
    if (o.kept_size >= 0 && o.earlier_fd >= 0) {
      ::close(o.earlier_fd);
      o.earlier_fd = -1;
    }
  }
  drop_backups();
}

void close_output_files() {
  commit_outputs(true);
  for (output_file& o : outputs) {
    if (*o.handle == nullptr) continue;
    if (o.mode == output_mode::deferred) {
      // A file for runs before any run: left as it was, and removed when this process made it.
      signals_held held;
      std::fclose(*o.handle);
      *o.handle = nullptr;
      if (o.fd >= 0) ::close(o.fd);
      o.fd = -1;
      if (o.created) ::unlink(o.path.c_str());
      forget_for_signals(&o.created_note);
      continue;
    }
    const bool failed = std::ferror(*o.handle) != 0;
    // A standard stream stays open for the messages that follow.
    const bool close_failed =
        o.mode == output_mode::stream ? std::fflush(*o.handle) != 0 : std::fclose(*o.handle) != 0;
    if (close_failed && o.flush_failure == 0) o.flush_failure = errno;
    *o.handle = nullptr;
    if (failed || close_failed) write_failed(o);
  }
  outputs_finished = true;
  drop_backups();
  release_after_point();
}

void leave_output_files() {
  for (output_file& o : outputs) o.for_runs = true;
  close_output_files();
}
