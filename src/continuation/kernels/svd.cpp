// Singular value decomposition: LINPACK's Householder bidiagonalisation with its job convention,
// then the Demmel-Kahan bidiagonal QR iteration (zero-shift or shifted sweeps, chased top to
// bottom or bottom to top per block) that keeps small singular values relatively accurate.
#include "continuation/kernels/svd.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "continuation/kernels/svd_2x2.h"

extern "C" {
// Reference BLAS routines with Fortran linkage, so every scalar, length and stride is passed by
// address.
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
void dscal_(const int* n, const double* a, double* x, const int* incx);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
}

namespace {

// Named objects rather than literals, because the BLAS calls need the address of the unit stride
// and of the factor -1 that dscal_ uses to negate a vector.
const int kOne = 1;
const double kMinusOne = -1.0;

}  // namespace

int svd(double* x, const int* ldx, const int* n, const int* p, double* s, double* e, double* u,
        const int* ldu, double* v, const int* ldv, double* work, const int* job, int* info,
        const double* tol) {
  // Static so their addresses can be passed; factor 30 gives the budget 30 * m^2 / 2 inner steps,
  // and direction 0 lets bidiagonal_svd pick the chase direction for each new block.
  static const int iteration_factor = 30;
  static const int sweep_direction = 0;
  return bidiagonal_svd(x, ldx, n, p, s, e, u, ldu, v, ldv, work, job, info, tol,
                        &iteration_factor, &sweep_direction);
}

double sigma_min_2x2(const double* f, const double* g, const double* h) {
  static double big, gg, hm, a, ratio;
  // Works on the ratios hm / big and |g| / big (or big / |g|), so no square of an input is formed;
  // with f = 3, g = 0, h = 4 it gives 2 * 3 / (1.75 + 0.25) = 3.
  big = std::fmax(std::fabs(*f), std::fabs(*h));
  gg = std::fabs(*g);
  hm = std::fmin(std::fabs(*f), std::fabs(*h));
  // A zero diagonal entry makes the triangle singular, so the smaller singular value is exactly 0.
  if (hm == 0.0) return 0.0;
  if (gg < big) {
    ratio = gg / big;
    return 2.0 * hm /
           (std::sqrt((1.0 + hm / big) * (1.0 + hm / big) + ratio * ratio) +
            std::sqrt(((big - hm) / big) * ((big - hm) / big) + ratio * ratio));
  }
  a = big / gg;
  // big / |g| underflowed to zero, so |g| dominates and the product of the singular values, hm *
  // big, divided by the larger, |g|, is the result.
  if (a == 0.0) return hm * big / gg;
  return 2.0 * hm * a /
         (std::sqrt(1.0 + ((1.0 + hm / big) * a) * ((1.0 + hm / big) * a)) +
          std::sqrt(1.0 + (((big - hm) / big) * a) * (((big - hm) / big) * a)));
}

// Divides by the larger of |f| and |g|, so t lies in [-1, 1] and 1 + t^2 cannot overflow; f = 3, g
// = 4 gives t = 0.75, tau = 1.25, sn = 0.8, cs = 0.6 and f := 5.
int rotation_generate(double* f, const double* g, double* cs, double* sn) {
  static double t, tau;
  if (*f == 0.0) {
    if (*g == 0.0) {
      *cs = 1.0;
      *sn = 0.0;
    } else {
      *cs = 0.0;
      *sn = 1.0;
      *f = *g;
    }
  } else if (std::fabs(*f) > std::fabs(*g)) {
    // cs is always positive here, and the new f keeps the sign of the old f.
    t = *g / *f;
    tau = std::sqrt(1.0 + t * t);
    *cs = 1.0 / tau;
    *sn = t * *cs;
    *f = tau * *f;
  } else {
    t = *f / *g;
    tau = std::sqrt(1.0 + t * t);
    *sn = 1.0 / tau;
    *cs = t * *sn;
    *f = tau * *g;
  }
  return 0;
}

