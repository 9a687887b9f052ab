// The redundancy analysis of a reconciliation on small model files with data files, against
// the null space of numpy's SVD (redundancy_null_space.py), and the choice of the basic
// columns of an upper LU factor that does not reveal the rank.
#include "estimation/recon_redundancy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

}  // namespace
