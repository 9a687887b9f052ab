// The redundancy analysis of a reconciliation on small model files with data files, against
// the null space of numpy's SVD (redundancy_null_space.py), the choice of the basic columns of
// an upper LU factor that does not reveal the rank, and the echelon basis of a left null space
// (exact small cases and generated flow networks, whose left null space is known from their
// graph).
#include "estimation/recon_redundancy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/comm.h"
#include "estimation/csv_fixture.h"
#include "estimation/recon.h"
#include "estimation/reconciliation_flowsheet.h"
#include "flowsheet/eq_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"

namespace {

const std::string kDataDir = std::string(KUTA_TEST_DATA_DIR) + "/estimation/recon";

// A Reconciliation of a model file after the owner's consistency check.
struct Reconciliation {
  Reconciliation(const char* file, const std::string& name)
      : workspace(kDataDir.c_str(), KUTA_PLUGIN_DIR), sheet(workspace.getFile(file, false)->findModel(name)) {
    std::ostringstream report;
    sheet.checkConsistency(report);
    recon = sheet.getProblem();
    for (const SmartPtr<KUTA::Exception>& e : sheet) messages += std::string(e->getMessage()) + "\n";
  }

  // The inner solver from the default NLASolver option (sundials).
  bool setup() {
    std::ostringstream text;
    KUTA::Comm out(text, 0);
    const bool ok = recon->setup(out, nullptr, nullptr) == 0;
    EXPECT_TRUE(ok) << text.str();
    return ok;
  }

  KUTA::WorkSpace workspace;
  KUTA::ReconciliationFlowSheet sheet;
  KUTA::RECON* recon = nullptr;
  std::string messages;
};

std::vector<std::string> analyse(KUTA::RECON* recon) {
  try {
    return recon->redundancyAnalysis();
  } catch (const std::string& text) {
    ADD_FAILURE() << text;
    return {};
  }
}

// The names between "The variables " and " are not redundant.", sorted; the shape's text
// ("measured", "redundant") otherwise, or "?" for a result of no known shape.
std::string listedOrShape(KUTA::RECON* recon) {
  const std::vector<std::string> result = analyse(recon);
  const bool nonRedundant = recon->hasNonRedundantVariables();
  if (result == std::vector<std::string>{"All variables are measured."} && !nonRedundant) return "measured";
  if (result == std::vector<std::string>{"All unmeasured variables are redundant"} && !nonRedundant) return "redundant";
  if (result.size() < 3 || result.front() != "The variables " || result.back() != " are not redundant." ||
      !nonRedundant) {
    std::string text = "?";
    for (const std::string& r : result) text += " [" + r + "]";
    return text + (nonRedundant ? " (nonRedundant)" : "");
  }
  std::vector<std::string> names(result.begin() + 1, result.end() - 1);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return "? (a name twice)";
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return text;
}

// Every model of the table in three registration orders, before and after the set-up: the
// listed names are the unmeasured variables with a non-zero null-space component.
TEST(RedundancyAnalysis, NullSpaceOfTheUnmeasuredColumns) {
  for (const CsvRow& row : readFixture("redundancy_null_space.csv")) {
    const std::string name = row.cells.at(0);
    const std::string shape = row.cells.at(1);
    const std::string want = shape == "listed" ? (row.cells.size() > 2 ? row.cells[2] : "") : shape;
    Reconciliation r("null_space", name);
    ASSERT_TRUE(r.recon) << name << "\n" << r.messages;
    EXPECT_EQ(listedOrShape(r.recon), want) << name;
    ASSERT_TRUE(r.setup()) << name;
    EXPECT_EQ(listedOrShape(r.recon), want) << name << " after setup";
  }
}

TEST(RedundancyAnalysis, ExactTextsOfTheThreeShapes) {
  Reconciliation measured("null_space", "AllMeasured_2");
  ASSERT_TRUE(measured.recon) << measured.messages;
  EXPECT_EQ(analyse(measured.recon), std::vector<std::string>{"All variables are measured."});
  EXPECT_FALSE(measured.recon->hasNonRedundantVariables());

  Reconciliation full("null_space", "FullRank_1");
  ASSERT_TRUE(full.recon) << full.messages;
  EXPECT_EQ(analyse(full.recon), std::vector<std::string>{"All unmeasured variables are redundant"});
  EXPECT_FALSE(full.recon->hasNonRedundantVariables());

  // One equation u1 + u2 = c with c measured: u1 basic with a non-zero row, u2 beyond the rank.
  Reconciliation one("null_space", "OneEquation_0");
  ASSERT_TRUE(one.recon) << one.messages;
  const std::vector<std::string> result = analyse(one.recon);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0], "The variables ");
  EXPECT_EQ(result[3], " are not redundant.");
  EXPECT_TRUE(one.recon->hasNonRedundantVariables());
  // A later analysis of another shape clears the flag.
  measured.recon->redundancyAnalysis();
  EXPECT_FALSE(measured.recon->hasNonRedundantVariables());
}

