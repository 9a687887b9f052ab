// Evaluation and derivatives of random trees against outside references: values from
// Python's math, partial derivatives from SymPy (tests/data/flowsheet/make_node_oracle.py
// wrote node_oracle.txt), and central differences of the engine's own evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flowsheet/eq_node.h"
#include "node_tree.h"

namespace {

using KUTA::EqNode;

// One line of node_oracle.txt: its 1-based line number for the trace, the tree text, the four
// values given to x1..x4, the expected value and the four expected partial derivatives in the same
// variable order.
struct OracleCase {
  int line;
  std::string tree;
  std::vector<double> point, derivatives;
  double value;
};

// Splits on whitespace and converts each word with strtod; the end pointer is ignored, so a word
// that is not a number becomes 0.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> result;
  std::istringstream in(text);
  std::string word;
  while (in >> word) result.push_back(std::strtod(word.c_str(), nullptr));
  return result;
}

std::vector<OracleCase> readCases() {
  std::ifstream in(KUTA_TEST_DATA_DIR "/flowsheet/node_oracle.txt");
  std::vector<OracleCase> cases;
  std::string line;
  // Fields are tab-separated in the order tree, point, value, derivatives, which is why fields[3]
  // fills derivatives and fields[2] fills value in the initializer below. A malformed line is
  // reported and skipped, so the remaining lines are still checked.
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() != 4) {
      ADD_FAILURE() << "node_oracle.txt:" << number << ": expected 4 fields";
      continue;
    }
    cases.push_back({number, fields[0], numbers(fields[1]), numbers(fields[3]), std::strtod(fields[2].c_str(), nullptr)});
  }
  return cases;
}

TEST(EqNodeOracleTest, RandomTreesAgreeWithPythonSymPyAndDifferences) {
  const std::vector<OracleCase> cases = readCases();
  // A missing or truncated data file yields few or no cases and fails here rather than passing
  // vacuously.
  ASSERT_GE(cases.size(), 300u);
  const char* const names[] = {"x1", "x2", "x3", "x4"};
  for (const OracleCase& k : cases) {
    SCOPED_TRACE("node_oracle.txt:" + std::to_string(k.line) + ": " + k.tree);
    ASSERT_EQ(k.point.size(), 4u);
    ASSERT_EQ(k.derivatives.size(), 4u);
    NodeTree trees;
    for (int i = 0; i < 4; ++i) trees.set(names[i], k.point[static_cast<size_t>(i)]);
    SmartPtr<EqNode> root = trees.parse(k.tree);
    const double f = *root->update();
    // Purely relative tolerance: an expected value of exactly 0 must be matched exactly.
    EXPECT_LE(std::fabs(f - k.value), 1e-15 * std::fabs(k.value)) << f << " vs " << k.value;
    for (int i = 0; i < 4; ++i) {
      KUTA::VarNode* x = trees.var(names[i]);
      // The previous pass left x at x0 - h in the stored interior values, and derivative() reads
      // those values, so the tree is re-evaluated at the point first.
      root->update();
      const double d = root->derivative(x);
      const double expected = k.derivatives[static_cast<size_t>(i)];
      EXPECT_LE(std::fabs(d - expected), 1e-9 * std::fabs(expected) + 1e-13) << names[i] << ": " << d << " vs " << expected;
      const double x0 = k.point[static_cast<size_t>(i)];
      // The step grows with |x0| but is never below 1e-6; for example, x0 = 250 gives h = 2.5e-4.
      const double h = 1e-6 * std::max(1.0, std::fabs(x0));
      x->setValue(x0 + h);
      const double up = *root->update();
      x->setValue(x0 - h);
      const double down = *root->update();
      x->setValue(x0);
      const double central = (up - down) / (2 * h);
      // The error of (up - down) grows with |f| through cancellation, so that term is added to
      // |d|, which keeps near-zero derivatives from failing on rounding.
      EXPECT_LE(std::fabs(central - d), 1e-5 * (std::fabs(d) + 1e-3 * (std::fabs(f) + 1.0)))
          << names[i] << ": " << central << " vs " << d;
    }
  }
}

}  // namespace
