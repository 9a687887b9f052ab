// Statistics of a parameter estimate against numpy/scipy values of the straight-line fit
// y = p1 + p2·x (tests/data/estimation/make_estimation_statistics.py).
#include "estimation/estimation_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "estimation/csv_fixture.h"
#include "estimation/matrix_statistics.h"

namespace {

using NEWMAT::Matrix;

class LineFit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const CsvRow& row : readFixture("estimation_statistics.csv")) {
      values_[row.cells[0]][{std::stoi(row.cells[1]), std::stoi(row.cells[2])}] = row.number(3);
    }
    X_ = Matrix(N, p);
    Y_ = Matrix(N, 1);
    Yhat_ = Matrix(N, 1);
    for (int i = 1; i <= N; ++i) {
      X_(i, 1) = 1.0;
      X_(i, 2) = at("x", i);
      Y_(i, 1) = at("y", i);
      Yhat_(i, 1) = at("yhat", i);
    }
    // Objective c·Σ((y - X·b)/σ)² with c = weight / N: its Hessian by b and the derivative of its
    // gradient by the measurements.
    const double c = 2.0 / N, sigma2 = 0.04;
    H_ = (2.0 * c / sigma2) * (X_.t() * X_);
    G_ = (-2.0 * c / sigma2) * X_.t();
    s2_ = KUTA::variance(Y_ - Yhat_, N - p);
    V_ = KUTA::residualCovariance(s2_, N);
    C_ = KUTA::parameterCovariance(H_, G_, V_);
  }
  double at(const std::string& name, int i = 1, int j = 1) { return values_.at(name).at({i, j}); }
  std::vector<double> estimates() { return {at("estimate", 1), at("estimate", 2)}; }

  static constexpr int N = 10, p = 2;
  std::map<std::string, std::map<std::pair<int, int>, double>> values_;
  Matrix X_, Y_, Yhat_, H_, G_, V_, C_;
  NEWMAT::RowVector s2_;
};

TEST_F(LineFit, CovarianceAndCorrelationOfTheEstimate) {
  EXPECT_TRUE(relativelyClose(s2_(1), at("s2"), 1e-12));
  ASSERT_EQ(V_.Nrows(), N);
  const Matrix R = KUTA::correlationOfCovariance(C_);
  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j <= p; ++j) {
      EXPECT_TRUE(relativelyClose(C_(i, j), at("covariance", i, j), 1e-10)) << i << j;
      EXPECT_TRUE(relativelyClose(R(i, j), at("correlation", i, j), 1e-10)) << i << j;
    }
  }
  EXPECT_NEAR(R(1, 2), -0.8864053, 1e-7);
  // H⁻¹·G·V·Gᵀ·H⁻ᵀ worked out by hand in plain numbers, V the N × N diagonal of numpy's residual
  // variance: the full and the diagonal form give it.
  const double det = H_(1, 1) * H_(2, 2) - H_(1, 2) * H_(2, 1);
  const double Hi[2][2] = {{H_(2, 2) / det, -H_(1, 2) / det}, {-H_(2, 1) / det, H_(1, 1) / det}};
  std::vector<double> dense(p * p, 0.0);
  for (int a = 0; a < p; ++a) {
    for (int b = 0; b < p; ++b) {
      for (int k = 1; k <= N; ++k) {
        const double left = Hi[a][0] * G_(1, k) + Hi[a][1] * G_(2, k);
        const double right = Hi[b][0] * G_(1, k) + Hi[b][1] * G_(2, k);
        dense[a * p + b] += left * at("s2") * right;
      }
    }
  }
  const Matrix fromDiagonal = KUTA::parameterCovariance(H_, G_, KUTA::residualVariances(s2_, N));
  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j <= p; ++j) {
      EXPECT_TRUE(relativelyClose(C_(i, j), dense[(i - 1) * p + j - 1], 1e-12)) << i << j;
      EXPECT_TRUE(relativelyClose(fromDiagonal(i, j), dense[(i - 1) * p + j - 1], 1e-12)) << i << j;
    }
  }
  const auto rows = KUTA::matrixRows(C_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], C_(2, 1));
}

