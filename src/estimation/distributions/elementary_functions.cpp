// Machine constants, accurate elementary forms and the small auxiliaries of the distribution
// library. The approximations follow DCDFLIB's exparg, esum, rexp, alnrel, rlog1, rlog and devlpl
// (from ACM TOMS 708, Didonato and Morris) with their published coefficients.
#include "estimation/distributions/special_functions.h"

#include <locale.h>
#include <time.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace KUTA {

// Any *i up to 1 gives the spacing of doubles at 1, and 2 gives the smallest positive normalised
// double. Every other value gives the largest finite double. gammaFunction passes 3; digamma and
// incompleteBetaRatio pass 1.
double machineConstants(int* i) {
  if (*i <= 1) return DBL_EPSILON;  // 2^-52
  if (*i == 2) return DBL_MIN;      // 2^-1022
  return DBL_MAX;
}

int integerMachineConstants(int* i) {
  static const int values[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  if (*i < 1 || *i > 10) return 0;
  return values[*i - 1];
}

// *l == 0 uses m = 1024 and yields a positive bound; any other value uses m = -1022 and yields a
// negative one. The factor 0.99999 moves either bound slightly toward zero. Callers compare
// exponents against it before calling exp.
double largestExpArgument(int* l) {
  const double lnb = .69314718055995e0;
  const int m = (*l == 0) ? 1024 : -1021 - 1;
  return 0.99999e0 * (static_cast<double>(m) * lnb);
}

// Horner's rule for a[0] + a[1]·x + ... + a[n-1]·x^(n-1), so *n must be at least 1. With a = {1,
// 2, 3}, n = 3 and x = 2, the term runs 3, 8, 17.
double evaluatePolynomial(double a[], int* n, double* x) {
  double term = a[*n - 1];
  for (int i = *n - 2; i >= 0; --i) term = a[i] + term * *x;
  return term;
}

// Returns exp(mu + x). When mu and x differ in sign and their sum stays on the side of x, a single
// exp of the sum is taken; otherwise exp(mu)·exp(x) is used. mu = 2, x = -5 gives exp(-3); mu = 5,
// x = -2 gives exp(5)·exp(-2).
double expSum(int* mu, double* x) {
  double w;
  if (*x <= 0.0e0) {
    if (*mu >= 0) {
      w = static_cast<double>(*mu) + *x;
      if (w <= 0.0e0) return std::exp(w);
    }
  } else if (*mu <= 0) {
    w = static_cast<double>(*mu) + *x;
    if (w >= 0.0e0) return std::exp(w);
  }
  w = *mu;
  return std::exp(w) * std::exp(*x);
}

// Computes e^x − 1. For |x| <= 0.15 a rational form avoids subtracting nearly equal numbers.
// Beyond that, exp is taken and 1 is removed in two halves.
double expMinusOne(double* x) {
  static const double p1 = .914041914819518e-09;
  static const double p2 = .238082361044469e-01;
  static const double q1 = -.499999999085958e+00;
  static const double q2 = .107141568980644e+00;
  static const double q3 = -.119041179760821e-01;
  static const double q4 = .595130811860248e-03;
  if (std::fabs(*x) <= 0.15e0) {
    return *x * (((p2 * *x + p1) * *x + 1.0e0) /
                 ((((q4 * *x + q3) * *x + q2) * *x + q1) * *x + 1.0e0));
  }
  const double w = std::exp(*x);
  if (*x <= 0.0e0) return w - 0.5e0 - 0.5e0;
  return w * (0.5e0 + (0.5e0 - 1.0e0 / w));
}

double expMinusOneAlt(double* x) { return expMinusOne(x); }

// Computes ln(1 + a). For |a| <= 0.375 it uses t = a/(a + 2), since ln(1 + a) = 2·artanh(t), with
// a rational form in t²; a = 0.25 gives t = 1/9.
double logOnePlus(double* a) {
  static const double p1 = -.129418923021993e+01;
  static const double p2 = .405303492862024e+00;
  static const double p3 = -.178874546012214e-01;
  static const double q1 = -.162752256355323e+01;
  static const double q2 = .747811014037616e+00;
  static const double q3 = -.845104217945565e-01;
  if (std::fabs(*a) <= 0.375e0) {
    const double t = *a / (*a + 2.0e0);
    const double t2 = t * t;
    const double w =
        (((p3 * t2 + p2) * t2 + p1) * t2 + 1.0e0) / (((q3 * t2 + q2) * t2 + q1) * t2 + 1.0e0);
    return 2.0e0 * t * w;
  }
  return std::log(1.e0 + *a);
}

namespace {

// Series shared by xMinusLogOnePlusX and xMinusOneMinusLogX after their argument reduction.
const double kReduceA = .566749439387324e-01;
const double kReduceB = .456512608815524e-01;

// With r = h/(h + 2) and t = r², returns 2t·(1/(1 − r) − r·w) + w1. w1 is the offset that the
// caller's recentring of h requires, and is 0 when h was not moved.
double logSeries(double h, double w1) {
  static const double p0 = .333333333333333e+00;
  static const double p1 = -.224696413112536e+00;
  static const double p2 = .620886815375787e-02;
  static const double q1 = -.127408923933623e+01;
  static const double q2 = .354508718369557e+00;
  const double r = h / (h + 2.0e0);
  const double t = r * r;
  const double w = ((p2 * t + p1) * t + p0) / ((q2 * t + q1) * t + 1.0e0);
  return 2.0e0 * t * (1.0e0 / (1.0e0 - r) - r * w) + w1;
}

}  // namespace

// Computes x − ln(1 + x). Outside [-0.39, 0.57] the direct difference is used. Inside, x is
// recentred on one of three subranges; for x = 0.4, h = 0.75·0.4 − 0.25 = 0.05 and w1 = kReduceB +
// 0.05/3.
double xMinusLogOnePlusX(double* x) {
  if (*x < -0.39e0 || *x > 0.57e0) {
    const double w = *x + 0.5e0 + 0.5e0;
    return *x - std::log(w);
  }
  double h;
  double w1;
  if (*x < -0.18e0) {
    h = *x + 0.3e0;
    h /= 0.7e0;
    w1 = kReduceA - h * 0.3e0;
  } else if (*x > 0.18e0) {
    h = 0.75e0 * *x - 0.25e0;
    w1 = kReduceB + h / 3.0e0;
  } else {
    h = *x;
    w1 = 0.0e0;
  }
  return logSeries(h, w1);
}

// Computes x − 1 − ln x by the same reduction shifted by 1. For example, x = 1.3 gives u = 0.975 −
// 1 = −0.025, the same h that 0.3 gives in xMinusLogOnePlusX.
double xMinusOneMinusLogX(double* x) {
  if (*x < 0.61e0 || *x > 1.57e0) {
    const double r = *x - 0.5e0 - 0.5e0;
    return r - std::log(*x);
  }
  double u;
  double w1;
  if (*x < 0.82e0) {
    u = *x - 0.7e0;
    u /= 0.7e0;
    w1 = kReduceA - u * 0.3e0;
  } else if (*x > 1.18e0) {
    u = 0.75e0 * *x - 1.e0;
    w1 = kReduceB + u / 3.0e0;
  } else {
    u = *x - 0.5e0 - 0.5e0;
    w1 = 0.0e0;
  }
  return logSeries(u, w1);
}

double truncateReal(double a) { return std::trunc(a); }

double maxReal(double a, double b) { return a > b ? a : b; }

double minReal(double a, double b) { return a < b ? a : b; }

double transferSign(double a, double b) {
  if (a < 0.0) a = -a;
  return b < 0.0 ? -a : a;
}

int truncateToInteger(double a) {
  if (a < 1.0) return 0;
  return static_cast<int>(a);
}

int integerRemainder(int a, int b) { return a % b; }

void stopHook() {}

// Formats the local time through a C locale made for this call, so month and AM/PM names ignore
// the process locale. If the time, the locale or the formatting fails, only the newline is
// written.
void printTimestamp() {
  char buffer[40];
  std::size_t length = 0;
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) {
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c != static_cast<locale_t>(0)) {
      length = strftime_l(buffer, sizeof buffer, "%d %B %Y %I:%M:%S %p", &local, c);
      freelocale(c);
    }
  }
  if (length > 0) std::fwrite(buffer, 1, length, stdout);
  std::fputs("\n", stdout);
}

}  // namespace KUTA
