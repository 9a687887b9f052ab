// Printers of vectors of flags and integers.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/md_print.h"

namespace {

// Streams the vector through the library's operator<< into a string, so each result can be
// compared with literal text.
template <class T>
std::string print(const std::vector<T>& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

TEST(MdPrint, VectorsPrintInBracketsWithATrailingBlankPerElement) {
  EXPECT_EQ(print(std::vector<bool>{true, false}), "[ 1 0 ]");
  EXPECT_EQ(print(std::vector<bool>{}), "[ ]");
  EXPECT_EQ(print(std::vector<int>{}), "[ ]");
  EXPECT_EQ(print(std::vector<int>{-2, 0, 7}), "[ -2 0 7 ]");
  EXPECT_EQ(print(std::vector<unsigned>{4294967295u}), "[ 4294967295 ]");
}

// checkResize prints to standard output; capturing it allows an exact compare, the leading newline
// included and no newline at the end.
TEST(MdPrint, DebugCheckWritesTheResizedSizes) {
  testing::internal::CaptureStdout();
  MDArray::checkResize();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n must be 10: 10\n must be 3: 3");
}

}  // namespace
