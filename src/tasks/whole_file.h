// Output files written whole or not at all: the text goes to a new file in the target's folder,
// which takes the target's place only once it is complete.
#ifndef TASKS_WHOLE_FILE_H
#define TASKS_WHOLE_FILE_H

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace KUTA {

// One file to be written. create() opens a new file beside the target (a symbolic link is
// followed, so the link stays); stream() receives the text; finish() closes and checks it;
// install() renames it over the target. Until install() the target is untouched, and a
// WholeFile that is not installed removes its new file. A target that exists and is not a
// regular file (/dev/null, a terminal) is written directly, as it cannot be replaced.
class WholeFile {
public:
  explicit WholeFile(const std::string& target);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // False with *error ("cannot create a file in the folder D: reason") when no file can be made.
  bool create(std::string* error);
  std::ostream& stream() { return stream_; }
  // Flushes and closes the file; false with *error when a write or the close failed.
  bool finish(std::string* error);
  // Puts the finished file in the target's place; false with *error when the rename fails.
  bool install(std::string* error);

private:
  // Writes to a file descriptor and keeps the system's reason for the first failed write.
  class Buffer : public std::streambuf {
  public:
    Buffer();
    void attach(int fd) { fd_ = fd; }
    bool flushAll();
    int failure() const { return failure_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override { return flushAll() ? 0 : -1; }

  private:
    int fd_;
    int failure_;  // errno of the first failed write; 0: none
    std::vector<char> space_;
  };

  bool fail(const std::string& what, int reason, std::string* error);

  std::string target_;  // the file that is replaced (a link's target)
  std::string temporary_;  // empty: none made, or already installed
  bool direct_;  // the target is written in place
  int fd_;
  int mode_;  // the permissions the new file gets; < 0: those it was made with
  Buffer buffer_;
  std::ostream stream_;
};

// Whether a WholeFile can be made for path: false with *error when path names a folder or its
// folder does not take a new file. Tried by making and removing a file there.
bool canWriteWholeFile(const std::string& path, std::string* error);

}  // namespace KUTA

#endif
