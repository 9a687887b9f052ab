// The gross-error tests of a reconciliation on the small linear models of gross_errors.ktl
// with their data files, at the reconciled point set through slot 2, against numpy, scipy
// and sympy (gross_error_tests.py), with and without unmeasured variables; and on the
// nonlinear networks of balance_scaling.ktl with balances in different units, against mpmath
// (balance_scaling_tests.py).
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
#include "estimation/matrix_statistics.h"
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

std::map<std::string, Expected> expectedCases(const std::string& fixture = "gross_error_tests.csv") {
  std::map<std::string, Expected> cases;
  for (const CsvRow& row : readFixture(fixture)) {
    std::vector<double>& values = cases[row.cells.at(0)][row.cells.at(1)];
    const size_t index = static_cast<size_t>(std::max(row.number(2), 1.0));
    if (values.size() < index) values.resize(index);
    values[index - 1] = row.number(3);
  }
  return cases;
}

// A Reconciliation of gross_errors.ktl (or another file of the folder), set up with sundials
// and a report tree, with its FREE variables at the known optimum.
struct Reconciled {
  Reconciled(const std::string& name, const std::vector<double>& x, const char* fileName = "gross_errors")
      : workspace(kDataDir.c_str(), KUTA_PLUGIN_DIR),
        file(workspace.getFile(fileName, false)),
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

// The values of a quantity; none when the case has no such row (no balance left to test).
std::vector<double> valuesOf(const Expected& want, const std::string& quantity) {
  const auto found = want.find(quantity);
  return found == want.end() ? std::vector<double>() : found->second;
}

// The nodal test's closing line on the equations merged or left out, and the text before it.
const std::string kProjectionNote = "\nEquations that hold unmeasured variables: ";

std::string withoutNote(const std::string& nodal) {
  const size_t at = nodal.find(kProjectionNote);
  return at == std::string::npos ? nodal : nodal.substr(0, at);
}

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

    const std::vector<double> residuals = valuesOf(want, "residual");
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
    // The statistic and the degrees of freedom of the global test, from the members.
    EXPECT_EQ(recon.getConstraintJacobian().Nrows() ? KUTA::matrixRank(recon.getConstraintJacobian(), 1e-10) : 0,
              static_cast<int>(want.at("nu")[0]))
        << name;
    if (recon.getResiduals().Nrows() > 0) {
      const double gamma =
          (recon.getResiduals().t() * KUTA::pinv(recon.getResidualCovariance()) * recon.getResiduals()).AsScalar();
      EXPECT_TRUE(near(gamma, want.at("gamma")[0], 1e-9)) << name;
    }

