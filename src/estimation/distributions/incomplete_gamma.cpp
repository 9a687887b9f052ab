// Incomplete gamma ratio and its inverse: ACM TOMS 654 (Didonato and Morris, "Computation of the
// incomplete gamma function ratios and their inverse", 1986) as DCDFLIB's gratio, grat1, gaminv
// and rcomp, with the published coefficients and decision constants. Failures are reported as
// values (ans = 2, negative ierr), never printed.
#include <cmath>

#include "estimation/distributions/special_functions.h"

namespace KUTA {

// Returns x^a e^(-x) divided by the gamma function of a, which the Schröder iteration in
// inverseIncompleteGamma uses as the scale of its step. Below a = 20 it exponentiates a*log(x) - x
// directly. For a < 1 it uses a*(1 + reciprocalGammaMinusOne(a)) instead of dividing by
// gammaFunction. From a = 20 up it works through u = x/a, a short correction series in 1/a^2 and
// xMinusOneMinusLogX(u). x = 0 then gives 0 at once.
double gammaDensityFactor(double* a, double* x) {
  static const double rt2pin = .398942280401433e0;
  if (*a < 20.0e0) {
    const double t = *a * std::log(*x) - *x;
    if (*a < 1.0e0) return *a * std::exp(t) * (1.0e0 + reciprocalGammaMinusOne(a));
    return std::exp(t) / gammaFunction(a);
  }
  double u = *x / *a;
  if (u == 0.0e0) return 0.0e0;
  const double t = std::pow(1.0e0 / *a, 2.0);
  double t1 = (((0.75e0 * t - 1.0e0) * t + 3.5e0) * t - 105.0e0) / (*a * 1260.0e0);
  t1 -= *a * xMinusOneMinusLogX(&u);
  return rt2pin * std::sqrt(*a) * std::exp(t1);
}

// Writes P(a, x) to ans and Q(a, x) to qans, with ans = 2 and qans left as it was on failure. ind
// picks the accuracy level: iop = ind + 1, and any value other than 1 or 2 becomes 3. That index
// selects from acc0, big, e00 and x00, so ind = 0 gives acc 5e-15, big 20 and x0 31. The lambdas
// share the locals declared below, so each one reads r, c, w, t, l or rta only after the selection
// code has set them.
void incompleteGammaRatio(double* a, double* x, double* ans, double* qans, int* ind) {
  static const double alog10 = 2.30258509299405e0;
  static const double d10 = -.185185185185185e-02;
  static const double d20 = .413359788359788e-02;
  static const double d30 = .649434156378601e-03;
  static const double d40 = -.861888290916712e-03;
  static const double d50 = -.336798553366358e-03;
  static const double d60 = .531307936463992e-03;
  static const double d70 = .344367606892378e-03;
  static const double rt2pin = .398942280401433e0;
  static const double rtpi = 1.77245385090552e0;
  static const double third = .333333333333333e0;
  // Entries are indexed by iop - 1, from tightest to loosest accuracy.
  static const double acc0[3] = {5.e-15, 5.e-7, 5.e-4};
  static const double big[3] = {20.0e0, 14.0e0, 10.0e0};
  // Coefficient tables for the Temme expansions; lower accuracy levels evaluate only a leading
  // part of each table.
  static const double d0[13] = {.833333333333333e-01,  -.148148148148148e-01, .115740740740741e-02,
                                .352733686067019e-03,  -.178755144032922e-03, .391926317852244e-04,
                                -.218544851067999e-05, -.185406221071516e-05, .829671134095309e-06,
                                -.176659527368261e-06, .670785354340150e-08,  .102618097842403e-07,
                                -.438203601845335e-08};
  static const double d1[12] = {-.347222222222222e-02, .264550264550265e-02,
                                -.990226337448560e-03, .205761316872428e-03,
                                -.401877572016461e-06, -.180985503344900e-04,
                                .764916091608111e-05,  -.161209008945634e-05,
                                .464712780280743e-08,  .137863344691572e-06,
                                -.575254560351770e-07, .119516285997781e-07};
  static const double d2[10] = {-.268132716049383e-02, .771604938271605e-03,
                                .200938786008230e-05,  -.107366532263652e-03,
                                .529234488291201e-04,  -.127606351886187e-04,
                                .342357873409614e-07,  .137219573090629e-05,
                                -.629899213838006e-06, .142806142060642e-06};
  static const double d3[8] = {.229472093621399e-03,  -.469189494395256e-03,
                               .267720632062839e-03,  -.756180167188398e-04,
                               -.239650511386730e-06, .110826541153473e-04,
                               -.567495282699160e-05, .142309007324359e-05};
  static const double d4[6] = {.784039221720067e-03,  -.299072480303190e-03,
                               -.146384525788434e-05, .664149821546512e-04,
                               -.396836504717943e-04, .113757269706784e-04};
  static const double d5[4] = {-.697281375836586e-04, .277275324495939e-03,
                               -.199325705161888e-03, .679778047793721e-04};
  static const double d6[2] = {-.592166437353694e-03, .270878209671804e-03};
  static const double e00[3] = {.25e-3, .25e-1, .14e0};
  static const double x00[3] = {31.0e0, 17.0e0, 9.7e0};

  int k1 = 1;
  int k0 = 0;
  // e is the floor for acc and the continued-fraction tolerance, and the near-zero test for s and
  // the a*e*e limit.
  const double e = machineConstants(&k1);
  // Holds the early, larger series terms (at most 20) so they are added after the small tail
  // terms, smallest first.
  double wk[20];
  double r = 0.0;
  double t;
  double t1;
  double u;
  double sum;
  double tol;
  double c;
  double l = 0.0;
  double s = 0.0;
  double z = 0.0;
  double y = 0.0;
  double rta = 0.0;
  double w;
  double c0, c1, c2, c3, c4, c5, c6;
  int n;
  int i = 0;
  int iop;
  double acc;
  double e0;
  double x0;

  // Outcomes shared by several branches.
  auto setZero = [&] {
    *ans = 0.0e0;
    *qans = 1.0e0;
  };
  auto setOne = [&] {
    *ans = 1.0e0;
    *qans = 0.0e0;
  };
  // Only ans is written; callers detect failure by ans == 2.
  auto fail = [&] { *ans = 2.0e0; };
  // a = 0.5 reduces to the error function of sqrt(x); below x = 0.25 P is computed directly and Q
  // from it, otherwise the reverse.
  auto byErf = [&] {
    double rx = std::sqrt(*x);
    if (*x < 0.25e0) {
      *ans = errorFunction(&rx);
      *qans = 0.5e0 + (0.5e0 - *ans);
    } else {
      *qans = complementaryErrorFunction(&k0, &rx);
      *ans = 0.5e0 + (0.5e0 - *qans);
    }
  };
  // Taylor series for P(a, x)/x^a (a < 1, x < 1.1).
  auto smallASeries = [&] {
    // The first terms are folded into j in closed form, so the loop starts at the term with a + 4
    // in its denominator.
    double an = 3.0e0;
    c = *x;
    sum = *x / (*a + 3.0e0);
    tol = 3.0e0 * acc / (*a + 1.0e0);
    do {
      an += 1.0e0;
      // c alternates in sign, so the loop ends once a term's magnitude falls to tol rather than on
      // a positive term.
      c = -(c * (*x / an));
      t = c / (*a + an);
      sum += t;
    } while (std::fabs(t) > tol);
    const double j = *a * *x * ((sum / 6.0e0 - 0.5e0 / (*a + 2.0e0)) * *x + 1.0e0 / (*a + 1.0e0));
    z = *a * std::log(*x);
    const double h = reciprocalGammaMinusOne(a);
    const double g = 1.0e0 + h;
    bool direct;
    // Picks whether P is formed from exp(z) or Q from expMinusOne(z). Example: a = 0.2, x = 0.1
    // gives z = -0.46, which is at most -0.13394, so P is formed directly; a = 0.1, x = 0.5 fails
    // a >= x/2.59 = 0.193, so Q is formed first.
    if (*x < 0.25e0) {
      direct = !(z > -.13394e0);
    } else {
      direct = !(*a < *x / 2.59e0);
    }
    if (direct) {
      w = std::exp(z);
      *ans = w * g * (0.5e0 + (0.5e0 - j));
      *qans = 0.5e0 + (0.5e0 - *ans);
      return;
    }
    const double lz = expMinusOne(&z);
    w = 0.5e0 + (0.5e0 + lz);
    *qans = (w * j - lz) * g - h;
    // A negative Q from rounding is replaced by P = 1, Q = 0.
    if (*qans < 0.0e0) {
      setOne();
      return;
    }
    *ans = 0.5e0 + (0.5e0 - *qans);
  };
  // Continued fraction for Q(a, x)/r.
  auto continuedFraction = [&] {
    // tol = max(5e, acc). Q = r times the converged fraction, so the caller must set r before
    // calling.
    tol = e * 5.0e0 > acc ? 5.0e0 * e : acc;
    double a2nm1 = 1.0e0;
    double a2n = 1.0e0;
    double b2nm1 = *x;
    double b2n = *x + (1.0e0 - *a);
    c = 1.0e0;
    double am0;
    double an0;
    do {
      // Two-step recurrence for numerators and denominators. The loop stops when successive
      // convergents am0 and an0 agree within tol relative to an0.
      a2nm1 = *x * a2n + c * a2nm1;
      b2nm1 = *x * b2n + c * b2nm1;
      am0 = a2nm1 / b2nm1;
      c += 1.0e0;
      const double cma = c - *a;
      a2n = a2nm1 + cma * a2n;
      b2n = b2nm1 + cma * b2n;
      an0 = a2n / b2n;
    } while (std::fabs(an0 - am0) >= tol * an0);
    *qans = r * an0;
    *ans = 0.5e0 + (0.5e0 - *qans);
  };
  // Taylor series for P/r.
  auto taylorSeries = [&] {
    // P = r/a times (1 + sum of x/(a+1) + x^2/((a+1)(a+2)) + ...). Terms above 1e-3 go to wk, up
    // to the first 20.
    double apn = *a + 1.0e0;
    t = *x / apn;
    wk[0] = t;
    for (n = 2; n <= 20; ++n) {
      apn += 1.0e0;
      t *= *x / apn;
      if (t <= 1.e-3) break;
      wk[n - 1] = t;
    }
    // After a break, t is the first term not stored. With no break the loop leaves n = 21 and t =
    // wk[19]. In both cases n - 1 stored terms remain to add, so no term is counted twice.
    if (n > 20) n = 20;
    sum = t;
    tol = 0.5e0 * acc;
    do {
      apn += 1.0e0;
      t *= *x / apn;
      sum += t;
    } while (t > tol);
    const int max = n - 1;
    // Adds wk[n-2] down to wk[0], smallest first, after the tail.
    for (int m = 1; m <= max; ++m) {
      n -= 1;
      sum += wk[n - 1];
    }
    *ans = r / *a * (1.0e0 + sum);
    *qans = 0.5e0 + (0.5e0 - *ans);
  };
  // Asymptotic expansion for Q/r.
  auto asymptoticSeries = [&] {
    // Q = r/x times (1 + sum of (a-1)/x + (a-1)(a-2)/x^2 + ...). Terms change sign once amn passes
    // zero, hence fabs in both loops.
    double amn = *a - 1.0e0;
    t = amn / *x;
    wk[0] = t;
    for (n = 2; n <= 20; ++n) {
      amn -= 1.0e0;
      t *= amn / *x;
      if (std::fabs(t) <= 1.e-3) break;
      wk[n - 1] = t;
    }
    if (n > 20) n = 20;
    sum = t;
    // A while loop, not do-while: if the first unstored term is already within acc, no tail term
    // is added.
    while (std::fabs(t) > acc) {
      amn -= 1.0e0;
      t *= amn / *x;
      sum += t;
    }
    const int max = n - 1;
    for (int m = 1; m <= max; ++m) {
      n -= 1;
      sum += wk[n - 1];
    }
    *qans = r / *x * (1.0e0 + sum);
    *ans = 0.5e0 + (0.5e0 - *qans);
  };
  // Finite sums for Q when a >= 1 and 2a is an integer.
  auto finiteSum = [&](bool integerA) {
    // For integer a = i, Q = e^(-x) times the sum of x^k/k! for k from 0 to i-1. Example: a = 3
    // gives e^(-x)(1 + x + x^2/2). For half-integer a, the sum starts from erfc(sqrt x) and adds i
    // terms. Example: a = 2.5 gives i = 2, with divisors cc = 0.5 and 1.5.
    double cc;
    if (integerA) {
      sum = std::exp(-*x);
      t = sum;
      n = 1;
      cc = 0.0e0;
    } else {
      double rtx = std::sqrt(*x);
      sum = complementaryErrorFunction(&k0, &rtx);
      t = std::exp(-*x) / (rtpi * rtx);
      n = 0;
      cc = -0.5e0;
    }
    while (n != i) {
      n += 1;
      cc += 1.0e0;
      t = *x * t / cc;
      sum += t;
    }
    *qans = sum;
    *ans = 0.5e0 + (0.5e0 - *qans);
  };
  // Final assembly of the two Temme expansions.
  auto temmeResult = [&] {
    // For x >= a Q is formed first and P from it, otherwise P first. c, w, t and rta must already
    // be set.
    if (l >= 1.0e0) {
      *qans = c * (w + rt2pin * t / rta);
      *ans = 0.5e0 + (0.5e0 - *qans);
    } else {
      *ans = c * (w - rt2pin * t / rta);
      *qans = 0.5e0 + (0.5e0 - *ans);
    }
  };
  // Temme expansion for l near 1, series truncated to the accuracy selector.
  auto temmeNearOne = [&] {
    // iop 1 evaluates the longest truncation, iop 2 a shorter one and iop 3 only the leading term.
    if (iop == 1) {
      c0 = ((((((d0[6] * z + d0[5]) * z + d0[4]) * z + d0[3]) * z + d0[2]) * z + d0[1]) * z +
            d0[0]) * z - third;
      c1 = (((((d1[5] * z + d1[4]) * z + d1[3]) * z + d1[2]) * z + d1[1]) * z + d1[0]) * z + d10;
      c2 = ((((d2[4] * z + d2[3]) * z + d2[2]) * z + d2[1]) * z + d2[0]) * z + d20;
      c3 = (((d3[3] * z + d3[2]) * z + d3[1]) * z + d3[0]) * z + d30;
      c4 = (d4[1] * z + d4[0]) * z + d40;
      c5 = (d5[1] * z + d5[0]) * z + d50;
      c6 = d6[0] * z + d60;
      t = ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
    } else if (iop == 2) {
      c0 = (d0[1] * z + d0[0]) * z - third;
      c1 = d1[0] * z + d10;
      t = (d20 * u + c1) * u + c0;
    } else {
      t = d0[0] * z - third;
    }
    temmeResult();
  };

  // Negative a or x, or both zero, is a failure.
  if (*a < 0.0e0 || *x < 0.0e0) return fail();
  if (*a == 0.0e0 && *x == 0.0e0) return fail();
  // Exactly one of a, x is zero. x = 0 gives P = 0. a = 0 with x > 0 gives P = 1.
  if (*a * *x == 0.0e0) {
    if (*x <= *a) return setZero();
    return setOne();
  }
  iop = *ind + 1;
  if (iop != 1 && iop != 2) iop = 3;
  // acc = max(acc0[iop-1], e).
  acc = acc0[iop - 1] > e ? acc0[iop - 1] : e;
  e0 = e00[iop - 1];
  x0 = x00[iop - 1];

  // Selection of the algorithm.
  if (*a < 1.0e0) {
    // Case a < 1: erf for a = 0.5, the series below x = 1.1, the continued fraction above.
    if (*a == 0.5e0) return byErf();
    if (*x < 1.1e0) return smallASeries();
    t1 = *a * std::log(*x) - *x;
    u = *a * std::exp(t1);
    // The factor underflowed; with x >= 1.1 here the result is taken as P = 1.
    if (u == 0.0e0) return setOne();
    r = u * (1.0e0 + reciprocalGammaMinusOne(a));
    return continuedFraction();
  }
  // For 1 <= a < big, a <= x < x0 with 2a an integer uses the finite sums. Otherwise r is set for
  // the series choice below.
  if (*a < big[iop - 1]) {
    if (!(*a > *x || *x >= x0)) {
      const double twoa = *a + *a;
      // twoa == m tests whether 2a is integral. i = m/2 truncates, so a = 2.5 gives i = 2 and a !=
      // i, which selects the half-integer sum.
      const int m = static_cast<int>(twoa);
      if (twoa == static_cast<double>(m)) {
        i = m / 2;
        return finiteSum(*a == static_cast<double>(i));
      }
    }
    t1 = *a * std::log(*x) - *x;
    r = std::exp(t1) / gammaFunction(a);
  } else {
    // Large a: l = x/a, s = 1 - l, and z measures the distance of l from 1.
    l = *x / *a;
    if (l == 0.0e0) return setZero();
    s = 0.5e0 + (0.5e0 - l);
    z = xMinusOneMinusLogX(&l);
    // y = a*z would be at least 700, so the result is 0 or 1 by the side of a that x lies on. It
    // fails only when x is within 2e of a in relative terms.
    if (z >= 700.0e0 / *a) {
      if (std::fabs(s) <= 2.0e0 * e) return fail();
      if (*x <= *a) return setZero();
      return setOne();
    }
    y = *a * z;
    rta = std::sqrt(*a);
    // x very close to a. Example: iop 1 and a = 400 give e0/rta = 0.00025/20, so this branch needs
    // |s| <= 1.25e-5.
    if (std::fabs(s) <= e0 / rta) {
      // Temme expansion for l = 1.
      if (*a * e * e > 3.28e-3) return fail();
      c = 0.5e0 + (0.5e0 - y);
      w = (0.5e0 - std::sqrt(y) * (0.5e0 + (0.5e0 - y / 3.0e0)) / rtpi) / c;
      u = 1.0e0 / *a;
      // z becomes sqrt(2z), signed negative when x < a.
      z = std::sqrt(z + z);
      if (l < 1.0e0) z = -z;
      return temmeNearOne();
    }
    if (std::fabs(s) <= 0.4e0) {
      // General Temme expansion.
      if (std::fabs(s) <= 2.0e0 * e && *a * e * e > 3.28e-3) return fail();
      // Unlike the l = 1 branch, c and w come from exp(-y) and complementaryErrorFunction called
      // with k1 rather than k0; temmeResult multiplies by c.
      c = std::exp(-y);
      double ry = std::sqrt(y);
      w = 0.5e0 * complementaryErrorFunction(&k1, &ry);
      u = 1.0e0 / *a;
      z = std::sqrt(z + z);
      if (l < 1.0e0) z = -z;
      if (iop == 1) {
        // Close to l = 1 at the top accuracy, the shorter near-one polynomials replace the full
        // ones.
        if (std::fabs(s) <= 1.e-3) return temmeNearOne();
        c0 = ((((((((((((d0[12] * z + d0[11]) * z + d0[10]) * z + d0[9]) * z + d0[8]) * z +
                     d0[7]) * z + d0[6]) * z + d0[5]) * z + d0[4]) * z + d0[3]) * z + d0[2]) *
                   z + d0[1]) * z + d0[0]) * z - third;
        c1 = (((((((((((d1[11] * z + d1[10]) * z + d1[9]) * z + d1[8]) * z + d1[7]) * z +
                    d1[6]) * z + d1[5]) * z + d1[4]) * z + d1[3]) * z + d1[2]) * z + d1[1]) *
                  z + d1[0]) * z + d10;
        c2 = (((((((((d2[9] * z + d2[8]) * z + d2[7]) * z + d2[6]) * z + d2[5]) * z + d2[4]) *
                    z + d2[3]) * z + d2[2]) * z + d2[1]) * z + d2[0]) * z + d20;
        c3 = (((((((d3[7] * z + d3[6]) * z + d3[5]) * z + d3[4]) * z + d3[3]) * z + d3[2]) * z +
               d3[1]) * z + d3[0]) * z + d30;
        c4 = (((((d4[5] * z + d4[4]) * z + d4[3]) * z + d4[2]) * z + d4[1]) * z + d4[0]) * z + d40;
        c5 = (((d5[3] * z + d5[2]) * z + d5[1]) * z + d5[0]) * z + d50;
        c6 = (d6[1] * z + d6[0]) * z + d60;
        t = ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
      } else if (iop == 2) {
        c0 = (((((d0[5] * z + d0[4]) * z + d0[3]) * z + d0[2]) * z + d0[1]) * z + d0[0]) * z -
             third;
        c1 = (((d1[3] * z + d1[2]) * z + d1[1]) * z + d1[0]) * z + d10;
        c2 = d2[0] * z + d20;
        t = (c2 * u + c1) * u + c0;
      } else {
        t = ((d0[2] * z + d0[1]) * z + d0[0]) * z - third;
      }
      return temmeResult();
    }
    // Same large-a expression as gammaDensityFactor, reusing y = a*z and rta.
    t = std::pow(1.0e0 / *a, 2.0);
    t1 = (((0.75e0 * t - 1.0e0) * t + 3.5e0) * t - 105.0e0) / (*a * 1260.0e0);
    t1 -= y;
    r = rt2pin * rta * std::exp(t1);
  }
  // r underflowed, so the result is taken as 0 or 1 depending on whether x <= a.
  if (r == 0.0e0) {
    if (*x <= *a) return setZero();
    return setOne();
  }
  // Picks the series by x. Example: iop 1, a = 5, x = 40 is above max(a, alog10) and at least x0 =
  // 31, so it uses the asymptotic series.
  if (*x <= (*a > alog10 ? *a : alog10)) return taylorSeries();
  if (*x < x0) return continuedFraction();
  return asymptoticSeries();
}

// Same small-a series and continued fraction as smallASeries and continuedFraction, with the
// caller's eps and factor r. r is used only when x >= 1.1. Only a*x == 0 is checked on entry.
void incompleteGammaSmallA(double* a, double* x, double* r, double* p, double* q, double* eps) {
  int k0 = 0;
  if (*a * *x == 0.0e0) {
    if (*x <= *a) {
      *p = 0.0e0;
      *q = 1.0e0;
    } else {
      *p = 1.0e0;
      *q = 0.0e0;
    }
    return;
  }
  if (*a == 0.5e0) {
    double rx = std::sqrt(*x);
    if (*x < 0.25e0) {
      *p = errorFunction(&rx);
      *q = 0.5e0 + (0.5e0 - *p);
    } else {
      *q = complementaryErrorFunction(&k0, &rx);
      *p = 0.5e0 + (0.5e0 - *q);
    }
    return;
  }
  if (*x < 1.1e0) {
    // Taylor series for P(a, x)/x^a.
    double an = 3.0e0;
    double c = *x;
    double sum = *x / (*a + 3.0e0);
    // Uses a tenth of eps rather than three times acc.
    const double tol = 0.1e0 * *eps / (*a + 1.0e0);
    double t;
    do {
      an += 1.0e0;
      c = -(c * (*x / an));
      t = c / (*a + an);
      sum += t;
    } while (std::fabs(t) > tol);
    const double j = *a * *x * ((sum / 6.0e0 - 0.5e0 / (*a + 2.0e0)) * *x + 1.0e0 / (*a + 1.0e0));
    double z = *a * std::log(*x);
    const double h = reciprocalGammaMinusOne(a);
    const double g = 1.0e0 + h;
    bool direct;
    if (*x < 0.25e0) {
      direct = !(z > -.13394e0);
    } else {
      direct = !(*a < *x / 2.59e0);
    }
    if (direct) {
      const double w = std::exp(z);
      *p = w * g * (0.5e0 + (0.5e0 - j));
      *q = 0.5e0 + (0.5e0 - *p);
      return;
    }
    const double l = expMinusOne(&z);
    const double w = 0.5e0 + (0.5e0 + l);
    *q = (w * j - l) * g - h;
    if (*q < 0.0e0) {
      *p = 1.0e0;
      *q = 0.0e0;
      return;
    }
    *p = 0.5e0 + (0.5e0 - *q);
    return;
  }
  // Continued fraction.
  double a2nm1 = 1.0e0;
  double a2n = 1.0e0;
  double b2nm1 = *x;
  double b2n = *x + (1.0e0 - *a);
  double c = 1.0e0;
  double am0;
  double an0;
  do {
    a2nm1 = *x * a2n + c * a2nm1;
    b2nm1 = *x * b2n + c * b2nm1;
    am0 = a2nm1 / b2nm1;
    c += 1.0e0;
    const double cma = c - *a;
    a2n = a2nm1 + cma * a2n;
    b2n = b2nm1 + cma * b2n;
    an0 = a2n / b2n;
  } while (std::fabs(an0 - am0) >= *eps * an0);
  *q = *r * an0;
  *p = 0.5e0 + (0.5e0 - *q);
}

// Solves P(a, x) = p for x, given q = 1 - p. A positive x0 is taken as the starting value. ierr
// ends as the number of iterations on success, or negative: -2 for a <= 0, -4 for p + q off 1 by
// more than e, -3, -6, -7 or -8. Some -8 returns also leave a usable x.
void inverseIncompleteGamma(double* a, double* x, double* x0, double* p, double* q, int* ierr) {
  static const double a0 = 3.31125922108741e0;
  static const double a1 = 11.6616720288968e0;
  static const double a2 = 4.28342155967104e0;
  static const double a3 = .213623493715853e0;
  static const double b1 = 6.61053765625462e0;
  static const double b2 = 6.40691597760039e0;
  static const double b3 = 1.27364489782223e0;
  static const double b4 = .036117081018842e0;
  static const double c = .577215664901533e0;
  static const double ln10 = 2.302585e0;
  static const double tol = 1.e-5;
  // Tables indexed by iop - 1, with iop = 1 when e <= 1e-10 and 2 otherwise.
  static const double amin[2] = {500.0e0, 100.0e0};
  static const double bmin[2] = {1.e-28, 1.e-13};
  static const double dmin[2] = {1.e-06, 1.e-04};
  static const double emin[2] = {2.e-03, 6.e-03};
  static const double eps0[2] = {1.e-10, 1.e-08};
  int k1 = 1;
  int k2 = 2;
  int k3 = 3;
  int k0 = 0;
  const double e = machineConstants(&k1);
  const double xmin = machineConstants(&k2);
  const double xmax = machineConstants(&k3);
  double xn;
  double t;
  double s = 0.0;
  double z = 0.0;
  double y = 0.0;
  double w = 0.0;
  double b = 0.0;
  double d;
  double u;
  double am1;
  double pn;
  double qn;
  double r;
  double h;

  *x = 0.0e0;
  if (*a <= 0.0e0) {
    *ierr = -2;
    return;
  }
  // p and q must sum to 1 within e.
  t = *p + *q - 1.e0;
  if (std::fabs(t) > e) {
    *ierr = -4;
    return;
  }
  *ierr = 0;
  // p = 0 gives x = 0. q = 0 gives xmax.
  if (*p == 0.0e0) return;
  if (*q == 0.0e0) {
    *x = xmax;
    return;
  }
  // a = 1 is the exponential case. Example: p = 0.01 gives q = 0.99 >= 0.9, so x =
  // -logOnePlus(-0.01) = 0.01005.
  if (*a == 1.0e0) {
    if (*q >= 0.9e0) {
      double mp = -*p;
      *x = -logOnePlus(&mp);
    } else {
      *x = -std::log(*q);
    }
    return;
  }
  const double e2 = 2.0e0 * e;
  // Above amax, the loop stops with -8 once xn is within e2 of a in relative terms.
  const double amax = 0.4e-10 / (e * e);
  const int iop = e > 1.e-10 ? 2 : 1;
  const double eps = eps0[iop - 1];
  xn = *x0;

  // Where the first approximation leads: the Schröder iteration on p or on q, or a direct end.
  enum class Next { UseP, UseQ };
  Next next = Next::UseQ;

  // Series of the initial approximation for small b (a < 1) or large y (a > 1).
  auto smallBSeries = [&]() -> bool {
    const double aa = *a;
    const double c1 = -(s * z);
    const double c2 = -(s * (1.0e0 + c1));
    const double c3 = s * ((0.5e0 * c1 + (2.0e0 - aa)) * c1 + (2.5e0 - 1.5e0 * aa));
    const double c4 = -(s * (((c1 / 3.0e0 + (2.5e0 - 1.5e0 * aa)) * c1 +
                              ((aa - 6.0e0) * aa + 7.0e0)) * c1 +
                             ((11.0e0 * aa - 46.0e0) * aa + 47.0e0) / 6.0e0));
    const double c5 =
        -(s * ((((-(c1 / 4.0e0) + (11.0e0 * aa - 17.0e0) / 6.0e0) * c1 +
                 ((-(3.0e0 * aa) + 13.0e0) * aa - 13.0e0)) * c1 +
                0.5e0 * (((2.0e0 * aa - 25.0e0) * aa + 72.0e0) * aa - 61.0e0)) * c1 +
               (((25.0e0 * aa - 195.0e0) * aa + 477.0e0) * aa - 379.0e0) / 12.0e0));
    xn = (((c5 / y + c4) / y + c3) / y + c2) / y + c1 + y;
    if (*a > 1.0e0) return false;
    if (b > bmin[iop - 1]) return false;
    *x = xn;
    return true;  // done
  };

  if (*x0 > 0.0e0) {
    // The iteration runs on q when p > 0.5 and on p otherwise.
    next = *p > 0.5e0 ? Next::UseQ : Next::UseP;
  } else if (*a <= 1.0e0) {
    // Initial approximation when a < 1.
    double ap1 = *a + 1.0e0;
    // b = q Γ(a+1)/a. A zero product cannot yield a start, so the function returns xmax with -8.
    const double g = gammaFunction(&ap1);
    const double qg = *q * g;
    if (qg == 0.0e0) {
      *x = xmax;
      *ierr = -8;
      return;
    }
    b = qg / *a;
    bool fromP = false;
    // Large q*g, or b >= 0.45 outside the a < 0.3, b >= 0.35 band, takes the start from p.
    if (qg > 0.6e0 * *a) {
      fromP = true;
    } else if (*a < 0.30e0 && b >= 0.35e0) {
      t = std::exp(-(b + c));
      u = t * std::exp(t);
      xn = t * std::exp(u);
      next = *p > 0.5e0 ? Next::UseQ : Next::UseP;
    } else if (b >= 0.45e0) {
      fromP = true;
    } else {
      if (b == 0.0e0) {
        *x = xmax;
        *ierr = -8;
        return;
      }
      // Small b: y = -log(b) and s = 1 - a. Each lower band of b uses a different correction to y.
      y = -std::log(b);
      s = 0.5e0 + (0.5e0 - *a);
      z = std::log(y);
      t = y - s * z;
      if (b >= 0.15e0) {
        xn = y - s * std::log(t) - std::log(1.0e0 + s / (t + 1.0e0));
      } else if (b > 0.01e0) {
        u = ((t + 2.0e0 * (3.0e0 - *a)) * t + (2.0e0 - *a) * (3.0e0 - *a)) /
            ((t + (5.0e0 - *a)) * t + 2.0e0);
        xn = y - s * std::log(t) - std::log(u);
      } else if (smallBSeries()) {
        return;
      }
      next = Next::UseQ;
    }
    if (fromP) {
      // Three starting formulas chosen by b*q and p. The result is then divided by 1 - xn/(a+1).
      if (b * *q <= 1.e-8) {
        xn = std::exp(-(*q / *a + c));
      } else if (*p > 0.9e0) {
        double mq = -*q;
        xn = std::exp((logOnePlus(&mq) + logGammaOnePlus(a)) / *a);
      } else {
        xn = std::exp(std::log(*p * g) / *a);
      }
      if (xn == 0.0e0) {
        *ierr = -3;
        return;
      }
      t = 0.5e0 + (0.5e0 - xn / (*a + 1.0e0));
      xn /= t;
      next = *p > 0.5e0 ? Next::UseQ : Next::UseP;
    }
  } else {
    // Initial approximation when a > 1.
    w = *q > 0.5e0 ? std::log(*p) : std::log(*q);
    // w is the log of the smaller of p and q. s is a rational function of sqrt(-2w), negated when
    // p < 0.5.
    t = std::sqrt(-(2.0e0 * w));
    s = t - (((a3 * t + a2) * t + a1) * t + a0) / ((((b4 * t + b3) * t + b2) * t + b1) * t + 1.0e0);
    if (*q > 0.5e0) s = -s;
    const double rta = std::sqrt(*a);
    const double s2 = s * s;
    // xn is a series in s and sqrt(a), clamped at 0.
    xn = *a + s * rta + (s2 - 1.0e0) / 3.0e0 + s * (s2 - 7.0e0) / (36.0e0 * rta) -
         ((3.0e0 * s2 + 7.0e0) * s2 - 16.0e0) / (810.0e0 * *a) +
         s * ((9.0e0 * s2 + 256.0e0) * s2 - 433.0e0) / (38880.0e0 * *a * rta);
    xn = xn > 0.0e0 ? xn : 0.0e0;
    // For very large a, an x within dmin of a in relative terms is returned without iteration.
    // Example: iop 1 needs a >= 500 and |1 - x/a| <= 1e-6.
    if (*a >= amin[iop - 1]) {
      *x = xn;
      d = 0.5e0 + (0.5e0 - *x / *a);
      if (std::fabs(d) <= dmin[iop - 1]) return;
    }
    if (*p > 0.5e0) {
      if (xn < 3.0e0 * *a) {
        next = Next::UseQ;
      } else {
        y = -(w + logGamma(a));
        // d = max(2, a(a-1)). A large enough y uses smallBSeries with s = 1 - a; otherwise two
        // fixed-point steps refine xn.
        d = 2.0e0 > *a * (*a - 1.0e0) ? 2.0e0 : *a * (*a - 1.0e0);
        if (y >= ln10 * d) {
          s = 1.0e0 - *a;
          z = std::log(y);
          if (smallBSeries()) return;
        } else {
          t = *a - 1.0e0;
          double r1 = -(t / (xn + 1.0e0));
          xn = y + t * std::log(xn) - logOnePlus(&r1);
          double r2 = -(t / (xn + 1.0e0));
          xn = y + t * std::log(xn) - logOnePlus(&r2);
        }
        next = Next::UseQ;
      }
    } else {
      double ap1 = *a + 1.0e0;
      next = Next::UseP;
      // For p <= 0.5 and xn <= 0.7(a+1), xn is refined with w + logGamma(a+1).
      if (xn <= 0.70e0 * ap1) {
        w += logGamma(&ap1);
        bool series = true;
        if (xn <= 0.15e0 * ap1) {
          const double ap2 = *a + 2.0e0;
          const double ap3 = *a + 3.0e0;
          *x = std::exp((w + *x) / *a);
          *x = std::exp((w + *x - std::log(1.0e0 + *x / ap1 * (1.0e0 + *x / ap2))) / *a);
          *x = std::exp((w + *x - std::log(1.0e0 + *x / ap1 * (1.0e0 + *x / ap2))) / *a);
          *x = std::exp(
              (w + *x - std::log(1.0e0 + *x / ap1 * (1.0e0 + *x / ap2 * (1.0e0 + *x / ap3)))) /
              *a);
          xn = *x;
          // A result at most 0.01(a+1) skips the series. At most emin(a+1), it is returned as is
          // with ierr 0.
          if (xn <= 1.e-2 * ap1) {
            if (xn <= emin[iop - 1] * ap1) return;
            series = false;
          }
        }
        // Sums the series until a term falls to 1e-4, then applies one log-based correction with
        // divisor a - 1.
        if (series) {
          double apn = ap1;
          t = xn / apn;
          double sum = 1.0e0 + t;
          do {
            apn += 1.0e0;
            t *= xn / apn;
            sum += t;
          } while (t > 1.e-4);
          t = w - std::log(sum);
          xn = std::exp((xn + t) / *a);
          xn *= 1.0e0 - (*a * std::log(xn) - xn - t) / (*a - 1.0e0);
        }
      }
    }
  }

  am1 = *a - 0.5e0 - 0.5e0;
  // P is iterated only when chosen above. A target p or q at most 1e10*xmin ends with -8.
  const bool usingP = next == Next::UseP;
  // Schröder iteration on p (usingP) or on q.
  if (usingP ? *p <= 1.e10 * xmin : *q <= 1.e10 * xmin) {
    *x = xn;
    *ierr = -8;
    return;
  }
  for (;;) {
    if (*a > amax) {
      d = 0.5e0 + (0.5e0 - xn / *a);
      if (std::fabs(d) <= e2) {
        *x = xn;
        *ierr = -8;
        return;
      }
    }
    // Allows at most 20 evaluations, then gives -6.
    if (*ierr >= 20) {
      *ierr = -6;
      return;
    }
    *ierr += 1;
    // k0 requests the highest accuracy from incompleteGammaRatio.
    incompleteGammaRatio(a, &xn, &pn, &qn, &k0);
    if (pn == 0.0e0 || qn == 0.0e0) {
      *x = xn;
      *ierr = -8;
      return;
    }
    r = gammaDensityFactor(a, &xn);
    if (r == 0.0e0) {
      *x = xn;
      *ierr = -8;
      return;
    }
    // t is the relative Newton step: dP/dx equals r/x, so the residual divided by r is the change
    // in x over x.
    t = usingP ? (pn - *p) / r : (*q - qn) / r;
    // w = (a - 1 - xn)/2 feeds the second-order term. Example: t = 0.05, w = 1 gives h = 0.0525
    // and x = 0.9475 xn.
    w = 0.5e0 * (am1 - xn);
    if (std::fabs(t) <= 0.1e0 && std::fabs(w * t) <= 0.1e0) {
      h = t * (1.0e0 + w * t);
      *x = xn * (1.0e0 - h);
      if (*x <= 0.0e0) {
        *ierr = -7;
        return;
      }
      // Converged when the second-order term w*t*t is within eps and |w| >= 1.
      if (std::fabs(w) >= 1.0e0 && std::fabs(w) * t * t <= eps) return;
      d = std::fabs(h);
    } else {
      *x = xn * (1.0e0 - t);
      if (*x <= 0.0e0) {
        *ierr = -7;
        return;
      }
      d = std::fabs(t);
    }
    xn = *x;
    // Iterates while the step exceeds tol. It stops on a step within eps, or on a residual within
    // tol relative to the target; otherwise it loops again.
    if (d > tol) continue;
    if (d <= eps) return;
    if (usingP ? std::fabs(*p - pn) <= tol * *p : std::fabs(*q - qn) <= tol * *q) return;
  }
}

}  // namespace KUTA
