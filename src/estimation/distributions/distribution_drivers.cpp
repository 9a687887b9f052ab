// The eleven distribution drivers, after DCDFLIB's cdfnor, cdfchi, cdff, cdft, cdfbet, cdfbin,
// cdfnbn, cdfpoi, cdfgam, cdfchn and cdffnc. Each checks its inputs in a fixed order, then either
// evaluates its cumulative routine (which = 1), uses a direct inverse, or inverts the cumulative
// routine with the step search or the zero finder owned by the call.
#include <cmath>

#include "estimation/distributions/distributions.h"
#include "estimation/distributions/special_functions.h"

namespace KUTA {

namespace {

// Settings handed to configureSearchInverse by search(): the absolute and relative first step, the
// factor that widens each later step, and the absolute and relative tolerances of the answer.
const double kAbsStep = 0.5e0;
const double kRelStep = 0.5e0;
const double kStepMultiplier = 5.0e0;
const double kAbsTol = 1.0e-50;
const double kRelTol = 1.0e-8;
// Far ends of the search ranges. kInf is the upper end for parameters with no upper limit, and
// kZero the lower end for those that must stay above 0. A search that runs out at either end
// reports that end as its bound.
const double kInf = 1.0e300;
const double kZero = 1.0e-300;

// which outside [1, last]: status -1 with the violated end.
bool rejectWhich(int which, int last, int* status, double* bound) {
  // For example, which 0 with last 4 gives bound 1, and which 7 gives bound 4. Returning true
  // makes the driver return at once with status -1.
  if (which >= 1 && which <= last) return false;
  *bound = which < 1 ? 1.0e0 : static_cast<double>(last);
  *status = -1;
  return true;
}

// A value outside [0, 1]; `zeroRejected` rejects 0 as well.
bool rejectProbability(double v, bool zeroRejected, int code, int* status, double* bound) {
  // With zeroRejected, v == 0 counts as low and gives bound 0. Any v above 1 gives bound 1.
  const bool low = zeroRejected ? v <= 0.0e0 : v < 0.0e0;
  if (!(low || v > 1.0e0)) return false;
  *bound = low ? 0.0e0 : 1.0e0;
  *status = code;
  return true;
}

// A complementary pair that does not add up to 1 within 3ε.
bool rejectPair(double u, double v, int code, int* status, double* bound) {
  int k1 = 1;
  const double sum = u + v;
  // The test is |u + v − 1| against three times the constant from machineConstants. For example, p
  // = 0.3 and q = 0.7 pass, while p = 0.3 and q = 0.6 fail with bound 1, since bound 0 is reported
  // only for a negative sum.
  if (!(std::fabs(((sum)-0.5e0) - 0.5e0) > 3.0e0 * machineConstants(&k1))) return false;
  *bound = sum < 0.0e0 ? 0.0e0 : 1.0e0;
  *status = code;
  return true;
}

// A general range check: when condition holds it stores limit and code. Each driver chains these
// checks, so the first one that fails decides the status and bound.
bool reject(bool condition, double limit, int code, int* status, double* bound) {
  if (!condition) return false;
  *bound = limit;
  *status = code;
  return true;
}

// Step search for *v from `start` on [small, big]. residual(v, fx) forms the residual at a
// trial value and returns false when the cumulative routine failed (status 10, *v keeps the
// trial value). Status 1 or 2 carry lowBound or highBound.
template <class Residual>
void search(double* v, double start, double small, double big, double lowBound, double highBound,
            int* status, double* bound, Residual residual) {
  // The solver lives only for this call, so trial state is never shared between searches. Its
  // settings are copied into locals because configuration takes pointers.
  SearchInverse solver;
  double absstp = kAbsStep;
  double relstp = kRelStep;
  double stpmul = kStepMultiplier;
  double abstol = kAbsTol;
  double reltol = kRelTol;
  solver.configureSearchInverse(&small, &big, &absstp, &relstp, &stpmul, &abstol, &reltol);
  *v = start;
  double fx = 0.0;
  int qleft = 0;
  int qhi = 0;
  *status = 0;
  // A first call with status 0 starts the search. Each return with status 1 asks for the residual
  // at the new *v, and the loop feeds fx back until the status leaves 1.
  solver.searchInverse(status, v, &fx, &qleft, &qhi);
  while (*status == 1) {
    // A residual that reports failure stops the search at once. *v keeps the trial value that
    // failed, and the caller sees status 10.
    if (!residual(*v, &fx)) {
      *status = 10;
      return;
    }
    solver.searchInverse(status, v, &fx, &qleft, &qhi);
  }
  // Status -1 from the solver is turned into a bound report. qleft set gives status 1 with
  // lowBound; otherwise the result is status 2 with highBound.
  if (*status == -1) {
    if (qleft) {
      *status = 1;
      *bound = lowBound;
    } else {
      *status = 2;
      *bound = highBound;
    }
  }
}

// Zero finder on [0, 1] for the pair (*u, *v = 1 - *u); residual() forms the residual with both
// set. Status 1 carries bound 0, status 2 bound 1.
template <class Residual>
void solveUnitPair(double* u, double* v, int* status, double* bound, Residual residual) {
  // The interval is fixed to [0, 1] because the unknown is a probability paired with its
  // complement.
  FindZero finder;
  double lo = 0.0e0;
  double hi = 1.0e0;
  double abstol = kAbsTol;
  double reltol = kRelTol;
  finder.configureFindZero(&lo, &hi, &abstol, &reltol);
  double fx = 0.0;
  double xlo = 0.0;
  double xhi = 0.0;
  int qleft = 0;
  int qhi = 0;
  *status = 0;
  finder.findZero(status, u, &fx, &xlo, &xhi, &qleft, &qhi);
  *v = 1.0e0 - *u;
  while (*status == 1) {
    fx = residual();
    finder.findZero(status, u, &fx, &xlo, &xhi, &qleft, &qhi);
    *v = 1.0e0 - *u;
  }
  // The same mapping as in search(), except that the bounds are the ends of the unit interval.
  if (*status == -1) {
    if (qleft) {
      *status = 1;
      *bound = 0.0e0;
    } else {
      *status = 2;
      *bound = 1.0e0;
    }
  }
}

}  // namespace

// which picks the unknown: 1 gives p and q from x, mean and sd; 2 gives x; 3 gives mean; 4 gives
// sd. p and q are checked only when they are inputs, each in (0, 1], and sd only when it is not
// the unknown. The inverses are direct through inverseNormal, with no search.
void normalDistribution(int* which, double* p, double* q, double* x, double* mean, double* sd,
                        int* status, double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, true, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
    if (rejectPair(*p, *q, 3, status, bound)) return;
  }
  if (*which != 4 && reject(*sd <= 0.0e0, 0.0e0, -6, status, bound)) return;
  if (*which == 1) {
    double z = (*x - *mean) / *sd;
    cumulativeNormal(&z, p, q);
  } else if (*which == 2) {
    // For example, p = 0.975, q = 0.025, mean 10 and sd 2 give z ≈ 1.96, so x ≈ 13.92.
    const double z = inverseNormal(p, q);
    *x = *sd * z + *mean;
  } else if (*which == 3) {
    const double z = inverseNormal(p, q);
    *mean = *x - *sd * z;
  } else {
    const double z = inverseNormal(p, q);
    *sd = (*x - *mean) / z;
  }
}

