// Normal distribution and error function. cumulativeNormal follows W. J. Cody's rational
// approximations of ACM TOMS 715 (DCDFLIB cumnor); errorFunction and complementaryErrorFunction
// follow ACM TOMS 708 (erf1, erfc1); inverseNormal, normalQuantileStart, tQuantileStart and
// logNormalTail follow DCDFLIB's dinvnr, stvaln (Odeh and Evans start), dt1 (Abramowitz and
// Stegun 26.7.5) and dlanor. Published coefficients throughout.
#include <cmath>

#include "estimation/distributions/special_functions.h"

namespace KUTA {

namespace {

// Coefficients shared by errorFunction and complementaryErrorFunction.
const double kErfC = .564189583547756e0;
// kErfA and kErfB are read highest power first by Horner's rule in x², each with an implied 1
// added. Both erf routines use them for |x| <= 0.5.
const double kErfA[5] = {.771058495001320e-04, -.133733772997339e-02, .323076579225834e-01,
                         .479137145607681e-01, .128379167095513e+00};
const double kErfB[3] = {.301048631703895e-02, .538971687740286e-01, .375795757275549e+00};
// kErfP and kErfQ are read highest power first in |x| and serve 0.5 < |x| <= 4. Their ratio is the
// scaled value exp(x²)·erfc(|x|), which errorFunction multiplies by exp(-x²).
const double kErfP[8] = {-1.36864857382717e-07, 5.64195517478974e-01, 7.21175825088309e+00,
                         4.31622272220567e+01,  1.52989285046940e+02, 3.39320816734344e+02,
                         4.51918953711873e+02,  3.00459261020162e+02};
const double kErfQ[8] = {1.00000000000000e+00, 1.27827273196294e+01, 7.70001529352295e+01,
                         2.77585444743988e+02, 6.38980264465631e+02, 9.31354094850610e+02,
                         7.90950925327898e+02, 3.00459260956983e+02};
// kErfR and kErfS serve |x| > 4 as a rational function of t = 1/x², with kErfS carrying an implied
// trailing 1.
const double kErfR[5] = {2.10144126479064e+00, 2.62370141675169e+01, 2.13688200555087e+01,
                         4.65807828718470e+00, 2.82094791773523e-01};
const double kErfS[4] = {9.41537750555460e+01, 1.87114811799590e+02, 9.90191814623914e+01,
                         1.80124575948747e+01};

// Horner evaluation of the degree-7 numerator, where kErfP[0] multiplies ax^7; it is only called
// for 0.5 < |x| <= 4.
double erfMiddleTop(double ax) {
  const double* p = kErfP;
  return ((((((p[0] * ax + p[1]) * ax + p[2]) * ax + p[3]) * ax + p[4]) * ax + p[5]) * ax +
          p[6]) * ax + p[7];
}

// Denominator paired with erfMiddleTop, evaluated the same way.
double erfMiddleBottom(double ax) {
  const double* q = kErfQ;
  return ((((((q[0] * ax + q[1]) * ax + q[2]) * ax + q[3]) * ax + q[4]) * ax + q[5]) * ax +
          q[6]) * ax + q[7];
}

}  // namespace

// erf(x) by range of |x|: a rational in x² near zero, 1 - exp(-x²)·ratio up to 4, an asymptotic
// form in 1/x² up to 5.8, and exactly ±1 from there on.
double errorFunction(double* x) {
  const double* a = kErfA;
  const double* b = kErfB;
  const double* r = kErfR;
  const double* s = kErfS;
  const double ax = std::fabs(*x);
  if (ax <= 0.5e0) {
    const double t = *x * *x;
    const double top = (((a[0] * t + a[1]) * t + a[2]) * t + a[3]) * t + a[4] + 1.0e0;
    const double bot = ((b[0] * t + b[1]) * t + b[2]) * t + 1.0e0;
    return *x * (top / bot);
  }
  if (ax <= 4.0e0) {
    // Works on |x| and restores the sign afterwards, since erf is odd; 0.5 + (0.5 - v) equals 1 -
    // v.
    double erf1 = 0.5e0 + (0.5e0 - std::exp(-(*x * *x)) * erfMiddleTop(ax) / erfMiddleBottom(ax));
    if (*x < 0.0e0) erf1 = -erf1;
    return erf1;
  }
  if (ax >= 5.8e0) return *x < 0.0 ? -1.0e0 : 1.0e0;
  const double x2 = *x * *x;
  const double t = 1.0e0 / x2;
  const double top = (((r[0] * t + r[1]) * t + r[2]) * t + r[3]) * t + r[4];
  const double bot = (((s[0] * t + s[1]) * t + s[2]) * t + s[3]) * t + 1.0e0;
  // top/(x2·bot) equals t·top/bot with t = 1/x², the same correction complementaryErrorFunction
  // forms.
  double erf1 = (kErfC - top / (x2 * bot)) / ax;
  erf1 = 0.5e0 + (0.5e0 - std::exp(-x2) * erf1);
  if (*x < 0.0e0) erf1 = -erf1;
  return erf1;
}

// ind = 0 gives erfc(x); any other ind gives the scaled exp(x²)·erfc(x), which stays finite for
// large x. The ranges of |x| match errorFunction.
double complementaryErrorFunction(int* ind, double* x) {
  const double* a = kErfA;
  const double* b = kErfB;
  const double* r = kErfR;
  const double* s = kErfS;
  const double ax = std::fabs(*x);
  double erfc1;
  if (ax <= 0.5e0) {
    const double t = *x * *x;
    const double top = (((a[0] * t + a[1]) * t + a[2]) * t + a[3]) * t + a[4] + 1.0e0;
    const double bot = ((b[0] * t + b[1]) * t + b[2]) * t + 1.0e0;
    erfc1 = 0.5e0 + (0.5e0 - *x * (top / bot));
    // Multiplying by exp(t), with t = x², turns erfc into the scaled form.
    if (*ind != 0) erfc1 = std::exp(t) * erfc1;
    return erfc1;
  }
  if (ax <= 4.0e0) {
    // In this range the ratio is the scaled value for |x|; the sign and the scaling are applied
    // after the branch.
    erfc1 = erfMiddleTop(ax) / erfMiddleBottom(ax);
  } else {
    // At x <= -5.6 erfc is taken as 2, so the scaled form is 2·exp(x²).
    if (*x <= -5.6e0) {
      erfc1 = 2.0e0;
      if (*ind != 0) erfc1 = 2.0e0 * std::exp(*x * *x);
      return erfc1;
    }
    if (*ind == 0) {
      int one = 1;
      // Unscaled and large: once x² passes the negated smallest argument that keeps exp
      // normalised, exp(-x²) leaves the normal range and 0 is returned; x > 100 also returns 0.
      if (*x > 100.0e0 || *x * *x > -largestExpArgument(&one)) return 0.0e0;
    }
    const double t = std::pow(1.0e0 / *x, 2.0);
    const double top = (((r[0] * t + r[1]) * t + r[2]) * t + r[3]) * t + r[4];
    const double bot = (((s[0] * t + s[1]) * t + s[2]) * t + s[3]) * t + 1.0e0;
    erfc1 = (kErfC - t * top / bot) / ax;
  }
  if (*ind != 0) {
    // Scaled with negative x: erfc(x) = 2 - erfc(|x|), so the result is 2·exp(x²) minus the scaled
    // value for |x|.
    if (*x < 0.0e0) erfc1 = 2.0e0 * std::exp(*x * *x) - erfc1;
    return erfc1;
  }
  const double w = *x * *x;
  const double t = w;
  const double e = w - t;
  // Multiplying by exp(-x²) undoes the scaling, giving erfc(|x|); a negative x then takes 2 minus
  // it.
  erfc1 = (0.5e0 + (0.5e0 - e)) * std::exp(-t) * erfc1;
  if (*x < 0.0e0) erfc1 = 2.0e0 - erfc1;
  return erfc1;
}

// Forms Φ(x) and 1 - Φ(x) together over three ranges of |x|. Each rational uses a loop form of
// Horner's rule, and its last listed coefficient enters last.
void cumulativeNormal(double* arg, double* result, double* ccum) {
  static const double a[5] = {2.2352520354606839287e00, 1.6102823106855587881e02,
                              1.0676894854603709582e03, 1.8154981253343561249e04,
                              6.5682337918207449113e-2};
  static const double b[4] = {4.7202581904688241870e01, 9.7609855173777669322e02,
                              1.0260932208618978205e04, 4.5507789335026729956e04};
  static const double c[9] = {3.9894151208813466764e-1, 8.8831497943883759412e00,
                              9.3506656132177855979e01, 5.9727027639480026226e02,
                              2.4945375852903726711e03, 6.8481904505362823326e03,
                              1.1602651437647350124e04, 9.8427148383839780218e03,
                              1.0765576773720192317e-8};
  static const double d[8] = {2.2266688044328115691e01, 2.3538790178262499861e02,
                              1.5193775994075548050e03, 6.4855582982667607550e03,
                              1.8615571640885098091e04, 3.4900952721145977266e04,
                              3.8912003286093271411e04, 1.9685429676859990727e04};
  static const double p[6] = {2.1589853405795699e-1,  1.274011611602473639e-1,
                              2.2235277870649807e-2,  1.421619193227893466e-3,
                              2.9112874951168792e-5,  2.307344176494017303e-2};
  static const double q[5] = {1.28426009614491121e00, 4.68238212480865118e-1,
                              6.59881378689285515e-2, 3.78239633202758244e-3,
                              7.29751555083966205e-5};
  static const double half = 0.5e0;
  static const double one = 1.0e0;
  static const double sixten = 1.60e0;
  static const double sqrpi = 3.9894228040143267794e-1;
  static const double thrsh = 0.66291e0;
  static const double root32 = 5.656854248e0;
  static const double zero = 0.0e0;
  int k1 = 1;
  int k2 = 2;
  // From the header, eps is half of 2^-52 and min is 2^-1022.
  const double eps = machineConstants(&k1) * 0.5e0;
  const double min = machineConstants(&k2);
  const double x = *arg;
  const double y = std::fabs(x);
  if (y <= thrsh) {
    // |x| <= 0.66291
    double xsq = zero;
    // Below eps, x² stays zero, so the loops leave zeros and temp reduces to x·a[3]/b[3].
    if (y > eps) xsq = x * x;
    double xnum = a[4] * xsq;
    double xden = xsq;
    for (int i = 0; i < 3; ++i) {
      xnum = (xnum + a[i]) * xsq;
      xden = (xden + b[i]) * xsq;
    }
    // temp is Φ(x) - 0.5, so the two outputs are 0.5 ± temp.
    const double temp = x * (xnum + a[3]) / (xden + b[3]);
    *result = half + temp;
    *ccum = half - temp;
  } else if (y <= root32) {
    // 0.66291 < |x| <= sqrt(32)
    double xnum = c[8] * y;
    double xden = y;
    for (int i = 0; i < 7; ++i) {
      xnum = (xnum + c[i]) * y;
      xden = (xden + d[i]) * y;
    }
    *result = (xnum + c[7]) / (xden + d[7]);
    // exp(-y²/2) is split as exp(-xsq²/2)·exp(-del/2), with xsq = y rounded down to a multiple of
    // 1/16. For y = 2.3, xsq = 36/16 = 2.25 and del = 0.05·4.55 = 0.2275.
    const double xsq = std::trunc(y * sixten) / sixten;
    const double del = (y - xsq) * (y + xsq);
    *result = std::exp(-(xsq * xsq * half)) * std::exp(-(del * half)) * *result;
    *ccum = one - *result;
    // The rational yields the upper tail at |x|, which equals Φ(x) for negative x; for positive x
    // the two outputs are swapped.
    if (x > zero) {
      const double temp = *result;
      *result = *ccum;
      *ccum = temp;
    }
  } else {
    // |x| > sqrt(32)
    double xsq = one / (x * x);
    // Beyond sqrt(32) the rational is in 1/x², and the tail is (sqrpi - correction)/|x|.
    double xnum = p[5] * xsq;
    double xden = xsq;
    for (int i = 0; i < 4; ++i) {
      xnum = (xnum + p[i]) * xsq;
      xden = (xden + q[i]) * xsq;
    }
    *result = xsq * (xnum + p[4]) / (xden + q[4]);
    *result = (sqrpi - *result) / y;
    // trunc rounds toward zero, so a negative x gives a negative xsq; squaring makes the split
    // match the middle branch.
    xsq = std::trunc(x * sixten) / sixten;
    const double del = (x - xsq) * (x + xsq);
    *result = std::exp(-(xsq * xsq * half)) * std::exp(-(del * half)) * *result;
    *ccum = one - *result;
    if (x > zero) {
      const double temp = *result;
      *result = *ccum;
      *ccum = temp;
    }
  }
  // Results below 2^-1022 are flushed to zero.
  if (*result < min) *result = 0.0e0;
  if (*ccum < min) *ccum = 0.0e0;
}

// z is the smaller tail, y = sqrt(-2 ln z), and a rational correction in y moves y toward the
// quantile. Its coefficients are lowest power first, and the sign is negative for p <= 0.5. For p
// = 0.975, z = 0.025 and y ≈ 2.716.
double normalQuantileStart(double* p) {
  static double xden[5] = {0.993484626060e-1, 0.588581570495e0, 0.531103462366e0,
                           0.103537752850e0, 0.38560700634e-2};
  static double xnum[5] = {-0.322232431088e0, -1.000000000000e0, -0.342242088547e0,
                           -0.204231210245e-1, -0.453642210148e-4};
  int k5 = 5;
  double sign;
  double z;
  if (*p <= 0.5e0) {
    sign = -1.0e0;
    z = *p;
  } else {
    sign = 1.0e0;
    z = 1.0e0 - *p;
  }
  double y = std::sqrt(-(2.0e0 * std::log(z)));
  const double start = y + evaluatePolynomial(xnum, &k5, &y) / evaluatePolynomial(xden, &k5, &y);
  return sign * start;
}

double inverseNormal(double* p, double* q) {
  const int maxit = 100;
  const double eps = 1.0e-13;
  const double r2pi = 0.3989422804014326e0;
  // Works in the smaller tail: when q < p it solves Φ(x) = q and negates, since Φ(-x) = 1 - q = p.
  const bool qporq = *p <= *q;
  double pp = qporq ? *p : *q;
  const double strtx = normalQuantileStart(&pp);
  double xcur = strtx;
  for (int i = 1; i <= maxit; ++i) {
    double cum;
    double ccum;
    cumulativeNormal(&xcur, &cum, &ccum);
    // Newton step: the residual Φ(x) - pp divided by the normal density at x.
    const double dx = (cum - pp) / (r2pi * std::exp(-0.5e0 * xcur * xcur));
    xcur -= dx;
    // Converged once the step is below 1e-13 relative to x.
    if (std::fabs(dx / xcur) < eps) return qporq ? xcur : -xcur;
  }
  // If 100 steps do not converge, the start value is returned with the same sign rule.
  return qporq ? strtx : -strtx;
}

// Expands the t quantile around z = |inverseNormal(p, q)| in powers of 1/df. Term i is coef[i]
// evaluated at z² (ideg[i] coefficients, lowest power first) times z, divided by
// df^(i+1)·denom[i]. For z = 1.96 and df = 10, the first term is (1 + 3.8416)·1.96/40 ≈ 0.237.
double tQuantileStart(double* p, double* q, double* df) {
  static double coef[4][5] = {{1.0e0, 1.0e0, 0.0e0, 0.0e0, 0.0e0},
                              {3.0e0, 16.0e0, 5.0e0, 0.0e0, 0.0e0},
                              {-15.0e0, 17.0e0, 19.0e0, 3.0e0, 0.0e0},
                              {-945.0e0, -1920.0e0, 1482.0e0, 776.0e0, 79.0e0}};
  static const double denom[4] = {4.0e0, 96.0e0, 384.0e0, 92160.0e0};
  static int ideg[4] = {2, 3, 4, 5};
  const double x = std::fabs(inverseNormal(p, q));
  double xx = x * x;
  double sum = x;
  double denpow = 1.0e0;
  for (int i = 0; i < 4; ++i) {
    const double term = evaluatePolynomial(&coef[i][0], &ideg[i], &xx) * x;
    denpow *= *df;
    sum += term / (denpow * denom[i]);
  }
  // The sign comes from p alone.
  return *p >= 0.5e0 ? sum : -sum;
}

// The log of the upper normal tail at |x|: approx is the log of the leading asymptotic term.
// correc sums coef[k]·t^(k+1) with t = 1/x², and logOnePlus adds ln(1 + correc). At x = 5 the
// series begins -0.04 + 0.0048 - 0.00096.
double logNormalTail(double* x) {
  static const double dlsqpi = 0.91893853320467274177e0;
  static double coef[12] = {-1.0e0,        3.0e0,          -15.0e0,         105.0e0,
                            -945.0e0,      10395.0e0,      -135135.0e0,     2027025.0e0,
                            -34459425.0e0, 654729075.0e0,  -13749310575.e0, 316234143225.0e0};
  int k12 = 12;
  // Negative x gives the same result as |x|.
  double xx = std::fabs(*x);
  // Below 5 the asymptotic series is not accurate; the formula is evaluated all the same.
  const double approx = -dlsqpi - 0.5e0 * xx * xx - std::log(xx);
  const double xx2 = xx * xx;
  double t = 1.0e0 / xx2;
  double correc = evaluatePolynomial(coef, &k12, &t) / xx2;
  correc = logOnePlus(&correc);
  return approx + correc;
}

}  // namespace KUTA
