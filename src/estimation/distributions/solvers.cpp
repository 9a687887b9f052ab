// Reverse-communication solvers of the distribution drivers, after DCDFLIB's dinvr/dstinv (step
// search) and dzror/dstzr (zero finder: algorithm R of Bus and Dekker, "Two efficient algorithms
// with guaranteed convergence for finding a zero of a function", ACM TOMS 1 (1975) 330-345).
// Each object is a state machine: a call returning status 1 asks for the residual at x and is
// resumed by the next call.
#include <cmath>

#include "estimation/distributions/distributions.h"

namespace KUTA {

void FindZero::configureFindZero(double* xlo, double* xhi, double* abstol, double* reltol) {
  xxlo_ = *xlo;
  xxhi_ = *xhi;
  abstol_ = *abstol;
  reltol_ = *reltol;
}

void FindZero::findZero(int* status, double* x, double* fx, double* xlo, double* xhi, int* qleft,
                        int* qhi) {
  // Resume points: each branch continues the evaluation sequence where the last call left it.
  enum { Start, AfterLow, AfterHigh, AfterStep } entry = Start;
  if (*status > 0) {
    switch (resume_) {
      case Resume::AtLow: entry = AfterLow; break;
      case Resume::AtHigh: entry = AfterHigh; break;
      case Resume::AtStep: entry = AfterStep; break;
      case Resume::None: entry = Start; break;
    }
  }
  resume_ = Resume::None;

  bool newContrapoint = false;
  switch (entry) {
    case Start:
      *xlo = xxlo_;
      *xhi = xxhi_;
      b_ = *x = *xlo;
      resume_ = Resume::AtLow;
      *status = 1;
      return;
    case AfterLow:
      fb_ = *fx;
      *xlo = *xhi;
      a_ = *x = *xlo;
      resume_ = Resume::AtHigh;
      *status = 1;
      return;
    case AfterHigh:
      // The residual must change sign over the bracket.
      if (fb_ < 0.0e0 && *fx < 0.0e0) {
        *status = -1;
        *qleft = *fx < fb_;
        *qhi = 0;
        return;
      }
      if (fb_ > 0.0e0 && *fx > 0.0e0) {
        *status = -1;
        *qleft = *fx > fb_;
        *qhi = 1;
        return;
      }
      fa_ = *fx;
      first_ = true;
      newContrapoint = true;
      break;
    case AfterStep:
      fb_ = *fx;
      if (fc_ * fb_ >= 0.0e0) {
        newContrapoint = true;
      } else {
        if (w_ == mb_) {
          ext_ = 0;
        } else {
          ext_ += 1;
        }
      }
      break;
  }

  if (newContrapoint) {
    c_ = a_;
    fc_ = fa_;
    ext_ = 0;
  }
  // Keep b the best point.
  if (std::fabs(fc_) < std::fabs(fb_)) {
    if (c_ != a_) {
      d_ = a_;
      fd_ = fa_;
    }
    a_ = b_;
    fa_ = fb_;
    *xlo = c_;
    b_ = *xlo;
    fb_ = fc_;
    c_ = a_;
    fc_ = fa_;
  }
  const double scaled = reltol_ * std::fabs(*xlo);
  tol_ = 0.5e0 * (abstol_ > scaled ? abstol_ : scaled);
  const double m = (c_ + b_) * .5e0;
  mb_ = m - b_;
  if (!(std::fabs(mb_) > tol_)) {
    *xhi = c_;
    const bool qrzero = (fc_ >= 0.0e0 && fb_ <= 0.0e0) || (fc_ < 0.0e0 && fb_ >= 0.0e0);
    *status = qrzero ? 0 : -1;
    return;
  }
  if (ext_ > 3) {
    w_ = mb_;
  } else {
    tol_ = mb_ < 0.0 ? -std::fabs(tol_) : std::fabs(tol_);
    p_ = (b_ - a_) * fb_;
    if (first_) {
      q_ = fa_ - fb_;
      first_ = false;
    } else {
      fdb_ = (fd_ - fb_) / (d_ - b_);
      fda_ = (fd_ - fa_) / (d_ - a_);
      p_ = fda_ * p_;
      q_ = fdb_ * fa_ - fda_ * fb_;
    }
    if (p_ < 0.0e0) {
      p_ = -p_;
      q_ = -q_;
    }
    if (ext_ == 3) p_ *= 2.0e0;
    if (p_ * 1.0e0 == 0.0e0 || p_ <= q_ * tol_) {
      w_ = tol_;
    } else if (p_ < mb_ * q_) {
      w_ = p_ / q_;
    } else {
      w_ = mb_;
    }
  }
  d_ = a_;
  fd_ = fa_;
  a_ = b_;
  fa_ = fb_;
  b_ += w_;
  *xlo = b_;
  *x = *xlo;
  resume_ = Resume::AtStep;
  *status = 1;
}

void SearchInverse::configureSearchInverse(double* small, double* big, double* absstp,
                                           double* relstp, double* stpmul, double* abstol,
                                           double* reltol) {
  small_ = *small;
  big_ = *big;
  absstp_ = *absstp;
  relstp_ = *relstp;
  stpmul_ = *stpmul;
  abstol_ = *abstol;
  reltol_ = *reltol;
}

void SearchInverse::searchInverse(int* status, double* x, double* fx, int* qleft, int* qhi) {
  Resume entry = *status > 0 ? resume_ : Resume::None;
  resume_ = Resume::None;
  // Requests the residual at v and resumes at `next`.
  auto request = [&](double v, Resume next) {
    *x = v;
    resume_ = next;
    *status = 1;
  };
  // Larger of two steps as the published library forms it: a NaN second argument yields the
  // first.
  auto larger = [](double a, double b) { return a < b ? b : a; };

  switch (entry) {
    case Resume::None:
      // A start value outside [small, big] is not reported; the search goes on from it.
      xsave_ = *x;
      request(small_, Resume::AtSmall);
      return;
    case Resume::AtSmall:
      fsmall_ = *fx;
      request(big_, Resume::AtBig);
      return;
    case Resume::AtBig:
      fbig_ = *fx;
      qincr_ = fbig_ > fsmall_;
      if (qincr_) {
        if (fsmall_ > 0.0e0) {
          *status = -1;
          *qleft = 1;
          *qhi = 1;
          return;
        }
        if (fbig_ < 0.0e0) {
          *status = -1;
          *qleft = 0;
          *qhi = 0;
          return;
        }
      } else {
        if (fsmall_ < 0.0e0) {
          *status = -1;
          *qleft = 1;
          *qhi = 0;
          return;
        }
        if (fbig_ > 0.0e0) {
          *status = -1;
          *qleft = 0;
          *qhi = 1;
          return;
        }
      }
      step_ = larger(absstp_, relstp_ * std::fabs(xsave_));
      request(xsave_, Resume::AtStart);
      return;
    case Resume::AtStart: {
      const double yy = *fx;
      if (yy == 0.0e0) {
        *status = 0;
        return;
      }
      qup_ = (qincr_ && yy < 0.0e0) || (!qincr_ && yy > 0.0e0);
      if (qup_) {
        xlb_ = xsave_;
        xub_ = std::fmin(xlb_ + step_, big_);
        request(xub_, Resume::StepUp);
      } else {
        xub_ = xsave_;
        xlb_ = std::fmax(xub_ - step_, small_);
        request(xlb_, Resume::StepDown);
      }
      return;
    }
    case Resume::StepUp: {
      const double yy = *fx;
      qbdd_ = (qincr_ && yy >= 0.0e0) || (!qincr_ && yy <= 0.0e0);
      // A trial point that is not a number counts as the interval end, so the search ends.
      qlim_ = !(xub_ < big_);
      if (!(qbdd_ || qlim_)) {
        step_ = stpmul_ * step_;
        xlb_ = xub_;
        xub_ = std::fmin(xlb_ + step_, big_);
        request(xub_, Resume::StepUp);
        return;
      }
      if (qlim_ && !qbdd_) {
        *status = -1;
        *qleft = 0;
        *qhi = !qincr_;
        *x = big_;
        return;
      }
      break;
    }
    case Resume::StepDown: {
      const double yy = *fx;
      qbdd_ = (qincr_ && yy <= 0.0e0) || (!qincr_ && yy >= 0.0e0);
      qlim_ = !(xlb_ > small_);
      if (!(qbdd_ || qlim_)) {
        step_ = stpmul_ * step_;
        xub_ = xlb_;
        xlb_ = std::fmax(xub_ - step_, small_);
        request(xlb_, Resume::StepDown);
        return;
      }
      if (qlim_ && !qbdd_) {
        *status = -1;
        *qleft = 1;
        *qhi = qincr_;
        *x = small_;
        return;
      }
      break;
    }
    case Resume::Refining:
      break;
  }

  // [xlb, xub] brackets the solution: the zero finder refines it, its requests passed on.
  if (entry != Resume::Refining) {
    finder_.configureFindZero(&xlb_, &xub_, &abstol_, &reltol_);
    finderStatus_ = 0;
  }
  finder_.findZero(&finderStatus_, x, fx, &xlo_, &xhi_, qleft, qhi);
  if (finderStatus_ == 1) {
    resume_ = Resume::Refining;
    *status = 1;
    return;
  }
  *x = xlo_;
  *status = 0;
}

}  // namespace KUTA
