// The gross-error tests of a reconciliation on the small linear models of gross_errors.ktl
// with their data files, at the reconciled point set through slot 2, against numpy and
// scipy (gross_error_tests.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/comm.h"
#include "estimation/csv_fixture.h"
#include "estimation/recon.h"
#include "estimation/reconciliation_flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "tasks/buffer.h"
#include "tasks/device_data.h"
#include "tasks/run_data.h"

namespace {

const std::string kDataDir = std::string(KUTA_TEST_DATA_DIR) + "/estimation/recon";

// The expected quantities of one case: quantity -> values by index.
using Expected = std::map<std::string, std::vector<double>>;

std::map<std::string, Expected> expectedCases() {
  std::map<std::string, Expected> cases;
  for (const CsvRow& row : readFixture("gross_error_tests.csv")) {
    std::vector<double>& values = cases[row.cells.at(0)][row.cells.at(1)];
    const size_t index = static_cast<size_t>(std::max(row.number(2), 1.0));
    if (values.size() < index) values.resize(index);
    values[index - 1] = row.number(3);
  }
  return cases;
}

// A Reconciliation of gross_errors.ktl, set up with sundials and a report tree, with its
// FREE variables at the known optimum.
struct Reconciled {
  Reconciled(const std::string& name, const std::vector<double>& x)
      : workspace(kDataDir.c_str(), KUTA_PLUGIN_DIR),
        file(workspace.getFile("gross_errors", false)),
        sheet(file->findModel(name)),
        results(&sheet) {
    std::ostringstream report;
    sheet.checkConsistency(report);
    recon = sheet.getProblem();
    for (const SmartPtr<KUTA::Exception>& e : sheet) messages += std::string(e->getMessage()) + "\n";
    if (!recon) return;
    std::ostringstream text;
    KUTA::Comm out(text, 0);
    if (recon->setup(out, nullptr, &results) != 0) {
      messages += text.str();
      recon = nullptr;
      return;
    }
    try {
      recon->setVariables(x.data());
    } catch (const std::string& failure) {
      messages += failure;
      recon = nullptr;
    }
  }

  // The values of the children of a report group after the final evaluation.
  std::vector<double> reported(const std::string& group) {
    std::vector<double> values;
    for (KUTA::DeviceData* g : results.getChildren()) {
      if (g->getName() != group) continue;
      for (KUTA::DeviceData* child : g->getChildren()) {
        const Buffer& buffer = child->getBuffers()[0];
        values.push_back(buffer.count() ? buffer.sample(buffer.count() - 1) : std::nan(""));
      }
    }
    return values;
  }