// Here p may be 0 but q may not. x is checked only when it is an input (which != 2), and df only
// when which != 3.
void chiSquareDistribution(int* which, double* p, double* q, double* x, double* df, int* status,
                           double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 3, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
  }
  if (*which != 2 && reject(*x < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*df <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;

  if (*which == 1) {
    cumulativeChiSquare(x, df, p, q);
    // A p above 1.5 cannot be a probability, so it is taken as a failure of the cumulative routine
    // and reported as status 10.
    if (*p > 1.5e0) *status = 10;
    return;
  }
  // The residual uses the smaller of p and q, as cum − p or ccum − q, so the search matches the
  // smaller tail probability. For example, p = 0.99 and q = 0.01 give the residual ccum − 0.01.
  const bool qporq = *p <= *q;
  const double porq = qporq ? *p : *q;
  double cum;
  double ccum;
  if (*which == 2) {
    search(x, 5.0e0, 0.0e0, kInf, 0.0e0, kInf, status, bound, [&](double v, double* fx) {
      double xv = v;
      cumulativeChiSquare(&xv, df, &cum, &ccum);
      *fx = qporq ? cum - *p : ccum - *q;
      // fx + porq is the cum or ccum just computed. A value above 1.5 marks a failed evaluation,
      // and returning false makes search() stop with status 10.
      return !(*fx + porq > 1.5e0);
    });
  } else {
    // df is searched upwards from kZero, since the checks above require it to be positive.
    search(df, 5.0e0, kZero, kInf, kZero, kInf, status, bound, [&](double v, double* fx) {
      double dfv = v;
      cumulativeChiSquare(x, &dfv, &cum, &ccum);
      *fx = qporq ? cum - *p : ccum - *q;
      return !(*fx + porq > 1.5e0);
    });
  }
}

// The unknowns are p and q (which 1), f (2), dfn (3) and dfd (4). Each parameter is range-checked
// only when it is an input.
void fDistribution(int* which, double* p, double* q, double* f, double* dfn, double* dfd,
                   int* status, double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
  }
  if (*which != 2 && reject(*f < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*dfn <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 4 && reject(*dfd <= 0.0e0, 0.0e0, -6, status, bound)) return;
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;

  if (*which == 1) {
    cumulativeF(f, dfn, dfd, p, q);
    return;
  }
  const bool qporq = *p <= *q;
  double cum;
  double ccum;
  // cum and ccum are captured by reference, so this must run only after cumulativeF has filled
  // them at the trial value.
  auto residual = [&](double* fx) { *fx = qporq ? cum - *p : ccum - *q; };
  if (*which == 2) {
    search(f, 5.0e0, 0.0e0, kInf, 0.0e0, kInf, status, bound, [&](double v, double* fx) {
      double fv = v;
      cumulativeF(&fv, dfn, dfd, &cum, &ccum);
      residual(fx);
      return true;
    });
  } else if (*which == 3) {
    // The degrees-of-freedom searches start their range at 1. A root below 1 therefore ends in
    // status 1 with bound 1.
    search(dfn, 5.0e0, 1.0e0, kInf, 1.0e0, kInf, status, bound, [&](double v, double* fx) {
      double dfnv = v;
      cumulativeF(f, &dfnv, dfd, &cum, &ccum);
      residual(fx);
      return true;
    });
  } else {
    search(dfd, 5.0e0, 1.0e0, kInf, 1.0e0, kInf, status, bound, [&](double v, double* fx) {
      double dfdv = v;
      cumulativeF(f, dfn, &dfdv, &cum, &ccum);
      residual(fx);
      return true;
    });
  }
}

// Both p and q must lie in (0, 1]. t itself is not range-checked, since it may take any sign.
void tDistribution(int* which, double* p, double* q, double* t, double* df, int* status,
                   double* bound) {
  // rtinf limits the t search on both sides. maxdf is the upper end of the df search and the bound
  // reported when that search runs out at the top.
  const double rtinf = 1.0e30;
  const double maxdf = 1.0e10;
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 3, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, true, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
  }
  if (*which != 3 && reject(*df <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;

  if (*which == 1) {
    cumulativeT(t, df, p, q);
    return;
  }
  const bool qporq = *p <= *q;
  double cum;
  double ccum;
  if (*which == 2) {
    // The t search starts from tQuantileStart instead of the fixed 5 used elsewhere, since the
    // answer may be negative.
    const double start = tQuantileStart(p, q, df);
    search(t, start, -rtinf, rtinf, -rtinf, rtinf, status, bound, [&](double v, double* fx) {
      double tv = v;
      cumulativeT(&tv, df, &cum, &ccum);
      *fx = qporq ? cum - *p : ccum - *q;
      return true;
    });
  } else {
    search(df, 5.0e0, kZero, maxdf, kZero, maxdf, status, bound, [&](double v, double* fx) {
      double dfv = v;
      cumulativeT(t, &dfv, &cum, &ccum);
      *fx = qporq ? cum - *p : ccum - *q;
      return true;
    });
  }
}

// p, q, x and y must each lie in [0, 1]. The pairs p + q and x + y are checked for summing to 1,
// with status 3 or 4 respectively.
void betaDistribution(int* which, double* p, double* q, double* x, double* y, double* a,
                      double* b, int* status, double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, false, -3, status, bound)) return;
  }
  if (*which != 2) {
    if (rejectProbability(*x, false, -4, status, bound)) return;
    if (rejectProbability(*y, false, -5, status, bound)) return;
  }
  if (*which != 3 && reject(*a <= 0.0e0, 0.0e0, -6, status, bound)) return;
  if (*which != 4 && reject(*b <= 0.0e0, 0.0e0, -7, status, bound)) return;
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;
  if (*which != 2 && rejectPair(*x, *y, 4, status, bound)) return;

  if (*which == 1) {
    cumulativeBeta(x, y, a, b, p, q);
    return;
  }
  const bool qporq = *p <= *q;
  double cum;
  double ccum;
  if (*which == 2) {
    // When p ≤ q, the finder drives x and sets y = 1 − x, matching cum to p. Otherwise it drives y
    // and matches ccum to q.
    if (qporq) {
      solveUnitPair(x, y, status, bound, [&] {
        cumulativeBeta(x, y, a, b, &cum, &ccum);
        return cum - *p;
      });
    } else {
      solveUnitPair(y, x, status, bound, [&] {
        cumulativeBeta(x, y, a, b, &cum, &ccum);
        return ccum - *q;
      });
    }
    return;
  }
  // The lambda writes each trial value into the caller's a or b so that cumulativeBeta sees it.
  // The last trial value stays there when the search ends.
  double* sought = *which == 3 ? a : b;
  search(sought, 5.0e0, kZero, kInf, kZero, kInf, status, bound, [&](double v, double* fx) {
    *sought = v;
    cumulativeBeta(x, y, a, b, &cum, &ccum);
    *fx = qporq ? cum - *p : ccum - *q;
    return true;
  });
}

