// Cumulative routines of the distribution drivers, after DCDFLIB's cumchi, cumgam, cumf, cumt,
// cumbet, cumbin, cumnbn, cumpoi, cumchn and cumfnc: each maps its distribution onto the
// incomplete gamma or beta ratio, the noncentral ones through Poisson-weighted series summed
// outwards from the central term.
#include <cmath>

#include "estimation/distributions/distributions.h"
#include "estimation/distributions/special_functions.h"

namespace KUTA {

namespace {

// Index of the central Poisson term: the integer part of xnonc, at least 1. Not-a-number and
// values beyond the integer range are held inside it.
int centralIndex(double xnonc) {
  int icent = 0;
  if (xnonc >= 1.0) icent = xnonc < 1.0e9 ? static_cast<int>(xnonc) : 1000000000;
  return icent == 0 ? 1 : icent;
}

}  // namespace

void cumulativeGamma(double* x, double* a, double* cum, double* ccum) {
  if (*x <= 0.0e0) {
    *cum = 0.0e0;
    *ccum = 1.0e0;
    return;
  }
  int ind = 0;
  incompleteGammaRatio(a, x, cum, ccum, &ind);
}

void cumulativeChiSquare(double* x, double* df, double* cum, double* ccum) {
  double a = *df * 0.5e0;
  double xx = *x * 0.5e0;
  cumulativeGamma(&xx, &a, cum, ccum);
}

void cumulativeF(double* f, double* dfn, double* dfd, double* cum, double* ccum) {
  if (*f <= 0.0e0) {
    *cum = 0.0e0;
    *ccum = 1.0e0;
    return;
  }
  const double prod = *dfn * *f;
  // xx is dfd/(dfd + dfn·f) formed so that the smaller of xx and yy keeps its accuracy.
  const double dsum = *dfd + prod;
  double xx = *dfd / dsum;
  double yy;
  if (xx > 0.5e0) {
    yy = prod / dsum;
    xx = 1.0e0 - yy;
  } else {
    yy = 1.0e0 - xx;
  }
  double a = *dfd * 0.5e0;
  double b = *dfn * 0.5e0;
  int ierr = 0;
  incompleteBetaRatio(&a, &b, &xx, &yy, ccum, cum, &ierr);
}

void cumulativeBeta(double* x, double* y, double* a, double* b, double* cum, double* ccum) {
  if (*x <= 0.0e0) {
    *cum = 0.0e0;
    *ccum = 1.0e0;
    return;
  }
  if (*y <= 0.0e0) {
    *cum = 1.0e0;
    *ccum = 0.0e0;
    return;
  }
  int ierr = 0;
  incompleteBetaRatio(a, b, x, y, cum, ccum, &ierr);
}

void cumulativeT(double* t, double* df, double* cum, double* ccum) {
  const double tt = *t * *t;
  const double dfptt = *df + tt;
  double xx = *df / dfptt;
  double yy = tt / dfptt;
  double a = 0.5e0 * *df;
  double half = 0.5e0;
  double tail;
  double oma;
  cumulativeBeta(&xx, &yy, &a, &half, &tail, &oma);
  if (*t <= 0.0e0) {
    *cum = 0.5e0 * tail;
    *ccum = oma + *cum;
  } else {
    *ccum = 0.5e0 * tail;
    *cum = oma + *ccum;
  }
}

void cumulativeBinomial(double* s, double* xn, double* pr, double* ompr, double* cum,
                        double* ccum) {
  if (*s < *xn) {
    double a = *s + 1.0e0;
    double b = *xn - *s;
    cumulativeBeta(pr, ompr, &a, &b, ccum, cum);
  } else {
    *cum = 1.0e0;
    *ccum = 0.0e0;
  }
}

void cumulativeNegativeBinomial(double* s, double* xn, double* pr, double* ompr, double* cum,
                                double* ccum) {
  double b = *s + 1.0e0;
  cumulativeBeta(pr, ompr, xn, &b, cum, ccum);
}

void cumulativePoisson(double* s, double* xlam, double* cum, double* ccum) {
  double df = 2.0e0 * (*s + 1.0e0);
  double chi = 2.0e0 * *xlam;
  cumulativeChiSquare(&chi, &df, ccum, cum);
}

void cumulativeNoncentralChiSquare(double* x, double* df, double* pnonc, double* cum,
                                   double* ccum) {
  const double eps = 1.0e-5;
  const int itrmax = 1000;
  auto qsmall = [&](double sum, double term) { return sum < 1.0e-20 || term < eps * sum; };
  if (*x <= 0.0e0) {
    *cum = 0.0e0;
    *ccum = 1.0e0;
    return;
  }
  if (*pnonc <= 1.0e-10) {
    cumulativeChiSquare(x, df, cum, ccum);
    return;
  }
  const double xnonc = *pnonc / 2.0e0;
  const int icent = centralIndex(xnonc);
  const double chid2 = *x / 2.0e0;
  // Central Poisson weight and central chi-square term.
  double icentp1 = icent + 1.0;
  const double centwt = std::exp(-xnonc + icent * std::log(xnonc) - logGamma(&icentp1));
  double dg = *df + 2.0e0 * icent;
  double pcent;
  double unused;
  cumulativeChiSquare(x, &dg, &pcent, &unused);
  // Central adjustment term.
  double dfd2 = (*df + 2.0e0 * icent) / 2.0e0;
  double dfd2p1 = 1.0e0 + dfd2;
  const double centaj = std::exp(dfd2 * std::log(chid2) - chid2 - logGamma(&dfd2p1));
  double sum = centwt * pcent;

  // Backwards from the central term.
  double sumadj = 0.0e0;
  double adj = centaj;
  double wt = centwt;
  int i = icent;
  int iterb = 0;
  double term;
  do {
    dfd2 = (*df + 2.0e0 * i) / 2.0e0;
    adj = adj * dfd2 / chid2;
    sumadj += adj;
    const double pterm = pcent + sumadj;
    wt *= static_cast<double>(i) / xnonc;
    term = wt * pterm;
    sum += term;
    i -= 1;
    iterb += 1;
  } while (!(iterb > itrmax || qsmall(sum, term) || i == 0));

  // Forwards from the central term.
  int iterf = 0;
  sumadj = adj = centaj;
  wt = centwt;
  i = icent;
  do {
    wt *= xnonc / static_cast<double>(i + 1);
    const double pterm = pcent - sumadj;
    term = wt * pterm;
    sum += term;
    i += 1;
    dfd2 = (*df + 2.0e0 * i) / 2.0e0;
    adj = adj * chid2 / dfd2;
    sumadj += adj;
    iterf += 1;
  } while (!(iterf > itrmax || qsmall(sum, term)));
  *cum = sum;
  *ccum = 0.5e0 + (0.5e0 - *cum);
}

void cumulativeNoncentralF(double* f, double* dfn, double* dfd, double* pnonc, double* cum,
                           double* ccum) {
  const double eps = 1.0e-4;
  auto qsmall = [&](double sum, double x) { return sum < 1.0e-20 || x < eps * sum; };
  if (*f <= 0.0e0) {
    *cum = 0.0e0;
    *ccum = 1.0e0;
    return;
  }
  if (*pnonc < 1.0e-10) {
    cumulativeF(f, dfn, dfd, cum, ccum);
    return;
  }
  const double xnonc = *pnonc / 2.0e0;
  const int icent = centralIndex(xnonc);
  double icentp1 = icent + 1.0;
  const double centwt = std::exp(-xnonc + icent * std::log(xnonc) - logGamma(&icentp1));
  // The central incomplete beta ratio.
  const double prod = *dfn * *f;
  const double dsum = *dfd + prod;
  double yy = *dfd / dsum;
  double xx;
  if (yy > 0.5e0) {
    xx = prod / dsum;
    yy = 1.0e0 - xx;
  } else {
    xx = 1.0e0 - yy;
  }
  double adn = *dfn / 2.0e0 + static_cast<double>(icent);
  double b = *dfd / 2.0e0;
  double betdn;
  double dummy;
  int ierr = 0;
  incompleteBetaRatio(&adn, &b, &xx, &yy, &betdn, &dummy, &ierr);
  double aup = adn;
  double betup = betdn;
  double sum = centwt * betdn;

  // Backwards: the terms of the beta ratio by recurrence.
  double xmult = centwt;
  int i = icent;
  double t1 = adn + b;
  double t2 = adn + 1.0e0;
  double dnterm = std::exp(logGamma(&t1) - logGamma(&t2) - logGamma(&b) + adn * std::log(xx) +
                           b * std::log(yy));
  while (!(qsmall(sum, xmult * betdn) || i <= 0)) {
    xmult *= static_cast<double>(i) / xnonc;
    i -= 1;
    adn -= 1.0;
    dnterm = (adn + 1.0) / ((adn + b) * xx) * dnterm;
    betdn += dnterm;
    sum += xmult * betdn;
  }

  // Forwards. The loop also ends when its sum or term is no longer finite, which a
  // not-a-number argument would otherwise never reach.
  i = icent + 1;
  xmult = centwt;
  double upterm;
  double aupm1 = aup - 1.0 + b;
  double aupp = aup;
  if (aupm1 == 0.0) {
    upterm = std::exp(-logGamma(&aupp) - logGamma(&b) + (aup - 1.0) * std::log(xx) +
                      b * std::log(yy));
  } else {
    upterm = std::exp(logGamma(&aupm1) - logGamma(&aupp) - logGamma(&b) +
                      (aup - 1.0) * std::log(xx) + b * std::log(yy));
  }
  double term;
  do {
    xmult *= xnonc / static_cast<double>(i);
    i += 1;
    aup += 1.0;
    upterm = (aup + b - 2.0e0) * xx / (aup - 1.0) * upterm;
    betup -= upterm;
    term = xmult * betup;
    sum += term;
  } while (!qsmall(sum, term) && std::isfinite(sum) && std::isfinite(term));
  *cum = sum;
  *ccum = 0.5e0 + (0.5e0 - *cum);
}

}  // namespace KUTA