    const std::vector<double> nodalFlags = valuesOf(want, "nodal_flag");
    const std::vector<double> nodalZ = valuesOf(want, "nodal_z");
    ASSERT_EQ(recon.getEquationDescriptions().size(), nodalFlags.size()) << name;
    std::string flaggedEquations;
    for (size_t i = 0; i < nodalFlags.size(); ++i) {
      const int k = static_cast<int>(i + 1);
      const double z = recon.getResiduals()(k) / std::sqrt(recon.getResidualCovariance()(k, k));
      EXPECT_TRUE(near(z, nodalZ[i], 1e-9)) << name << " nodal z" << i;
      if (nodalFlags[i] == 1.0) {
        flaggedEquations += (flaggedEquations.empty() ? "" : ", ") + recon.getEquationDescriptions().at(i);
      }
    }
    EXPECT_EQ(withoutNote(nodal), flaggedEquations.empty()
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

// The network of the unmeasured cases as the issue gives it: gamma 7.93 on 3 degrees of
// freedom (P = 0.952 > 0.95: a gross error, which 4 degrees of freedom would miss, P = 0.906),
// and the measurement statistics of F5, F7 and F8 above 1.96; the second data set is below.
TEST(GrossErrorTests, UnmeasuredFlowAgainstThePublishedFigures) {
  const std::map<std::string, Expected> cases = expectedCases();
  const Expected& above = cases.at("Unmeasured");
  EXPECT_TRUE(near(above.at("gamma")[0], 7.93, 0.001));
  EXPECT_EQ(above.at("nu")[0], 3.0);
  EXPECT_TRUE(near(above.at("P")[0], 0.952, 0.0005));
  const std::vector<double>& z = above.at("measurement_z");  // F1 F2 F3 F5 F6 F7 F8
  EXPECT_TRUE(near(std::fabs(z[3]), 2.33, 0.003));
  EXPECT_TRUE(near(std::fabs(z[5]), 2.33, 0.003));
  EXPECT_TRUE(near(std::fabs(z[6]), 1.98, 0.003));
  const Expected& below = cases.at("UnmeasuredBelow");
  EXPECT_EQ(below.at("nu")[0], 3.0);
  EXPECT_LT(below.at("gamma")[0], 7.8147);  // chi-square 0.95 quantile of 3 degrees of freedom
  EXPECT_EQ(below.at("global")[0], 0.0);
}

// The texts of the three tests where some variables are unmeasured: the nodal test names only
// balances free of them (a merged one by its equations) and says what was merged or left out.
TEST(GrossErrorTests, TextsWithUnmeasuredVariables) {
  const std::string file = "; file: " + kDataDir + "/gross_errors.ktl; line: ";
  const std::string splitter1 = "\n    equation: F1.=F2.+F3.; name: splitter 1" + file + "253";
  const std::string splitter2 = "\n    equation: F5.=F6.+F7.; name: splitter 2" + file + "255";
  const std::string mixer1 = "\n    equation: F2.+F4.=F5.; name: mixer 1" + file + "254";
  const std::string mixer2 = "\n    equation: F3.+F6.=F8.; name: mixer 2" + file + "256";
  const std::string flagged = "The following equations may contain one or more measurement with gross errors: ";
  const std::string none = "None of the equations contains measurement with gross errors.";
  const std::string mixer1Out =
      kProjectionNote + "\"mixer 1\" is left out, as no combination of the equations eliminates F4 from it.";
  const std::string gross = "One or more gross errors may be present in the measurements.";
  const std::string clean = "No gross error was detected in the measurements.";
  struct Case {
    const char* name;
    std::vector<std::string> descriptions;
    std::string global, measurement, nodal;
  };
  const std::vector<Case> cases = {
      {"Unmeasured", {splitter1, splitter2, mixer2}, gross,
       "The following measurements may contain gross errors: F5, F7, F8", flagged + splitter2 + mixer1Out},
      {"UnmeasuredBelow", {splitter1, splitter2, mixer2}, clean, "None of the measurements contains gross errors.",
       none + mixer1Out},
      // mixer 1 alone would be flagged (z = 2.0); it holds F4, so it is not named.
      {"MixerHeld", {splitter1, splitter2, mixer2}, gross,
       "The following measurements may contain gross errors: F1, F2, F5, F7, F8",
       flagged + splitter1 + ", " + splitter2 + mixer1Out},
      {"Merged", {splitter1 + " merged with" + mixer2, mixer1, splitter2}, gross,
       "The following measurements may contain gross errors: F1, F7, F8",
       flagged + splitter1 + " merged with" + mixer2 + ", " + splitter2 + kProjectionNote +
           "\"splitter 1\" and \"mixer 2\" are merged to eliminate F3."},
      // The only balance holds c, and the only kept equation u: nothing is left to test.
      {"Hidden", {}, clean, "None of the measurements contains gross errors.",
       none + kProjectionNote + "\"balance\" is left out, as no combination of the equations eliminates c from it."},
      {"RankZero", {}, clean, "None of the measurements contains gross errors.",
       none + kProjectionNote + "\"fixed\" is left out, as no combination of the equations eliminates u from it."},
  };
  const std::map<std::string, Expected> expected = expectedCases();
  for (const Case& c : cases) {
    Reconciled r(c.name, expected.at(c.name).at("x"));
    ASSERT_TRUE(r.recon) << c.name << "\n" << r.messages;
    try {
      r.recon->prepareGrossErrorTests();
      EXPECT_EQ(r.recon->getEquationDescriptions(), c.descriptions) << c.name;
      EXPECT_EQ(r.recon->globalTest(), c.global) << c.name;
      EXPECT_EQ(r.recon->measurementTest(), c.measurement) << c.name;
      EXPECT_EQ(r.recon->nodalTest(), c.nodal) << c.name;
    } catch (const std::string& text) {
      ADD_FAILURE() << c.name << ": " << text;
    }
  }
}

// c is not measured but given by its kept SPECIFY equation: the balance is tested as written,
// beside the SPECIFY equation's row, and the nodal test has no line on unmeasured variables.
TEST(GrossErrorTests, VariableGivenByItsSpecification) {
  Reconciled r("Given", expectedCases().at("Given").at("x"));
  ASSERT_TRUE(r.recon) << r.messages;
  r.recon->prepareGrossErrorTests();
  const std::vector<std::string>& descriptions = r.recon->getEquationDescriptions();
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0], "\n    equation: a.=b.+c.; name: balance; file: " + kDataDir + "/gross_errors.ktl; line: 9");
  EXPECT_EQ(r.recon->nodalTest(),
            "The following equations may contain one or more measurement with gross errors: " + descriptions[0]);
}