TEST_F(LineFit, ConfidenceHalfWidthsAndSignificances) {
  const auto half = KUTA::confidenceHalfWidths(C_, 0.95, N - p);
  const auto bilateral = KUTA::tSignificances(estimates(), C_, N - p, true);
  const auto onesided = KUTA::tSignificances(estimates(), C_, N - p, false);
  for (int i = 1; i <= p; ++i) {
    EXPECT_TRUE(relativelyClose(half[i - 1], at("halfwidth", i), 1e-8)) << i;
    EXPECT_NEAR(bilateral[i - 1], at("significance_bilateral", i), 1e-13) << i;
    EXPECT_NEAR(onesided[i - 1], at("significance_onesided", i), 1e-13) << i;
  }
  EXPECT_NEAR(bilateral[1], 0.99999999999996, 5e-15);
  EXPECT_NEAR(onesided[1], 0.99999999999998, 5e-15);
}

TEST_F(LineFit, ConfidenceLevelsOutsideTheOpenUnitIntervalAreClamped) {
  const double root = std::sqrt(C_(1, 1));
  struct Case { double level; int df; const char* quantile; };
  for (const Case& c : {Case{0.95, 10, "t10"}, Case{0.0, N - p, "t_low"},
                        Case{-3.0, N - p, "t_low"}, Case{1.0, N - p, "t_high"},
                        Case{7.0, N - p, "t_high"}}) {
    EXPECT_TRUE(relativelyClose(KUTA::confidenceHalfWidths(C_, c.level, c.df)[0],
                                root * at(c.quantile), 1e-7))
        << c.level;
  }
}

TEST_F(LineFit, ExplainedVariabilityAndFitSignificance) {
  std::ostringstream dump;
  const auto explained = KUTA::explainedVariabilities(Y_, Yhat_, p, &dump);
  const auto significance = KUTA::fitSignificances(Y_, Yhat_, p);
  EXPECT_TRUE(relativelyClose(explained[0], at("explained"), 1e-12));
  EXPECT_NEAR(significance[0], at("fit_significance"), 1e-13);
  EXPECT_NE(dump.str().find("Y: "), std::string::npos);
  EXPECT_NE(dump.str().find("Yhat: "), std::string::npos);
  // Predictions equal to the measurements explain everything.
  EXPECT_DOUBLE_EQ(KUTA::explainedVariabilities(Y_, Y_, p, nullptr)[0], 1.0);
}

TEST_F(LineFit, PredictionErrorCovariance) {
  const Matrix P = KUTA::predictionErrorCovariance(X_, C_, V_);
  for (int i = 1; i <= N; ++i) {
    for (int j = 1; j <= N; ++j) {
      EXPECT_TRUE(relativelyClose(P(i, j), at("prediction_covariance", i, j), 1e-10));
    }
  }
}

// Statistics that cannot be computed throw their reason instead of giving numbers that are not
// probabilities or not finite: too few samples for the parameters (N - p <= 0, where the
// distributions reject the degrees of freedom), one parameter in the F test (no numerator
// degree of freedom) and 0/0 t and F values.
TEST_F(LineFit, StatisticsThatCannotBeComputedThrowTheirReason) {
  const std::string none = "N - p = 0 degrees of freedom: the statistics need more compared samples than estimated parameters";
  const std::string fewer = "N - p = -1 degrees of freedom: the statistics need more compared samples than estimated parameters";
  Matrix zero(2, 2);
  zero = 0.0;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"confidences, df 0", [&] { KUTA::confidenceHalfWidths(C_, 0.95, 0); }, none},
      {"confidences, df -1", [&] { KUTA::confidenceHalfWidths(C_, 0.95, -1); }, fewer},
      {"significances, df 0", [&] { KUTA::tSignificances(estimates(), C_, 0, true); }, none},
      {"significances, df -1", [&] { KUTA::tSignificances(estimates(), C_, -1, false); }, fewer},
      {"significance of 0/0", [&] { KUTA::tSignificances({1.0, 2.0}, Matrix(zero * std::nan("")), 3, true); },
       "the t value of estimate 1 is not a number (estimate 1, variance nan)"},
      {"explained variability, N = p",
       [&] { KUTA::explainedVariabilities(Y_.Rows(1, 2), Yhat_.Rows(1, 2), p, nullptr); }, none},
      {"fit significance, N = p", [&] { KUTA::fitSignificances(Y_.Rows(1, 2), Yhat_.Rows(1, 2), p); }, none},
      {"fit significance, one parameter", [&] { KUTA::fitSignificances(Y_, Yhat_, 1); },
       "the F test of the fit needs at least 2 estimated parameters (its numerator has p - 1 = 0 degrees of freedom)"},
      {"fit significance of 0/0", [&] { KUTA::fitSignificances(Matrix(Y_ * 0.0), Matrix(Y_ * 0.0), p); },
       "the F value of fitted variable 1 is not a number (SSR 0, SSE 0)"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no refusal";
    } catch (const std::string& text) {
      EXPECT_EQ(text, c.reason) << c.what;
    }
  }
}

