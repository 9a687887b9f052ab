// Output files written whole or not at all: the text goes to a new file in the target's folder,
// which takes the target's place only once it is complete.
#ifndef TASKS_WHOLE_FILE_H
#define TASKS_WHOLE_FILE_H

#include <sys/types.h>

#include <cerrno>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace KUTA {

// One file to be written. create() opens a new file beside the target; stream() receives the
// text; finish() closes and checks it; install() gives it the target's permissions and renames
// it over the target. Until install() the target is untouched, and a WholeFile that is not
// installed removes its new file. The new file is readable by its owner alone until then.
// install() sets the permissions through a descriptor of the new file, never through its name,
// and refuses to rename a name that is no longer that file (another user who may write the
// folder has put something else there).
//
// The target is the file that opening the path for writing would reach: symbolic links are
// followed (a link stays and the file it names is replaced or, for a dangling link, made), and
// a target that such an open refuses (a file without write permission, a link loop) is
// refused with the same reason. Other targets are written in place:
// - one of the program's own open streams (/dev/stdout, /dev/stderr, /dev/fd/N,
//   /proc/self/fd/N) is written at the stream's position, never reopened or truncated;
// - an existing file that is not a regular file (/dev/null, a FIFO, a terminal) is opened
//   for writing, as it cannot be replaced (a FIFO waits for its reader, and the signals that
//   end the program end it while it waits);
// - a regular file beside which no new file can be made (a folder without write permission),
//   or that has other names (hard links), keeps its text until install(), which keeps a copy
//   of it outside the folder, truncates the file and writes it; should the writing fail, the
//   file takes its earlier text again. One whose copy cannot be made (no descriptor left, no
//   memory) or written (a file-size limit below its size) is left as it is and install()
//   fails; one that may be written but not read is written without a copy, as an open would,
//   and warning() says so. A process without a descriptor to spare for the new file (EMFILE,
//   ENFILE) writes nothing: create() fails, "cannot open a new file beside <target>".
class WholeFile {
public:
  explicit WholeFile(const std::string& target);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // False with *error when the target cannot be written: "cannot open T: reason" when the
  // target refuses to be opened for writing, "cannot create a file in the folder D: reason"
  // when no file can be made there.
  bool create(std::string* error);
  std::ostream& stream() { return stream_; }
  // Flushes and closes the new file; false with *error when a write or the close failed.
  bool finish(std::string* error);
  // Puts the finished text in the target's place; false with *error when that fails.
  bool install(std::string* error);
  // After install(): what the caller should be told although the file was written ("" for
  // nothing): a file written in place whose earlier text could not be kept.
  const std::string& warning() const { return warning_; }
  // The system's reason (errno) for the first write to the new file that failed while the text
  // was being streamed (a full disk, a file-size limit), or EIO where the stream failed without
  // one.
  int writeFailure() const { return buffer_.failure() != 0 ? buffer_.failure() : EIO; }

private:
  // Writes to a file descriptor, or collects the text in a string, and keeps the system's
  // reason for the first failed write.
  class Buffer : public std::streambuf {
  public:
    Buffer();
    // The text goes to fd; a stream or special file (a pipe, a FIFO) is written as it takes it,
    // and given up where it stalls after a stop (giveUpStalledWrites).
    void attach(int fd);
    void collect(std::string* text) { text_ = text; }
    bool flushAll();
    int failure() const { return failure_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override { return flushAll() ? 0 : -1; }

  private:
    // Waits until fd_ takes PIPE_BUF bytes without blocking; false where it took nothing for
    // stalledWriteSeconds after a stop.
    bool roomBeforeGivingUp();

    int fd_;
    bool stream_;  // fd_ is no regular file: written in parts it takes without blocking
    std::string* text_;  // when set, the text goes here
    int failure_;  // errno of the first failed write; 0: none
    std::vector<char> space_;
  };

  // How the text reaches the target.
  enum class Way { Replace, Stream, Special, InPlace };

  friend void removeUnfinishedFiles();

  bool fail(const std::string& what, int reason, std::string* error);
  // Adds this file to the list of new files removed on a signal, or takes it off.
  void list();
  void unlist();
  bool createInPlace(int reason, std::string* error);
  bool installInPlace(std::string* error);

  std::string given_;  // the path as given
  std::string target_;  // the file that is written (a link's target)
  std::string temporary_;  // empty: none made, or already installed
  Way way_;
  int fd_;  // the new file's, or the descriptor written in place
  int targetFd_;  // in place: the target, open for writing and not yet truncated
  bool madeTarget_;  // in place: the target was made by create() and is removed unless installed
  int mode_;  // the permissions the target gets
  int finishedFd_;  // the new file, from finish() to install()
  std::string held_;  // in place: the text until install()
  std::string warning_;
  Buffer buffer_;
  std::ostream stream_;
  WholeFile* nextLive_;  // the list of new files removed when the program is ended by a signal
  WholeFile* previousLive_;
  bool live_;
};

// From the call on (the program was asked to stop), writing an output to one of the program's
// streams or to a special file gives up where the stream takes nothing for stalledWriteSeconds
// (a pipe whose reader stopped reading): the write fails with EAGAIN, as a write that may not
// wait fails, so that the stop is not outlasted by a reader that does not read. A reader that
// goes on reading, however slowly, receives the whole text. Safe from any thread.
void giveUpStalledWrites();
constexpr int stalledWriteSeconds = 2;

// Whether a WholeFile can be made for path: false with *error when path names a folder, when
// opening it for writing would be refused, or when its folder does not take a new file. Tried
// by making and removing a file there; the target itself is not changed.
bool canWriteWholeFile(const std::string& path, std::string* error);

// Removes the new files of every WholeFile not yet installed, for a thread that ends the program
// once it has claimed the end (claimProcessEnd, platform/process_end.h): the list of the new
// files changes only with the end held back (EndHeld), so that no other thread changes it
// meanwhile. Safe in a handler that catchEndingSignals (platform/ending_signals.h) installed.
void removeUnfinishedFiles();

// What a write to path reaches, for comparing output files with each other and with the
// files a run reads before any is written.
struct WriteTarget {
  std::string path;  // the file reached: links followed, folders resolved where they exist
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  // Written through one of the program's open streams or in place into a special file, so
  // that two outputs there follow each other instead of one replacing the other.
  bool appended = false;
};
WriteTarget describeWriteTarget(const std::string& path);
// Both name one file: the same existing file, or the same path that does not exist yet.
bool sameWriteTarget(const WriteTarget& a, const WriteTarget& b);

}  // namespace KUTA

#endif