// The unknowns are p and q (1), s (2), xn (3) and pr with ompr (4). s must lie in [0, xn], except
// that the upper check is skipped when xn is itself the unknown.
void binomialDistribution(int* which, double* p, double* q, double* s, double* xn, double* pr,
                          double* ompr, int* status, double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, false, -3, status, bound)) return;
  }
  if (*which != 3 && reject(*xn <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 2) {
    if (reject(*s < 0.0e0, 0.0e0, -4, status, bound)) return;
    // For example, s = 12 with xn = 10 gives status -4 with bound 10.
    if (*which != 3 && reject(*s > *xn, *xn, -4, status, bound)) return;
  }
  if (*which != 4) {
    if (rejectProbability(*pr, false, -6, status, bound)) return;
    if (rejectProbability(*ompr, false, -7, status, bound)) return;
  }
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;
  if (*which != 4 && rejectPair(*pr, *ompr, 4, status, bound)) return;

  if (*which == 1) {
    cumulativeBinomial(s, xn, pr, ompr, p, q);
    return;
  }
  const bool qporq = *p <= *q;
  double cum;
  double ccum;
  // pr and ompr are solved together on [0, 1], pairing cum with p or ccum with q as in the beta
  // driver.
  if (*which == 4) {
    if (qporq) {
      solveUnitPair(pr, ompr, status, bound, [&] {
        cumulativeBinomial(s, xn, pr, ompr, &cum, &ccum);
        return cum - *p;
      });
    } else {
      solveUnitPair(ompr, pr, status, bound, [&] {
        cumulativeBinomial(s, xn, pr, ompr, &cum, &ccum);
        return ccum - *q;
      });
    }
    return;
  }
  auto residual = [&](double* fx) { *fx = qporq ? cum - *p : ccum - *q; };
  if (*which == 2) {
    // s is searched only over [0, xn]. Running out at the top reports xn as the bound.
    search(s, 5.0e0, 0.0e0, *xn, 0.0e0, *xn, status, bound, [&](double v, double* fx) {
      double sv = v;
      cumulativeBinomial(&sv, xn, pr, ompr, &cum, &ccum);
      residual(fx);
      return true;
    });
  } else {
    search(xn, 5.0e0, kZero, kInf, kZero, kInf, status, bound, [&](double v, double* fx) {
      double xnv = v;
      cumulativeBinomial(s, &xnv, pr, ompr, &cum, &ccum);
      residual(fx);
      return true;
    });
  }
}

