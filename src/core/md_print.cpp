// Printers of small vectors of flags and integers, through the stream printer of longs.
#include "core/md_print.h"

#include "core/comm.h"

namespace {

template <class T>
std::ostream& printAsLongs(std::ostream& os, const std::vector<T>& v) {
  return ::operator<<(os, std::vector<long>(v.begin(), v.end()));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const std::vector<bool>& v) { return printAsLongs(os, v); }
std::ostream& operator<<(std::ostream& os, const std::vector<int>& v) { return printAsLongs(os, v); }
std::ostream& operator<<(std::ostream& os, const std::vector<unsigned>& v) { return printAsLongs(os, v); }
