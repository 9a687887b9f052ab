// The analytic derivatives of one test problem (linked in beside this file) against the
// difference quotients of the plain right-hand side, at a few points of parameter space.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "continuation/plain_problem.h"
#include "continuation/user_functions.h"

namespace {

TEST(AnalyticJacobian, AgreesWithDifferenceQuotients) {
  const int n = AE_CHECK_NDIM;
  int_constants ic{};
  real_constants rc{};
  ic.NDIM = ic.NDIM_BASE = n;
  ic.NFREE = 1;
  int par_index[2 * NPARX] = {};
  for (int i = 0; i < NPARX; ++i) par_index[i] = i;
  double PAR[2 * NPARX] = {};
  std::vector<double> u(n), u_old(n, 0.0);
  user_start_point(n, 0.0, u.data(), PAR);
  for (double shift : {0.0, 0.37, -0.81}) {
    PAR[0] += shift;
    for (int i = 0; i < n; ++i) u[i] += shift * std::cos(i + 1.0);
    std::vector<double> f1(n), J1(n * n), P1(n * NPARX), f0(n), J0(n * n), P0(n * NPARX);
    ic.JAC = 1;
    ASSERT_EQ(plain_rhs(&ic, &rc, n, u.data(), u_old.data(), par_index, PAR, 2, f1.data(),
                        J1.data(), P1.data()), 0);
    ic.JAC = 0;
    ASSERT_EQ(plain_rhs(&ic, &rc, n, u.data(), u_old.data(), par_index, PAR, 2, f0.data(),
                        J0.data(), P0.data()), 0);
    double scale = 1.0;
    for (double v : J1) scale = std::fmax(scale, std::fabs(v));
    for (int k = 0; k < n * n; ++k)
      EXPECT_NEAR(J0[k], J1[k], 1e-6 * scale) << "dfdu(" << k % n << ", " << k / n << ")";
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(P0[i], P1[i], 1e-6 * (1 + std::fabs(P1[i]))) << "dfdp(" << i << ", 0)";
  }
}

}  // namespace