// Residuals of 0 leave no tail: an estimate with variance 0 is significant with probability 1,
// and a fit whose predictions vary and equal the measurements has an F probability of 1.
TEST_F(LineFit, ExactFitsGiveProbabilitiesOfOne) {
  Matrix zero(2, 2);
  zero = 0.0;
  for (bool bilateral : {true, false}) {
    const auto s = KUTA::tSignificances({2.5, -1.5}, zero, 8, bilateral);
    EXPECT_EQ(s, (std::vector<double>{1.0, 1.0}));
  }
  EXPECT_EQ(KUTA::fitSignificances(Y_, Y_, p), std::vector<double>{1.0});
}

TEST(EstimationStatistics, SignificanceDependsOnTheSizeOfTheEstimateOnly) {
  Matrix C(3, 3);
  C = 0.0;
  C(1, 1) = C(2, 2) = C(3, 3) = 0.25;
  for (bool bilateral : {true, false}) {
    const auto s = KUTA::tSignificances({0.0, 1.5, -1.5}, C, 6, bilateral);
    EXPECT_EQ(s[0], 0.0);
    EXPECT_DOUBLE_EQ(s[1], s[2]);
    EXPECT_GT(s[1], 0.9);
  }
}

TEST(EstimationStatistics, SingularHessianIsRefusedWithAText) {
  Matrix H(2, 2);
  H << 1.0 << 2.0 << 2.0 << 4.0;
  Matrix G(2, 3);
  G = 1.0;
  try {
    KUTA::parameterCovariance(H, G, KUTA::identity(3));
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "Hessian of the objective is singular: parameter statistics are not available");
  }
}

TEST(EstimationStatistics, DeviationsSpreadsAndSteps) {
  EXPECT_DOUBLE_EQ(KUTA::spreadOfVariance(-0.25), 0.5);
  EXPECT_DOUBLE_EQ(KUTA::spreadOfVariance(-4.0), 2.0);
  // The step is a thousandth of the value's own size, whatever its unit: a constant of 2.7e-17
  // (D of ln P = A + B/T + C ln T + D T^6) moves by 2.7e-20, not by 1e-11 (which made D·T^6
  // overflow); only a value of exactly 0, which has no size, takes an absolute one.
  for (double v : {2.7e-17, -3e-300, -2.0, 5e14, 1e300})
    EXPECT_DOUBLE_EQ(KUTA::differenceStep(v), 1e-3 * std::fabs(v)) << v;
  EXPECT_DOUBLE_EQ(KUTA::differenceStep(0.0), 1e-11);
  const KUTA::SampleDeviation d = KUTA::compareSample(4.0, 5.0, 0.5);
  EXPECT_DOUBLE_EQ(d.absolute, -1.0);
  EXPECT_DOUBLE_EQ(d.relative, -25.0);
  EXPECT_DOUBLE_EQ(d.standardized, -2.0);
  const KUTA::SampleDeviation zero = KUTA::compareSample(0.0, -1.0, 0.5);
  EXPECT_DOUBLE_EQ(zero.relative, 100.0 / (0.5 + 1e-16));
  EXPECT_DOUBLE_EQ(zero.standardized, 2.0);
}

}  // namespace

namespace {

// J'J of the columns given as functions of x at x = from + (k - 1)·step, k = 1, ..., 12.
Matrix normalMatrix(const std::vector<std::function<double(double)>>& columns, double from = 1.0,
                    double step = 1.0) {
  const int n = static_cast<int>(columns.size());
  Matrix H(n, n);
  H = 0.0;
  for (int k = 0; k < 12; ++k) {
    const double x = from + k * step;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) H(i + 1, j + 1) += columns[i](x) * columns[j](x);
  }
  return H;
}