  KUTA::WorkSpace workspace;
  KUTA::File* file;
  KUTA::ReconciliationFlowSheet sheet;
  KUTA::RunData results;
  KUTA::RECON* recon = nullptr;
  std::string messages;
};

::testing::AssertionResult near(double got, double want, double tol) {
  if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
  if (std::fabs(got - want) <= tol * std::max(1.0, std::fabs(want))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

// Every case: the residuals, adjustments, statistics and texts of the three tests.
TEST(GrossErrorTests, CasesAgainstNumpy) {
  for (const auto& entry : expectedCases()) {
    const std::string& name = entry.first;
    const Expected& want = entry.second;
    Reconciled r(name, want.at("x"));
    ASSERT_TRUE(r.recon) << name << "\n" << r.messages;
    KUTA::RECON& recon = *r.recon;
    std::string global, nodal, measurement;
    try {
      recon.prepareGrossErrorTests();
      global = recon.globalTest();
      measurement = recon.measurementTest();
      nodal = recon.nodalTest();
    } catch (const std::string& text) {
      FAIL() << name << ": " << text;
    }

    const std::vector<double>& residuals = want.at("residual");
    ASSERT_EQ(recon.getResiduals().Nrows(), static_cast<int>(residuals.size())) << name;
    for (size_t i = 0; i < residuals.size(); ++i) {
      EXPECT_TRUE(near(recon.getResiduals()(static_cast<int>(i + 1)), residuals[i], 1e-9)) << name << " r" << i;
    }
    const std::vector<double>& adjustments = want.at("adjustment");
    const std::vector<SmartPtr<KUTA::ReconciledVariable>>& reconciled = r.sheet.getReconcileList();
    ASSERT_EQ(recon.getAdjustments().Nrows(), static_cast<int>(adjustments.size())) << name;
    for (size_t j = 0; j < adjustments.size(); ++j) {
      const int k = static_cast<int>(j + 1);
      EXPECT_TRUE(near(recon.getAdjustments()(k), adjustments[j], 1e-9)) << name << " e" << j;
      // The statistic of the adjustment: e_j / sqrt(W(j, j) V(j, j)).
      const double z = recon.getAdjustments()(k) / std::sqrt(recon.getAdjustmentMatrix()(k, k) * reconciled[j]->variance);
      EXPECT_TRUE(near(z, want.at("measurement_z")[j], 1e-6)) << name << " z" << j;
    }

    EXPECT_EQ(global, want.at("global")[0] == 1.0 ? "One or more gross errors may be present in the measurements."
                                                   : "No gross error was detected in the measurements.")
        << name << ": P = " << want.at("P")[0];

    std::string flaggedEquations;
    for (size_t i = 0; i < want.at("nodal_flag").size(); ++i) {
      if (want.at("nodal_flag")[i] == 1.0) {
        flaggedEquations += (flaggedEquations.empty() ? "" : ", ") + recon.getEquationDescriptions().at(i);
      }
    }
    EXPECT_EQ(nodal, flaggedEquations.empty()
                         ? "None of the equations contains measurement with gross errors."
                         : "The following equations may contain one or more measurement with gross errors: " +
                               flaggedEquations)
        << name;

    std::string flaggedNames;
    for (size_t j = 0; j < want.at("measurement_flag").size(); ++j) {
      if (want.at("measurement_flag")[j] == 1.0) flaggedNames += (flaggedNames.empty() ? "" : ", ") + reconciled[j]->name;
    }
    EXPECT_EQ(measurement, flaggedNames.empty() ? "None of the measurements contains gross errors."
                                                : "The following measurements may contain gross errors: " + flaggedNames)
        << name;
    EXPECT_EQ(recon.getMeasurementFlags(), want.at("measurement_flag")) << name;

    // The flags reach the reconciled variables and the report with the final evaluation.
    try {
      recon.evaluateFinal();
    } catch (const std::string& text) {
      FAIL() << name << ": " << text;
    }
    EXPECT_EQ(r.reported("Gross error test"), want.at("measurement_flag")) << name;
    for (size_t j = 0; j < reconciled.size(); ++j) {
      EXPECT_EQ(reconciled[j]->grossErrorFlag, want.at("measurement_flag")[j]) << name << " " << j;
    }
  }
}

// a - b - c = 0, unit variances, a off by 10: the statistics of the three tests.
TEST(GrossErrorTests, BalanceWithOneMeasurementOffBy10) {
  const Expected want = expectedCases().at("OffBy10");
  Reconciled r("OffBy10", want.at("x"));
  ASSERT_TRUE(r.recon) << r.messages;
  r.recon->prepareGrossErrorTests();
  EXPECT_TRUE(near(want.at("gamma")[0], 100.0 / 3.0, 1e-12));
  EXPECT_TRUE(near(want.at("P")[0], 0.9999999922, 1e-10));
  EXPECT_TRUE(near(want.at("nodal_z")[0], 5.773503, 1e-6));
  EXPECT_TRUE(near(want.at("bound")[0], 1.959964, 1e-6));
  // gamma = r' H+ r and its rank, from the members.
  const NEWMAT::ColumnVector& res = r.recon->getResiduals();
  ASSERT_EQ(res.Nrows(), 1);
  EXPECT_TRUE(near(res(1) * res(1) / r.recon->getResidualCovariance()(1, 1), want.at("gamma")[0], 1e-12));
  EXPECT_EQ(r.recon->globalTest(), "One or more gross errors may be present in the measurements.");

  const std::string description =
      "\n    equation: a.=b.+c.; name: balance; file: " + kDataDir + "/gross_errors.ktl; line: 9";
  EXPECT_EQ(r.recon->getEquationDescriptions(), std::vector<std::string>{description});
  EXPECT_EQ(r.recon->nodalTest(),
            "The following equations may contain one or more measurement with gross errors: " + description);
  EXPECT_EQ(r.recon->measurementTest(), "The following measurements may contain gross errors: a, b, c");
  EXPECT_EQ(r.recon->getMeasurementFlags(), (std::vector<double>{1.0, 1.0, 1.0}));
}

// Variances 4, 1, 1: every measurement statistic is 10/sqrt(6) = 4.082483.
TEST(GrossErrorTests, WeightedMeasurementStatistics) {
  const Expected want = expectedCases().at("Weighted");
  for (double z : want.at("measurement_z")) EXPECT_TRUE(near(std::fabs(z), 4.082483, 1e-6)) << z;
  Reconciled r("Weighted", want.at("x"));
  ASSERT_TRUE(r.recon) << r.messages;
  r.recon->prepareGrossErrorTests();
  EXPECT_EQ(r.recon->measurementTest(), "The following measurements may contain gross errors: a, b, c");
}

// The same variances written negative are used through their absolute values: the same
// residual covariance, adjustments and tests.
TEST(GrossErrorTests, NegativeVariancesAreTheirAbsoluteValues) {
  const Expected want = expectedCases().at("Weighted");
  Reconciled positive("Weighted", want.at("x")), negative("WeightedNegative", want.at("x"));
  ASSERT_TRUE(positive.recon) << positive.messages;
  ASSERT_TRUE(negative.recon) << negative.messages;
  positive.recon->prepareGrossErrorTests();
  negative.recon->prepareGrossErrorTests();
  EXPECT_TRUE(near(negative.recon->getResidualCovariance()(1, 1), 6.0, 1e-12));
  for (int j = 1; j <= 3; ++j)
    EXPECT_TRUE(near(negative.recon->getAdjustments()(j), positive.recon->getAdjustments()(j), 1e-12)) << j;
  EXPECT_EQ(negative.recon->globalTest(), positive.recon->globalTest());
  EXPECT_EQ(negative.recon->nodalTest(), positive.recon->nodalTest());
  EXPECT_EQ(negative.recon->measurementTest(), "The following measurements may contain gross errors: a, b, c");
}

// The significance 0 is taken as 1e-6 and 1.5 as 0.99999: the nodal statistic 4 % (0.5 %)
// below the bound of each is not flagged, the one above is.
TEST(GrossErrorTests, SignificanceOutsideTheUnitInterval) {
  const std::map<std::string, Expected> cases = expectedCases();
  EXPECT_TRUE(near(cases.at("LowBelow").at("bound")[0], 1.2533141e-6, 1e-13));
  EXPECT_TRUE(near(cases.at("HighBelow").at("bound")[0], 4.4171734, 1e-7));
  for (const char* name : {"LowBelow", "LowAbove", "HighBelow", "HighAbove"}) {
    Reconciled r(name, cases.at(name).at("x"));
    ASSERT_TRUE(r.recon) << name << "\n" << r.messages;
    r.recon->prepareGrossErrorTests();
    const bool above = std::string(name).find("Above") != std::string::npos;
    EXPECT_EQ(r.recon->nodalTest() != "None of the equations contains measurement with gross errors.", above) << name;
    EXPECT_EQ(r.recon->getMeasurementFlags().empty(), true);
    r.recon->measurementTest();
    EXPECT_EQ(r.recon->getMeasurementFlags(), std::vector<double>(3, above ? 1.0 : 0.0)) << name;
  }
}

// Without a kept equation the pseudo-inverse meets an empty matrix: newmat's failure as text.
TEST(GrossErrorTests, NoKeptEquation) {
  Reconciled r("NoKeptEquation", {0.3});
  ASSERT_TRUE(r.recon) << r.messages;
  try {
    r.recon->prepareGrossErrorTests();
    r.recon->globalTest();
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text.rfind("Gross-error tests failed: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Gross-error tests failed: ").size());
  }
}

}  // namespace
