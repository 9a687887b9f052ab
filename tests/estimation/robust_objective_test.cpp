// The robust objective terms against 50-digit values of their formulas (robust_terms.py).
#include "estimation/robust_objective.h"

#include <gtest/gtest.h>

#include <cmath>

#include "estimation/csv_fixture.h"

namespace {

// Each fixture row holds an objective name, the argument and the reference value. The term must be
// finite and within a relative 1e-12 of the reference.
TEST(RobustObjective, TermsMatchTheirFormulas) {
  for (const CsvRow& row : readFixture("robust_terms.csv")) {
    const double term = KUTA::robustTerm(row.cells[0], row.number(1));
    EXPECT_TRUE(std::isfinite(term)) << row.cells[0] << " at " << row.cells[1];
    EXPECT_TRUE(relativelyClose(term, row.number(2), 1e-12)) << row.cells[0] << " at " << row.cells[1];
  }
}

TEST(RobustObjective, ListedValuesAtZeroAndThree) {
  struct Case {
    const char* name;
    double atZero, atThree;
  };
  const Case cases[] = {{"ContaminatedNormal", 0.237622873, 3.474919603},
                        {"Cauchy", 0.0, 5.395962488},
                        {"Logistic", 1.386294361, 4.997043600},
                        {"Lorenzian", -1.0, -0.600355240},
                        {"Fair", 0.0, 3.910782079}};
  // Both points are checked to an absolute 1e-9, which is the precision of the listed values.
  for (const Case& c : cases) {
    EXPECT_NEAR(KUTA::robustTerm(c.name, 0.0), c.atZero, 1e-9) << c.name;
    EXPECT_NEAR(KUTA::robustTerm(c.name, 3.0), c.atThree, 1e-9) << c.name;
  }
}

TEST(RobustObjective, HampelIsContinuousAtItsBreakPoints) {
  for (double a : {1.35, 2.7, 5.4}) {
    // The arguments one representable step below and above each break point must give terms within
    // 1e-12 of each other. The zero tolerance on the next line demands exact symmetry in the sign
    // of the argument.
    const double below = KUTA::robustTerm("Hampel", std::nextafter(a, 0.0));
    const double above = KUTA::robustTerm("Hampel", std::nextafter(a, 10.0));
    EXPECT_NEAR(below, above, 1e-12) << a;
    EXPECT_NEAR(KUTA::robustTerm("Hampel", -a), KUTA::robustTerm("Hampel", a), 0.0) << a;
  }
  // Below the first break point the term is the square of the argument: 1.2 gives 1.44.
  EXPECT_DOUBLE_EQ(KUTA::robustTerm("Hampel", 1.2), 1.44);
  EXPECT_DOUBLE_EQ(KUTA::robustTerm("Hampel", 100.0), 9.1125);
}

TEST(RobustObjective, NamesAreExact) {
  for (const char* name : {"Normal", "ContaminatedNormal", "Cauchy", "Logistic", "Lorenzian", "Fair", "Hampel"})
    EXPECT_TRUE(KUTA::isObjectiveFunction(name)) << name;
  // Matching is exact on case and on trailing spaces. A name that is not recognised gives a term
  // of 0 rather than an error.
  for (const char* name : {"normal", "NORMAL", "Huber", "", "Hampel "}) {
    EXPECT_FALSE(KUTA::isObjectiveFunction(name)) << name;
    EXPECT_EQ(KUTA::robustTerm(name, 2.0), 0.0) << name;
  }
}

}  // namespace
