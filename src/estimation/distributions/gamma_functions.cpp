// Gamma, log-gamma and digamma functions and the Stirling-series helpers of the beta routines.
// They follow DCDFLIB's Xgamm (gamma), gamln, gamln1, gam1, gsumln, algdiv, bcorr and psi, from
// ACM TOMS 708 and 654 (Didonato and Morris), and DCDFLIB's dstrem and dbetrm, with the published
// coefficients.
#include <cmath>

#include "estimation/distributions/special_functions.h"

namespace KUTA {

namespace {

// Coefficients of the Stirling-series remainder shared by logGamma, logGammaRatio and
// logGammaCorrectionSum.
const double kC0 = .833333333333333e-01;
const double kC1 = -.277777777760991e-02;
const double kC2 = .793650666825390e-03;
const double kC3 = -.595202931351870e-03;
const double kC4 = .837308034031215e-03;
const double kC5 = -.165322962780713e-02;

}  // namespace

// Computes Γ(a) and returns 0 wherever the value is not formed: at 0 and the negative integers,
// when 1/t or exp would overflow, and for |a| >= 1000. Below 15 in magnitude, recurrence moves the
// argument to Γ(1 + x) with 0 <= x < 1, which a rational form evaluates. Otherwise a Stirling
// series gives ln Γ(|a|), and reflection covers negative a.
double gammaFunction(double* a) {
  static const double d = .41893853320467274178e0;
  static const double pi = 3.1415926535898e0;
  static const double r1 = .820756370353826e-03;
  static const double r2 = -.595156336428591e-03;
  static const double r3 = .793650663183693e-03;
  static const double r4 = -.277777777770481e-02;
  static const double r5 = .833333333333333e-01;
  static const double p[7] = {.539637273585445e-03, .261939260042690e-02, .204493667594920e-01,
                              .730981088720487e-01, .279648642639792e+00, .553413866010467e+00,
                              1.0e0};
  static const double q[7] = {-.832979206704073e-03, .470059485860584e-02, .225211131035340e-01,
                              -.170458969313360e+00, -.567902761974940e-01, .113062953091122e+01,
                              1.0e0};
  double result = 0.0e0;
  double x = *a;
  double t;
  if (std::fabs(*a) < 15.0e0) {
    // Γ(a) for |a| < 15: recurrence to Γ(1 + x), 0 <= x < 1. The integer part is taken toward
    // zero, so that negative arguments recur upwards.
    // The integer part is kept as a double so that an argument that is not a number needs no
    // conversion to int.
    t = 1.0e0;
    // Example a = 4.5: m = 3, so the loop leaves t = 3.5·2.5·1.5 and x = 1.5. The next step makes
    // x = 0.5, and the result is Γ(1.5)·t = Γ(4.5).
    double m = std::trunc(*a) - 1.0;
    if (m >= 0) {
      // t is the product of a - j when a >= 2.
      for (int j = 1; j <= m; ++j) {
        x -= 1.0e0;
        t = x * t;
      }
      x -= 1.0e0;
    } else {
      // t is the product of a + j when a < 1.
      t = *a;
      if (*a <= 0.0e0) {
        // Example a = −1.5: m = 1, so the loop gives x = −0.5 and t = 0.75. The steps after it
        // give x = 0.5 and t = 0.375, so Γ(1.5)/t = Γ(−1.5).
        m = -m - 1.0;
        for (int j = 1; j <= m; ++j) {
          x += 1.0e0;
          t = x * t;
        }
        x += 0.5e0 + 0.5e0;
        t = x * t;
        // A zero product means one factor a + j was 0, so a is a pole.
        if (t == 0.0e0) return result;
      }
      // 1/t would overflow.
      if (std::fabs(t) < 1.e-30) {
        int k3 = 3;
        if (std::fabs(t) * machineConstants(&k3) <= 1.0001e0) return result;
        return 1.0e0 / t;
      }
    }
    double top = p[0];
    double bot = q[0];
    for (int i = 1; i < 7; ++i) {
      top = p[i] + x * top;
      bot = q[i] + x * bot;
    }
    result = top / bot;
    if (*a < 1.0e0) return result / t;
    return result * t;
  }
  // Γ(a) for |a| >= 15.
  if (std::fabs(*a) >= 1.e3) return result;
  double s = 0.0;
  // For a <= 0, t is the fractional part of −a, folded so that sin(π·t) is unchanged. The sign of
  // s follows the parity of n.
  if (*a <= 0.0e0) {
    x = -*a;
    const int n = static_cast<int>(x);
    t = x - static_cast<double>(n);
    if (t > 0.9e0) t = 1.0e0 - t;
    s = std::sin(pi * t) / pi;
    if (n % 2 == 0) s = -s;
    if (s == 0.0e0) return result;
  }
  t = 1.0e0 / (x * x);
  double g = ((((r1 * t + r2) * t + r3) * t + r4) * t + r5) / x;
  const double lnx = std::log(x);
  const double z = x;
  g = d + g + (z - 0.5e0) * (lnx - 1.e0);
  const double w = g;
  t = g - w;
  int k0 = 0;
  // If ln Γ(x) exceeds 0.99999 times the positive bound of largestExpArgument, exp would overflow,
  // so 0 is returned.
  if (w > 0.99999e0 * largestExpArgument(&k0)) return result;
  result = std::exp(w) * (1.0e0 + t);
  // Reflection with x = −a: Γ(a) = 1/(Γ(x)·s·x).
  if (*a < 0.0e0) result = 1.0e0 / (result * s) / x;
  return result;
}

// Returns ln Γ(1 + a) from one of two rational forms. Below 0.6 it is −a·w, which is 0 at a = 0.
// From 0.6 up it is (a − 1)·w, which is 0 at a = 1, matching Γ(1) = Γ(2) = 1.
double logGammaOnePlus(double* a) {
  static const double p0 = .577215664901533e+00;
  static const double p1 = .844203922187225e+00;
  static const double p2 = -.168860593646662e+00;
  static const double p3 = -.780427615533591e+00;
  static const double p4 = -.402055799310489e+00;
  static const double p5 = -.673562214325671e-01;
  static const double p6 = -.271935708322958e-02;
  static const double q1 = .288743195473681e+01;
  static const double q2 = .312755088914843e+01;
  static const double q3 = .156875193295039e+01;
  static const double q4 = .361951990101499e+00;
  static const double q5 = .325038868253937e-01;
  static const double q6 = .667465618796164e-03;
  static const double r0 = .422784335098467e+00;
  static const double r1 = .848044614534529e+00;
  static const double r2 = .565221050691933e+00;
  static const double r3 = .156513060486551e+00;
  static const double r4 = .170502484022650e-01;
  static const double r5 = .497958207639485e-03;
  static const double s1 = .124313399877507e+01;
  static const double s2 = .548042109832463e+00;
  static const double s3 = .101552187439830e+00;
  static const double s4 = .713309612391000e-02;
  static const double s5 = .116165475989616e-03;
  const double aa = *a;
  if (aa < 0.6e0) {
    const double w =
        ((((((p6 * aa + p5) * aa + p4) * aa + p3) * aa + p2) * aa + p1) * aa + p0) /
        ((((((q6 * aa + q5) * aa + q4) * aa + q3) * aa + q2) * aa + q1) * aa + 1.0e0);
    return -(aa * w);
  }
  const double x = aa - 0.5e0 - 0.5e0;
  const double w = (((((r5 * x + r4) * x + r3) * x + r2) * x + r1) * x + r0) /
                   (((((s5 * x + s4) * x + s3) * x + s2) * x + s1) * x + 1.0e0);
  return x * w;
}

// Computes ln Γ(a) for positive a. Up to 0.8 it uses ln Γ(1 + a) − ln a, and up to 2.25 it uses
// logGammaOnePlus(a − 1). Below 10 it peels off factors, and from 10 up it uses the Stirling
// series with the kC coefficients.
double logGamma(double* a) {
  static const double d = .418938533204673e0;
  if (*a <= 0.8e0) return logGammaOnePlus(a) - std::log(*a);
  if (*a <= 2.25e0) {
    double t = *a - 0.5e0 - 0.5e0;
    return logGammaOnePlus(&t);
  }
  if (*a < 10.0e0) {
    // Example a = 5.5: n = 4, so the loop gives w = 4.5·3.5·2.5·1.5 and t = 1.5. The result is ln
    // Γ(1.5) + ln w = ln Γ(5.5).
    const int n = static_cast<int>(*a - 1.25e0);
    double t = *a;
    double w = 1.0e0;
    for (int i = 1; i <= n; ++i) {
      t -= 1.0e0;
      w = t * w;
    }
    double t1 = t - 1.0e0;
    return logGammaOnePlus(&t1) + std::log(w);
  }
  const double t = std::pow(1.0e0 / *a, 2.0);
  const double w = (((((kC5 * t + kC4) * t + kC3) * t + kC2) * t + kC1) * t + kC0) / *a;
  return d + w + (*a - 0.5e0) * (std::log(*a) - 1.0e0);
}

// Computes 1/Γ(1 + a) − 1; callers add 1 back. t is a up to 0.5 and a − 1 above, and the sign of t
// picks one of two rational forms. a = 0 and a = 1 both give t = 0 and return exactly 0.
double reciprocalGammaMinusOne(double* a) {
  static const double s1 = .273076135303957e+00;
  static const double s2 = .559398236957378e-01;
  static const double p[7] = {.577215664901533e+00, -.409078193005776e+00, -.230975380857675e+00,
                              .597275330452234e-01, .766968181649490e-02,  -.514889771323592e-02,
                              .589597428611429e-03};
  static const double q[5] = {.100000000000000e+01, .427569613095214e+00, .158451672430138e+00,
                              .261132021441447e-01, .423244297896961e-02};
  static const double r[9] = {-.422784335098468e+00, -.771330383816272e+00,
                              -.244757765222226e+00, .118378989872749e+00,
                              .930357293360349e-03,  -.118290993445146e-01,
                              .223047661158249e-02,  .266505979058923e-03,
                              -.132674909766242e-03};
  double t = *a;
  const double d = *a - 0.5e0;
  if (d > 0.0e0) t = d - 0.5e0;
  if (t == 0.0e0) return 0.0e0;
  if (t > 0.0e0) {
    const double top =
        (((((p[6] * t + p[5]) * t + p[4]) * t + p[3]) * t + p[2]) * t + p[1]) * t + p[0];
    const double bot = (((q[4] * t + q[3]) * t + q[2]) * t + q[1]) * t + 1.0e0;
    const double w = top / bot;
    if (d > 0.0e0) return t / *a * (w - 0.5e0 - 0.5e0);
    return *a * w;
  }
  if (t < 0.0e0) {
    const double top =
        (((((((r[8] * t + r[7]) * t + r[6]) * t + r[5]) * t + r[4]) * t + r[3]) * t + r[2]) * t +
         r[1]) * t + r[0];
    const double bot = (s2 * t + s1) * t + 1.0e0;
    const double w = top / bot;
    if (d > 0.0e0) return t * w / *a;
    return *a * (w + 0.5e0 + 0.5e0);
  }
  return t;  // not a number
}

// Computes ln Γ(a + b) through ln Γ(2 + x) with x = a + b − 2. For x <= 0.25 it uses
// logGammaOnePlus(1 + x); up to 1.25, ln Γ(1 + x) + ln(1 + x); above that, ln Γ(x) + ln(x·(1 +
// x)). logBeta calls it with both arguments in [1, 2].
double logGammaOfSum(double* a, double* b) {
  double x = *a + *b - 2.e0;
  if (x <= 0.25e0) {
    double t = 1.0e0 + x;
    return logGammaOnePlus(&t);
  }
  if (x <= 1.25e0) return logGammaOnePlus(&x) + logOnePlus(&x);
  double t = x - 1.0e0;
  return logGammaOnePlus(&t) + std::log(x * (1.0e0 + x));
}

// Computes ln(Γ(b)/Γ(a + b)) from the Stirling expansion. w is the difference of the two series
// remainders, built from the partial sums s3 to s11. u = (a + b − 0.5)·ln(1 + a/b) and v = a·(ln b
// − 1) are the main terms, and the smaller of u and v is subtracted first. logBeta calls it only
// with b >= 8.
double logGammaRatio(double* a, double* b) {
  double h;
  double c;
  double x;
  double d;
  if (*a <= *b) {
    h = *a / *b;
    c = h / (1.0e0 + h);
    x = 1.0e0 / (1.0e0 + h);
    d = *b + (*a - 0.5e0);
  } else {
    h = *b / *a;
    c = 1.0e0 / (1.0e0 + h);
    x = h / (1.0e0 + h);
    d = *a + (*b - 0.5e0);
  }
  // Set sn = (1 - x^n)/(1 - x).
  const double x2 = x * x;
  const double s3 = 1.0e0 + (x + x2);
  const double s5 = 1.0e0 + (x + x2 * s3);
  const double s7 = 1.0e0 + (x + x2 * s5);
  const double s9 = 1.0e0 + (x + x2 * s7);
  const double s11 = 1.0e0 + (x + x2 * s9);
  // w = δ(b) - δ(a + b).
  const double t = std::pow(1.0e0 / *b, 2.0);
  double w = ((((kC5 * s11 * t + kC4 * s9) * t + kC3 * s7) * t + kC2 * s5) * t + kC1 * s3) * t + kC0;
  w *= c / *b;
  double ratio = *a / *b;
  const double u = d * logOnePlus(&ratio);
  const double v = *a * (std::log(*b) - 1.0e0);
  if (u <= v) return w - u - v;
  return w - v - u;
}

// Computes δ(a) + δ(b) − δ(a + b), where δ is the series part of ln Γ used by logGamma from 10 up.
// The pair is sorted, w gives δ(b) − δ(a + b), and the last line adds δ(a).
double logGammaCorrectionSum(double* a0, double* b0) {
  const double a = *a0 < *b0 ? *a0 : *b0;
  const double b = *a0 > *b0 ? *a0 : *b0;
  const double h = a / b;
  const double c = h / (1.0e0 + h);
  const double x = 1.0e0 / (1.0e0 + h);
  const double x2 = x * x;
  const double s3 = 1.0e0 + (x + x2);
  const double s5 = 1.0e0 + (x + x2 * s3);
  const double s7 = 1.0e0 + (x + x2 * s5);
  const double s9 = 1.0e0 + (x + x2 * s7);
  const double s11 = 1.0e0 + (x + x2 * s9);
  double t = std::pow(1.0e0 / b, 2.0);
  double w = ((((kC5 * s11 * t + kC4 * s9) * t + kC3 * s7) * t + kC2 * s5) * t + kC1 * s3) * t + kC0;
  w *= c / b;
  t = std::pow(1.0e0 / a, 2.0);
  return (((((kC5 * t + kC4) * t + kC3) * t + kC2) * t + kC1) * t + kC0) / a + w;
}

// Computes ln Γ(z) minus hln2pi + (z − 0.5)·ln z − z. Above 6 it sums the series in 1/z²; coef[0]
// = 0, so the first term is coef[1]/z, which is about 0.00833 at z = 10. At or below 6 it
// subtracts from logGamma. coef is not const because evaluatePolynomial takes a plain pointer.
double stirlingRemainder(double* z) {
  static const double hln2pi = 0.91893853320467274178e0;
  static double coef[10] = {0.0e0,
                            0.0833333333333333333333333333333e0,
                            -0.00277777777777777777777777777778e0,
                            0.000793650793650793650793650793651e0,
                            -0.000595238095238095238095238095238e0,
                            0.000841750841750841750841750841751e0,
                            -0.00191752691752691752691752691753e0,
                            0.00641025641025641025641025641026e0,
                            -0.0295506535947712418300653594771e0,
                            0.179644372368830573164938490016e0};
  int k10 = 10;
  // A non-positive argument is evaluated all the same.
  if (*z > 6.0e0) {
    double t = 1.0e0 / std::pow(*z, 2.0);
    return evaluatePolynomial(coef, &k10, &t) * *z;
  }
  const double sterl = hln2pi + (*z - 0.5e0) * std::log(*z) - *z;
  return logGamma(z) - sterl;
}

double logBetaStirlingRemainder(double* a, double* b) {
  double sum = *a + *b;
  double larger = *a > *b ? *a : *b;
  double smaller = *a < *b ? *a : *b;
  double result = -stirlingRemainder(&sum);
  result += stirlingRemainder(&larger);
  result += stirlingRemainder(&smaller);
  return result;
}

// Computes ψ(x). Below 0.5 the argument is reflected to 1 − x, with aug holding −π·cot(π·x). On
// the result up to 3 a rational form times (x − dx0) is used; above 3, ln x − 0.5/x plus a
// rational form in 1/x²; from xmax1 on, only ln x. Returns 0 at x = 0, at the negative integers
// and when the reflected magnitude reaches xmax1.
double digamma(double* xx) {
  static const double dx0 = 1.461632144968362341262659542325721325e0;
  static const double piov4 = .785398163397448e0;
  static const double p1[7] = {.895385022981970e-02, .477762828042627e+01, .142441585084029e+03,
                               .118645200713425e+04, .363351846806499e+04, .413810161269013e+04,
                               .130560269827897e+04};
  static const double p2[4] = {-.212940445131011e+01, -.701677227766759e+01,
                               -.448616543918019e+01, -.648157123766197e+00};
  static const double q1[6] = {.448452573429826e+02, .520752771467162e+03, .221000799247830e+04,
                               .364127349079381e+04, .190831076596300e+04, .691091682714533e-05};
  static const double q2[4] = {.322703493791143e+02, .892920700481861e+02, .546117738103215e+02,
                               .777788548522962e+01};
  // The largest argument: min(2^31 - 1, 1/ε).
  double xmax1 = 2147483647.0;
  int k1 = 1;
  const double inverseEps = 1.0e0 / machineConstants(&k1);
  if (inverseEps < xmax1) xmax1 = inverseEps;
  const double xsmall = 1.e-9;
  double x = *xx;
  double aug = 0.0e0;
  if (x < 0.5e0) {
    // Reflection: ψ(1 - x) = ψ(x) + π·cot(π·x).
    if (std::fabs(x) <= xsmall) {
      if (x == 0.0e0) return 0.0e0;
      // 1/x stands in for π·cot(π·x).
      aug = -(1.0e0 / x);
    } else {
      double w = -x;
      double sgn = piov4;
      if (w <= 0.0e0) {
        w = -w;
        sgn = -sgn;
      }
      if (w >= xmax1) return 0.0e0;
      // Example x = −0.3: w = 0.3, then nq = 1 and w = 0.2, flipped to 0.8 because nq is odd. Then
      // n = 1, so the tangent branch gives aug = 4·piov4·tan(piov4·0.8).
      int nq = static_cast<int>(w);
      w -= static_cast<double>(nq);
      nq = static_cast<int>(w * 4.0e0);
      w = 4.0e0 * (w - static_cast<double>(nq) * .25e0);
      // w is the fractional part of 4·x, moved into the first quadrant.
      int n = nq / 2;
      if (n + n != nq) w = 1.0e0 - w;
      const double z = piov4 * w;
      int m = n / 2;
      if (m + m != n) sgn = -sgn;
      n = (nq + 1) / 2;
      m = n / 2;
      m += m;
      if (m == n) {
        if (z == 0.0e0) return 0.0e0;
        aug = sgn * (std::cos(z) / std::sin(z) * 4.0e0);
      } else {
        aug = sgn * (std::sin(z) / std::cos(z) * 4.0e0);
      }
    }
    x = 1.0e0 - x;
  }
  if (x <= 3.0e0) {
    double den = x;
    double upper = p1[0] * x;
    for (int i = 1; i <= 5; ++i) {
      den = (den + q1[i - 1]) * x;
      upper = (upper + p1[i]) * x;
    }
    den = (upper + p1[6]) / (den + q1[5]);
    const double xmx0 = x - dx0;
    return den * xmx0 + aug;
  }
  if (x < xmax1) {
    const double w = 1.0e0 / (x * x);
    double den = w;
    double upper = p2[0] * w;
    for (int i = 1; i <= 3; ++i) {
      den = (den + q2[i - 1]) * w;
      upper = (upper + p2[i]) * w;
    }
    aug = upper / (den + q2[3]) - 0.5e0 / x + aug;
  }
  return aug + std::log(x);
}

}  // namespace KUTA
