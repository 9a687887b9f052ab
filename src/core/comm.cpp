// Message streams and the buffered stream buffer.
#include "core/comm.h"

namespace KUTA {

// A positive size gets an owned array as the put area; zero or less leaves none, so every
// character reaches write() through overflow one at a time.
CommBuffer::CommBuffer(int size) : buffer_(nullptr) {
  if (size > 0) {
    buffer_ = new char[static_cast<size_t>(size)];
    setp(buffer_, buffer_ + size);
  } else {
    setp(nullptr, nullptr);
  }
}

CommBuffer::~CommBuffer() { delete[] buffer_; }

std::basic_streambuf<char>* CommBuffer::setbuf(char* p, std::streamsize n) {
  setp(p, p + n);
  return this;
}

int CommBuffer::sync() {
  FX::FXMutexLock lock(mutex_);
  const std::ptrdiff_t n = pptr() - pbase();
  if (n == 0) return 0;
  if (write(pbase(), static_cast<int>(n)) != static_cast<int>(n)) return -1;
  // The put area is emptied only once write() took every pending character: with 10 pending and 7
  // taken, sync returns -1 and all 10 are handed over again next time.
  setp(pbase(), epptr());
  return 0;
}

CommBuffer::int_type CommBuffer::overflow(int_type c) {
  if (pptr() != pbase()) {
    if (this->sync() != 0) return traits_type::eof();
  }
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  const char ch = traits_type::to_char_type(c);
  int taken;
  {
    FX::FXMutexLock lock(mutex_);
    taken = write(&ch, 1);
  }
  return taken == 1 ? 0 : traits_type::eof();
}

// Level 0 with a buffer that discards everything.
NULLBuffer nullBuffer;
Comm nullComm(&nullBuffer, 0);

}  // namespace KUTA

namespace {

template <class T>
std::ostream& printVector(std::ostream& os, const std::vector<T>& v) {
  if (v.empty()) return os << "[ ]";
  os << "[ ";
  for (const T& x : v) os << x << " ";
  return os << "]";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const std::vector<std::string>& v) { return printVector(os, v); }
std::ostream& operator<<(std::ostream& os, const std::vector<double>& v) { return printVector(os, v); }
std::ostream& operator<<(std::ostream& os, const std::vector<long>& v) { return printVector(os, v); }