// Here p may be 0 but q may not. s, xn, pr and ompr are checked only when they are inputs.
void negativeBinomialDistribution(int* which, double* p, double* q, double* s, double* xn,
                                  double* pr, double* ompr, int* status, double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
  }
  if (*which != 2 && reject(*s < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*xn < 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 4) {
    if (rejectProbability(*pr, false, -6, status, bound)) return;
    if (rejectProbability(*ompr, false, -7, status, bound)) return;
  }
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;
  if (*which != 4 && rejectPair(*pr, *ompr, 4, status, bound)) return;

  if (*which == 1) {
    cumulativeNegativeBinomial(s, xn, pr, ompr, p, q);
    return;
  }
  const bool qporq = *p <= *q;
  double cum;
  double ccum;
  if (*which == 4) {
    if (qporq) {
      solveUnitPair(pr, ompr, status, bound, [&] {
        cumulativeNegativeBinomial(s, xn, pr, ompr, &cum, &ccum);
        return cum - *p;
      });
    } else {
      solveUnitPair(ompr, pr, status, bound, [&] {
        cumulativeNegativeBinomial(s, xn, pr, ompr, &cum, &ccum);
        return ccum - *q;
      });
    }
    return;
  }
  // Both s and xn are searched from 5 over [0, kInf], with each trial written into the caller's
  // variable.
  double* sought = *which == 2 ? s : xn;
  search(sought, 5.0e0, 0.0e0, kInf, 0.0e0, kInf, status, bound, [&](double v, double* fx) {
    *sought = v;
    cumulativeNegativeBinomial(s, xn, pr, ompr, &cum, &ccum);
    *fx = qporq ? cum - *p : ccum - *q;
    return true;
  });
}

