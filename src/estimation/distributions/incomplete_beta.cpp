// Incomplete beta ratio: ACM TOMS 708 (Didonato and Morris, "Significant digit computation of
// the incomplete beta function ratios", 1992) as DCDFLIB's bratio with bpser, fpser, apser, bup,
// bgrat, bfrac, basym, brcomp, brcmp1, betaln and beta, with the published coefficients and
// decision constants.
#include <cmath>

#include "estimation/distributions/special_functions.h"

namespace KUTA {

namespace {

double dmin(double a, double b) { return a < b ? a : b; }
double dmax(double a, double b) { return a > b ? a : b; }

// The common parts of betaFactor and scaledBetaFactor: exp(mu)·x^a·y^b/B(a, b), where the
// exponential is exp(z) (scaled = false) or expSum(mu, z).
double betaFactorCommon(bool scaled, int* mu, double* a, double* b, double* x, double* y) {
  // Below min(a, b) = 8 it works from a·ln x + b·ln y. It subtracts logBeta when both parameters
  // are at least 1. Otherwise it builds 1/B from logGammaOnePlus, logGammaRatio and
  // reciprocalGammaMinusOne, chosen by the size of the larger parameter. From 8 up it centres x on
  // x0 = a/(a + b) and uses Stirling corrections. The scaled form keeps a factor exp(mu), which
  // incompleteBetaDifference cancels with its starting term exp(−mu).
  static const double konst = .398942280401433e0;
  auto expo = [&](double z) { return scaled ? expSum(mu, &z) : std::exp(z); };
  double a0 = dmin(*a, *b);
  if (a0 < 8.0e0) {
    double lnx;
    double lny;
    // Whichever of x and y is at most 0.375, the log of the other is taken as ln(1 − that value),
    // which relies on x + y = 1.
    if (*x <= 0.375e0) {
      lnx = std::log(*x);
      double mx = -*x;
      lny = logOnePlus(&mx);
    } else if (*y <= 0.375e0) {
      double my = -*y;
      lnx = logOnePlus(&my);
      lny = std::log(*y);
    } else {
      lnx = std::log(*x);
      lny = std::log(*y);
    }
    double z = *a * lnx + *b * lny;
    if (a0 >= 1.0e0) {
      z -= logBeta(a, b);
      return expo(z);
    }
    // a < 1 or b < 1.
    double b0 = dmax(*a, *b);
    if (b0 >= 8.0e0) {
      const double u = logGammaOnePlus(&a0) + logGammaRatio(&a0, &b0);
      return a0 * expo(z - u);
    }
    if (b0 > 1.0e0) {
      // 1 < b0 < 8.
      double u = logGammaOnePlus(&a0);
      // Example a0 = 0.5, b0 = 4.5: n = 3 and c = (3.5/4)·(2.5/3)·(1.5/2). b0 ends at 1.5 and is
      // lowered to 0.5 below, so apb = 1 and t = 1.
      const int n = static_cast<int>(b0 - 1.0e0);
      if (n >= 1) {
        double c = 1.0e0;
        for (int i = 1; i <= n; ++i) {
          b0 -= 1.0e0;
          c *= b0 / (a0 + b0);
        }
        u = std::log(c) + u;
      }
      z -= u;
      b0 -= 1.0e0;
      double apb = a0 + b0;
      double t;
      if (apb > 1.0e0) {
        double w = a0 + b0 - 1.e0;
        t = (1.0e0 + reciprocalGammaMinusOne(&w)) / apb;
      } else {
        t = 1.0e0 + reciprocalGammaMinusOne(&apb);
      }
      return a0 * expo(z) * (1.0e0 + reciprocalGammaMinusOne(&b0)) / t;
    }
    // b0 <= 1.
    double result = expo(z);
    if (result == 0.0e0) return result;
    double apb = *a + *b;
    if (apb > 1.0e0) {
      double u = *a + *b - 1.e0;
      z = (1.0e0 + reciprocalGammaMinusOne(&u)) / apb;
    } else {
      z = 1.0e0 + reciprocalGammaMinusOne(&apb);
    }
    const double c = (1.0e0 + reciprocalGammaMinusOne(a)) * (1.0e0 + reciprocalGammaMinusOne(b)) / z;
    return result * (a0 * c) / (1.0e0 + a0 / b0);
  }
  // a >= 8 and b >= 8.
  double h;
  double x0;
  double y0;
  double lambda;
  if (*a <= *b) {
    h = *a / *b;
    x0 = h / (1.0e0 + h);
    y0 = 1.0e0 / (1.0e0 + h);
    // lambda measures how far x lies from x0, scaled by a + b. u and v use xMinusLogOnePlusX while
    // the relative offset e is within 0.6, where the direct logarithm difference would cancel.
    lambda = *a - (*a + *b) * *x;
  } else {
    h = *b / *a;
    x0 = 1.0e0 / (1.0e0 + h);
    y0 = h / (1.0e0 + h);
    lambda = (*a + *b) * *y - *b;
  }
  double e = -(lambda / *a);
  double u;
  if (std::fabs(e) > 0.6e0) {
    u = e - std::log(*x / x0);
  } else {
    u = xMinusLogOnePlusX(&e);
  }
  e = lambda / *b;
  double v;
  if (std::fabs(e) > 0.6e0) {
    v = e - std::log(*y / y0);
  } else {
    v = xMinusLogOnePlusX(&e);
  }
  const double z = expo(-(*a * u + *b * v));
  return konst * std::sqrt(*b * x0) * z * std::exp(-logGammaCorrectionSum(a, b));
}

}  // namespace

double betaFactor(double* a, double* b, double* x, double* y) {
  if (*x == 0.0e0 || *y == 0.0e0) return 0.0e0;
  int mu = 0;
  return betaFactorCommon(false, &mu, a, b, x, y);
}

// No zero test here; its caller passes x and y that incompleteBetaRatio has already found nonzero.
double scaledBetaFactor(int* mu, double* a, double* b, double* x, double* y) {
  return betaFactorCommon(true, mu, a, b, x, y);
}

// Computes ln B(a0, b0) with a <= b after sorting. From a = 8 it uses Stirling corrections, and
// below 1 log-gamma values. Otherwise a above 2 is reduced by the products w, and b below 8 by the
// products z. Example a = 1.5, b = 4.5: z = (3.5/5)·(2.5/4)·(1.5/3), giving ln z + 2·ln Γ(1.5) −
// ln Γ(3).
double logBeta(double* a0, double* b0) {
  static const double e = .918938533204673e0;
  double a = dmin(*a0, *b0);
  double b = dmax(*a0, *b0);
  if (a >= 8.0e0) {
    const double w = logGammaCorrectionSum(&a, &b);
    double h = a / b;
    const double c = h / (1.0e0 + h);
    const double u = -((a - 0.5e0) * std::log(c));
    const double v = b * logOnePlus(&h);
    if (u <= v) return -(0.5e0 * std::log(b)) + e + w - u - v;
    return -(0.5e0 * std::log(b)) + e + w - v - u;
  }
  if (a < 1.0e0) {
    if (b >= 8.0e0) return logGamma(&a) + logGammaRatio(&a, &b);
    double apb = a + b;
    return logGamma(&a) + (logGamma(&b) - logGamma(&apb));
  }
  double w;
  if (a <= 2.0e0) {
    if (b <= 2.0e0) return logGamma(&a) + logGamma(&b) - logGammaOfSum(&a, &b);
    w = 0.0e0;
    if (b >= 8.0e0) return logGamma(&a) + logGammaRatio(&a, &b);
  } else {
    // 2 < a < 8: reduction of a.
    if (b > 1000.0e0) {
      const int n = static_cast<int>(a - 1.0e0);
      w = 1.0e0;
      for (int i = 1; i <= n; ++i) {
        a -= 1.0e0;
        w *= a / (1.0e0 + a / b);
      }
      return std::log(w) - static_cast<double>(n) * std::log(b) +
             (logGamma(&a) + logGammaRatio(&a, &b));
    }
    const int n = static_cast<int>(a - 1.0e0);
    w = 1.0e0;
    for (int i = 1; i <= n; ++i) {
      a -= 1.0e0;
      const double h = a / b;
      w *= h / (1.0e0 + h);
    }
    w = std::log(w);
    if (b >= 8.0e0) return w + logGamma(&a) + logGammaRatio(&a, &b);
  }
  // Reduction of b when b < 8.
  const int n = static_cast<int>(b - 1.0e0);
  double z = 1.0e0;
  for (int i = 1; i <= n; ++i) {
    b -= 1.0e0;
    z *= b / (a + b);
  }
  return w + std::log(z) + (logGamma(&a) + (logGamma(&b) - logGammaOfSum(&a, &b)));
}

double betaFunction(double a, double b) { return std::exp(logBeta(&a, &b)); }

// Computes I_x(a, b) by power series. The prefactor x^a/(a·B(a, b)) is formed as in
// betaFactorCommon, then multiplied by 1 + a·Σ c_n/(a + n), where c_n = c_(n−1)·(1 − b/n)·x. x = 0
// returns 0, and a <= 0.1·eps returns the prefactor alone. The loop stops at the first term no
// larger than eps/a.
double incompleteBetaPowerSeries(double* a, double* b, double* x, double* eps) {
  double result = 0.0e0;
  if (*x == 0.0e0) return result;
  // The factor x^a/(a·B(a, b)).
  double a0 = dmin(*a, *b);
  double c;
  if (a0 >= 1.0e0) {
    const double z = *a * std::log(*x) - logBeta(a, b);
    result = std::exp(z) / *a;
  } else {
    double b0 = dmax(*a, *b);
    if (b0 >= 8.0e0) {
      const double u = logGammaOnePlus(&a0) + logGammaRatio(&a0, &b0);
      const double z = *a * std::log(*x) - u;
      result = a0 / *a * std::exp(z);
    } else if (b0 > 1.0e0) {
      double u = logGammaOnePlus(&a0);
      const int m = static_cast<int>(b0 - 1.0e0);
      if (m >= 1) {
        c = 1.0e0;
        for (int i = 1; i <= m; ++i) {
          b0 -= 1.0e0;
          c *= b0 / (a0 + b0);
        }
        u = std::log(c) + u;
      }
      const double z = *a * std::log(*x) - u;
      b0 -= 1.0e0;
      double apb = a0 + b0;
      double t;
      if (apb > 1.0e0) {
        double w = a0 + b0 - 1.e0;
        t = (1.0e0 + reciprocalGammaMinusOne(&w)) / apb;
      } else {
        t = 1.0e0 + reciprocalGammaMinusOne(&apb);
      }
      result = std::exp(z) * (a0 / *a) * (1.0e0 + reciprocalGammaMinusOne(&b0)) / t;
    } else {
      result = std::pow(*x, *a);
      if (result == 0.0e0) return result;
      double apb = *a + *b;
      double z;
      if (apb > 1.0e0) {
        double u = *a + *b - 1.e0;
        z = (1.0e0 + reciprocalGammaMinusOne(&u)) / apb;
      } else {
        z = 1.0e0 + reciprocalGammaMinusOne(&apb);
      }
      c = (1.0e0 + reciprocalGammaMinusOne(a)) * (1.0e0 + reciprocalGammaMinusOne(b)) / z;
      result *= c * (*b / apb);
    }
  }
  if (result == 0.0e0 || *a <= 0.1e0 * *eps) return result;
  // The series.
  const double tol = *eps / *a;
  double n = 0.0e0;
  double sum = 0.0e0;
  c = 1.0e0;
  double w;
  do {
    n += 1.0e0;
    c *= (0.5e0 + (0.5e0 - *b / n)) * *x;
    w = c / (*a + n);
    sum += w;
  } while (std::fabs(w) > tol);
  return result * (1.0e0 + *a * sum);
}

// Power series for tiny b, with 1/B(a, b) replaced by b: (b/a)·x^a·(1 + a·Σ x^n/(a + n)) over n >=
// 1. x^a is taken as 1 when a <= 0.001·eps. 0 is returned when a·ln x lies below the negative exp
// bound.
double incompleteBetaSmallB(double* a, double* b, double* x, double* eps) {
  double result = 1.0e0;
  if (*a > 1.e-3 * *eps) {
    result = 0.0e0;
    const double t = *a * std::log(*x);
    int one = 1;
    if (t < largestExpArgument(&one)) return result;
    result = std::exp(t);
  }
  // 1/B(a, b) = b.
  result = *b / *a * result;
  const double tol = *eps / *a;
  double an = *a + 1.0e0;
  double t = *x;
  double s = t / an;
  double c;
  do {
    an += 1.0e0;
    t = *x * t;
    c = t / an;
    s += c;
  } while (std::fabs(c) > tol);
  return result * (1.0e0 + *a * s);
}

// Computes 1 − I_x(a, b) for tiny a, returned as −a·(c + s). When b·eps exceeds 0.02, ln b
// replaces digamma(b) in c. The series s stops at the first term no larger than 5·eps·|c|.
double incompleteBetaSmallA(double* a, double* b, double* x, double* eps) {
  static const double g = .577215664901533e0;
  const double bx = *b * *x;
  double t = *x - bx;
  double c;
  if (*b * *eps <= 2.e-2) {
    c = std::log(*x) + digamma(b) + g + t;
  } else {
    c = std::log(bx) + g + t;
  }
  const double tol = 5.0e0 * *eps * std::fabs(c);
  double j = 1.0e0;
  double s = 0.0e0;
  double aj;
  do {
    j += 1.0e0;
    t *= *x - bx / j;
    aj = t / j;
    s += aj;
  } while (std::fabs(aj) > tol);
  return -(*a * (c + s));
}

// Computes I_x(a, b) − I_x(a + n, b) as scaledBetaFactor/a times Σ d_i over n terms, with d_0 =
// exp(−mu) and d_i = d_(i−1)·(a + b + i − 1)/(a + i)·x. mu is nonzero only when n > 1, a >= 1 and
// a + b >= 1.1·(a + 1). Its exp(mu) inside the factor and exp(−mu) in d_0 cancel.
double incompleteBetaDifference(double* a, double* b, double* x, double* y, int* n, double* eps) {
  // The scaling factor exp(-mu) and exp(mu)·x^a·y^b/B(a, b)/a.
  const double apb = *a + *b;
  const double ap1 = *a + 1.0e0;
  int mu = 0;
  double d = 1.0e0;
  if (*n != 1 && *a >= 1.0e0 && apb >= 1.1e0 * ap1) {
    int one = 1;
    int zero = 0;
    mu = static_cast<int>(std::fabs(largestExpArgument(&one)));
    const int k = static_cast<int>(largestExpArgument(&zero));
    if (k < mu) mu = k;
    const double t = mu;
    d = std::exp(-t);
  }
  double result = scaledBetaFactor(&mu, a, b, x, y) / *a;
  if (*n == 1 || result == 0.0e0) return result;
  const int nm1 = *n - 1;
  double w = d;
  // k is the index of the largest term.
  int k = 0;
  bool increasing = false;
  // When b > 1 and r = (b − 1)·x/y − a >= 1, terms grow up to k = min(r, n − 1) and are summed
  // without the stopping test; y <= 0.0001 takes all n − 1 terms. Example a = 2, b = 5, x = y =
  // 0.5, n = 20: r = 2, so two terms come before the tested ones.
  if (*b > 1.0e0) {
    if (*y <= 1.e-4) {
      k = nm1;
      increasing = true;
    } else {
      const double r = (*b - 1.0e0) * *x / *y - *a;
      if (r >= 1.0e0) {
        k = nm1;
        const double t = nm1;
        if (r < t) k = static_cast<int>(r);
        increasing = true;
      }
    }
  }
  if (increasing) {
    // The increasing terms of the series.
    for (int i = 1; i <= k; ++i) {
      const int l = i - 1;
      d = (apb + l) / (ap1 + l) * *x * d;
      w += d;
    }
    if (k == nm1) return result * w;
  }
  // The remaining terms.
  for (int i = k + 1; i <= nm1; ++i) {
    const int l = i - 1;
    d = (apb + l) / (ap1 + l) * *x * d;
    w += d;
    if (d <= *eps * w) break;
  }
  return result * w;
}

// Asymptotic expansion of I_x with a large against b; it adds u·sum to *w. *ierr = 1 leaves *w
// unchanged and is set when b·z or u is 0, or when a partial sum drops to 0 or below. c and d hold
// the 30 terms allowed.
void incompleteBetaLargeA(double* a, double* b, double* x, double* y, double* w, double* eps,
                          int* ierr) {
  double c[30];
  double d[30];
  const double bm1 = *b - 0.5e0 - 0.5e0;
  const double nu = *a + 0.5e0 * bm1;
  double lnx;
  if (*y > 0.375e0) {
    lnx = std::log(*x);
  } else {
    double my = -*y;
    lnx = logOnePlus(&my);
  }
  double z = -(nu * lnx);
  if (*b * z == 0.0e0) {
    *ierr = 1;
    return;
  }
  // r = exp(-z)·z^b/Γ(b).
  double r = *b * (1.0e0 + reciprocalGammaMinusOne(b)) * std::exp(*b * std::log(z));
  r *= std::exp(*a * lnx) * std::exp(0.5e0 * bm1 * lnx);
  double u = logGammaRatio(b, a) + *b * std::log(nu);
  u = r * std::exp(-u);
  if (u == 0.0e0) {
    *ierr = 1;
    return;
  }
  double p;
  double q;
  incompleteGammaSmallA(b, &z, &r, &p, &q, eps);
  const double v = 0.25e0 * std::pow(1.0e0 / nu, 2.0);
  const double t2 = 0.25e0 * lnx * lnx;
  // l = w/u makes the stopping test relative to the final *w + u·sum rather than to sum alone.
  const double l = *w / u;
  double j = q / r;
  double sum = j;
  double t = 1.0e0;
  double cn = 1.0e0;
  double n2 = 0.0e0;
  for (int n = 1; n <= 30; ++n) {
    const double bp2n = *b + n2;
    j = (bp2n * (bp2n + 1.0e0) * j + (z + bp2n + 1.0e0) * t) * v;
    n2 += 2.0e0;
    t *= t2;
    cn /= n2 * (n2 + 1.0e0);
    c[n - 1] = cn;
    double s = 0.0e0;
    if (n != 1) {
      const int nm1 = n - 1;
      double coef = *b - static_cast<double>(n);
      for (int i = 1; i <= nm1; ++i) {
        s += coef * c[i - 1] * d[n - i - 1];
        coef += *b;
      }
    }
    d[n - 1] = bm1 * cn + s / static_cast<double>(n);
    const double dj = d[n - 1] * j;
    sum += dj;
    if (sum <= 0.0e0) {
      *ierr = 1;
      return;
    }
    if (std::fabs(dj) <= *eps * (sum + l)) break;
  }
  *ierr = 0;
  *w += u * sum;
}

// Continued fraction for I_x(a, b) with lambda = a − (a + b)·x: betaFactor times the limit r of
// anp1/bnp1. Each pass divides by bnp1 so that bnp1 returns to 1. There is no pass limit; the loop
// ends when successive r agree within eps·r.
double incompleteBetaContinuedFraction(double* a, double* b, double* x, double* y,
                                       double* lambda, double* eps) {
  double result = betaFactor(a, b, x, y);
  if (result == 0.0e0) return result;
  const double c = 1.0e0 + *lambda;
  const double c0 = *b / *a;
  const double c1 = 1.0e0 + 1.0e0 / *a;
  const double yp1 = *y + 1.0e0;
  double n = 0.0e0;
  double p = 1.0e0;
  double s = *a + 1.0e0;
  double an = 0.0e0;
  double bn = 1.0e0;
  double anp1 = 1.0e0;
  double bnp1 = c / c1;
  double r = c1 / c;
  for (;;) {
    n += 1.0e0;
    double t = n / *a;
    const double w = n * (*b - n) * *x;
    double e = *a / s;
    const double alpha = p * (p + c0) * e * e * (w * *x);
    e = (1.0e0 + t) / (c1 + t + t);
    const double beta = n + w / s + e * (c + n * yp1);
    p = 1.0e0 + t;
    s += 2.0e0;
    // The n-th convergent.
    t = alpha * an + beta * anp1;
    an = anp1;
    anp1 = t;
    t = alpha * bn + beta * bnp1;
    bn = bnp1;
    bnp1 = t;
    const double r0 = r;
    r = anp1 / bnp1;
    if (std::fabs(r - r0) <= *eps * r) break;
    // An argument that is not a number would keep the fraction from ever converging.
    if (std::isnan(r)) break;
    // Rescale an, bn, anp1 and bnp1.
    an /= bnp1;
    bn /= bnp1;
    anp1 = r;
    bnp1 = 1.0e0;
  }
  return result * r;
}

// Asymptotic expansion for large a and b with lambda small against them. It computes t = exp(−f),
// with f = a·xMinusLogOnePlusX(−lambda/a) + b·xMinusLogOnePlusX(lambda/b), and multiplies by a sum
// of terms d·w·j. Coefficients are rebuilt for each even n up to 20, and the 21-entry arrays hold
// index n + 1 = 21 at the last pass. t = 0 returns 0.
double incompleteBetaAsymptotic(double* a, double* b, double* lambda, double* eps) {
  static const double e0 = 1.12837916709551e0;
  static const double e1 = .353553390593274e0;
  const int num = 20;
  double a0[21];
  double b0[21];
  double c[21];
  double d[21];
  double result = 0.0e0;
  double h;
  double r0;
  double r1;
  double w0;
  if (*a < *b) {
    h = *a / *b;
    r0 = 1.0e0 / (1.0e0 + h);
    r1 = (*b - *a) / *b;
    w0 = 1.0e0 / std::sqrt(*a * (1.0e0 + h));
  } else {
    h = *b / *a;
    r0 = 1.0e0 / (1.0e0 + h);
    r1 = (*b - *a) / *a;
    w0 = 1.0e0 / std::sqrt(*b * (1.0e0 + h));
  }
  double t1 = -(*lambda / *a);
  double t2 = *lambda / *b;
  const double f = *a * xMinusLogOnePlusX(&t1) + *b * xMinusLogOnePlusX(&t2);
  const double t = std::exp(-f);
  if (t == 0.0e0) return result;
  double z0 = std::sqrt(f);
  const double z = 0.5e0 * (z0 / e1);
  const double z2 = f + f;
  a0[0] = 2.0e0 / 3.0e0 * r1;
  c[0] = -(0.5e0 * a0[0]);
  d[0] = -c[0];
  int one = 1;
  double j0 = 0.5e0 / e0 * complementaryErrorFunction(&one, &z0);
  double j1 = e1;
  double sum = j0 + d[0] * w0 * j1;
  double s = 1.0e0;
  const double h2 = h * h;
  double hn = 1.0e0;
  double w = w0;
  double znm1 = z;
  double zn = z2;
  for (int n = 2; n <= num; n += 2) {
    hn = h2 * hn;
    a0[n - 1] = 2.0e0 * r0 * (1.0e0 + h * hn) / (static_cast<double>(n) + 2.0e0);
    const int np1 = n + 1;
    s += hn;
    a0[np1 - 1] = 2.0e0 * r1 * s / (static_cast<double>(n) + 3.0e0);
    for (int i = n; i <= np1; ++i) {
      const double r = -(0.5e0 * (static_cast<double>(i) + 1.0e0));
      b0[0] = r * a0[0];
      for (int m = 2; m <= i; ++m) {
        double bsum = 0.0e0;
        const int mm1 = m - 1;
        for (int j = 1; j <= mm1; ++j) {
          const int mmj = m - j;
          bsum += (static_cast<double>(j) * r - static_cast<double>(mmj)) * a0[j - 1] * b0[mmj - 1];
        }
        b0[m - 1] = r * a0[m - 1] + bsum / static_cast<double>(m);
      }
      c[i - 1] = b0[i - 1] / (static_cast<double>(i) + 1.0e0);
      double dsum = 0.0e0;
      const int im1 = i - 1;
      for (int j = 1; j <= im1; ++j) {
        const int imj = i - j;
        dsum += d[imj - 1] * c[j - 1];
      }
      d[i - 1] = -(dsum + c[i - 1]);
    }
    j0 = e1 * znm1 + (static_cast<double>(n) - 1.0e0) * j0;
    j1 = e1 * zn + static_cast<double>(n) * j1;
    znm1 = z2 * znm1;
    zn = z2 * zn;
    w = w0 * w;
    const double t0 = d[n - 1] * w * j0;
    w = w0 * w;
    const double t1n = d[np1 - 1] * w * j1;
    sum += t0 + t1n;
    // Each pass adds two terms, and the loop stops when together they add at most eps·sum.
    if (std::fabs(t0) + std::fabs(t1n) <= *eps * sum) break;
  }
  const double u = std::exp(-logGammaCorrectionSum(a, b));
  return e0 * t * u * sum;
}

// Sets w = I_x(a, b) and w1 = 1 − w, zeroed first so that a rejected input leaves zeros. ierr is 1
// for a negative parameter, 2 for a = b = 0, 3 or 4 for x or y outside [0, 1], and 5 when |x + y −
// 1| > 3·eps. It is 6 or 7 for x = a = 0 or y = b = 0.
void incompleteBetaRatio(double* a, double* b, double* x, double* y, double* w, double* w1,
                         int* ierr) {
  int k1 = 1;
  double eps = machineConstants(&k1);
  *w = *w1 = 0.0e0;
  if (*a < 0.0e0 || *b < 0.0e0) {
    *ierr = 1;
    return;
  }
  if (*a == 0.0e0 && *b == 0.0e0) {
    *ierr = 2;
    return;
  }
  if (*x < 0.0e0 || *x > 1.0e0) {
    *ierr = 3;
    return;
  }
  if (*y < 0.0e0 || *y > 1.0e0) {
    *ierr = 4;
    return;
  }
  const double z = *x + *y - 0.5e0 - 0.5e0;
  if (std::fabs(z) > 3.0e0 * eps) {
    *ierr = 5;
    return;
  }
  *ierr = 0;
  if (*x == 0.0e0) {
    if (*a == 0.0e0) {
      *ierr = 6;
      return;
    }
    *w = 0.0e0;
    *w1 = 1.0e0;
    return;
  }
  if (*y == 0.0e0) {
    if (*b == 0.0e0) {
      *ierr = 7;
      return;
    }
    *w = 1.0e0;
    *w1 = 0.0e0;
    return;
  }
  if (*a == 0.0e0) {
    *w = 1.0e0;
    *w1 = 0.0e0;
    return;
  }
  if (*b == 0.0e0) {
    *w = 0.0e0;
    *w1 = 1.0e0;
    return;
  }
  // From here eps = max(2^-52, 1e-15) = 1e-15, the base of every tolerance below.
  eps = dmax(eps, 1.e-15);
  // When both parameters are below 0.001·eps, w is b/(a + b) whatever x is.
  if (dmax(*a, *b) < 1.e-3 * eps) {
    *w = *b / (*a + *b);
    *w1 = *a / (*a + *b);
    return;
  }

  // The expansions, in the order of their labels in the published routine.
  enum class Method {
    SmallB,           // fpser
    SmallA,           // apser
    PowerSeries,      // bpser on (a0, b0, x0)
    PowerSeriesSwap,  // bpser on (b0, a0, y0)
    ContinuedFraction,
    BupThenLargeA,    // bup on (b0, a0, y0) then bgrat
    LargeA,           // bgrat on (b0, a0, y0)
    BupThenSeries,    // bup then bpser or bgrat on (a0, b0)
    Asymptotic        // basym
  };

  // ind = 1 records that a with b and x with y were exchanged, so the expansion yields 1 − I_x and
  // the two results are swapped back at the end.
  int ind = 0;
  double a0 = *a;
  double b0 = *b;
  double x0 = *x;
  double y0 = *y;
  double lambda = 0.0;
  int n = 0;
  Method method;
  if (dmin(a0, b0) <= 1.0e0) {
    // a0 <= 1 or b0 <= 1.
    if (*x > 0.5e0) {
      ind = 1;
      a0 = *b;
      b0 = *a;
      x0 = *y;
      y0 = *x;
    }
    // A parameter below eps·min(1, other) selects the series for a tiny b or a tiny a.
    if (b0 < dmin(eps, eps * a0)) {
      method = Method::SmallB;
    } else if (a0 < dmin(eps, eps * b0) && b0 * x0 <= 1.0e0) {
      method = Method::SmallA;
    } else if (dmax(a0, b0) <= 1.0e0) {
      if (a0 >= dmin(0.2e0, b0)) {
        method = Method::PowerSeries;
      } else if (std::pow(x0, a0) <= 0.9e0) {
        method = Method::PowerSeries;
      } else if (x0 >= 0.3e0) {
        method = Method::PowerSeriesSwap;
      } else {
        n = 20;
        method = Method::BupThenLargeA;
      }
    } else if (b0 <= 1.0e0) {
      method = Method::PowerSeries;
    } else if (x0 >= 0.3e0) {
      method = Method::PowerSeriesSwap;
    } else if (x0 < 0.1e0 && std::pow(x0 * b0, a0) <= 0.7e0) {
      method = Method::PowerSeries;
    } else if (b0 > 15.0e0) {
      method = Method::LargeA;
    } else {
      n = 20;
      method = Method::BupThenLargeA;
    }
  } else {
    // a0 > 1 and b0 > 1.
    if (*a > *b) {
      lambda = (*a + *b) * *y - *b;
    } else {
      lambda = *a - (*a + *b) * *x;
    }
    if (lambda < 0.0e0) {
      ind = 1;
      a0 = *b;
      b0 = *a;
      x0 = *y;
      y0 = *x;
      lambda = std::fabs(lambda);
    }
    if (b0 < 40.0e0 && b0 * x0 <= 0.7e0) {
      method = Method::PowerSeries;
    } else if (b0 < 40.0e0) {
      method = Method::BupThenSeries;
    } else if (a0 > b0) {
      // The continued fraction is used unless the smaller parameter exceeds 100 and lambda is at
      // most 0.03 times it; then the asymptotic expansion is used.
      method = (b0 <= 100.0e0 || lambda > 0.03e0 * b0) ? Method::ContinuedFraction
                                                       : Method::Asymptotic;
    } else {
      method = (a0 <= 100.0e0 || lambda > 0.03e0 * a0) ? Method::ContinuedFraction
                                                       : Method::Asymptotic;
    }
  }

  int ierr1 = 0;
  switch (method) {
    case Method::SmallB:
      *w = incompleteBetaSmallB(&a0, &b0, &x0, &eps);
      *w1 = 0.5e0 + (0.5e0 - *w);
      break;
    case Method::SmallA:
      *w1 = incompleteBetaSmallA(&a0, &b0, &x0, &eps);
      *w = 0.5e0 + (0.5e0 - *w1);
      break;
    case Method::PowerSeries:
      *w = incompleteBetaPowerSeries(&a0, &b0, &x0, &eps);
      *w1 = 0.5e0 + (0.5e0 - *w);
      break;
    case Method::PowerSeriesSwap:
      *w1 = incompleteBetaPowerSeries(&b0, &a0, &y0, &eps);
      *w = 0.5e0 + (0.5e0 - *w1);
      break;
    case Method::ContinuedFraction: {
      double tol = 15.0e0 * eps;
      *w = incompleteBetaContinuedFraction(&a0, &b0, &x0, &y0, &lambda, &tol);
      *w1 = 0.5e0 + (0.5e0 - *w);
      break;
    }
    case Method::BupThenLargeA:
      *w1 = incompleteBetaDifference(&b0, &a0, &y0, &x0, &n, &eps);
      // w1 holds I_y(b0, a0) − I_y(b0 + 20, a0). Raising b0 by n lets incompleteBetaLargeA add the
      // remaining I_y(b0 + 20, a0).
      b0 += static_cast<double>(n);
      [[fallthrough]];
    case Method::LargeA: {
      double tol = 15.0e0 * eps;
      incompleteBetaLargeA(&b0, &a0, &y0, &x0, w1, &tol, &ierr1);
      *w = 0.5e0 + (0.5e0 - *w1);
      break;
    }
    case Method::BupThenSeries: {
      // n is the integer part of b0, leaving b0 in (0, 1]; a whole b0 such as 5 becomes n = 4, b0
      // = 1. The exchanged difference equals I_x(a0, b0 + n) − I_x(a0, b0), so adding I_x(a0, b0)
      // yields the result.
      n = static_cast<int>(b0);
      b0 -= static_cast<double>(n);
      if (b0 == 0.0e0) {
        n -= 1;
        b0 = 1.0e0;
      }
      *w = incompleteBetaDifference(&b0, &a0, &y0, &x0, &n, &eps);
      if (x0 <= 0.7e0) {
        *w += incompleteBetaPowerSeries(&a0, &b0, &x0, &eps);
        *w1 = 0.5e0 + (0.5e0 - *w);
        break;
      }
      // For larger x0, an a0 up to 15 is first raised by 20 through another difference, then
      // incompleteBetaLargeA adds the rest.
      if (a0 <= 15.0e0) {
        n = 20;
        *w += incompleteBetaDifference(&a0, &b0, &x0, &y0, &n, &eps);
        a0 += static_cast<double>(n);
      }
      double tol = 15.0e0 * eps;
      incompleteBetaLargeA(&a0, &b0, &x0, &y0, w, &tol, &ierr1);
      *w1 = 0.5e0 + (0.5e0 - *w);
      break;
    }
    case Method::Asymptotic: {
      double tol = 100.0e0 * eps;
      *w = incompleteBetaAsymptotic(&a0, &b0, &lambda, &tol);
      *w1 = 0.5e0 + (0.5e0 - *w);
      break;
    }
  }
  if (ind != 0) {
    const double t = *w;
    *w = *w1;
    *w1 = t;
  }
}

}  // namespace KUTA