// Four networks with unmeasured variables (a splitter and a mixer round a recycle, two columns
// of a component balance, two exchangers on one hot stream, a recycle round a separator with a
// purge), each as written and with one balance multiplied by 1e-3 and by 1e3, the exchangers
// also with both energy balances in kW, the purge with two balances over 3.6:
// the statistic, the degrees of freedom and every statistic and flag of the nodal and
// measurement tests are those of Crowe's projection at 40 digits (balance_scaling_tests.py),
// the same for every variant of a network. In W the exchangers' residual covariance has
// singular values 6e8 and 1.5e-4, which a rank decision relative to the largest reads as one
// balance. In the purge F1 cancels from the one balance left once R and F2 are eliminated: no
// balance checks it, its statistic is 0/0 and it is never flagged.
TEST(GrossErrorTests, VerdictsDoNotDependOnTheUnitsOfABalance) {
  const std::string gross = "One or more gross errors may be present in the measurements.";
  const std::string clean = "No gross error was detected in the measurements.";
  const std::map<std::string, Expected> cases = expectedCases("balance_scaling_tests.csv");
  ASSERT_EQ(cases.size(), 14u);
  EXPECT_TRUE(std::isnan(cases.at("PurgeHour").at("measurement_z")[1]));
  // The figures for the exchangers: 15.23 on 2 degrees of freedom, P = 0.9995.
  EXPECT_TRUE(near(cases.at("ExchangersW").at("gamma")[0], 15.2362, 1e-5));
  EXPECT_TRUE(near(cases.at("ExchangersW").at("P")[0], 0.999509, 1e-6));
  for (const auto& entry : cases) {
    const std::string& name = entry.first;
    const Expected& want = entry.second;
    Reconciled r(name, want.at("x"), "balance_scaling");
    ASSERT_TRUE(r.recon) << name << "\n" << r.messages;
    KUTA::RECON& recon = *r.recon;
    std::string global, measurement, nodal;
    try {
      recon.prepareGrossErrorTests();
      global = recon.globalTest();
      measurement = recon.measurementTest();
      nodal = recon.nodalTest();
    } catch (const std::string& text) {
      FAIL() << name << ": " << text;
    }
    const std::vector<SmartPtr<KUTA::ReconciledVariable>>& reconciled = r.sheet.getReconcileList();
    ASSERT_EQ(reconciled.size(), want.at("reconciled").size()) << name;
    for (size_t j = 0; j < reconciled.size(); ++j)
      EXPECT_TRUE(near(*reconciled[j]->value, want.at("reconciled")[j], 1e-10)) << name << " " << reconciled[j]->name;

    EXPECT_TRUE(near(recon.getChiSquare(), want.at("gamma")[0], 1e-7)) << name;
    EXPECT_EQ(recon.getDegreesOfFreedom(), static_cast<int>(want.at("nu")[0])) << name;
    EXPECT_EQ(global, want.at("global")[0] == 1.0 ? gross : clean) << name;

    std::string flagged;
    for (size_t j = 0; j < reconciled.size(); ++j) {
      const int k = static_cast<int>(j + 1);
      const double sd = std::sqrt(recon.getAdjustmentMatrix()(k, k) * reconciled[j]->variance);
      EXPECT_TRUE(near(recon.getAdjustments()(k) / sd, want.at("measurement_z")[j], 1e-6)) << name << " " << k;
      if (want.at("measurement_flag")[j] == 1.0) flagged += (flagged.empty() ? "" : ", ") + reconciled[j]->name;
    }
    EXPECT_EQ(recon.getMeasurementFlags(), want.at("measurement_flag")) << name;
    EXPECT_EQ(measurement, "The following measurements may contain gross errors: " + flagged) << name;

    // The nodal statistics of the balances that hold measured terms (the SPECIFY equations of
    // the heat capacities hold none), in their order.
    const std::vector<double>& nodalFlags = want.at("nodal_flag");
    std::vector<double> nodalZ;
    std::string flaggedBalances;
    for (int i = 1; i <= recon.getResiduals().Nrows(); ++i) {
      if (recon.getResidualCovariance()(i, i) == 0.0) continue;
      nodalZ.push_back(recon.getResiduals()(i) / std::sqrt(recon.getResidualCovariance()(i, i)));
      if (nodalZ.size() > nodalFlags.size() || nodalFlags[nodalZ.size() - 1] != 1.0) continue;
      const std::string& description = recon.getEquationDescriptions().at(static_cast<size_t>(i - 1));
      flaggedBalances += (flaggedBalances.empty() ? "" : ", ") + description;
    }
    EXPECT_EQ(nodalZ.size(), want.at("nodal_z").size()) << name;
    for (size_t i = 0; i < nodalZ.size() && i < want.at("nodal_z").size(); ++i)
      EXPECT_TRUE(near(nodalZ[i], want.at("nodal_z")[i], 1e-6)) << name << " " << i;
    EXPECT_EQ(withoutNote(nodal), "The following equations may contain one or more measurement with gross errors: " +
                                      flaggedBalances)
        << name;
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
