// Message streams with a verbosity level, and the buffered stream buffer behind them.
#ifndef CORE_COMM_H
#define CORE_COMM_H

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/fox_core.h"

namespace KUTA {

// A stream buffer that collects text in a put area of a fixed size and hands whole blocks
// to write() under a mutex. With size 0 there is no put area and every character is
// handed over on its own. Pending text is dropped at destruction: flush first.
class CommBuffer : public std::basic_streambuf<char> {
public:
  explicit CommBuffer(int size);
  ~CommBuffer() override;
  CommBuffer(const CommBuffer&) = delete;
  CommBuffer& operator=(const CommBuffer&) = delete;

  char* getBuffer() const { return pbase(); }
  int getBufferSize() const { return static_cast<int>(epptr() - pbase()); }

protected:
  // Makes [p, p + n) the put area; neither frees the owned buffer nor syncs first.
  std::basic_streambuf<char>* setbuf(char* p, std::streamsize n) override;
  // Hands the put area to write(); 0 when all was taken (or nothing was pending), -1
  // when write() took less, in which case the put area stays as it was.
  int sync() override;
  // Syncs pending text, then hands c to write() on its own. 0 on success, -1 on failure.
  int_type overflow(int_type c) override;

  // Consumes up to n characters of data and returns how many it took.
  virtual int write(const char* data, int n) = 0;

private:
  char* buffer_;
  FX::FXMutex mutex_;
};

// Discards everything written to it.
class NULLBuffer : public CommBuffer {
public:
  NULLBuffer() : CommBuffer(0) {}

protected:
  int write(const char*, int n) override { return n; }
};

// An output stream with a verbosity level. Writers test the level before writing:
// above 0 results and progress, above 1 iterations and statistics, above 2 creation
// notes and matrix dumps. The stream buffer is not owned.
class Comm : public std::basic_ostream<char> {
public:
  Comm(std::streambuf* buffer, int level) : std::basic_ostream<char>(buffer), level(level) {}
  // Shares the buffer that other uses now; formatting state stays separate.
  Comm(std::ostream& other, int level) : std::basic_ostream<char>(other.rdbuf()), level(level) {}

  int level;
};

extern NULLBuffer nullBuffer;
extern Comm nullComm;

}  // namespace KUTA

// Prints "[ ]" for an empty vector, else "[ " then each element followed by " ", then "]".
std::ostream& operator<<(std::ostream& os, const std::vector<std::string>& v);
std::ostream& operator<<(std::ostream& os, const std::vector<double>& v);
std::ostream& operator<<(std::ostream& os, const std::vector<long>& v);

#endif