// The FREE element of a device array is listed under the name its section gives it, next
// to the other element in the same form, so that the task can refuse it.
TEST(RedundancyAnalysis, NamesOfArrayElements) {
  Reconciliation r("redundancy", "FreeUndetermined");
  ASSERT_TRUE(r.recon) << r.messages;
  std::vector<std::string> result = analyse(r.recon);
  ASSERT_EQ(result.size(), 4u);
  std::sort(result.begin() + 1, result.end() - 1);
  EXPECT_EQ(result, (std::vector<std::string>{"The variables ", "D1.F(2)", "D1.F(3)", " are not redundant."}));
  EXPECT_EQ(r.sheet.getFreeList()[0]->name, "D1.F(2)");
}

// u^2 + v = c with c measured: the derivatives are taken at the current values.
TEST(RedundancyAnalysis, DerivativesAtTheCurrentPoint) {
  Reconciliation r("redundancy", "SquareAtZero");
  ASSERT_TRUE(r.recon) << r.messages;
  KUTA::EqNode* u = r.sheet.getVariable("u");
  ASSERT_TRUE(u);
  u->setValue(0.0);
  EXPECT_EQ(analyse(r.recon), (std::vector<std::string>{"The variables ", "u", " are not redundant."}));
  u->setValue(1.0);
  EXPECT_EQ(listedOrShape(r.recon), "u v");
}

// An equation that cannot be evaluated at the current values: its error as text.
TEST(RedundancyAnalysis, EvaluationErrorAsText) {
  Reconciliation r("redundancy", "LogAtNegative");
  ASSERT_TRUE(r.recon) << r.messages;
  r.sheet.getVariable("u")->setValue(-1.0);
  try {
    r.recon->redundancyAnalysis();
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "ln of negative in ln(u.)");
  }
}

NEWMAT::Matrix upper(int n, const std::vector<double>& rows) {
  NEWMAT::Matrix U(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) U(i + 1, j + 1) = rows[static_cast<size_t>(i * n + j)];
  }
  return U;
}

// Upper factors as UMFPACK leaves them: with the non-zero pivots first (back-substitution),
// and with a zero pivot before the rank (the basic columns chosen by rank).
TEST(RedundancyAnalysis, UndeterminedColumnsOfAnUpperFactor) {
  struct Case {
    const char* what;
    int n, rank;
    std::vector<double> U;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      // u1 + u2 + u3 = a, u2 + u3 = b: X = (0, 1), so column 1 is determined (the product
      // U11·U12 = (2, 1) would list it).
      {"nested sums", 3, 2, {1, 1, 1, 0, 1, 1, 0, 0, 0}, {2, 3}},
      {"one equation", 2, 1, {1, 1, 0, 0}, {1, 2}},
      {"rank 0", 3, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}},
      // u1 + u2 = a, u1 + u2 + u3 = b eliminated without reordering: the second pivot is 0.
      {"zero pivot", 3, 2, {1, 1, 0, 0, 0, 1, 0, 0, 0}, {1, 2}},
      // A zero first column (a variable in no equation) before a determined one.
      {"zero first column", 2, 1, {0, 1, 0, 0}, {1}},
      // A zero pivot, then a dependent column: columns 2 and 3 basic (both undetermined, as
      // column 4 = 2·column 2 + column 3), then the non-basic 1 and 4.
      {"zero pivot, then dependence", 4, 2, {0, 1, 0, 2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 3, 1, 4}},
      {"tiny pivot below the tolerance", 2, 1, {1e-12, 1, 0, 0}, {1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KUTA::undeterminedColumns(upper(c.n, c.U), c.rank), c.want) << c.what;
  }
}

NEWMAT::Matrix matrixOf(int rows, int cols, const std::vector<double>& values) {
  NEWMAT::Matrix A(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) A(i + 1, j + 1) = values[static_cast<size_t>(i * cols + j)];
  }
  return A;
}

::testing::AssertionResult sameBasis(const NEWMAT::Matrix& got, const NEWMAT::Matrix& want) {
  if (got.Nrows() != want.Nrows() || got.Ncols() != want.Ncols()) {
    return ::testing::AssertionFailure() << got.Nrows() << " x " << got.Ncols() << ", want " << want.Nrows() << " x "
                                         << want.Ncols();
  }
  for (int i = 1; i <= want.Nrows(); ++i) {
    for (int j = 1; j <= want.Ncols(); ++j) {
      // A weight that is 0 is exactly 0, so that it names no equation.
      const bool bad = want(i, j) == 0.0 ? got(i, j) != 0.0 : std::fabs(got(i, j) - want(i, j)) > 1e-12;
      if (bad) return ::testing::AssertionFailure() << "(" << i << ", " << j << ") = " << got(i, j) << ", want " << want(i, j);
    }
  }
  return ::testing::AssertionSuccess();
}

