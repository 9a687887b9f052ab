// Output files written whole or not at all.
#include "tasks/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KUTA {

namespace {

constexpr size_t bufferSize = 1 << 16;

// The folder of path ("." for a bare name) and its last component.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name for a new file in the folder of target, different in every call of the process.
std::string temporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(static_cast<long>(getpid())) + "-" +
         std::to_string(counter++) + ".part";
}

// Makes a new, empty file beside target; its descriptor, or -1 with errno set.
int makeTemporary(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temporaryName(target);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

WholeFile::Buffer::Buffer() : fd_(-1), failure_(0), space_(bufferSize) {
  setp(space_.data(), space_.data() + space_.size());
}

bool WholeFile::Buffer::flushAll() {
  const char* at = pbase();
  const char* const end = pptr();
  while (at < end && failure_ == 0) {
    const ssize_t n = ::write(fd_, at, static_cast<size_t>(end - at));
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
    : target_(target), direct_(false), fd_(-1), mode_(-1), stream_(&buffer_) {}

WholeFile::~WholeFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool WholeFile::fail(const std::string& what, int reason, std::string* error) {
  if (error) *error = what + ": " + std::strerror(reason);
  return false;
}

bool WholeFile::create(std::string* error) {
  struct stat link;
  if (lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* resolved = realpath(target_.c_str(), nullptr);
    if (resolved) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  struct stat existing;
  if (stat(target_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail("cannot write " + target_, EISDIR, error);
    if (!S_ISREG(existing.st_mode)) {
      direct_ = true;
      fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) return fail("cannot open " + target_, errno, error);
      buffer_.attach(fd_);
      return true;
    }
    mode_ = static_cast<int>(existing.st_mode & 07777);
  }
  fd_ = makeTemporary(target_, &temporary_);
  if (fd_ < 0) {
    const int reason = errno;
    temporary_.clear();
    return fail("cannot create a file in the folder " + folderOf(target_), reason, error);
  }
  buffer_.attach(fd_);
  return true;
}

bool WholeFile::finish(std::string* error) {
  if (fd_ < 0) return fail("cannot write " + target_, EBADF, error);
  stream_.flush();
  buffer_.flushAll();
  int reason = buffer_.failure();
  if (reason == 0 && !stream_) reason = EIO;
  if (reason == 0 && mode_ >= 0 && fchmod(fd_, static_cast<mode_t>(mode_)) != 0) reason = errno;
  if (::close(fd_) != 0 && reason == 0) reason = errno;
  fd_ = -1;
  if (reason != 0) return fail("cannot write " + target_, reason, error);
  return true;
}

bool WholeFile::install(std::string* error) {
  if (direct_) return true;
  if (temporary_.empty() || fd_ >= 0) return fail("cannot write " + target_, EBADF, error);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    return fail("cannot replace " + target_, errno, error);
  temporary_.clear();
  return true;
}

bool canWriteWholeFile(const std::string& path, std::string* error) {
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (!S_ISDIR(existing.st_mode)) return true;  // written in place
    if (error) *error = path + " is a folder";
    return false;
  }
  WholeFile probe(path);
  return probe.create(error);  // the probe removes its file
}

}  // namespace KUTA
