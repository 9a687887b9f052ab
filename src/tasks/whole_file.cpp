// Output files written whole or not at all.
#include "tasks/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/ending_signals.h"
#include "platform/file_copy.h"
#include "platform/own_streams.h"
#include "platform/process_end.h"

namespace KUTA {

namespace {

constexpr size_t bufferSize = 1 << 16;
// How often a write to a stream that takes nothing looks again whether the program was asked
// to stop.
constexpr int pollMilliseconds = 50;

// Set once the program was asked to stop (giveUpStalledWrites).
std::atomic<bool> givingUpStalledWrites{false};
// Links followed before a path counts as a loop, as the system counts them.
constexpr int maxLinks = 40;
// The longest name of one folder entry.
constexpr size_t maxNameLength = 255;

// The folder of path ("." for a bare name).
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name for a new file in the folder of target, different in every call of the process: the
// target's name with a dot before it and the process and a count after it, or, where that
// would be too long a name, the process and the count alone.
std::string temporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string tail =
      "." + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(counter++) + ".part";
  if (1 + name.size() + tail.size() > maxNameLength) return folder + tail;
  return folder + "." + name + tail;
}

// Makes a new, empty file beside target, readable and writable by its owner alone; its
// descriptor, or -1 with errno set.
int makeTemporary(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temporaryName(target);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The permissions a plain open gives a new file: 0666 less the process's file mode mask.
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") != 0) continue;
    return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// Whether path names the standard output or error as the system names this process's
// descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/PID/fd/N) while that stream is not open for writing. A program started without the
// stream holds its descriptor on /dev/null for reading (reserveStandardDescriptors): opened
// again by such a name, it would take the text and drop it, where writing to the stream fails.
bool namesClosedStandardStream(const std::string& path) {
  const std::string folders[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                 "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd/"};
  for (int fd : {1, 2}) {
    bool named = path == (fd == 1 ? "/dev/stdout" : "/dev/stderr");
    for (const std::string& folder : folders) named = named || path == folder + std::to_string(fd);
    if (!named) continue;
    const int flags = fcntl(fd, F_GETFL);
    return !(flags >= 0 && (flags & O_ACCMODE) != O_RDONLY);
  }
  return false;
}

// The target of the symbolic link at path, taken from its folder where it is relative; false
// with errno set when path is no link or cannot be read.
bool linkTarget(const std::string& path, std::string* target) {
  std::vector<char> text(PATH_MAX + 1);
  const ssize_t n = readlink(path.c_str(), text.data(), text.size() - 1);
  if (n <= 0) return false;
  const std::string next(text.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  *target = next[0] == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
  return true;
}

// Whether path, or one of at most hops links followed from it, names a closed standard stream
// (namesClosedStandardStream): an open would reach /dev/null, where writing to the stream fails.
bool leadsToClosedStandardStream(std::string path, int hops) {
  for (int hop = 0;; ++hop) {
    if (namesClosedStandardStream(path)) return true;
    if (hop >= hops || !linkTarget(path, &path)) return false;
  }
}

// Where opening a path for writing leads.
struct Reached {
  enum Kind { Stream, Existing, New, Refused } kind = Refused;
  std::string path;  // Existing: the file; New: the name that would be made
  int fd = -1;  // Stream: the descriptor
  int reason = 0;  // Refused: errno
  struct stat status {};  // Existing
};

// Follows the symbolic links of path as opening it for writing would.
Reached reach(const std::string& path) {
  Reached r;
  std::string at = path;
  for (int links = 0; links <= maxLinks; ++links) {
    r.fd = ownStreamNamed(at);
    if (r.fd >= 0) {
      r.kind = Reached::Stream;
      r.path = at;
      return r;
    }
    if (leadsToClosedStandardStream(at, maxLinks - links)) {
      r.kind = Reached::Refused;
      r.reason = EBADF;
      r.path = at;
      return r;
    }
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      r.kind = errno == ENOENT ? Reached::New : Reached::Refused;
      r.reason = errno;
      r.path = at;
      return r;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (!link || stat(at.c_str(), &st) == 0) {
      // An existing file, also through links (the system's own links to open files among
      // them); the program's own standard output or error is written where it stands.
      r.fd = ownStreamOfFile(st);
      r.kind = r.fd >= 0 ? Reached::Stream : Reached::Existing;
      r.status = st;
      r.path = at;
      if (link) {
        char* resolved = realpath(at.c_str(), nullptr);
        if (resolved) r.path = resolved;
        std::free(resolved);
      }
      return r;
    }
    // The link is read here only to find the file an open would create: where the system
    // refuses to follow it (a loop, too many links on the way, a link it does not follow
    // for this user), an open is refused, and so is the output.
    if (errno != ENOENT) {
      r.reason = errno;
      r.path = at;
      return r;
    }
    std::string next;
    if (!linkTarget(at, &next)) {
      r.reason = errno;
      r.path = at;
      return r;
    }
    at = next;
  }
  r.kind = Reached::Refused;
  r.reason = ELOOP;
  r.path = path;
  return r;
}

// The list of WholeFiles with a new file not yet installed. It changes with the end of the
// process held back (EndHeld): the signals that end the program are kept from the calling
// thread, and another thread that ends the program waits until the change is made.
std::atomic<void*> liveFiles{nullptr};

}  // namespace

void giveUpStalledWrites() { givingUpStalledWrites.store(true); }

WholeFile::Buffer::Buffer() : fd_(-1), stream_(false), text_(nullptr), failure_(0), space_(bufferSize) {
  setp(space_.data(), space_.data() + space_.size());
}

void WholeFile::Buffer::attach(int fd) {
  fd_ = fd;
  struct stat st;
  stream_ = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

bool WholeFile::Buffer::roomBeforeGivingUp() {
  pollfd ready{fd_, POLLOUT, 0};
  long long waited = 0;  // milliseconds since a stop found the stream without room
  for (;;) {
    const int n = poll(&ready, 1, pollMilliseconds);
    // Ready, or a descriptor poll cannot wait for: the write itself says how it fares.
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (givingUpStalledWrites.load()) waited += pollMilliseconds;
    if (waited >= stalledWriteSeconds * 1000LL) return false;
  }
}

bool WholeFile::Buffer::flushAll() {
  const char* at = pbase();
  const char* const end = pptr();
  if (text_ && failure_ == 0) {
    text_->append(at, end);
    at = end;
  }
  while (at < end && failure_ == 0) {
    size_t part = static_cast<size_t>(end - at);
    if (stream_) {
      if (!roomBeforeGivingUp()) {
        failure_ = EAGAIN;
        break;
      }
      part = std::min(part, static_cast<size_t>(PIPE_BUF));
    }
    const ssize_t n = ::write(fd_, at, part);
    if (n < 0) {
      if (errno != EINTR) failure_ = errno;
    } else {
      at += n;
    }
  }
  setp(space_.data(), space_.data() + space_.size());
  return failure_ == 0;
}

WholeFile::Buffer::int_type WholeFile::Buffer::overflow(int_type c) {
  if (!flushAll()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

WholeFile::WholeFile(const std::string& target)
    : given_(target),
      target_(target),
      way_(Way::Replace),
      fd_(-1),
      targetFd_(-1),
      madeTarget_(false),
      mode_(0),
      finishedFd_(-1),
      stream_(&buffer_),
      nextLive_(nullptr),
      previousLive_(nullptr),
      live_(false) {}

WholeFile::~WholeFile() {
  if (fd_ >= 0) ::close(fd_);
  if (targetFd_ >= 0) ::close(targetFd_);
  if (finishedFd_ >= 0) ::close(finishedFd_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  unlist();
}

void WholeFile::list() {
  EndHeld held;
  nextLive_ = static_cast<WholeFile*>(liveFiles.load());
  if (nextLive_) nextLive_->previousLive_ = this;
  liveFiles.store(this);
  live_ = true;
}

void WholeFile::unlist() {
  if (!live_) return;
  EndHeld held;
  if (previousLive_) {
    previousLive_->nextLive_ = nextLive_;
  } else {
    liveFiles.store(nextLive_);
  }
  if (nextLive_) nextLive_->previousLive_ = previousLive_;
  nextLive_ = previousLive_ = nullptr;
  live_ = false;
}

void removeUnfinishedFiles() {
  for (const WholeFile* file = static_cast<const WholeFile*>(liveFiles.load()); file; file = file->nextLive_)
    unlink(file->temporary_.c_str());
}

bool WholeFile::fail(const std::string& what, int reason, std::string* error) {
  if (error) *error = what + ": " + std::strerror(reason);
  return false;
}

bool WholeFile::create(std::string* error) {
  const Reached reached = reach(given_);
  switch (reached.kind) {
    case Reached::Refused:
      return fail("cannot open " + reached.path, reached.reason, error);
    case Reached::Stream:
      // The text follows what the program has written to the stream so far.
      std::fflush(nullptr);
      way_ = Way::Stream;
      fd_ = fcntl(reached.fd, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) return fail("cannot write " + given_, errno, error);
      buffer_.attach(fd_);
      return true;
    case Reached::Existing:
      target_ = reached.path;
      if (S_ISDIR(reached.status.st_mode)) return fail("cannot write " + target_, EISDIR, error);
      if (!S_ISREG(reached.status.st_mode)) {
        way_ = Way::Special;
        // A FIFO waits for its reader here; the signals that end the program end it meanwhile.
        fd_ = openWaitingForReader(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return fail("cannot open " + target_, errno, error);
        buffer_.attach(fd_);
        return true;
      }
      // Refused as opening it for writing would refuse it; kept open for writing it in place
      // should no new file be made beside it.
      targetFd_ = openWaitingForReader(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (targetFd_ < 0) return fail("cannot open " + target_, errno, error);
      mode_ = static_cast<int>(reached.status.st_mode & 07777);
      break;
    case Reached::New:
      target_ = reached.path;
      mode_ = static_cast<int>(newFileMode());
      break;
  }
  // A file with other names (hard links) is written in place, as a new file would take only
  // this name and leave the others with the earlier text.
  if (reached.kind == Reached::Existing && reached.status.st_nlink > 1) return createInPlace(0, error);
  {
    EndHeld held;  // the name is listed before a signal could leave the file behind
    fd_ = makeTemporary(target_, &temporary_);
    if (fd_ >= 0) list();
  }
  if (fd_ < 0) {
    const int reason = errno;
    temporary_.clear();
    // A process without a descriptor to spare could not open the new file: no reason of the
    // folder's to write the target in place, which needs more descriptors still.
    if (reason == EMFILE || reason == ENFILE) {
      if (targetFd_ >= 0) ::close(targetFd_);
      targetFd_ = -1;
      return fail("cannot open a new file beside " + target_, reason, error);
    }
    return createInPlace(reason, error);
  }
  // The new file keeps the earlier file's owner and group; where they cannot be given to it
  // (another user's file), the earlier file is written in place, as an open would.
  if (reached.kind == Reached::Existing &&
      (reached.status.st_uid != geteuid() || reached.status.st_gid != getegid()) &&
      fchown(fd_, reached.status.st_uid, reached.status.st_gid) != 0) {
    ::close(fd_);
    fd_ = -1;
    std::remove(temporary_.c_str());
    unlist();
    temporary_.clear();
    return createInPlace(0, error);
  }
  if (targetFd_ >= 0) ::close(targetFd_);
  targetFd_ = -1;
  way_ = Way::Replace;
  buffer_.attach(fd_);
  return true;
}

bool WholeFile::createInPlace(int reason, std::string* error) {
  if (targetFd_ < 0) {
    EndHeld held;
    targetFd_ = open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (targetFd_ >= 0) {
      madeTarget_ = true;
      temporary_ = target_;  // removed unless installed
      list();
    }
  }
  if (targetFd_ < 0) return fail("cannot create a file in the folder " + folderOf(target_), reason, error);
  way_ = Way::InPlace;
  buffer_.collect(&held_);
  return true;
}

bool WholeFile::finish(std::string* error) {
  if (way_ == Way::InPlace) {
    stream_.flush();
    buffer_.flushAll();
    if (!stream_) return fail("cannot write " + target_, EIO, error);
    return true;
  }
  if (fd_ < 0) return fail("cannot write " + target_, EBADF, error);
  stream_.flush();
  buffer_.flushAll();
  int reason = buffer_.failure();
  if (reason == 0 && !stream_) reason = EIO;
  // The new file stays open until install(), which sets its permissions through it. Its
  // descriptor is closed here all the same, as closing reports the failed writes that some
  // file systems report only then.
  if (reason == 0 && way_ == Way::Replace) {
    finishedFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (finishedFd_ < 0) reason = errno;
  }
  if (::close(fd_) != 0 && reason == 0) reason = errno;
  fd_ = -1;
  if (reason != 0) return fail("cannot write " + (way_ == Way::Stream ? given_ : target_), reason, error);
  return true;
}

bool WholeFile::install(std::string* error) {
  switch (way_) {
    case Way::Stream:
    case Way::Special:
      return true;
    case Way::InPlace:
      return installInPlace(error);
    case Way::Replace:
      break;
  }
  if (temporary_.empty() || finishedFd_ < 0) return fail("cannot write " + target_, EBADF, error);
  // The permissions are set through the new file's descriptor, never through its name, and
  // the name is renamed only while it is still that file: whoever may write the folder could
  // have put a link to another file, or another file, in its place.
  struct stat made, named;
  if (fstat(finishedFd_, &made) != 0) return fail("cannot replace " + target_, errno, error);
  if (lstat(temporary_.c_str(), &named) != 0 || named.st_dev != made.st_dev || named.st_ino != made.st_ino) {
    if (error) *error = "cannot replace " + target_ + ": its new file " + temporary_ + " was changed by another process";
    // The name is no longer this file's: it is left as it is.
    unlist();
    temporary_.clear();
    return false;
  }
  const bool installed =
      fchmod(finishedFd_, static_cast<mode_t>(mode_)) == 0 && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  const int reason = errno;
  ::close(finishedFd_);
  finishedFd_ = -1;
  if (!installed) return fail("cannot replace " + target_, reason, error);
  unlist();
  temporary_.clear();
  return true;
}

// Truncates the target and writes the text held for it, as opening it for writing would. The
// earlier text is kept outside the folder first and written back should the new text fail (a
// file-size limit, a full disk), the room the new text took given back before. A file that may
// be written but not read is written without a copy, as an open would write it (warning());
// one whose copy cannot be written (a file-size limit below its size, which would keep it from
// being written back too) is left as it is.
bool WholeFile::installInPlace(std::string* error) {
  if (targetFd_ < 0) return fail("cannot write " + target_, EBADF, error);
  int earlier = -1;
  if (!madeTarget_) {
    bool unreadable = false;
    earlier = keepFileCopy(target_.c_str(), &unreadable);
    const int reason = errno;
    if (earlier < 0 && !unreadable) {
      ::close(targetFd_);
      targetFd_ = -1;
      return fail("cannot keep a copy of " + target_ + ", which is written in place", reason, error);
    }
    if (earlier < 0)
      warning_ = "cannot keep a copy of " + target_ + ", which is written in place: " + std::strerror(reason) +
                 "; its earlier text cannot be put back";
  }
  int reason = ftruncate(targetFd_, 0) == 0 ? 0 : errno;
  size_t at = 0;
  while (reason == 0 && at < held_.size()) {
    const ssize_t n = ::write(targetFd_, held_.data() + at, held_.size() - at);
    if (n < 0 && errno != EINTR) reason = errno;
    if (n > 0) at += static_cast<size_t>(n);
  }
  std::string putBack;
  if (reason != 0 && earlier >= 0) {
    const bool back =
        ftruncate(targetFd_, 0) == 0 && lseek(targetFd_, 0, SEEK_SET) == 0 && copyFileText(earlier, targetFd_);
    putBack = back ? "; its earlier text is put back"
                   : std::string("; its earlier text could not be put back: ") + std::strerror(errno);
  }
  if (earlier >= 0) ::close(earlier);
  if (::close(targetFd_) != 0 && reason == 0) reason = errno;
  targetFd_ = -1;
  if (madeTarget_) {
    unlist();
    if (reason == 0) temporary_.clear();  // a new file that failed is removed
  }
  if (reason != 0) {
    fail("cannot write " + target_, reason, error);
    if (error) *error += putBack;
    return false;
  }
  return true;
}

bool canWriteWholeFile(const std::string& path, std::string* error) {
  const Reached reached = reach(path);
  if (reached.kind == Reached::Stream) return true;
  if (reached.kind == Reached::Existing && !S_ISREG(reached.status.st_mode)) {
    if (!S_ISDIR(reached.status.st_mode)) return true;  // written in place
    if (error) *error = path + " is a folder";
    return false;
  }
  WholeFile probe(path);
  return probe.create(error);  // the probe removes its file and leaves the target as it was
}

WriteTarget describeWriteTarget(const std::string& path) {
  WriteTarget target;
  const Reached reached = reach(path);
  target.path = reached.path;
  struct stat st;
  if (reached.kind == Reached::Stream && fstat(reached.fd, &st) == 0) {
    target.exists = true;
    target.appended = true;
    target.device = st.st_dev;
    target.inode = st.st_ino;
  } else if (reached.kind == Reached::Existing) {
    target.exists = true;
    target.appended = !S_ISREG(reached.status.st_mode);
    target.device = reached.status.st_dev;
    target.inode = reached.status.st_ino;
    char* resolved = realpath(reached.path.c_str(), nullptr);
    if (resolved) target.path = resolved;
    std::free(resolved);
  } else if (reached.kind == Reached::New) {
    const size_t slash = reached.path.rfind('/');
    char* folder = realpath(folderOf(reached.path).c_str(), nullptr);
    if (folder)
      target.path = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/") +
                    (slash == std::string::npos ? reached.path : reached.path.substr(slash + 1));
    std::free(folder);
  }
  return target;
}

bool sameWriteTarget(const WriteTarget& a, const WriteTarget& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.path == b.path;
}

}  // namespace KUTA
