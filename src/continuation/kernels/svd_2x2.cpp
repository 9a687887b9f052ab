// Plane rotations and the 2x2 triangular singular value decomposition used by the SVD.
#include "continuation/kernels/svd_2x2.h"

#include <cmath>

#include "continuation/kernels/scalar_helpers.h"

int plane_rotation(const double* a, const double* b, double* c, double* s) {
  static double t, u;
  if (*a == 0.0 && *b == 0.0) {
    *c = 1.0;
    *s = 0.0;
    return 0;
  }
  if (std::fabs(*a) > std::fabs(*b)) {
    t = *b / *a;
    u = std::sqrt(1.0 + t * t);
    *c = transfer_sign(1.0 / u, *a);
    *s = transfer_sign(std::fabs(*c * t), *b);
  } else {
    t = *a / *b;
    u = std::sqrt(1.0 + t * t);
    *s = transfer_sign(1.0 / u, *b);
    *c = transfer_sign(std::fabs(*s * t), *a);
  }
  return 0;
}

// Moduli of the singular values from the normalised quantities, then the right and left
// singular vectors of the larger value as unnormalised pairs (ar, br) and (al, bl), turned into
// rotations by plane_rotation.  Signs of the values follow from the signs of f, g and h.
int svd_2x2(const double* f, const double* g, const double* h, double* ssmin, double* ssmax,
            double* snr, double* csr, double* snl, double* csl) {
  static double ft, gt, ht, fhmn, fhmx, at, as, fbig, l, au, c, smin, smax;
  static double ar, br, al, bl, rmin, rmax, w, v, m, q, root;

  ft = std::fabs(*f);
  gt = std::fabs(*g);
  ht = std::fabs(*h);
  fhmn = std::fmin(ft, ht);
  fhmx = std::fmax(ft, ht);
  at = fhmx - fhmn;
  as = 1.0;
  if (fhmx != 0.0) {
    at /= fhmx;
    as = 1.0 + fhmn / fhmx;
  }
  fbig = ft >= ht ? *f : *h;

  // Moduli of the two singular values.
  l = 0.0;
  au = 0.0;
  if (gt < fhmx) {
    l = *g / fbig;
    au = l * l;
    c = 2.0 / (std::sqrt(as * as + au) + std::sqrt(at * at + au));
    smin = fhmn * c;
    smax = fhmx / c;
  } else if (gt > 0.0) {
    au = fhmx / gt;
    if (au == 0.0) {
      smin = fhmx * fhmn / gt;
      smax = gt;
    } else {
      c = 1.0 / (std::sqrt(1.0 + (as * au) * (as * au)) + std::sqrt(1.0 + (at * au) * (at * au)));
      smin = 2.0 * fhmn * c * au;
      smax = gt / (2.0 * c);
    }
  } else {
    smin = 0.0;
    smax = 0.0;
  }

  // Singular vectors of the larger value and the signs of the two values.
  if (fhmx >= gt) {
    if (ft != ht) {
      l = *g / fbig;
      au = l * l;
      v = au + std::sqrt(as * as + au) * std::sqrt(at * at + au);
      if (ht > ft) {
        w = *f / *h;
        root = std::sqrt((au + at * as) * (au + at * as) + 4.0 * au * w * w) + as * at + au;
        ar = 2.0 * w * l;
        br = root;
        al = *g;
        bl = *h * (as * at + v) / (v + w * w + 1.0);
      } else {
        w = *h / *f;
        root = std::sqrt((au + at * as) * (au + at * as) + 4.0 * au * w * w) + as * at + au;
        ar = *f * (v + at * as) / (v + w * w + 1.0);
        br = *g;
        al = root;
        bl = 2.0 * w * l;
      }
      rmin = transfer_sign(1.0, *f) * transfer_sign(1.0, *h);
      rmax = 1.0;
    } else if (gt > 0.0) {
      m = gt / fhmx;
      root = std::sqrt(m * m + 4.0);
      q = (root + m) / (m * (root + m) + 2.0);
      ar = transfer_sign(q, *f);
      br = transfer_sign(1.0, *g);
      al = transfer_sign(1.0, *g);
      bl = transfer_sign(q, *h);
      rmin = transfer_sign(1.0, *g) * transfer_sign(1.0, *f) * transfer_sign(1.0, *h);
      rmax = transfer_sign(1.0, *g);
    } else {
      ar = 1.0;
      br = 0.0;
      al = 1.0;
      bl = 0.0;
      rmin = transfer_sign(1.0, *h);
      rmax = transfer_sign(1.0, *f);
    }
  } else {
    if (*f != 0.0) {
      ar = (transfer_sign(1.0, *f) + smin / *f) * (ft - smin);
      br = *g;
    } else {
      ar = 0.0;
      br = 1.0;
    }
    if (*h != 0.0) {
      al = *g;
      bl = (transfer_sign(1.0, *h) + smin / *h) * (ht - smin);
    } else {
      al = 1.0;
      bl = 0.0;
    }
    if (*f != 0.0 && *h != 0.0) {
      rmin = transfer_sign(1.0, *g) * transfer_sign(1.0, *f) * transfer_sign(1.0, *h);
      rmax = transfer_sign(1.0, *g);
    } else if (*f != 0.0) {
      rmin = transfer_sign(1.0, *f) * transfer_sign(1.0, *h);
      rmax = 1.0;
    } else if (*h != 0.0) {
      rmin = 1.0;
      rmax = 1.0;
    } else {
      rmin = 1.0;
      rmax = transfer_sign(1.0, *g);
    }
  }

  *ssmin = rmin * smin;
  *ssmax = rmax * smax;
  plane_rotation(&ar, &br, csr, snr);
  plane_rotation(&al, &bl, csl, snl);
  return 0;
}
