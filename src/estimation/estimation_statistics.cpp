// Statistics of a least-squares parameter estimate.
#include "estimation/estimation_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <newmat/newmatio.h>

#include "core/exception.h"
#include "estimation/distributions/distributions.h"
#include "estimation/matrix_statistics.h"

namespace KUTA {

std::string degreesOfFreedomText(int df) {
  return formatText(
      "N - p = %d degrees of freedom: the statistics need more compared samples than estimated parameters", df);
}

// A value of 2.5 is stepped by 0.0025 and one of -400 by 0.4; only an exact 0 falls back to the
// fixed 1e-11.
double differenceStep(double v) { return v == 0.0 ? 1e-11 : 0.001 * std::fabs(v); }

double spreadOfVariance(double variance) { return std::sqrt(std::fabs(variance)); }

// The relative deviation divides by |measured| unless that is exactly 0. Then it uses spread +
// 1e-16, so a spread of 0 still leaves a nonzero divisor.
SampleDeviation compareSample(double measured, double predicted, double spread) {
  SampleDeviation d;
  d.absolute = measured - predicted;
  if (measured == 0.0) {
    d.relative = 100.0 * d.absolute / (spread + 1e-16);
  } else {
    d.relative = 100.0 * d.absolute / std::fabs(measured);
  }
  d.standardized = d.absolute / spread;
  return d;
}

// The output is 1-based and laid out variable by variable. For s2 = (a, b) and samples = 3, entry
// k·samples + r gives (a, a, a, b, b, b).
NEWMAT::RowVector residualVariances(const NEWMAT::RowVector& s2, int samples) {
  const int fitted = s2.Ncols();
  NEWMAT::RowVector diagonal(fitted * samples);
  for (int k = 0; k < fitted; ++k) {
    for (int r = 1; r <= samples; ++r) diagonal(k * samples + r) = s2(k + 1);
  }
  return diagonal;
}

NEWMAT::Matrix residualCovariance(const NEWMAT::RowVector& s2, int samples) {
  return diagMatrixFromRow(residualVariances(s2, samples));
}

// BaseException::what() is newmat's static text of the last exception, so this only means
// something inside a catch block. A null text becomes "".
std::string newmatMessage() {
  std::string text = NEWMAT::BaseException::what() ? NEWMAT::BaseException::what() : "";
  // newmat's texts are several lines with a trace; keep them on as few lines as they have,
  // without the trailing blank ones.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

namespace {

// What finish makes of H⁻¹·G, with newmat's failures as the messages of the statistics.
template <class Finish>
NEWMAT::Matrix throughInverseHessian(const NEWMAT::Matrix& H, const NEWMAT::Matrix& G, Finish finish) {
  // H.i() inverts H. newmat signals a singular H by throwing, which the catches below turn into
  // std::string texts.
  try {
    const NEWMAT::Matrix HiG = H.i() * G;
    return finish(HiG);
  } catch (NEWMAT::SingularException&) {
    throw std::string(
        "Hessian of the objective is singular: parameter statistics are not available");
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

// The eigenvalues (upwards, as newmat sorts them) and eigenvectors of the rows and columns
// `kept` of H (numbered from 1, each with a positive finite diagonal entry), symmetrised and
// scaled to a unit diagonal, the correlation form in which no parameter's unit changes them.
// False where an entry is not finite or the decomposition fails.
bool unitDiagonalEigen(const NEWMAT::Matrix& H, const std::vector<int>& kept, NEWMAT::DiagonalMatrix* values,
                       NEWMAT::Matrix* vectors) {
  // The diagonal entries of H at the rows in `kept` are taken to be positive and finite by the
  // callers' checks, so each 1/sqrt is finite. For H = [[4,2],[2,9]], unit is (0.5, 1/3) and the
  // scaled off-diagonal is 2·0.5/3 ≈ 0.333.
  const int m = static_cast<int>(kept.size());
  std::vector<double> unit(static_cast<size_t>(m));
  for (int a = 1; a <= m; ++a) {
    const int i = kept[static_cast<size_t>(a - 1)];
    unit[static_cast<size_t>(a - 1)] = 1.0 / std::sqrt(H(i, i));
  }
  // Only the lower triangle (b <= a) is written because a SymmetricMatrix stores one triangle. The
  // two triangles of H are averaged first, so an H that is slightly asymmetric still gives one
  // symmetric S.
  NEWMAT::SymmetricMatrix S(m);
  for (int a = 1; a <= m; ++a) {
    for (int b = 1; b <= a; ++b) {
      const int i = kept[static_cast<size_t>(a - 1)], j = kept[static_cast<size_t>(b - 1)];
      const double v = 0.5 * (H(i, j) + H(j, i)) * unit[static_cast<size_t>(a - 1)] * unit[static_cast<size_t>(b - 1)];
      if (!std::isfinite(v)) return false;
      S(a, b) = v;
    }
  }
  try {
    NEWMAT::EigenValues(S, *values, *vectors);
  } catch (NEWMAT::BaseException&) {
    return false;
  }
  return true;
}

}  // namespace

NEWMAT::Matrix parameterCovariance(const NEWMAT::Matrix& H, const NEWMAT::Matrix& G,
                                   const NEWMAT::Matrix& V) {
  return throughInverseHessian(H, G, [&](const NEWMAT::Matrix& HiG) {
    // The full V must be square with as many rows as G has columns, or newmat throws and
    // throughInverseHessian reports its text.
    NEWMAT::Matrix C = HiG * V * HiG.t();
    return C;
  });
}

NEWMAT::Matrix parameterCovariance(const NEWMAT::Matrix& H, const NEWMAT::Matrix& G,
                                   const NEWMAT::RowVector& diagonal) {
  return throughInverseHessian(H, G, [&](const NEWMAT::Matrix& HiG) {
    // The diagonal gives one variance per column of G, in the same order as residualVariances
    // builds it.
    if (diagonal.Ncols() != HiG.Ncols()) throw std::string("the residual variances do not match the data derivatives");
    // HiG times the diagonal matrix: each column scaled by its variance.
    NEWMAT::Matrix HiGV = HiG;
    // Scaling column j of H⁻¹G by diagonal(j) equals multiplying by diag(diagonal) on the right.
    // It takes O(p·columns) time and never builds the columns × columns matrix.
    for (int i = 1; i <= HiGV.Nrows(); ++i) {
      for (int j = 1; j <= HiGV.Ncols(); ++j) HiGV(i, j) *= diagonal(j);
    }
    NEWMAT::Matrix C = HiGV * HiG.t();
    return C;
  });
}

double roundingResolution(int terms, int p) {
  // A count of terms or parameters below 1 is treated as 1. For example, terms = 1000 and p = 3
  // give u ≈ 2.2e-13 and a resolution ≈ 6.7e-13. Once terms·ε reaches 1, the bound is meaningless
  // and 1.0 is returned.
  const double u = std::numeric_limits<double>::epsilon() * std::max(terms, 1);
  return u < 1.0 ? std::max(p, 1) * u / (1.0 - u) : 1.0;
}

std::vector<int> undeterminedParameters(const NEWMAT::Matrix& H, double resolution) {
  const int n = H.Nrows();
  std::vector<int> out;
  if (n == 0 || H.Ncols() != n) return out;
  // A nonpositive or non-finite diagonal entry means the parameter has no curvature of its own.
  // Those parameters are reported alone, without an eigen decomposition, because the unit-diagonal
  // scaling needs a positive diagonal. Output indices are 0-based, while newmat's are 1-based.
  for (int i = 1; i <= n; ++i) {
    const double d = H(i, i);
    if (!(d > 0.0 && std::isfinite(d))) out.push_back(i - 1);
  }
  if (!out.empty()) return out;
  std::vector<int> all(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) all[static_cast<size_t>(i - 1)] = i;
  NEWMAT::DiagonalMatrix values;
  NEWMAT::Matrix vectors;
  // An empty result here comes from a failed decomposition, not from a determined H.
  if (!unitDiagonalEigen(H, all, &values, &vectors)) return out;
  // newmat sorts the eigenvalues upwards.
  if (values(1) > resolution) return out;
  double largest = 0.0;
  for (int i = 1; i <= n; ++i) largest = std::max(largest, std::fabs(vectors(i, 1)));
  // Only the eigenvector of the smallest eigenvalue is examined. For components (0.7, -0.7, 0.05),
  // the first two are named because 0.05 falls below a tenth of 0.7.
  for (int i = 1; i <= n; ++i)
    if (std::fabs(vectors(i, 1)) >= 0.1 * largest) out.push_back(i - 1);
  return out;
}

FlatDirections flatDirections(const NEWMAT::Matrix& H, double resolution) {
  FlatDirections flat;
  const int n = H.Nrows();
  if (n == 0 || H.Ncols() != n) return flat;
  std::vector<int> kept;
  // `kept` holds 1-based indices into H of the parameters that have curvature. The eigen
  // decomposition runs only on those.
  for (int i = 1; i <= n; ++i) {
    const double d = H(i, i);
    if (d > 0.0 && std::isfinite(d))
      kept.push_back(i);
    else
      flat.alone.push_back(i - 1);
  }
  const int m = static_cast<int>(kept.size());
  if (m == 0) return flat;
  NEWMAT::DiagonalMatrix values;
  NEWMAT::Matrix vectors;
  if (!unitDiagonalEigen(H, kept, &values, &vectors)) return flat;
  std::vector<double> part(static_cast<size_t>(m), 0.0);
  double most = 0.0;
  // newmat sorts the eigenvalues upwards.
  for (int k = 1; k <= m && values(k) <= resolution; ++k) {
    ++flat.combinations;
    std::vector<double> direction(static_cast<size_t>(n), 0.0);
    for (int a = 1; a <= m; ++a) {
      const int i = kept[static_cast<size_t>(a - 1)];
      part[static_cast<size_t>(a - 1)] += vectors(a, k) * vectors(a, k);
      // Dividing by sqrt(H(i,i)) undoes the unit-diagonal scaling, so the direction is in the
      // parameters' own units. Parameters named alone keep 0.
      direction[static_cast<size_t>(i - 1)] = vectors(a, k) / std::sqrt(H(i, i));
    }
    flat.directions.push_back(direction);
  }
  for (double& p : part) most = std::max(most, p = std::sqrt(p));
  // The combinations > 0 test keeps `combined` empty when no eigenvalue is flat, even though
  // `part` is then all 0.
  for (int a = 1; a <= m && flat.combinations > 0; ++a)
    if (part[static_cast<size_t>(a - 1)] >= 0.1 * most) flat.combined.push_back(kept[static_cast<size_t>(a - 1)] - 1);
  return flat;
}

double inverseErrorBound(const NEWMAT::Matrix& H, const NEWMAT::Matrix& dH) {
  const int n = H.Nrows();
  // An empty H has nothing to invert and gets a bound of 0, while mismatched shapes give HUGE_VAL.
  if (n == 0) return 0.0;
  if (H.Ncols() != n || dH.Nrows() != n || dH.Ncols() != n) return HUGE_VAL;
  std::vector<int> all(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    if (!(H(i, i) > 0.0 && std::isfinite(H(i, i)))) return HUGE_VAL;
    all[static_cast<size_t>(i - 1)] = i;
  }
  NEWMAT::DiagonalMatrix values;
  NEWMAT::Matrix vectors;
  if (!unitDiagonalEigen(H, all, &values, &vectors)) return HUGE_VAL;
  double squares = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      // This is the entry of D·dH·D. The sum of squares is its squared Frobenius norm, which
      // bounds the 2-norm from above.
      const double e = dH(i, j) / std::sqrt(H(i, i) * H(j, j));
      squares += e * e;
    }
  // newmat sorts the eigenvalues upwards.
  const double eta = std::sqrt(squares) / values(1);
  // For example, a scaled error norm of 0.01 and a smallest eigenvalue of 0.1 give η = 0.1 and a
  // bound of 0.1/0.9 ≈ 0.111. A smallest eigenvalue that is not positive also yields HUGE_VAL.
  return values(1) > 0.0 && eta < 1.0 ? eta / (1.0 - eta) : HUGE_VAL;
}

NEWMAT::Matrix correlationOfCovariance(const NEWMAT::Matrix& C) {
  const int n = C.Nrows();
  NEWMAT::Matrix R(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) R(i, j) = C(i, j) / std::sqrt(C(i, i) * C(j, j));
  }
  return R;
}

std::vector<double> confidenceHalfWidths(const NEWMAT::Matrix& C, double significance, int df) {
  if (df <= 0) throw degreesOfFreedomText(df);
  double s = significance;
  if (s <= 0.0) s = 1e-6;
  if (s >= 1.0) s = 0.99999;
  int which = 2;
  // This is the upper quantile for a two-sided level: s = 0.95 gives P = 0.975 and Q = 0.025. The
  // argument t is passed as -1 and comes back as the quantile.
  double P = 1.0 + (1.0 - s) * (-0.5);
  double Q = 1.0 - P;
  double t = -1.0;
  double degrees = df;
  int status = 0;
  double bound = 0.0;
  tDistribution(&which, &P, &Q, &t, &degrees, &status, &bound);
  if (status != 0 || !std::isfinite(t)) {
    throw formatText("the t distribution gave status %d for the %g quantile with %d degrees of freedom", status, P, df);
  }
  std::vector<double> widths;
  for (int i = 1; i <= C.Nrows(); ++i) {
    // A negative variance makes sqrt NaN, which the check below turns into a thrown text.
    const double width = std::sqrt(C(i, i)) * t;
    if (!std::isfinite(width))
      throw formatText("the variance %g of estimate %d is not a finite number >= 0", C(i, i), i);
    widths.push_back(width);
  }
  return widths;
}

std::vector<double> tSignificances(const std::vector<double>& values, const NEWMAT::Matrix& C,
                                   int df, bool bilateral) {
  if (C.Nrows() < static_cast<int>(values.size()) || C.Ncols() < static_cast<int>(values.size()))
    throw std::string("the parameter covariance has not been computed");
  if (df <= 0) throw degreesOfFreedomText(df);
  std::vector<double> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    double t = values[i] / std::sqrt(C(k, k));
    if (t == 0.0) {
      out.push_back(0.0);
      continue;
    }
    if (std::isnan(t)) {
      throw formatText("the t value of estimate %d is not a number (estimate %g, variance %g)", k, values[i], C(k, k));
    }
    // A variance of 0 under an estimate that is not: no tail is left beyond the estimate.
    if (std::isinf(t)) {
      out.push_back(1.0);
      continue;
    }
    int which = 1;
    double P = -1.0, Q = -1.0;
    double degrees = df;
    int status = 0;
    double bound = 0.0;
    tDistribution(&which, &P, &Q, &t, &degrees, &status, &bound);
    if (status != 0)
      throw formatText("the t distribution gave status %d for t = %g with %d degrees of freedom", status, t, df);
    // The tail is taken on the side of t. P is the lower tail for a negative t, and Q is the upper
    // tail for a positive one. A bilateral tail of 0.025 gives 0.95.
    const double tail = t < 0.0 ? P : Q;
    out.push_back(bilateral ? 1.0 - 2.0 * tail : 1.0 - tail);
  }
  return out;
}

std::vector<double> explainedVariabilities(const NEWMAT::Matrix& measured,
                                           const NEWMAT::Matrix& predicted, int p,
                                           std::ostream* dump) {
  const double N = measured.Nrows();
  // N is the number of compared samples per column. Its rows must outnumber the estimated
  // parameters, or (N-1)/(N-p) would be infinite or negative.
  if (N - p <= 0) throw degreesOfFreedomText(static_cast<int>(N) - p);
  std::vector<double> out;
  for (int k = 1; k <= measured.Ncols(); ++k) {
    const NEWMAT::ColumnVector y = measured.Column(k);
    const NEWMAT::ColumnVector yhat = predicted.Column(k);
    const double r = correlation(y, yhat);
    // For example, N = 10, p = 2 and r = 0.9 give 1 - 9/8·0.19 = 0.78625. The adjustment can make
    // the result negative when r is small.
    out.push_back(1.0 - (N - 1.0) / (N - p) * (1.0 - r * r));
    // The dump writes both whole matrices once per fitted column, not that column alone.
    if (dump) {
      *dump << "Y: " << measured << "\n";
      *dump << "Yhat: " << predicted << "\n";
    }
  }
  return out;
}

std::vector<double> fitSignificances(const NEWMAT::Matrix& measured,
                                     const NEWMAT::Matrix& predicted, int p) {
  const int N = measured.Nrows();
  if (p < 2) {
    throw formatText("the F test of the fit needs at least 2 estimated parameters (its numerator has p - 1 = %d "
                     "degrees of freedom)", p - 1);
  }
  if (N - p <= 0) throw degreesOfFreedomText(N - p);
  const NEWMAT::Matrix Ybar = mean(measured);
  // D holds each prediction's distance from its measured column's mean, and E holds the residuals.
  // Their column sums of squares are SSR and SSE.
  const NEWMAT::Matrix D = predicted - ones(N, 1) * Ybar;
  const NEWMAT::Matrix E = measured - predicted;
  std::vector<double> result;
  for (int k = 1; k <= measured.Ncols(); ++k) {
    double ssr = 0.0, sse = 0.0;
    for (int r = 1; r <= N; ++r) {
      ssr += D(r, k) * D(r, k);
      sse += E(r, k) * E(r, k);
    }
    int which = 1;
    double P = -1.0, Q = -1.0;
    double dfn = p - 1;
    double dfd = N - p;
    // For example, SSR = 90 and SSE = 8 with p = 2 and N = 10 give F = (90/1)/(8/8) = 90. SSR and
    // SSE both 0 give NaN and throw.
    double F = (ssr / dfn) / (sse / dfd);
    if (std::isnan(F))
      throw formatText("the F value of fitted variable %d is not a number (SSR %g, SSE %g)", k, ssr, sse);
    // Residuals of 0 under predictions that vary: all of the variation is explained.
    if (std::isinf(F)) {
      result.push_back(1.0);
      continue;
    }
    int status = 0;
    double bound = 0.0;
    fDistribution(&which, &P, &Q, &F, &dfn, &dfd, &status, &bound);
    if (status != 0) {
      throw formatText("the F distribution gave status %d for F = %g with %g and %g degrees of freedom", status, F, dfn,
                       dfd);
    }
    // P is the lower-tail probability of the F statistic, so a large F gives a value near 1.
    result.push_back(P);
  }
  return result;
}

NEWMAT::Matrix predictionErrorCovariance(const NEWMAT::Matrix& B, const NEWMAT::Matrix& C,
                                         const NEWMAT::Matrix& V) {
  try {
    // newmat's shape mismatches between B, C and V surface as the thrown text of newmatMessage.
    NEWMAT::Matrix P = B * C * B.t() + V;
    return P;
  } catch (NEWMAT::BaseException&) {
    throw newmatMessage();
  }
}

// Each row is copied out of newmat's 1-based indexing into a 0-based std::vector.
std::vector<std::vector<double>> matrixRows(const NEWMAT::Matrix& A) {
  std::vector<std::vector<double>> rows;
  for (int i = 1; i <= A.Nrows(); ++i) {
    std::vector<double> row;
    for (int j = 1; j <= A.Ncols(); ++j) row.push_back(A(i, j));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace KUTA