// Small matrices whose echelon bases are worked out by hand (and by sympy's rref).
TEST(LeftNullSpace, EchelonBasesOfSmallMatrices) {
  struct Case {
    const char* what;
    int rows, cols;
    std::vector<double> A;
    int d;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"one balance holds it", 1, 1, {2}, 0, {}},
      {"between two balances", 2, 1, {-1, 1}, 1, {1, 1}},
      // w1 + w2 - 2 w3 = 0
      {"in three balances", 3, 1, {1, 1, -2}, 2, {1, 0, 0.5, 0, 1, 0.5}},
      {"in no balance", 2, 1, {0, 0}, 2, {1, 0, 0, 1}},
      {"no columns", 2, 0, {}, 2, {1, 0, 0, 1}},
      // w1 + w3 = 0, w2 + w3 = 0
      {"two columns", 3, 2, {1, 0, 0, 1, 1, 1}, 1, {1, 1, -1}},
      {"small but not zero", 2, 1, {1e-8, -1e-8}, 1, {1, 1}},
      // rows proportional: w1 + 2 w2 = 0
      {"fewer rows than columns", 2, 3, {1, 2, 3, 2, 4, 6}, 1, {1, -0.5}},
      {"full row rank, wide", 2, 3, {1, 0, 3, 0, 1, 1}, 0, {}},
  };
  for (const Case& c : cases) {
    const NEWMAT::Matrix got = KUTA::leftNullSpace(matrixOf(c.rows, c.cols, c.A));
    EXPECT_TRUE(sameBasis(got, matrixOf(c.d, c.rows, c.want))) << c.what;
  }
  EXPECT_EQ(KUTA::leftNullSpace(NEWMAT::Matrix(0, 3)).Nrows(), 0);
}

// Generated flow networks: nodes are balances, columns are unmeasured streams between two
// nodes (+1 at one, -1 at the other, scaled) or between a node and the surroundings. The
// weights that eliminate the streams are equal over each set of nodes the streams connect, and
// a set with a stream to the surroundings has none; so the echelon basis has one row per set
// without such a stream, 1 on its nodes, in the order of their first nodes.
TEST(LeftNullSpace, FlowNetworksAgainstTheirGraphs) {
  std::mt19937 generator(95);
  for (int network = 0; network < 400; ++network) {
    const int nodes = 1 + static_cast<int>(generator() % 20);
    const int streams = 1 + static_cast<int>(generator() % 24);
    std::vector<int> set(static_cast<size_t>(nodes));
    std::iota(set.begin(), set.end(), 0);
    auto root = [&](int v) {
      while (set[static_cast<size_t>(v)] != v) v = set[static_cast<size_t>(v)];
      return v;
    };
    std::vector<bool> open(static_cast<size_t>(nodes), false);
    NEWMAT::Matrix A(nodes, streams);
    A = 0.0;
    for (int s = 1; s <= streams; ++s) {
      const int from = static_cast<int>(generator() % static_cast<unsigned>(nodes));
      const int to = static_cast<int>(generator() % static_cast<unsigned>(nodes + 1));  // nodes: surroundings
      const double scale = std::ldexp(1.0 + (generator() % 1000) / 1000.0, static_cast<int>(generator() % 9) - 4);
      const double sign = generator() % 2 ? 1.0 : -1.0;
      if (to == from) {
        continue;  // a stream from a node to itself is no column of a balance
      }
      A(from + 1, s) = sign * scale;
      if (to == nodes) {
        open[static_cast<size_t>(from)] = true;
      } else {
        A(to + 1, s) = -sign * scale;
        set[static_cast<size_t>(root(from))] = root(to);
      }
    }
    std::vector<bool> openSet(static_cast<size_t>(nodes), false);
    for (int v = 0; v < nodes; ++v) {
      if (open[static_cast<size_t>(v)]) openSet[static_cast<size_t>(root(v))] = true;
    }
    std::vector<std::vector<int>> rows;
    std::vector<int> rowOfSet(static_cast<size_t>(nodes), -1);
    for (int v = 0; v < nodes; ++v) {
      const int r = root(v);
      if (openSet[static_cast<size_t>(r)]) continue;
      if (rowOfSet[static_cast<size_t>(r)] < 0) {
        rowOfSet[static_cast<size_t>(r)] = static_cast<int>(rows.size());
        rows.emplace_back();
      }
      rows[static_cast<size_t>(rowOfSet[static_cast<size_t>(r)])].push_back(v);
    }
    NEWMAT::Matrix want(static_cast<int>(rows.size()), nodes);
    want = 0.0;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int v : rows[r]) want(static_cast<int>(r + 1), v + 1) = 1.0;
    }
    EXPECT_TRUE(sameBasis(KUTA::leftNullSpace(A), want)) << "network " << network << ": " << nodes << " nodes, "
                                                         << streams << " streams";
  }
}

}  // namespace