// The unknowns are p and q (1), s (2) and xlam (3). s and xlam must not be negative.
void poissonDistribution(int* which, double* p, double* q, double* s, double* xlam, int* status,
                         double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 3, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
  }
  if (*which != 2 && reject(*s < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*xlam < 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;

  if (*which == 1) {
    cumulativePoisson(s, xlam, p, q);
    return;
  }
  const bool qporq = *p <= *q;
  double cum;
  double ccum;
  double* sought = *which == 2 ? s : xlam;
  search(sought, 5.0e0, 0.0e0, kInf, 0.0e0, kInf, status, bound, [&](double v, double* fx) {
    *sought = v;
    cumulativePoisson(s, xlam, &cum, &ccum);
    *fx = qporq ? cum - *p : ccum - *q;
    return true;
  });
}

// The cumulative is taken at x·scale, so scale multiplies x rather than dividing it. For example,
// x = 2 and scale = 3 evaluate the gamma ratio at 6 with the given shape.
void gammaDistribution(int* which, double* p, double* q, double* x, double* shape, double* scale,
                       int* status, double* bound) {
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (rejectProbability(*p, false, -2, status, bound)) return;
    if (rejectProbability(*q, true, -3, status, bound)) return;
  }
  if (*which != 2 && reject(*x < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*shape <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 4 && reject(*scale <= 0.0e0, 0.0e0, -6, status, bound)) return;
  if (*which != 1 && rejectPair(*p, *q, 3, status, bound)) return;

  if (*which == 1) {
    double xscale = *x * *scale;
    cumulativeGamma(&xscale, shape, p, q);
    if (*p > 1.5e0) *status = 10;
    return;
  }
  // For x and scale the inverse is direct: inverseIncompleteGamma returns xx = x·scale, and one
  // factor is recovered from the other. For example, xx = 6 with scale 3 gives x = 2. A negative
  // ierr is reported as status 10.
  if (*which == 2 || *which == 4) {
    double xx = 0.0;
    double start = -1.0e0;
    int ierr = 0;
    inverseIncompleteGamma(shape, &xx, &start, p, q, &ierr);
    if (ierr < 0) {
      *status = 10;
      return;
    }
    if (*which == 2) {
      *x = xx / *scale;
    } else {
      *scale = xx / *x;
    }
    return;
  }
  const bool qporq = *p <= *q;
  const double porq = qporq ? *p : *q;
  // x·scale does not change while shape is searched, so it is formed once before the search.
  double xscale = *x * *scale;
  double cum;
  double ccum;
  search(shape, 5.0e0, kZero, kInf, kZero, kInf, status, bound, [&](double v, double* fx) {
    double shapev = v;
    cumulativeGamma(&xscale, &shapev, &cum, &ccum);
    *fx = qporq ? cum - *p : ccum - *q;
    return !(*fx + porq > 1.5e0);
  });
}

// Only p is checked among the probabilities, and it must lie in [0, 1 − 1e-16]. q is not checked,
// and the residual is always cum − p.
void noncentralChiSquareDistribution(int* which, double* p, double* q, double* x, double* df,
                                     double* pnonc, int* status, double* bound) {
  const double tent4 = 1.0e4;
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 4, status, bound)) return;
  if (*which != 1) {
    if (reject(*p < 0.0e0, 0.0e0, -2, status, bound)) return;
    if (reject(*p > 1.0e0 - 1.0e-16, 1.0e0 - 1.0e-16, -2, status, bound)) return;
  }
  if (*which != 2 && reject(*x < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*df <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 4 && reject(*pnonc < 0.0e0, 0.0e0, -6, status, bound)) return;

  if (*which == 1) {
    cumulativeNoncentralChiSquare(x, df, pnonc, p, q);
    return;
  }
  double cum;
  double ccum;
  double* sought = *which == 2 ? x : (*which == 3 ? df : pnonc);
  double small = 0.0e0;
  double big = kInf;
  double lowBound = 0.0e0;
  // df is searched upwards from kZero. pnonc is searched on [0, 1e4], and a failure at the low end
  // reports kZero as the bound.
  if (*which == 3) {
    small = kZero;
    lowBound = kZero;
  } else if (*which == 4) {
    big = tent4;
    lowBound = kZero;
  }
  search(sought, 5.0e0, small, big, lowBound, big, status, bound, [&](double v, double* fx) {
    *sought = v;
    cumulativeNoncentralChiSquare(x, df, pnonc, &cum, &ccum);
    *fx = cum - *p;
    return true;
  });
}

