// Printers of small vectors of flags and integers, through the stream printer of longs.
#include "core/md_print.h"

#include <iostream>
#include <string>

#include "core/comm.h"

namespace {

template <class T>
std::ostream& printAsLongs(std::ostream& os, const std::vector<T>& v) {
  // Each element is converted to long, so flags print as 0 and 1, and the copy goes to the
  // global-namespace printer of long vectors by a qualified call.
  return ::operator<<(os, std::vector<long>(v.begin(), v.end()));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const std::vector<bool>& v) { return printAsLongs(os, v); }
std::ostream& operator<<(std::ostream& os, const std::vector<int>& v) { return printAsLongs(os, v); }
std::ostream& operator<<(std::ostream& os, const std::vector<unsigned>& v) { return printAsLongs(os, v); }

namespace MDArray {

void checkResize() {
  const std::string text = "abcdef";
  const std::string head = text.substr(0, 3);
  std::vector<int> grown(head.size());
  std::vector<int> shrunk(text.size());
  // Growing appends value-initialized zeros and shrinking drops elements from the end, so the
  // printed sizes are 10 and 3 whatever the starting sizes.
  grown.resize(10);
  shrunk.resize(3);
  std::cout << "\n must be 10: " << grown.size() << "\n must be 3: " << shrunk.size();
}

}  // namespace MDArray
