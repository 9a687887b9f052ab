// Distribution drivers: input checks and statuses, forward values against mpmath
// (tests/data/estimation/make_fixtures.py), published quantiles, inverse round trips and
// termination on inputs that are not numbers.
#include "estimation/distributions/distributions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "estimation/csv_fixture.h"

namespace {

// One driver call over v = {p, q, further arguments in order}.
using Driver = std::function<void(int which, std::vector<double>& v, int& status, double& bound)>;

struct DriverInfo {
  const char* name;
  int ways;  // largest valid which
  Driver call;
};

const std::vector<DriverInfo>& drivers() {
  static const std::vector<DriverInfo> all = {
      {"normal", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::normalDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &s, &b);
       }},
      {"chisquare", 3,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::chiSquareDistribution(&w, &v[0], &v[1], &v[2], &v[3], &s, &b);
       }},
      {"f", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::fDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &s, &b);
       }},
      {"t", 3,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::tDistribution(&w, &v[0], &v[1], &v[2], &v[3], &s, &b);
       }},
      {"beta", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::betaDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &s, &b);
       }},
      {"binomial", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::binomialDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &s, &b);
       }},
      {"negbinomial", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::negativeBinomialDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &s,
                                            &b);
       }},
      {"poisson", 3,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::poissonDistribution(&w, &v[0], &v[1], &v[2], &v[3], &s, &b);
       }},
      {"gamma", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::gammaDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &s, &b);
       }},
      {"noncentral_chisquare", 4,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::noncentralChiSquareDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &s, &b);
       }},
      {"noncentral_f", 5,
       [](int w, std::vector<double>& v, int& s, double& b) {
         KUTA::noncentralFDistribution(&w, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &s, &b);
       }},
  };
  return all;
}

const DriverInfo& driver(const std::string& name) {
  for (const DriverInfo& d : drivers()) {
    if (name == d.name) return d;
  }
  throw std::string("no driver ") + name;
}

// A valid argument set of each driver: {p, q, arguments...}.
std::vector<double> validArguments(const std::string& name) {
  static const std::map<std::string, std::vector<double>> sets = {
      {"normal", {0.3, 0.7, 1.0, 0.5, 2.0}},
      {"chisquare", {0.3, 0.7, 2.0, 3.0}},
      {"f", {0.3, 0.7, 1.5, 3.0, 8.0}},
      {"t", {0.3, 0.7, -0.5, 6.0}},
      {"beta", {0.3, 0.7, 0.4, 0.6, 2.0, 3.0}},
      {"binomial", {0.3, 0.7, 3.0, 10.0, 0.4, 0.6}},
      {"negbinomial", {0.3, 0.7, 3.0, 5.0, 0.5, 0.5}},
      {"poisson", {0.3, 0.7, 2.0, 3.0}},
      {"gamma", {0.3, 0.7, 2.0, 3.0, 1.0}},
      {"noncentral_chisquare", {0.3, 0.7, 3.0, 2.0, 1.5}},
      {"noncentral_f", {0.3, 0.7, 2.0, 3.0, 10.0, 1.5}},
  };
  return sets.at(name);
}