int print_singular_trace(const int* ll, const int* m, const int* /*n*/, const int* /*p*/,
                         const double* s, const double* e) {
  static int i;
  std::printf("                      s(.)                       e(.) for ll,m=%ld,%ld\n",
              static_cast<long>(*ll), static_cast<long>(*m));
  // One line per index ll..m-1 with s(i) and e(i) side by side, then s(m) alone; nothing past the
  // header is printed when m < ll.
  for (i = *ll; i < *m; ++i) std::printf("%26.17f %26.17f\n", s[i - 1], e[i - 1]);
  if (*m >= *ll) std::printf("%26.17f\n", s[*m - 1]);
  return 0;
}

// 1-based column-major access; the column offset is formed in long, so the product (j-1) * ld is
// not computed in int.
#define X(i, j) x[(i)-1 + static_cast<long>((j)-1) * ldxx]
#define U(i, j) u[(i)-1 + static_cast<long>((j)-1) * lduu]
#define V(i, j) v[(i)-1 + static_cast<long>((j)-1) * ldvv]
#define S(i) s[(i)-1]
#define E(i) e[(i)-1]
#define WORK(i) work[(i)-1]

int bidiagonal_svd(double* x, const int* ldx, const int* n, const int* p, double* s, double* e,
                   double* u, const int* ldu, double* v, const int* ldv, double* work,
                   const int* job, int* info, const double* tol, const int* iteration_factor,
                   const int* sweep_direction) {
  // All locals are static, so two calls must never overlap.
  static long ldxx, lduu, ldvv;
  static int nn, pp, jobu, ncu, nct, nrt, lu, l, lp1, i, j, k, m, mb, nctp1, nrtp1, len;
  static int ll, lll, oldll, oldm, idir, iter, maxit, isub;
  static bool wantu, wantv, split;
  static double t, f, g, r, cs, sn, oldcs, oldsn, cosr, sinr, cosl, sinl, h, tolv, eps, unfl;
  static double smax, sminoa, sminl, mu, thresh, abss, abse, shift, sll, sigmn, sigmx;

  *info = 0;
  nn = *n;
  pp = *p;
  // An empty matrix returns before s, e, u or v are written.
  if (nn <= 0 || pp <= 0) return 0;
  ldxx = *ldx;
  jobu = (*job % 100) / 10;
  // job 21 with n = 5, p = 3 gives jobu = 2, ncu = 3 left vectors, and wantv true.
  ncu = jobu > 1 ? (nn < pp ? nn : pp) : nn;
  wantu = jobu != 0;
  wantv = *job % 10 != 0;
  // u, ldu, v and ldv may be placeholders when their vectors are not asked for.
  lduu = wantu ? *ldu : 0;
  ldvv = wantv ? *ldv : 0;

  // Householder reduction to bidiagonal form: diagonal in s, super-diagonal in e.
  nct = nn - 1 < pp ? nn - 1 : pp;
  // nct column and nrt row reflections; for n = 5, p = 3 that is nct = 3, nrt = 1, so lu = 3
  // steps.
  nrt = pp - 2 < nn ? pp - 2 : nn;
  if (nrt < 0) nrt = 0;
  lu = nct > nrt ? nct : nrt;
  for (l = 1; l <= lu; ++l) {
    lp1 = l + 1;
    if (l <= nct) {
      // Transformation for column l: s(l) := the diagonal element.
      len = nn - l + 1;
      S(l) = dnrm2_(&len, &X(l, l), &kOne);
      if (S(l) != 0.0) {
        // Giving the norm the sign of x(l,l) makes 1 + x(l,l) below a sum of like signs, so the
        // reflector's leading entry cannot cancel.
        if (X(l, l) != 0.0) S(l) = std::copysign(S(l), X(l, l));
        t = 1.0 / S(l);
        dscal_(&len, &t, &X(l, l), &kOne);
        X(l, l) = 1.0 + X(l, l);
      }
      // The diagonal entry left by the reflection is minus the signed norm.
      S(l) = -S(l);
    }
    for (j = lp1; j <= pp; ++j) {
      if (l <= nct && S(l) != 0.0) {
        len = nn - l + 1;
        // After the scaling, the vector u satisfies u'u = 2 u(1), so x_j - (u'x_j / u(1)) u
        // applies the reflection I - u u' / u(1) to column j.
        t = -ddot_(&len, &X(l, l), &kOne, &X(l, j), &kOne) / X(l, l);
        daxpy_(&len, &t, &X(l, l), &kOne, &X(l, j), &kOne);
      }
      // Row l of the remaining columns, for the row transformation below.
      E(j) = X(l, j);
    }
    // The column reflector is kept in u for the accumulation after the reduction.
    if (wantu && l <= nct)
      for (i = l; i <= nn; ++i) U(i, l) = X(i, l);
    if (l <= nrt) {
      // Transformation for row l: e(l) := the super-diagonal element.
      len = pp - l;
      E(l) = dnrm2_(&len, &E(lp1), &kOne);
      if (E(l) != 0.0) {
        // Same sign rule as for the column, applied to e(l+1).
        if (E(lp1) != 0.0) E(l) = std::copysign(E(l), E(lp1));
        t = 1.0 / E(l);
        dscal_(&len, &t, &E(lp1), &kOne);
        E(lp1) = 1.0 + E(lp1);
      }
      E(l) = -E(l);
      // The row reflector is applied to rows l+1..n in two passes: work(l+1..n) := X(l+1:n, l+1:p)
      // e(l+1:p), then each column j loses (e(j) / e(l+1)) work, which is why work needs n
      // entries.
      if (lp1 <= nn && E(l) != 0.0) {
        len = nn - l;
        for (i = lp1; i <= nn; ++i) WORK(i) = 0.0;
        for (j = lp1; j <= pp; ++j) daxpy_(&len, &E(j), &X(lp1, j), &kOne, &WORK(lp1), &kOne);
        for (j = lp1; j <= pp; ++j) {
          t = -E(j) / E(lp1);
          daxpy_(&len, &t, &WORK(lp1), &kOne, &X(lp1, j), &kOne);
        }
      }
      // v keeps the row reflector in rows l+1..p of column l for the later accumulation.
      if (wantv)
        for (i = lp1; i <= pp; ++i) V(i, l) = E(i);
    }
  }

  // The final bidiagonal matrix of order m.
  m = pp < nn + 1 ? pp : nn + 1;
  nctp1 = nct + 1;
  nrtp1 = nrt + 1;
  // The diagonal entry nct+1 received no column reflector and is read from x as it stands; for n =
  // 2, p = 4 that is s(2), and s(3) := 0 because n < m = 3.
  if (nct < pp) S(nctp1) = X(nctp1, nctp1);
  if (nn < m) S(m) = 0.0;
  if (nrtp1 < m) E(nrtp1) = X(nrtp1, m);
  E(m) = 0.0;
  // Entries beyond the bidiagonal matrix hold remains of the row transformations.
  for (j = m + 1; j <= pp; ++j) E(j) = 0.0;

  // Columns nct+1..ncu start as unit vectors, then the stored reflectors are applied from the last
  // to the first, so each only touches columns at or right of its own.
  if (wantu) {
    for (j = nctp1; j <= ncu; ++j) {
      for (i = 1; i <= nn; ++i) U(i, j) = 0.0;
      U(j, j) = 1.0;
    }
    for (l = nct; l >= 1; --l) {
      if (S(l) != 0.0) {
        len = nn - l + 1;
        for (j = l + 1; j <= ncu; ++j) {
          t = -ddot_(&len, &U(l, l), &kOne, &U(l, j), &kOne) / U(l, l);
          daxpy_(&len, &t, &U(l, l), &kOne, &U(l, j), &kOne);
        }
        // The reflector's own column is e_l - u (with u(1) the leading entry), built by negating u
        // and adding 1 on the diagonal.
        dscal_(&len, &kMinusOne, &U(l, l), &kOne);
        U(l, l) = 1.0 + U(l, l);
        for (i = 1; i < l; ++i) U(i, l) = 0.0;
      } else {
        for (i = 1; i <= nn; ++i) U(i, l) = 0.0;
        U(l, l) = 1.0;
      }
    }
  }
  if (wantv) {
    // Column l is reset to e_l only after its vector has been used on columns l+1..p; a row
    // reflector does not touch row or column l, so e_l is its exact column.
    for (l = pp; l >= 1; --l) {
      lp1 = l + 1;
      if (l <= nrt && E(l) != 0.0) {
        len = pp - l;
        for (j = lp1; j <= pp; ++j) {
          t = -ddot_(&len, &V(lp1, l), &kOne, &V(lp1, j), &kOne) / V(lp1, l);
          daxpy_(&len, &t, &V(lp1, l), &kOne, &V(lp1, j), &kOne);
        }
      }
      for (i = 1; i <= pp; ++i) V(i, l) = 0.0;
      V(l, l) = 1.0;
    }
  }

  // A wide matrix (n < p) closes with the zero diagonal entry s(n+1).  Chase e(n) out of its
  // row with rotations from the right only, so that no left rotation reaches row n+1, for which
  // U has no column.
  mb = m;
  // f is the entry being chased; the right rotation of columns k and m zeroes it against s(k) and
  // creates the next one from e(k-1).
  if (nn < m) {
    f = E(m - 1);
    E(m - 1) = 0.0;
    for (k = m - 1; k >= 1; --k) {
      t = S(k);
      rotation_generate(&t, &f, &cs, &sn);
      S(k) = t;
      if (k > 1) {
        f = -sn * E(k - 1);
        E(k - 1) = cs * E(k - 1);
      }
      if (wantv) drot_(&pp, &V(1, k), &kOne, &V(1, m), &kOne, &cs, &sn);
    }
    // Column m is now zero, so the iteration runs on order m-1 and s(m) stays 0.
    mb = m - 1;
  }

  // Threshold below which entries count as zero.
  tolv = *tol;
  eps = DBL_EPSILON;
  unfl = DBL_MIN;
  // Integer arithmetic from left to right: factor 30 and m = 10 give 3000 / 2 = 1500 steps.
  maxit = *iteration_factor * m * m / 2;
  smax = 0.0;
  for (i = 1; i <= mb; ++i) smax = std::fmax(smax, std::fabs(S(i)));
  for (i = 1; i < mb; ++i) smax = std::fmax(smax, std::fabs(E(i)));
  if (tolv > 0.0) {
    // Lower bound of the smallest singular value for the relative threshold.
    sminoa = std::fabs(S(1));
    mu = sminoa;
    for (i = 2; i <= mb && sminoa != 0.0; ++i) {
      // mu follows the recurrence mu_i = |s_i| mu_{i-1} / (mu_{i-1} + |e_{i-1}|); the loop stops
      // early once the minimum is zero.
      mu = std::fabs(S(i)) * (mu / (mu + std::fabs(E(i - 1))));
      sminoa = std::fmin(sminoa, mu);
    }
    sminoa = sminoa / std::sqrt(static_cast<double>(mb));
    // The underflow term keeps the threshold positive when the estimated smallest singular value
    // is zero.
    thresh = std::fmax(tolv * sminoa, maxit * unfl);
  } else {
    thresh = std::fmax(std::fabs(tolv) * smax, maxit * unfl);
  }

  // Bidiagonal QR on the lowest block not yet split off; m is the bottom of that block.
  iter = 0;
  // Starting at -1 makes the first block always count as new at the direction test, since ll >= 1
  // > -1.
  oldll = -1;
  oldm = -1;
  idir = 0;
  m = mb;
  while (m > 1) {
    // The budget is checked only here, so the last sweep may exceed maxit by up to one block size.
    if (iter > maxit) {
      *info = m;
      return 0;
    }
    if (tolv <= 0.0 && std::fabs(S(m)) <= thresh) S(m) = 0.0;
    smax = std::fabs(S(m));
    split = false;
    // Scans upward from e(m-1) for the nearest negligible super-diagonal entry; smax gathers the
    // largest magnitude in the block.
    for (lll = 1; lll < m; ++lll) {
      ll = m - lll;
      abss = std::fabs(S(ll));
      abse = std::fabs(E(ll));
      if (tolv <= 0.0 && abss <= thresh) S(ll) = 0.0;
      if (abse <= thresh) {
        split = true;
        break;
      }
      smax = std::fmax(smax, std::fmax(abss, abse));
    }
    if (split) {
      E(ll) = 0.0;
      // s(m) is decoupled and final, so the bottom of the search drops by one.
      if (ll == m - 1) {
        --m;
        continue;
      }
    } else {
      // No negligible entry: with the increment below, the block starts at row 1.
      ll = 0;
    }
    ++ll;

    if (ll == m - 1) {
      // A 2x2 block is finished directly.
      svd_2x2(&S(m - 1), &E(m - 1), &S(m), &sigmn, &sigmx, &sinr, &cosr, &sinl, &cosl);
      S(m - 1) = sigmx;
      E(m - 1) = 0.0;
      S(m) = sigmn;
      if (wantv) drot_(&pp, &V(1, m - 1), &kOne, &V(1, m), &kOne, &cosr, &sinr);
      if (wantu) drot_(&nn, &U(1, m - 1), &kOne, &U(1, m), &kOne, &cosl, &sinl);
      m -= 2;
      continue;
    }

    // A new block chooses its chase direction: from the end with the larger diagonal entry.
    if (ll > oldm || m < oldll) {
      if (*sweep_direction == 1 || *sweep_direction == 2)
        idir = *sweep_direction;
      else
        idir = std::fabs(S(ll)) >= std::fabs(S(m)) ? 1 : 2;
    }

    // Convergence tests of the chosen direction.
    sminl = 0.0;
    // Chasing downwards makes e(m-1) shrink first, so that entry is tested against s(m).
    if (idir == 1) {
      if (std::fabs(E(m - 1)) <= std::fabs(tolv) * std::fabs(S(m)) ||
          (tolv <= 0.0 && std::fabs(E(m - 1)) <= thresh)) {
        E(m - 1) = 0.0;
        continue;
      }
      if (tolv > 0.0) {
        mu = std::fabs(S(ll));
        sminl = mu;
        split = false;
        for (lll = ll; lll < m; ++lll) {
          // Relative mode applies the same recurrence along the chase: an entry below tol times
          // the running estimate is dropped and the search restarts, otherwise sminl ends as the
          // block's estimated smallest singular value.
          if (std::fabs(E(lll)) <= tolv * mu) {
            E(lll) = 0.0;
            split = true;
            break;
          }
          mu = std::fabs(S(lll + 1)) * (mu / (mu + std::fabs(E(lll))));
          sminl = std::fmin(sminl, mu);
        }
        if (split) continue;
      }
    } else {
      if (std::fabs(E(ll)) <= std::fabs(tolv) * std::fabs(S(ll)) ||
          (tolv <= 0.0 && std::fabs(E(ll)) <= thresh)) {
        E(ll) = 0.0;
        continue;
      }
      if (tolv > 0.0) {
        mu = std::fabs(S(m));
        sminl = mu;
        split = false;
        for (lll = m - 1; lll >= ll; --lll) {
          if (std::fabs(E(lll)) <= tolv * mu) {
            E(lll) = 0.0;
            split = true;
            break;
          }
          mu = std::fabs(S(lll)) * (mu / (mu + std::fabs(E(lll))));
          sminl = std::fmin(sminl, mu);
        }
        if (split) continue;
      }
    }
    // Remembered so the next pass can tell whether it works on the same block.
    oldll = ll;
    oldm = m;

    // Shift: the smaller singular value of the 2x2 corner opposite the chase start; zero when
    // negligible against the block, when the relative accuracy asks for it, or when the chase
    // starts at a zero diagonal entry (a zero-shift sweep then deflates that entry).
    if (tolv > 0.0 && mb * tolv * (sminl / smax) <= std::fmax(eps, 0.01 * tolv)) {
      shift = 0.0;
    } else {
      if (idir == 1) {
        sll = std::fabs(S(ll));
        shift = sigma_min_2x2(&S(m - 1), &E(m - 1), &S(m));
      } else {
        sll = std::fabs(S(m));
        shift = sigma_min_2x2(&S(ll), &E(ll), &S(ll + 1));
      }
      // A shift whose square is below eps relative to smax^2 would not change the leading column,
      // so the zero-shift sweep is used instead.
      if (sll == 0.0 || (shift / smax) * (shift / smax) < eps) shift = 0.0;
    }
    // Each sweep counts as many steps as the block has rows.
    iter += m - ll + 1;

    if (shift == 0.0) {
      if (idir == 1) {
        // Zero-shift QR, top to bottom.
        cs = 1.0;
        oldcs = 1.0;
        oldsn = 0.0;
        // Each i pairs a right rotation (cs, sn) with a left one (oldcs, oldsn); with no shift
        // subtracted, no cancellation occurs, which keeps tiny singular values accurate.
        for (i = ll; i < m; ++i) {
          r = S(i) * cs;
          rotation_generate(&r, &E(i), &cs, &sn);
          if (i > ll) E(i - 1) = oldsn * r;
          t = oldcs * r;
          g = S(i + 1) * sn;
          rotation_generate(&t, &g, &oldcs, &oldsn);
          S(i) = t;
          if (wantv) drot_(&pp, &V(1, i), &kOne, &V(1, i + 1), &kOne, &cs, &sn);
          if (wantu) drot_(&nn, &U(1, i), &kOne, &U(1, i + 1), &kOne, &oldcs, &oldsn);
        }
        h = S(m) * cs;
        S(m) = h * oldcs;
        E(m - 1) = h * oldsn;
        if (std::fabs(E(m - 1)) <= thresh) E(m - 1) = 0.0;
      } else {
        // Zero-shift QR, bottom to top.
        cs = 1.0;
        oldcs = 1.0;
        oldsn = 0.0;
        // In the mirrored chase the first rotation of each pair goes to U and the second to V,
        // each with its sine negated because drot_ gets the pair (i-1, i) while the rotation was
        // made for (i, i-1).
        for (i = m; i > ll; --i) {
          r = S(i) * cs;
          rotation_generate(&r, &E(i - 1), &cs, &sn);
          if (i < m) E(i) = oldsn * r;
          t = oldcs * r;
          g = S(i - 1) * sn;
          rotation_generate(&t, &g, &oldcs, &oldsn);
          S(i) = t;
          if (wantu) {
            sinl = -sn;
            drot_(&nn, &U(1, i - 1), &kOne, &U(1, i), &kOne, &cs, &sinl);
          }
          if (wantv) {
            sinr = -oldsn;
            drot_(&pp, &V(1, i - 1), &kOne, &V(1, i), &kOne, &oldcs, &sinr);
          }
        }
        h = S(ll) * cs;
        S(ll) = h * oldcs;
        E(ll) = h * oldsn;
        if (std::fabs(E(ll)) <= thresh) E(ll) = 0.0;
      }
    } else if (idir == 1) {
      // Shifted QR, top to bottom.
      f = (std::fabs(S(ll)) - shift) * (std::copysign(1.0, S(ll)) + shift / S(ll));
      g = E(ll);
      // The right rotation zeroes the bulge g and creates one below the diagonal in row i+1; the
      // left rotation removes it and creates the next at (i, i+2) from e(i+1).
      for (i = ll; i < m; ++i) {
        rotation_generate(&f, &g, &cosr, &sinr);
        if (i > ll) E(i - 1) = f;
        f = cosr * S(i) + sinr * E(i);
        E(i) = cosr * E(i) - sinr * S(i);
        g = sinr * S(i + 1);
        S(i + 1) = cosr * S(i + 1);
        rotation_generate(&f, &g, &cosl, &sinl);
        S(i) = f;
        f = cosl * E(i) + sinl * S(i + 1);
        S(i + 1) = cosl * S(i + 1) - sinl * E(i);
        if (i < m - 1) {
          g = sinl * E(i + 1);
          E(i + 1) = cosl * E(i + 1);
        }
        if (wantv) drot_(&pp, &V(1, i), &kOne, &V(1, i + 1), &kOne, &cosr, &sinr);
        if (wantu) drot_(&nn, &U(1, i), &kOne, &U(1, i + 1), &kOne, &cosl, &sinl);
      }
      // The last f is the new e(m-1), the entry this direction drives to zero.
      E(m - 1) = f;
      if (std::fabs(E(m - 1)) <= thresh) E(m - 1) = 0.0;
    } else {
      // Shifted QR, bottom to top.
      f = (std::fabs(S(m)) - shift) * (std::copysign(1.0, S(m)) + shift / S(m));
      g = E(m - 1);
      for (i = m; i > ll; --i) {
        rotation_generate(&f, &g, &cosr, &sinr);
        if (i < m) E(i) = f;
        f = cosr * S(i) + sinr * E(i - 1);
        E(i - 1) = cosr * E(i - 1) - sinr * S(i);
        g = sinr * S(i - 1);
        S(i - 1) = cosr * S(i - 1);
        rotation_generate(&f, &g, &cosl, &sinl);
        S(i) = f;
        f = cosl * E(i - 1) + sinl * S(i - 1);
        S(i - 1) = cosl * S(i - 1) - sinl * E(i - 1);
        if (i > ll + 1) {
          g = sinl * E(i - 2);
          E(i - 2) = cosl * E(i - 2);
        }
        if (wantu) {
          sn = -sinr;
          drot_(&nn, &U(1, i - 1), &kOne, &U(1, i), &kOne, &cosr, &sn);
        }
        if (wantv) {
          sn = -sinl;
          drot_(&pp, &V(1, i - 1), &kOne, &V(1, i), &kOne, &cosl, &sn);
        }
      }
      E(ll) = f;
      if (std::fabs(E(ll)) <= thresh) E(ll) = 0.0;
    }
  }

  // Make the singular values non-negative, then sort them into decreasing order.
  m = pp < nn + 1 ? pp : nn + 1;
  // All min(n+1, p) entries are covered, including the zero s(n+1) of a wide matrix; a negative
  // value flips the sign of its right vector so that X = U S V' still holds.
  for (i = 1; i <= m; ++i) {
    if (S(i) < 0.0) {
      S(i) = -S(i);
      if (wantv) dscal_(&pp, &kMinusOne, &V(1, i), &kOne);
    }
  }
  // Selection sort with a strict comparison, so equal values keep their order; the vectors move
  // with their value, and U only when the partner column exists (isub <= ncu).
  for (i = 1; i < m; ++i) {
    isub = i;
    for (j = i + 1; j <= m; ++j)
      if (S(j) > S(isub)) isub = j;
    if (isub == i) continue;
    t = S(i);
    S(i) = S(isub);
    S(isub) = t;
    if (wantv) dswap_(&pp, &V(1, i), &kOne, &V(1, isub), &kOne);
    if (wantu && isub <= ncu) dswap_(&nn, &U(1, i), &kOne, &U(1, isub), &kOne);
  }
  return 0;
}

#undef X
#undef U
#undef V
#undef S
#undef E
#undef WORK
