// Step search and zero finder: the order of their evaluation requests and their outcomes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "estimation/distributions/distributions.h"

namespace {

struct Outcome {
  int status;
  double x;
  int qleft;
  int qhi;
  std::vector<double> requests;
};

Outcome runSearch(double small, double big, double start, const std::function<double(double)>& f) {
  KUTA::SearchInverse search;
  double absstp = 0.5, relstp = 0.5, stpmul = 5.0, abstol = 1e-50, reltol = 1e-8;
  search.configureSearchInverse(&small, &big, &absstp, &relstp, &stpmul, &abstol, &reltol);
  Outcome out{0, start, -1, -1, {}};
  double fx = 0.0;
  search.searchInverse(&out.status, &out.x, &fx, &out.qleft, &out.qhi);
  while (out.status == 1 && out.requests.size() < 10000) {
    out.requests.push_back(out.x);
    fx = f(out.x);
    search.searchInverse(&out.status, &out.x, &fx, &out.qleft, &out.qhi);
  }
  return out;
}

TEST(Solvers, StepSearchEvaluationSequence) {
  // Interval ends, the start, steps growing fivefold upwards, then the finder on the bracket.
  const Outcome up = runSearch(0.0, 100.0, 5.0, [](double x) { return x - 12.0; });
  ASSERT_GE(up.requests.size(), 7u);
  const double want[] = {0.0, 100.0, 5.0, 7.5, 20.0, 7.5, 20.0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(up.requests[i], want[i]) << "request " << i;
  EXPECT_EQ(up.status, 0);
  EXPECT_NEAR(up.x, 12.0, 1e-7);

  // A decreasing residual with the solution below the start: steps downwards.
  const Outcome down = runSearch(-50.0, 50.0, 5.0, [](double x) { return -(x + 10.0); });
  const double wantDown[] = {-50.0, 50.0, 5.0, 2.5, -10.0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(down.requests[i], wantDown[i]) << "request " << i;
  EXPECT_EQ(down.status, 0);
  EXPECT_NEAR(down.x, -10.0, 1e-7);
}

TEST(Solvers, StepSearchReportsWhereNoSignChangeIs) {
  struct Case {
    std::function<double(double)> f;
    int qleft;
    int qhi;
    double x;  // where the search stopped
  };
  const Case cases[] = {
      {[](double x) { return x + 1.0; }, 1, 1, 10.0},    // increasing, positive everywhere
      {[](double x) { return x - 20.0; }, 0, 0, 10.0},   // increasing, negative everywhere
      {[](double x) { return -x - 1.0; }, 1, 0, 10.0},   // decreasing, negative everywhere
      {[](double x) { return 20.0 - x; }, 0, 1, 10.0},   // decreasing, positive everywhere
  };
  for (const Case& c : cases) {
    const Outcome out = runSearch(0.0, 10.0, 5.0, c.f);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.qleft, c.qleft);
    EXPECT_EQ(out.qhi, c.qhi);
    EXPECT_EQ(out.x, c.x);
    EXPECT_EQ(out.requests.size(), 2u);
  }
  // A residual that is not a number ends the search at an interval end.
  const Outcome nan = runSearch(0.0, 10.0, 5.0, [](double) { return std::nan(""); });
  EXPECT_EQ(nan.status, -1);
}

TEST(Solvers, ZeroFinderConverges) {
  KUTA::FindZero finder;
  double lo = 0.0, hi = 2.0, abstol = 1e-50, reltol = 1e-12;
  finder.configureFindZero(&lo, &hi, &abstol, &reltol);
  int status = 0;
  double x = 0.0, fx = 0.0, xlo = 0.0, xhi = 0.0;
  int qleft = 0, qhi = 0;
  std::vector<double> requests;
  finder.findZero(&status, &x, &fx, &xlo, &xhi, &qleft, &qhi);
  while (status == 1 && requests.size() < 1000) {
    requests.push_back(x);
    fx = std::exp(x) - 3.0;
    finder.findZero(&status, &x, &fx, &xlo, &xhi, &qleft, &qhi);
  }
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], 0.0);
  EXPECT_EQ(requests[1], 2.0);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(xlo, std::log(3.0), 1e-11);
  EXPECT_LT(requests.size(), 30u);

  // No sign change over the bracket.
  status = 0;
  finder.findZero(&status, &x, &fx, &xlo, &xhi, &qleft, &qhi);
  fx = 1.0;
  finder.findZero(&status, &x, &fx, &xlo, &xhi, &qleft, &qhi);
  fx = 2.0;
  finder.findZero(&status, &x, &fx, &xlo, &xhi, &qleft, &qhi);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(qleft, 1);  // the residual grows: the zero would lie to the left
  EXPECT_EQ(qhi, 1);
}

}  // namespace
