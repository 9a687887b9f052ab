// Reads the numbers kuta prints (its values listing and its vectors of estimates), for the
// tests that run it as a subprocess.
#ifndef TESTS_KUTA_PROGRAM_OUTPUT_H
#define TESTS_KUTA_PROGRAM_OUTPUT_H

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kuta_test {

// The value of the first line "  name = value" of the values listing; NaN (and a failure of the
// test) when there is none.
inline double listed(const std::string& out, const std::string& name) {
  const std::regex line("\n  " + std::regex_replace(name, std::regex(R"([.()])"), R"(\$&)") + " = ([^ \n]+)");
  std::smatch m;
  if (!std::regex_search(out, m, line)) {
    ADD_FAILURE() << "no value of " << name << " in\n" << out;
    return NAN;
  }
  return std::stod(m[1]);
}

// The numbers of the line that starts with head ("[ v1 v2 ... ]" after it), or of the line
// skipLines lines below it.
inline std::vector<double> vectorAfter(const std::string& out, const std::string& head, int skipLines = 0) {
  size_t at = out.find(head);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << head << " in\n" << out;
    return {};
  }
  at += head.size();
  for (int k = 0; k < skipLines; ++k) at = out.find('\n', at) + 1;
  std::istringstream s(out.substr(at, out.find('\n', at) - at));
  std::vector<double> values;
  std::string word;
  while (s >> word)
    if (word != "[" && word != "]") values.push_back(std::stod(word));
  return values;
}

inline void expectRelative(double value, double expected, double tolerance, const std::string& what) {
  EXPECT_LE(std::fabs(value - expected), tolerance * std::fabs(expected)) << what << ": " << value << " against "
                                                                           << expected;
}

}  // namespace kuta_test

#endif
