// Special functions against mpmath reference values (tests/data/estimation/make_fixtures.py)
// and their documented edge values.
#include "estimation/distributions/special_functions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "estimation/csv_fixture.h"

namespace {

TEST(SpecialFunctions, ErrorFunctionAndGammaMatchReference) {
  for (const CsvRow& r : readFixture("special_erf.csv")) {
    double x = r.number(0);
    // The routines take their arguments by pointer, so each argument is first copied into a local.
    EXPECT_TRUE(relativelyClose(KUTA::errorFunction(&x), r.number(1), 1e-14)) << "erf " << x;
  }
  for (const CsvRow& r : readFixture("special_gamma.csv")) {
    double x = r.number(0);
    // Beyond the grid of the reference table, exp of a large Stirling sum costs a few digits.
    const double tol = std::fabs(x) <= 30.0 ? 1e-14 : 1e-13;
    // The tolerance chosen above only widens for arguments whose magnitude exceeds 30.
    EXPECT_TRUE(relativelyClose(KUTA::gammaFunction(&x), r.number(1), tol)) << "gamma " << x;
  }
}

TEST(SpecialFunctions, LogGammaAndDigammaMatchReference) {
  for (const CsvRow& r : readFixture("special_loggamma.csv")) {
    double x = r.number(0);
    EXPECT_TRUE(relativelyClose(KUTA::logGamma(&x), r.number(1), 1e-13)) << "lngamma " << x;
  }
  for (const CsvRow& r : readFixture("special_digamma.csv")) {
    double x = r.number(0);
    const double want = r.number(1);
    const double got = KUTA::digamma(&x);
    // Near a zero of digamma a relative comparison would demand impossible digits. Reference
    // values below 1e-3 in magnitude are therefore held to an absolute 1e-15 instead.
    if (std::fabs(want) < 1e-3) {
      EXPECT_NEAR(got, want, 1e-15) << "digamma near its zero " << x;
    } else {
      EXPECT_TRUE(relativelyClose(got, want, 1e-13)) << "digamma " << x;
    }
  }
}

TEST(SpecialFunctions, NormalIntegralMatchesReference) {
  for (const CsvRow& r : readFixture("special_normal.csv")) {
    double x = r.number(0);
    // Both outputs start at -1, an impossible probability, so an output the routine never writes
    // fails the comparison.
    double cum = -1;
    double ccum = -1;
    KUTA::cumulativeNormal(&x, &cum, &ccum);
    EXPECT_TRUE(relativelyClose(cum, r.number(1), 1e-13)) << "cum " << x;
    EXPECT_TRUE(relativelyClose(ccum, r.number(2), 1e-13)) << "ccum " << x;
  }
}

TEST(SpecialFunctions, IncompleteGammaRatioMatchesReference) {
  for (const CsvRow& r : readFixture("special_gammainc.csv")) {
    double a = r.number(0);
    double x = r.number(1);
    double p = -1;
    double q = -1;
    // With selector 0 both P and Q are held to a relative 1e-13.
    int ind = 0;
    KUTA::incompleteGammaRatio(&a, &x, &p, &q, &ind);
    EXPECT_TRUE(relativelyClose(p, r.number(2), 1e-13)) << "P(" << a << ", " << x << ")";
    EXPECT_TRUE(relativelyClose(q, r.number(3), 1e-13)) << "Q(" << a << ", " << x << ")";
  }
}

TEST(SpecialFunctions, IncompleteGammaRatioAtLowerAccuracies) {
  // Accuracy selector 1 asks for about 6 digits, any other value for about 3.
  for (const CsvRow& r : readFixture("special_gammainc.csv")) {
    for (int ind : {1, 2}) {
      double a = r.number(0);
      double x = r.number(1);
      double p = -1;
      double q = -1;
      KUTA::incompleteGammaRatio(&a, &x, &p, &q, &ind);
      const double tol = ind == 1 ? 5e-6 : 5e-3;
      // Only the smaller of P and Q is compared. When one is near 1, the other carries the digits
      // that the relative tolerance can actually test.
      const bool lower = r.number(2) <= r.number(3);
      EXPECT_TRUE(relativelyClose(lower ? p : q, r.number(lower ? 2 : 3), tol))
          << "ind " << ind << " a " << a << " x " << x;
    }
  }
  double a = 3.0;
  double x = std::nan("");
  double p;
  double q;
  int ind = 0;
  // A NaN x must let the call return. Afterwards the only checks are that gammaFunction gives a
  // number for 3 and NaN for NaN.
  KUTA::incompleteGammaRatio(&a, &x, &p, &q, &ind);  // returns
  EXPECT_FALSE(std::isnan(KUTA::gammaFunction(&a)));
  EXPECT_TRUE(std::isnan(KUTA::gammaFunction(&x)));
}

TEST(SpecialFunctions, IncompleteBetaRatioMatchesReferenceOnEveryExpansion) {
  std::set<std::string> branches;
  for (const CsvRow& r : readFixture("special_betainc.csv")) {
    branches.insert(r.cells[0]);
    double a = r.number(1);
    double b = r.number(2);
    double x = r.number(3);
    // The routine takes both x and its complement y, and y is formed here as 1 - x.
    double y = 0.5 + (0.5 - x);
    double w = -1;
    double w1 = -1;
    int ierr = -1;
    KUTA::incompleteBetaRatio(&a, &b, &x, &y, &w, &w1, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(relativelyClose(w, r.number(4), 1e-13))
        << r.cells[0] << " I_x(" << a << ", " << b << ") x = " << x;
    EXPECT_TRUE(relativelyClose(w1, r.number(5), 1e-13))
        << r.cells[0] << " 1 - I_x(" << a << ", " << b << ") x = " << x;
  }
  // Column 0 names the expansion that a row exercises, and all seven expansions must occur in the
  // fixture.
  EXPECT_EQ(branches.size(), 7u);
}

TEST(SpecialFunctions, AuxiliaryRoutinesMatchReference) {
  std::set<std::string> seen;
  for (const CsvRow& r : readFixture("special_misc.csv")) {
    const std::string name = r.cells[0];
    double a = r.number(1);
    double b = r.number(2);
    double got = 0.0;
    int zero = 0;
    int one = 1;
    // The routine is dispatched by the name in column 0. Columns 1 and 2 are its arguments, column
    // 3 the reference value and column 4 the row's own relative tolerance.
    if (name == "logNormalTail") {
      got = KUTA::logNormalTail(&a);
    } else if (name == "stirlingRemainder") {
      got = KUTA::stirlingRemainder(&a);
    } else if (name == "logBetaStirlingRemainder") {
      got = KUTA::logBetaStirlingRemainder(&a, &b);
    } else if (name == "logBeta") {
      got = KUTA::logBeta(&a, &b);
    } else if (name == "gammaDensityFactor") {
      got = KUTA::gammaDensityFactor(&a, &b);
    } else if (name == "reciprocalGammaMinusOne") {
      got = KUTA::reciprocalGammaMinusOne(&a);
    } else if (name == "xMinusLogOnePlusX") {
      got = KUTA::xMinusLogOnePlusX(&a);
    } else if (name == "xMinusOneMinusLogX") {
      got = KUTA::xMinusOneMinusLogX(&a);
    } else if (name == "expMinusOne") {
      got = KUTA::expMinusOne(&a);
    } else if (name == "logOnePlus") {
      got = KUTA::logOnePlus(&a);
    } else if (name == "complementaryErrorFunction0") {
      // The integer selector picks the variant of the complementary error function: 0 for one
      // fixture name, 1 for the other.
      got = KUTA::complementaryErrorFunction(&zero, &a);
    } else if (name == "complementaryErrorFunction1") {
      got = KUTA::complementaryErrorFunction(&one, &a);
    } else if (name == "expSum") {
      // expSum takes an integer first argument, so the double in column 1 is truncated.
      int mu = static_cast<int>(a);
      got = KUTA::expSum(&mu, &b);
    } else {
      ADD_FAILURE() << "unknown routine " << name;
      // An unknown routine name is reported and skipped, so it is not counted in seen.
      continue;
    }
    seen.insert(name);
    EXPECT_TRUE(relativelyClose(got, r.number(3), r.number(4)))
        << name << "(" << r.cells[1] << ", " << r.cells[2] << ")";
  }
  // Every one of the 13 dispatched routines must appear at least once in the fixture.
  EXPECT_EQ(seen.size(), 13u);
}

TEST(SpecialFunctions, EdgeValues) {
  double x = 0.0;
  double cum;
  double ccum;
  KUTA::cumulativeNormal(&x, &cum, &ccum);
  // At zero both halves of the normal integral come out as exactly 0.5.
  EXPECT_EQ(cum, 0.5);
  EXPECT_EQ(ccum, 0.5);
  x = -40.0;
  KUTA::cumulativeNormal(&x, &cum, &ccum);
  // At -40 the lower tail underflows to exactly 0 and its complement is exactly 1.
  EXPECT_EQ(cum, 0.0);
  EXPECT_EQ(ccum, 1.0);

  double p = 0.975;
  double q = 0.025;
  // The first argument is the lower-tail probability. Swapping p and q gives the negated quantile,
  // and p = q = 0.5 gives 0.
  EXPECT_NEAR(KUTA::inverseNormal(&p, &q), 1.9599639845400542, 1e-12);
  EXPECT_NEAR(KUTA::inverseNormal(&q, &p), -1.9599639845400542, 1e-12);
  p = q = 0.5;
  EXPECT_NEAR(KUTA::inverseNormal(&p, &q), 0.0, 1e-16);

  x = 6.0;
  // At ±6 the error function saturates to exactly ±1. With selector 0, the complementary function
  // at -6 gives exactly 2.
  EXPECT_EQ(KUTA::errorFunction(&x), 1.0);
  x = -6.0;
  EXPECT_EQ(KUTA::errorFunction(&x), -1.0);
  int ind = 0;
  EXPECT_EQ(KUTA::complementaryErrorFunction(&ind, &x), 2.0);

  x = 5.0;
  // gamma(5) equals 4!, which is 24, exactly. At the pole -2 and at the overflowing argument 1000
  // the routine returns 0 rather than an infinity.
  EXPECT_EQ(KUTA::gammaFunction(&x), 24.0);
  x = -2.0;
  EXPECT_EQ(KUTA::gammaFunction(&x), 0.0);
  x = 1000.0;
  EXPECT_EQ(KUTA::gammaFunction(&x), 0.0);
  x = 1.0;
  // logGamma is exactly 0 at 1 and at 2, where gamma equals 1.
  EXPECT_EQ(KUTA::logGamma(&x), 0.0);
  x = 2.0;
  EXPECT_EQ(KUTA::logGamma(&x), 0.0);
  x = 0.0;
  // At the poles 0 and -3 digamma returns 0.
  EXPECT_EQ(KUTA::digamma(&x), 0.0);
  x = -3.0;
  EXPECT_EQ(KUTA::digamma(&x), 0.0);

  int i = 0;
  // Selectors 0 and 1 of machineConstants both give 2^-52, selector 2 the smallest normal double
  // 2^-1022, and selector 7 DBL_MAX.
  EXPECT_EQ(KUTA::machineConstants(&i), std::ldexp(1.0, -52));
  i = 1;
  EXPECT_EQ(KUTA::machineConstants(&i), std::ldexp(1.0, -52));
  i = 2;
  EXPECT_EQ(KUTA::machineConstants(&i), std::ldexp(1.0, -1022));
  i = 7;
  EXPECT_EQ(KUTA::machineConstants(&i), DBL_MAX);
  i = 3;
  // Selector 3 gives the largest 32-bit signed integer.
  EXPECT_EQ(KUTA::integerMachineConstants(&i), 2147483647);
  i = 10;
  EXPECT_EQ(KUTA::integerMachineConstants(&i), 1024);
  i = 0;
  // Selector 0 gives the largest and selector 1 the most negative argument that the routine
  // reports for exp; both are compared exactly.
  EXPECT_EQ(KUTA::largestExpArgument(&i), 709.7756150662599);
  i = 1;
  EXPECT_EQ(KUTA::largestExpArgument(&i), -708.3893345680835);

  double a = 2.5;
  x = 0.0;
  // x = 0 gives P = 0 and Q = 1 for any positive shape; here the shape is 2.5.
  KUTA::incompleteGammaRatio(&a, &x, &p, &q, &ind);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
  a = -1.0;
  x = 1.0;
  q = 7.0;
  KUTA::incompleteGammaRatio(&a, &x, &p, &q, &ind);
  // A negative shape is rejected, and P is set to 2 as the error signal.
  EXPECT_EQ(p, 2.0);
  EXPECT_EQ(q, 7.0);  // not written on failure

  double b = 3.0;
  double y = 1.0;
  double w;
  double w1;
  int ierr;
  a = 2.0;
  x = 0.0;
  // At x = 0 the ratio is exactly 0 and its complement exactly 1, with no error.
  KUTA::incompleteBetaRatio(&a, &b, &x, &y, &w, &w1, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(w, 0.0);
  EXPECT_EQ(w1, 1.0);
  a = b = 0.0;
  x = 0.5;
  y = 0.5;
  // Both shapes zero is rejected with code 2, and both outputs are set to 0.
  KUTA::incompleteBetaRatio(&a, &b, &x, &y, &w, &w1, &ierr);
  EXPECT_EQ(ierr, 2);
  EXPECT_EQ(w, 0.0);
  EXPECT_EQ(w1, 0.0);
  a = 1.0;
  b = 1.0;
  y = 0.5 + 4 * DBL_EPSILON;
  // Here x is 0.5 and y is 0.5 plus four epsilons, so x + y is not 1. The routine reports code 5.
  KUTA::incompleteBetaRatio(&a, &b, &x, &y, &w, &w1, &ierr);
  EXPECT_EQ(ierr, 5);
}

TEST(SpecialFunctions, InverseIncompleteGammaRoundTrip) {
  const double shapes[] = {0.1, 1.0, 10.0, 100.0};
  const double probabilities[] = {1e-10, 1e-6, 0.01, 0.3, 0.5, 0.7, 0.99, 1 - 1e-6, 1 - 1e-10};
  for (double a : shapes) {
    for (double pp : probabilities) {
      double p = pp;
      // q is formed as 1 - p, so the pair passes the routine's requirement that they sum to one.
      double q = 0.5 + (0.5 - pp);
      double x = -1;
      double x0 = -1;
      int ierr = 0;
      KUTA::inverseIncompleteGamma(&a, &x, &x0, &p, &q, &ierr);
      EXPECT_GE(ierr, 0) << a << " " << p;
      double back;
      double backq;
      int ind = 0;
      KUTA::incompleteGammaRatio(&a, &x, &back, &backq, &ind);
      // The round trip checks whichever tail is smaller, for the same reason as in the
      // lower-accuracy test.
      if (p <= q) {
        EXPECT_TRUE(relativelyClose(back, p, 1e-10)) << "a " << a << " p " << p << " x " << x;
      } else {
        EXPECT_TRUE(relativelyClose(backq, q, 1e-10)) << "a " << a << " q " << q << " x " << x;
      }
    }
  }
  double a = 0.0;
  double x = 5;
  double x0 = -1;
  double p = 0.5;
  double q = 0.5;
  int ierr = 0;
  // A zero shape is rejected with code -2.
  KUTA::inverseIncompleteGamma(&a, &x, &x0, &p, &q, &ierr);
  EXPECT_EQ(ierr, -2);
  a = 3.0;
  p = 0.0;
  q = 1.0;
  KUTA::inverseIncompleteGamma(&a, &x, &x0, &p, &q, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(x, 0.0);
  p = 1.0;
  q = 0.0;
  KUTA::inverseIncompleteGamma(&a, &x, &x0, &p, &q, &ierr);
  EXPECT_EQ(x, DBL_MAX);
  p = 0.5;
  q = 0.6;
  // p + q = 1.1 is rejected with code -4.
  KUTA::inverseIncompleteGamma(&a, &x, &x0, &p, &q, &ierr);
  EXPECT_EQ(ierr, -4);
}

TEST(SpecialFunctions, ReferenceTablesVisitEveryRowOnce) {
  // Row counter behaviour on the 30-row table.
  int n = 30;
  double a = 1;
  double b = 1;
  double x = 1;
  double fx = 1;
  // Counter 30 is the last row of this table. The call wraps the counter to 0 and zeroes the
  // outputs.
  KUTA::incompleteBetaReferenceValues(&n, &a, &b, &x, &fx);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(fx, 0.0);
  n = -5;
  // A negative counter restarts at row 1, whose first value is a = 0.5.
  KUTA::incompleteBetaReferenceValues(&n, &a, &b, &x, &fx);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(a, 0.5);

  // Every table against the values that the fixture script computed.
  std::map<std::string, std::vector<CsvRow>> expected;
  for (const CsvRow& r : readFixture("reference_tables.csv")) expected[r.cells[0]].push_back(r);
  // The values of table row counter sit in columns 2 and onward of the fixture row at index
  // counter - 1.
  auto check = [&](const std::string& name, const std::vector<double>& row, int counter) {
    const std::vector<CsvRow>& rows = expected[name];
    ASSERT_GE(counter, 1) << name;
    ASSERT_LE(counter, static_cast<int>(rows.size())) << name;
    for (std::size_t k = 0; k < row.size(); ++k) {
      EXPECT_EQ(row[k], rows[counter - 1].number(k + 2)) << name << " row " << counter;
    }
  };
  std::map<std::string, int> counts;
  // Starting from counter 0, each call advances to the next row until the counter wraps back to 0.
  // The cap of 100 ends a table whose counter never wraps.
  auto visit = [&](const std::string& name, auto call) {
    int m = 0;
    do {
      const std::vector<double> row = call(&m);
      // A returned 0 marks the wrap after the last row and carries no row of its own.
      if (m != 0) {
        check(name, row, m);
        ++counts[name];
      }
    } while (m != 0 && counts[name] < 100);
  };
  visit("incompleteBeta", [](int* m) {
    double c[4];
    KUTA::incompleteBetaReferenceValues(m, &c[0], &c[1], &c[2], &c[3]);
    return std::vector<double>(c, c + 4);
  });
  visit("binomial", [](int* m) {
    int t, s;
    double pr, cdf;
    KUTA::binomialReferenceValues(m, &t, &pr, &s, &cdf);
    return std::vector<double>{double(t), pr, double(s), cdf};
  });
  visit("noncentralChiSquare", [](int* m) {
    double x, l, cdf;
    int df;
    KUTA::noncentralChiSquareReferenceValues(m, &x, &l, &df, &cdf);
    return std::vector<double>{x, l, double(df), cdf};
  });
  visit("chiSquare", [](int* m) {
    int df;
    double x, cdf;
    KUTA::chiSquareReferenceValues(m, &df, &x, &cdf);
    return std::vector<double>{double(df), x, cdf};
  });
  visit("errorFunction", [](int* m) {
    double x, fx;
    KUTA::errorFunctionReferenceValues(m, &x, &fx);
    return std::vector<double>{x, fx};
  });
  visit("f", [](int* m) {
    int dfn, dfd;
    double f, cdf;
    KUTA::fReferenceValues(m, &dfn, &dfd, &f, &cdf);
    return std::vector<double>{double(dfn), double(dfd), f, cdf};
  });
  visit("noncentralF", [](int* m) {
    int dfn, dfd;
    double l, f, cdf;
    KUTA::noncentralFReferenceValues(m, &dfn, &dfd, &l, &f, &cdf);
    return std::vector<double>{double(dfn), double(dfd), l, f, cdf};
  });
  visit("incompleteGamma", [](int* m) {
    double a, x, fx;
    KUTA::incompleteGammaReferenceValues(m, &a, &x, &fx);
    return std::vector<double>{a, x, fx};
  });
  visit("gamma", [](int* m) {
    double x, fx;
    KUTA::gammaReferenceValues(m, &x, &fx);
    return std::vector<double>{x, fx};
  });
  visit("negativeBinomial", [](int* m) {
    int f, s;
    double pr, cdf;
    KUTA::negativeBinomialReferenceValues(m, &f, &s, &pr, &cdf);
    return std::vector<double>{double(f), double(s), pr, cdf};
  });
  visit("normal", [](int* m) {
    double x, cdf;
    KUTA::normalReferenceValues(m, &x, &cdf);
    return std::vector<double>{x, cdf};
  });
  visit("poisson", [](int* m) {
    double mean, cdf;
    int k;
    KUTA::poissonReferenceValues(m, &mean, &k, &cdf);
    return std::vector<double>{mean, double(k), cdf};
  });
  visit("digamma", [](int* m) {
    double x, fx;
    KUTA::digammaReferenceValues(m, &x, &fx);
    return std::vector<double>{x, fx};
  });
  visit("t", [](int* m) {
    int df;
    double t, cdf;
    KUTA::tReferenceValues(m, &df, &t, &cdf);
    return std::vector<double>{double(df), t, cdf};
  });
  const std::map<std::string, int> want = {
      {"incompleteBeta", 30}, {"binomial", 17}, {"noncentralChiSquare", 27}, {"chiSquare", 21},
      {"errorFunction", 21},  {"f", 20},        {"noncentralF", 22},         {"incompleteGamma", 20},
      {"gamma", 18},          {"negativeBinomial", 27}, {"normal", 13},      {"poisson", 21},
      {"digamma", 11},        {"t", 13}};
  // Each table must be visited exactly as many times as it has rows. A skipped or repeated row
  // changes the count.
  EXPECT_EQ(counts, want);

  // The tabulated special-function values agree with the routines themselves.
  for (const CsvRow& r : expected["errorFunction"]) {
    double v = r.number(2);
    // Columns 2 and 3 of an errorFunction row hold the argument and the tabulated value.
    EXPECT_TRUE(relativelyClose(KUTA::errorFunction(&v), r.number(3), 1e-14));
  }
  for (const CsvRow& r : expected["digamma"]) {
    double v = r.number(2);
    EXPECT_TRUE(relativelyClose(KUTA::digamma(&v), r.number(3), 1e-13));
  }
}

TEST(SpecialFunctions, AuxiliariesAndTimestamp) {
  // truncateReal rounds toward zero, and transferSign treats -0.0 as non-negative.
  // integerRemainder keeps the sign of the dividend: -7 and 3 give -1.
  EXPECT_EQ(KUTA::truncateReal(-2.7), -2.0);
  EXPECT_EQ(KUTA::transferSign(3.0, -0.0), 3.0);
  EXPECT_EQ(KUTA::transferSign(3.0, -1.0), -3.0);
  EXPECT_EQ(KUTA::truncateToInteger(0.9), 0);
  EXPECT_EQ(KUTA::truncateToInteger(7.9), 7);
  EXPECT_EQ(KUTA::integerRemainder(-7, 3), -1);
  double a = 1e-10;
  // For x = 1e-10, log(1 + x) is x - x^2/2 and exp(x) - 1 is x + x^2/2. Meeting the 1e-30
  // tolerance requires evaluating without forming 1 + x.
  EXPECT_NEAR(KUTA::logOnePlus(&a), 1e-10 - 5e-21, 1e-30);
  EXPECT_NEAR(KUTA::expMinusOne(&a), 1e-10 + 5e-21, 1e-30);
  EXPECT_NEAR(KUTA::betaFunction(2.0, 3.0), 1.0 / 12.0, 1e-15);
  // The timestamp must be one line: two-digit day, month name, four-digit year, then the time with
  // seconds and AM or PM.
  testing::internal::CaptureStdout();
  KUTA::printTimestamp();
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(
      line, std::regex("[0-9]{2} [A-Z][a-z]+ [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [AP]M\n")))
      << line;
}

}  // namespace