Matrix square(int n, const std::vector<double>& rows) {
  Matrix H(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) H(i + 1, j + 1) = rows[static_cast<size_t>(i * n + j)];
  return H;
}

}  // namespace

// The parameters a Hessian does not determine, at the resolution of its entries: y = a b x at
// a = b (its difference Hessian, singular but for rounding, at the resolution 1e-8 of differences
// of simulations), columns of which one is the sum of two others, a parameter without curvature,
// one combination of two of four parameters (normal matrices exact but for rounding); and
// Hessians that determine every parameter: an Antoine fit whose estimates correlate near 0.999
// (its difference Hessian, whose triangles differ in the fourth digit), a well-conditioned one,
// and a line y = a x + c fitted from x = 10000 to 10001, whose estimates correlate to -1 + 4e-10:
// determined where the entries are exact but for rounding, not at the resolution of differences.
TEST(UndeterminedParameters, NamesTheParametersOfTheSingularDirection) {
  auto x = [](double v) { return v; };
  auto x2 = [](double v) { return v * v; };
  auto sum = [](double v) { return v + v * v / 12; };
  auto one = [](double) { return 1.0; };
  auto half = [](double v) { return 0.5 * v; };
  auto root = [](double v) { return std::sqrt(v); };
  const double differences = 1e-8, rounding = KUTA::roundingResolution(12, 4);
  const struct {
    const char* name;
    Matrix H;
    double resolution;
    std::vector<int> expected;
  } cases[] = {
      {"product", square(2, {6500805.946778, 6500805.946890, 6500805.946890, 6500805.946778}), differences, {0, 1}},
      {"a sum of two columns", normalMatrix({x, x2, sum}), rounding, {0, 1, 2}},
      {"no curvature", square(3, {2, 0, 0, 0, 0, 0, 0, 0, 3}), rounding, {1}},
      {"two of four", normalMatrix({one, x, root, half}), rounding, {1, 3}},
      {"Antoine", square(3, {157767.024670, -458.391833, 5314.617355, -458.613775, 1.334594, -15.499424,
                             5318.017472, -15.501585, 180.358502}),
       differences, {}},
      {"well conditioned", square(2, {2, 1, 1, 2}), rounding, {}},
      {"a line far from x = 0", normalMatrix({x, one}, 10000.0, 1.0 / 11.0), rounding, {}},
      {"a line far from x = 0 at the resolution of differences", normalMatrix({x, one}, 10000.0, 1.0 / 11.0),
       differences, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KUTA::undeterminedParameters(c.H, c.resolution), c.expected);
  }
  // The flat directions of the same matrices: the parameters alone (no curvature), the count of
  // flat combinations of the others and their parameters.
  const struct {
    const char* name;
    Matrix H;
    std::vector<int> alone;
    int combinations;
    std::vector<int> combined;
  } flat[] = {
      {"no curvature", square(3, {2, 0, 0, 0, 0, 0, 0, 0, 3}), {1}, 0, {}},
      {"a sum of two columns", normalMatrix({x, x2, sum}), {}, 1, {0, 1, 2}},
      {"three equal columns beside another", normalMatrix({x, x, one, x}), {}, 2, {0, 1, 3}},
      {"a column of zeros and two equal ones", normalMatrix({x, [](double) { return 0.0; }, one, x}), {1}, 1, {0, 3}},
      {"well conditioned", square(2, {2, 1, 1, 2}), {}, 0, {}},
      {"a line far from x = 0", normalMatrix({x, one}, 10000.0, 1.0 / 11.0), {}, 0, {}},
  };
  for (const auto& c : flat) {
    SCOPED_TRACE(c.name);
    const KUTA::FlatDirections f = KUTA::flatDirections(c.H, rounding);
    EXPECT_EQ(f.alone, c.alone);
    EXPECT_EQ(f.combinations, c.combinations);
    EXPECT_EQ(f.combined, c.combined);
  }
  // The resolution of one entry bounds the rounding of an inner product of unit columns of 15
  // terms, as long double arithmetic measures it over random columns, and is of its order (the
  // largest error seen is more than a thousandth of it).
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  double largest = 0.0;
  for (int k = 0; k < 2000; ++k) {
    std::vector<double> a(15), b(15);
    double na = 0.0, nb = 0.0;
    for (int i = 0; i < 15; ++i) a[i] = uniform(random), b[i] = uniform(random), na += a[i] * a[i], nb += b[i] * b[i];
    double product = 0.0;
    long double exact = 0.0L;
    for (int i = 0; i < 15; ++i) {
      a[i] /= std::sqrt(na), b[i] /= std::sqrt(nb);
      product += a[i] * b[i];
      exact += static_cast<long double>(a[i]) * static_cast<long double>(b[i]);
    }
    largest = std::max(largest, static_cast<double>(std::fabs(static_cast<long double>(product) - exact)));
  }
  EXPECT_LE(largest, KUTA::roundingResolution(15, 1));
  EXPECT_GT(largest, 1e-3 * KUTA::roundingResolution(15, 1));
}

