// Comparison of a produced text with a golden file under tests/data/language.
#ifndef TESTS_LANGUAGE_GOLDEN_H
#define TESTS_LANGUAGE_GOLDEN_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Expects actual to equal the golden file tests/data/language/<name>. With the environment
// variable KUTA_UPDATE_GOLDEN set, the file is rewritten instead (review the diff).
inline void expectMatchesGolden(const std::string& actual, const std::string& name) {
  const std::string path = std::string(KUTA_TEST_DATA_DIR) + "/language/" + name;
  if (std::getenv("KUTA_UPDATE_GOLDEN")) {
    std::ofstream out(path, std::ios::binary);
    out << actual;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "output differs from " << path;
}

#endif