TEST(Distributions, StatusTable) {
  const double eps = std::ldexp(1.0, -52);
  struct Case {
    const char* driver;
    int which;
    std::vector<std::pair<int, double>> set;  // argument index, value
    int status;
    double bound;
  };
  const std::vector<Case> cases = {
      {"normal", 0, {}, -1, 1},
      {"normal", 5, {}, -1, 4},
      {"f", 5, {}, -1, 4},
      {"beta", 5, {}, -1, 4},
      {"gamma", 5, {}, -1, 4},
      {"chisquare", 4, {}, -1, 3},
      {"noncentral_f", 6, {}, -1, 5},
      {"noncentral_f", -3, {}, -1, 1},
      // p + q off by 4 ulps of 1 is refused, by 2 ulps accepted.
      {"chisquare", 2, {{0, 0.5}, {1, 0.5 + 4 * eps}}, 3, 1},
      {"chisquare", 2, {{0, 0.5}, {1, 0.5 + 2 * eps}}, 0, 0},
      {"normal", 2, {{0, 0.5}, {1, 0.5 + 4 * eps}}, 3, 1},
      // p = 0 with q = 1.
      {"normal", 2, {{0, 0.0}, {1, 1.0}}, -2, 0},
      {"t", 2, {{0, 0.0}, {1, 1.0}}, -2, 0},
      {"chisquare", 2, {{0, 0.0}, {1, 1.0}}, 0, 0},
      {"f", 2, {{0, 0.0}, {1, 1.0}}, 0, 0},
      {"beta", 2, {{0, 0.0}, {1, 1.0}}, 0, 0},
      {"binomial", 2, {{0, 0.0}, {1, 1.0}}, 1, 0},  // accepted; the solution lies below 0
      {"poisson", 2, {{0, 0.0}, {1, 1.0}}, 1, 0},
      {"gamma", 2, {{0, 0.0}, {1, 1.0}}, 0, 0},
      {"noncentral_chisquare", 2, {{0, 0.0}, {1, 1.0}}, 0, 0},
      // q = 0 with p = 1.
      {"chisquare", 2, {{0, 1.0}, {1, 0.0}}, -3, 0},
      {"f", 2, {{0, 1.0}, {1, 0.0}}, -3, 0},
      {"negbinomial", 2, {{0, 1.0}, {1, 0.0}}, -3, 0},
      {"poisson", 2, {{0, 1.0}, {1, 0.0}}, -3, 0},
      {"gamma", 2, {{0, 1.0}, {1, 0.0}}, -3, 0},
      {"normal", 2, {{0, 1.0}, {1, 0.0}}, -3, 0},
      {"beta", 3, {{0, 1.0}, {1, 0.0}}, 1, 1e-300},  // accepted; the solution lies below
      {"binomial", 2, {{0, 1.0}, {1, 0.0}}, 0, 0},
      {"noncentral_chisquare", 2, {{0, 0.5}, {1, 0.0}}, 0, 0},
      // Noncentral drivers refuse p above 1 - 1e-16.
      {"noncentral_chisquare", 2, {{0, 1.0}}, -2, 1.0 - 1e-16},
      {"noncentral_f", 2, {{0, -0.1}}, -2, 0},
      // Argument checks in position.
      {"chisquare", 1, {{3, 0.0}}, -5, 0},
      {"chisquare", 1, {{2, -1.0}}, -4, 0},
      {"normal", 2, {{4, 0.0}}, -6, 0},
      {"normal", 2, {{0, 1.5}}, -2, 1},
      {"binomial", 1, {{2, 12.0}}, -4, 10},
      {"binomial", 2, {{3, 0.0}}, -5, 0},
      {"binomial", 1, {{4, 0.5}}, 4, 1},
      {"binomial", 3, {{2, 12.0}}, 0, 0},  // s is not compared with xn when xn is sought
      {"beta", 1, {{2, 0.5}}, 4, 1},
      {"beta", 1, {{5, 0.0}}, -7, 0},
      {"noncentral_f", 1, {{5, -1.0}}, -7, 0},
      {"t", 2, {{3, -1.0}}, -5, 0},
  };
  for (const Case& c : cases) {
    const DriverInfo& d = driver(c.driver);
    std::vector<double> v = validArguments(c.driver);
    for (const auto& [index, value] : c.set) v[index] = value;
    int status = 99;
    double bound = 99;
    d.call(c.which, v, status, bound);
    EXPECT_EQ(status, c.status) << c.driver << " which " << c.which;
    EXPECT_EQ(bound, c.bound) << c.driver << " which " << c.which;
  }
}

TEST(Distributions, DegreesOfFreedomOfFBelowOneEndTheSearchAtOne) {
  // p and q of F(f; dfn, dfd) with one of the degrees of freedom 0.3; solving for it again
  // stops at the lower end 1 of the search interval.
  for (int which = 3; which <= 4; ++which) {
    std::vector<double> v = {0, 0, 1.5, 3.0, 8.0};
    v[which] = 0.3;
    int status = 99;
    double bound = 99;
    driver("f").call(1, v, status, bound);
    ASSERT_EQ(status, 0);
    v[which] = 7.0;
    driver("f").call(which, v, status, bound);
    EXPECT_EQ(status, 1) << "which " << which;
    EXPECT_EQ(bound, 1.0) << "which " << which;
  }
}

