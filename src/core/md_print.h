// Printers of small vectors of flags and integers, in the format of the message streams.
#ifndef CORE_MD_PRINT_H
#define CORE_MD_PRINT_H

#include <ostream>
#include <vector>

// "[ ", every element followed by " ", then "]" ("[ ]" when empty); flags print as 0 and
// 1. Writes no line end.
std::ostream& operator<<(std::ostream& os, const std::vector<bool>& v);
std::ostream& operator<<(std::ostream& os, const std::vector<int>& v);
std::ostream& operator<<(std::ostream& os, const std::vector<unsigned>& v);

namespace MDArray {

// A check of the standard containers kept for debugging; nothing calls it. Copies the first
// three characters of a short text, grows one vector of integers to 10 and shrinks another to
// 3, and writes "\n must be 10: 10\n must be 3: 3" to the standard output.
void checkResize();

}  // namespace MDArray

#endif