// The unknowns are p and q (1), f (2), dfn (3), dfd (4) and pnonc (5). As in the chi-square
// driver, only p is checked and matched.
void noncentralFDistribution(int* which, double* p, double* q, double* f, double* dfn,
                             double* dfd, double* pnonc, int* status, double* bound) {
  const double tent4 = 1.0e4;
  *status = 0;
  *bound = 0.0e0;
  if (rejectWhich(*which, 5, status, bound)) return;
  if (*which != 1) {
    if (reject(*p < 0.0e0, 0.0e0, -2, status, bound)) return;
    if (reject(*p > 1.0e0 - 1.0e-16, 1.0e0 - 1.0e-16, -2, status, bound)) return;
  }
  if (*which != 2 && reject(*f < 0.0e0, 0.0e0, -4, status, bound)) return;
  if (*which != 3 && reject(*dfn <= 0.0e0, 0.0e0, -5, status, bound)) return;
  if (*which != 4 && reject(*dfd <= 0.0e0, 0.0e0, -6, status, bound)) return;
  if (*which != 5 && reject(*pnonc < 0.0e0, 0.0e0, -7, status, bound)) return;

  if (*which == 1) {
    cumulativeNoncentralF(f, dfn, dfd, pnonc, p, q);
    return;
  }
  double cum;
  double ccum;
  double* sought = *which == 2 ? f : (*which == 3 ? dfn : (*which == 4 ? dfd : pnonc));
  double small = 0.0e0;
  double big = kInf;
  // small and big serve both as the search range and as the bounds reported on failure. The
  // degrees of freedom start at kZero, and pnonc ends at 1e4.
  if (*which == 3 || *which == 4) {
    small = kZero;
  } else if (*which == 5) {
    big = tent4;
  }
  search(sought, 5.0e0, small, big, small, big, status, bound, [&](double v, double* fx) {
    *sought = v;
    cumulativeNoncentralF(f, dfn, dfd, pnonc, &cum, &ccum);
    *fx = cum - *p;
    return true;
  });
}

}  // namespace KUTA