// The bound on an inverse Hessian's relative error from its entries' error, against numpy's
// (tests/data/estimation/statistics/inverse_error_bound.py): an Arrhenius pair correlated to
// 0.99996 and one correlated to 0.5 with the same error, a depletion fit whose scaled Hessian's
// least eigenvalue is 6e-6 with errors of 2e-4 (no bound: the error may make it singular) and of
// 1e-8 of its entries. Each bound covers the inverse's error that numpy measures beside it, and
// random errors of the Arrhenius pair's size stay within the bound newmat's inverses show.
TEST(InverseErrorBound, ConditionNumberTimesTheEntriesRelativeError) {
  const Matrix depletion = square(3, {1.74480457e11, -4.04595511e07, 4.00294038e07, -4.04595511e07, 9.54757140e03,
                                      -9.23004002e03, 4.00294038e07, -9.23004002e03, 9.20018998e03});
  const struct {
    const char* name;
    Matrix H, dH;
    double bound, actual;
  } cases[] = {
      {"correlated to 0.99996", square(2, {1.0, 0.99996e3, 0.99996e3, 1.0e6}), square(2, {1e-6, -1e-3, -1e-3, 1.0}),
       0.052631578947466784, 0.047619},
      {"correlated to 0.5", square(2, {1.0, 0.5e3, 0.5e3, 1.0e6}), square(2, {1e-6, -1e-3, -1e-3, 1.0}),
       4.0000160000640004e-06, 3.99998e-06},
      {"depletion, entries off by 2e-4", depletion,
       square(3, {3.5e7, 8.1e3, -8.0e3, 8.1e3, 1.9, 1.8, -8.0e3, 1.8, -1.8}), HUGE_VAL, 0.977527},
      {"depletion, entries off by 1e-8", depletion,
       square(3, {1.7e3, 4e-1, -4e-1, 4e-1, 9.5e-5, 9.2e-5, -4e-1, 9.2e-5, -9.2e-5}), 0.0049625797965236543,
       0.00212321},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double bound = KUTA::inverseErrorBound(c.H, c.dH);
    if (std::isinf(c.bound)) {
      EXPECT_TRUE(std::isinf(bound)) << bound;
    } else {
      EXPECT_NEAR(bound, c.bound, 1e-6 * c.bound);
    }
    EXPECT_GE(bound, c.actual);
  }
  // Random errors no larger than the first case's, entry by entry: the scaled inverse moves by
  // no more than the bound of the largest of them (the spectral norm of the change, measured
  // through newmat's singular values).
  const Matrix H = cases[0].H;
  const double limit = KUTA::inverseErrorBound(H, cases[0].dH);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double d1 = 1.0, d2 = 1e-3;
  Matrix S = H;
  S(1, 2) *= d1 * d2, S(2, 1) *= d1 * d2, S(2, 2) *= d2 * d2;
  const Matrix Si = S.i();
  NEWMAT::DiagonalMatrix sv;
  NEWMAT::SVD(Si, sv);
  const double norm = std::max(sv(1), sv(2));
  for (int k = 0; k < 200; ++k) {
    const double a = 1e-6 * uniform(random), b = 1e-6 * uniform(random), c = 1e-6 * uniform(random);
    const Matrix E = square(2, {a, b, b, c});
    const Matrix change = Si - (S + E).i();
    NEWMAT::SVD(change, sv);
    EXPECT_LE(std::max(sv(1), sv(2)) / norm, limit * (1.0 + 1e-9));
  }
  EXPECT_TRUE(std::isinf(KUTA::inverseErrorBound(square(2, {0.0, 1.0, 1.0, 2.0}), square(2, {0, 0, 0, 0}))));
}
