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

#endif