TEST(Distributions, RejectedInputsLeaveOutputsUntouched) {
  double p = 0.123;
  double q = 0.456;
  double x = 3.0;
  double df = 0.0;
  int which = 1;
  int status;
  double bound;
  KUTA::chiSquareDistribution(&which, &p, &q, &x, &df, &status, &bound);
  EXPECT_EQ(status, -5);
  EXPECT_EQ(p, 0.123);
  EXPECT_EQ(q, 0.456);

  // which = 1 ignores p and q; x = 0 gives (0, 1).
  x = 0.0;
  df = 4.0;
  p = q = -7;
  KUTA::chiSquareDistribution(&which, &p, &q, &x, &df, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);

  double t = 0.0;
  df = 5.0;
  KUTA::tDistribution(&which, &p, &q, &t, &df, &status, &bound);
  EXPECT_EQ(p, 0.5);
  EXPECT_EQ(q, 0.5);

  // The t quantile far below the search interval: the search stops at its lower end with t
  // left at the upper end, the last point evaluated.
  which = 2;
  p = 1e-200;
  q = 1.0;
  df = 1.0;
  t = 0.0;
  KUTA::tDistribution(&which, &p, &q, &t, &df, &status, &bound);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bound, -1e30);
  EXPECT_EQ(t, 1e30);

  // Normal quantile of 0.5 is the mean; sd from z = 0 is not finite.
  double mean = 3.0;
  double sd = 2.0;
  p = q = 0.5;
  KUTA::normalDistribution(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(x, 3.0, 1e-15);
  which = 4;
  x = 5.0;
  KUTA::normalDistribution(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_GT(std::fabs(sd), 1e15);
}

TEST(Distributions, ForwardValuesMatchReference) {
  for (const CsvRow& r : readFixture("distribution_forward.csv")) {
    const std::string name = r.cells[0];
    const DriverInfo& d = driver(name);
    std::vector<double> v = {-1, -1};
    for (int k = 1; k <= 4; ++k) v.push_back(r.number(k));
    v.resize(validArguments(name).size());
    int status = 99;
    double bound = 99;
    d.call(1, v, status, bound);
    EXPECT_EQ(status, 0) << name;
    const double wantP = r.number(5);
    const double wantQ = r.number(6);
    double tol = 1e-12;
    if (name == "normal" || name == "chisquare" || name == "f" || name == "t") tol = 1e-13;
    if (name.rfind("noncentral", 0) == 0) {
      // The noncentral series sum p itself and stop when a term falls below 1e-5 (chi-square)
      // or 1e-4 (F) of the sum; q is only 1 - p.
      EXPECT_TRUE(relativelyClose(v[0], wantP, 1e-5)) << name << " p, args " << r.cells[1];
      continue;
    }
    // The smaller tail carries the relative accuracy.
    if (wantP <= wantQ) {
      EXPECT_TRUE(relativelyClose(v[0], wantP, tol)) << name << " p, args " << r.cells[1];
    } else {
      EXPECT_TRUE(relativelyClose(v[1], wantQ, tol)) << name << " q, args " << r.cells[1];
    }
  }
}

TEST(Distributions, QuantilesThroughTheSearch) {
  int which = 2;
  int status;
  double bound;
  double p = 0.95;
  double q = 0.05;
  double x = 0;
  double df = 1.0;
  KUTA::chiSquareDistribution(&which, &p, &q, &x, &df, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(relativelyClose(x, 3.8414588206941260, 1e-8));

  p = 0.975;
  q = 0.025;
  double t = 0;
  df = 10.0;
  KUTA::tDistribution(&which, &p, &q, &t, &df, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(relativelyClose(t, 2.2281388519862747, 1e-8));

  p = 0.95;
  q = 0.05;
  double f = 0;
  double dfn = 1.0;
  double dfd = 10.0;
  KUTA::fDistribution(&which, &p, &q, &f, &dfn, &dfd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(relativelyClose(f, 4.9646027437307144, 1e-8));
}

TEST(Distributions, InversesReproduceTheProbability) {
  // Parameter sets per driver; every which >= 2 is solved from the p and q of which = 1. The
  // sets are chosen where the probability is monotone in each sought parameter over its search
  // interval (for F it is not always so in the degrees of freedom).
  const std::map<std::string, std::vector<std::vector<double>>> grid = {
      {"normal", {{0, 0, 1.0, 0.5, 2.0}, {0, 0, -7.0, 0.0, 1.0}, {0, 0, 0.2, 0.0, 0.1}}},
      {"chisquare", {{0, 0, 2.0, 3.0}, {0, 0, 0.01, 2.5}, {0, 0, 40.0, 20.0}}},
      {"f", {{0, 0, 4.0, 2.0, 30.0}, {0, 0, 0.3, 12.0, 6.0}}},
      {"t", {{0, 0, -0.5, 6.0}, {0, 0, 2.5, 3.0}, {0, 0, -4.0, 12.0}}},
      {"beta", {{0, 0, 0.4, 0.6, 2.0, 3.0}, {0, 0, 0.9, 0.1, 5.0, 1.5}, {0, 0, 0.05, 0.95, 1.2, 8.0}}},
      {"binomial", {{0, 0, 3.0, 10.0, 0.4, 0.6}, {0, 0, 12.0, 40.0, 0.2, 0.8}}},
      {"negbinomial", {{0, 0, 3.0, 5.0, 0.5, 0.5}, {0, 0, 10.0, 2.0, 0.3, 0.7}}},
      {"poisson", {{0, 0, 2.0, 3.0}, {0, 0, 25.0, 18.0}}},
      {"gamma", {{0, 0, 2.0, 3.0, 1.0}, {0, 0, 0.5, 0.7, 4.0}, {0, 0, 30.0, 12.0, 0.5}}},
      {"noncentral_chisquare", {{0, 0, 3.0, 2.0, 1.5}, {0, 0, 12.0, 5.0, 4.0}}},
      {"noncentral_f", {{0, 0, 2.0, 3.0, 10.0, 1.5}, {0, 0, 4.0, 2.0, 30.0, 3.0}}},
  };
  for (const auto& [name, sets] : grid) {
    const DriverInfo& d = driver(name);
    for (const std::vector<double>& truth : sets) {
      std::vector<double> forward = truth;
      int status = 99;
      double bound = 99;
      d.call(1, forward, status, bound);
      ASSERT_EQ(status, 0) << name;
      const double p = forward[0];
      const double q = forward[1];
      for (int which = 2; which <= d.ways; ++which) {
        std::vector<double> v = forward;
        d.call(which, v, status, bound);
        EXPECT_EQ(status, 0) << name << " which " << which << " p " << p;
        std::vector<double> back = v;
        back[0] = back[1] = -1;
        d.call(1, back, status, bound);
        const std::string where = name + " which " + std::to_string(which);
        if (p <= q) {
          EXPECT_TRUE(relativelyClose(back[0], p, 1e-6)) << where;
        } else {
          EXPECT_TRUE(relativelyClose(back[1], q, 1e-6)) << where;
        }
      }
    }
  }
}

TEST(Distributions, EveryDriverReturnsOnNotANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const DriverInfo& d : drivers()) {
    const std::vector<double> valid = validArguments(d.name);
    for (int which = 1; which <= d.ways; ++which) {
      for (std::size_t k = 0; k < valid.size(); ++k) {
        std::vector<double> v = valid;
        v[k] = nan;
        if (k < 2) v[1 - k] = nan;
        int status = 99;
        double bound = 99;
        d.call(which, v, status, bound);
        EXPECT_NE(status, 99) << d.name << " which " << which << " NaN at " << k;
        v.assign(valid.size(), nan);
        status = 99;
        d.call(which, v, status, bound);
        EXPECT_NE(status, 99) << d.name << " which " << which << " all NaN";
      }
    }
  }
}

}  // namespace
