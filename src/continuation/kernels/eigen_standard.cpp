// Stages of the standard real eigenproblem after EISPACK BALANC, BALBAK, ELMHES, ELTRAN, HQR and
// HQR2 (the revisions with the zero-sum skip in balancing and relative negligibility tests).
#include "continuation/kernels/eigen_standard.h"

#include <cmath>

#include "continuation/kernels/column_major.h"
#include "continuation/kernels/scalar_helpers.h"

namespace {

// Exchanges column j with column m (rows 1..l) and row j with row m (columns k..n), the
// in-line procedure of BALANC; records j in scale(m).
void exchange(ColumnMajor a, int n, int k, int l, int j, int m, double* scale) {
  scale[m - 1] = j;
  if (j == m) return;
  for (int i = 1; i <= l; ++i) {
    const double f = a(i, j);
    a(i, j) = a(i, m);
    a(i, m) = f;
  }
  for (int i = k; i <= n; ++i) {
    const double f = a(j, i);
    a(j, i) = a(m, i);
    a(m, i) = f;
  }
}

// True when row j (or column j) of a has no non-zero element off the diagonal among columns
// (rows) lo..hi.
bool row_isolated(ColumnMajor a, int j, int lo, int hi) {
  for (int i = lo; i <= hi; ++i) {
    if (i != j && a(j, i) != 0.0) return false;
  }
  return true;
}

bool column_isolated(ColumnMajor a, int j, int lo, int hi) {
  for (int i = lo; i <= hi; ++i) {
    if (i != j && a(i, j) != 0.0) return false;
  }
  return true;
}

// The Francis double-shift QR iteration shared by HQR and HQR2. With z null (HQR) only the
// active block is transformed; otherwise whole rows and columns are, the transformations are
// accumulated in rows low..igh of z, the triangular form is completed in h (with every real pair
// split by a rotation) as the back-substitution needs. Returns the norm of the Hessenberg part.
double francis_iteration(int nm, int n, int low, int igh, double* h_, double* wr, double* wi,
                         double* z_, int* ierr) {
  static int i, j, k, l, m, en, ll, mm, na, itn, its, mp2, enm2;
  static bool notlas;
  static double p, q, r, s, t, w, x, y, zz, norm, tst1, tst2;
  const ColumnMajor h{h_, nm}, z{z_, nm};
  const bool vectors = z_ != nullptr;

  *ierr = 0;
  norm = 0.0;
  k = 1;
  // Store the roots isolated by balancing and compute the norm.
  for (i = 1; i <= n; ++i) {
    for (j = k; j <= n; ++j) norm += std::fabs(h(i, j));
    k = i;
    if (i >= low && i <= igh) continue;
    wr[i - 1] = h(i, i);
    wi[i - 1] = 0.0;
  }
  en = igh;
  t = 0.0;
  itn = 30 * n;

next_eigenvalue:
  if (en < low) return norm;
  its = 0;
  na = en - 1;
  enm2 = na - 1;

next_step:
  // Look for a single small subdiagonal element, from the bottom up.
  for (ll = low; ll <= en; ++ll) {
    l = en + low - ll;
    if (l == low) break;
    s = std::fabs(h(l - 1, l - 1)) + std::fabs(h(l, l));
    if (s == 0.0) s = norm;
    tst1 = s;
    tst2 = tst1 + std::fabs(h(l, l - 1));
    if (tst2 == tst1) break;
  }

  // Form the shift.
  x = h(en, en);
  if (l == en) goto one_root;
  y = h(na, na);
  w = h(en, na) * h(na, en);
  if (l == na) goto two_roots;
  if (itn == 0) {
    *ierr = en;
    return norm;
  }
  if (its == 10 || its == 20) {
    // Exceptional shift.
    t += x;
    for (i = low; i <= en; ++i) h(i, i) -= x;
    s = std::fabs(h(en, na)) + std::fabs(h(na, enm2));
    x = 0.75 * s;
    y = x;
    w = -0.4375 * s * s;
  }
  ++its;
  --itn;

  // Look for two consecutive small subdiagonal elements, from row en-2 up to l.
  for (mm = l; mm <= enm2; ++mm) {
    m = enm2 + l - mm;
    zz = h(m, m);
    r = x - zz;
    s = y - zz;
    p = (r * s - w) / h(m + 1, m) + h(m, m + 1);
    q = h(m + 1, m + 1) - zz - r - s;
    r = h(m + 2, m + 1);
    s = std::fabs(p) + std::fabs(q) + std::fabs(r);
    p /= s;
    q /= s;
    r /= s;
    if (m == l) break;
    tst1 = std::fabs(p) * (std::fabs(h(m - 1, m - 1)) + std::fabs(zz) + std::fabs(h(m + 1, m + 1)));
    tst2 = tst1 + std::fabs(h(m, m - 1)) * (std::fabs(q) + std::fabs(r));
    if (tst2 == tst1) break;
  }
  mp2 = m + 2;
  for (i = mp2; i <= en; ++i) {
    h(i, i - 2) = 0.0;
    if (i != mp2) h(i, i - 3) = 0.0;
  }

  // Double QR step on rows l..en and columns m..en.
  for (k = m; k <= na; ++k) {
    notlas = k != na;
    if (k != m) {
      p = h(k, k - 1);
      q = h(k + 1, k - 1);
      r = notlas ? h(k + 2, k - 1) : 0.0;
      x = std::fabs(p) + std::fabs(q) + std::fabs(r);
      if (x == 0.0) continue;
      p /= x;
      q /= x;
      r /= x;
    }
    s = transfer_sign(std::sqrt(p * p + q * q + r * r), p);
    if (k != m) {
      h(k, k - 1) = -s * x;
    } else if (l != m) {
      h(k, k - 1) = -h(k, k - 1);
    }
    p += s;
    x = p / s;
    y = q / s;
    zz = r / s;
    q /= p;
    r /= p;
    const int jlast = vectors ? n : en;
    const int ifirst = vectors ? 1 : l;
    const int ilast = en < k + 3 ? en : k + 3;
    if (!notlas) {
      for (j = k; j <= jlast; ++j) {
        p = h(k, j) + q * h(k + 1, j);
        h(k, j) -= p * x;
        h(k + 1, j) -= p * y;
      }
      for (i = ifirst; i <= ilast; ++i) {
        p = x * h(i, k) + y * h(i, k + 1);
        h(i, k) -= p;
        h(i, k + 1) -= p * q;
      }
      if (vectors) {
        for (i = low; i <= igh; ++i) {
          p = x * z(i, k) + y * z(i, k + 1);
          z(i, k) -= p;
          z(i, k + 1) -= p * q;
        }
      }
    } else {
      for (j = k; j <= jlast; ++j) {
        p = h(k, j) + q * h(k + 1, j) + r * h(k + 2, j);
        h(k, j) -= p * x;
        h(k + 1, j) -= p * y;
        h(k + 2, j) -= p * zz;
      }
      for (i = ifirst; i <= ilast; ++i) {
        p = x * h(i, k) + y * h(i, k + 1) + zz * h(i, k + 2);
        h(i, k) -= p;
        h(i, k + 1) -= p * q;
        h(i, k + 2) -= p * r;
      }
      if (vectors) {
        for (i = low; i <= igh; ++i) {
          p = x * z(i, k) + y * z(i, k + 1) + zz * z(i, k + 2);
          z(i, k) -= p;
          z(i, k + 1) -= p * q;
          z(i, k + 2) -= p * r;
        }
      }
    }
  }
  goto next_step;

one_root:
  if (vectors) h(en, en) = x + t;
  wr[en - 1] = x + t;
  wi[en - 1] = 0.0;
  en = na;
  goto next_eigenvalue;

two_roots:
  p = (y - x) / 2.0;
  q = p * p + w;
  zz = std::sqrt(std::fabs(q));
  if (vectors) {
    h(en, en) = x + t;
    h(na, na) = y + t;
  }
  x += t;
  if (q < 0.0) {
    // Complex pair.
    wr[na - 1] = x + p;
    wr[en - 1] = x + p;
    wi[na - 1] = zz;
    wi[en - 1] = -zz;
  } else {
    // Real pair.
    zz = p + transfer_sign(zz, p);
    wr[na - 1] = x + zz;
    wr[en - 1] = wr[na - 1];
    if (zz != 0.0) wr[en - 1] = x - w / zz;
    wi[na - 1] = 0.0;
    wi[en - 1] = 0.0;
    if (vectors) {
      // Rotate the pair to upper triangular form.
      x = h(en, na);
      s = std::fabs(x) + std::fabs(zz);
      p = x / s;
      q = zz / s;
      r = std::sqrt(p * p + q * q);
      p /= r;
      q /= r;
      for (j = na; j <= n; ++j) {
        zz = h(na, j);
        h(na, j) = q * zz + p * h(en, j);
        h(en, j) = q * h(en, j) - p * zz;
      }
      for (i = 1; i <= en; ++i) {
        zz = h(i, na);
        h(i, na) = q * zz + p * h(i, en);
        h(i, en) = q * h(i, en) - p * zz;
      }
      for (i = low; i <= igh; ++i) {
        zz = z(i, na);
        z(i, na) = q * zz + p * z(i, en);
        z(i, en) = q * z(i, en) - p * zz;
      }
    }
  }
  en = enm2;
  goto next_eigenvalue;
}

// Replacement for a zero divisor in the back-substitution: start from tst1 and divide by 100
// until adding it to tst1 changes nothing.
double negligible_divisor(double tst1) {
  double t = tst1;
  do {
    t *= 0.01;
  } while (tst1 + t > tst1);
  return t;
}

}  // namespace

int balance_matrix(const int* nm, const int* n_, double* a_, int* low, int* igh, double* scale) {
  static const double radix = 16.0;
  static const double b2 = radix * radix;
  static int i, j, k, l, n;
  static bool found, noconv;
  static double c, f, g, r, s;
  const ColumnMajor a{a_, *nm};
  n = *n_;

  k = 1;
  l = n;
  // Rows that isolate an eigenvalue go to the bottom.
  found = true;
  while (found && l >= 1) {
    found = false;
    for (j = l; j >= 1; --j) {
      if (!row_isolated(a, j, 1, l)) continue;
      exchange(a, n, k, l, j, l, scale);
      found = true;
      break;
    }
    if (found) {
      if (l == 1) {
        *low = k;
        *igh = l;
        return 0;
      }
      --l;
    }
  }
  // Columns that isolate an eigenvalue go to the left.
  found = true;
  while (found) {
    found = false;
    for (j = k; j <= l; ++j) {
      if (!column_isolated(a, j, k, l)) continue;
      exchange(a, n, k, l, j, k, scale);
      ++k;
      found = true;
      break;
    }
  }

  // Balance the submatrix in rows and columns k..l.
  for (i = k; i <= l; ++i) scale[i - 1] = 1.0;
  do {
    noconv = false;
    for (i = k; i <= l; ++i) {
      c = 0.0;
      r = 0.0;
      for (j = k; j <= l; ++j) {
        if (j == i) continue;
        c += std::fabs(a(j, i));
        r += std::fabs(a(i, j));
      }
      // A zero row or column sum (also by underflow) is left alone, and so is one that is not
      // finite: no power of the radix balances it, and the loops below would never end.
      if (c == 0.0 || r == 0.0 || !std::isfinite(c + r)) continue;
      g = r / radix;
      f = 1.0;
      s = c + r;
      while (c < g) {
        f *= radix;
        c *= b2;
      }
      g = r * radix;
      while (c >= g) {
        f /= radix;
        c /= b2;
      }
      if ((c + r) / f >= 0.95 * s) continue;
      g = 1.0 / f;
      scale[i - 1] *= f;
      noconv = true;
      for (j = k; j <= n; ++j) a(i, j) *= g;
      for (j = 1; j <= l; ++j) a(j, i) *= f;
    }
  } while (noconv);
  *low = k;
  *igh = l;
  return 0;
}

int balance_back(const int* nm, const int* n, const int* low, const int* igh,
                 const double* scale, const int* m, double* z_) {
  static int i, j, k, ii;
  static double s;
  const ColumnMajor z{z_, *nm};

  if (*m == 0) return 0;
  if (*igh != *low) {
    for (i = *low; i <= *igh; ++i) {
      s = scale[i - 1];
      for (j = 1; j <= *m; ++j) z(i, j) *= s;
    }
  }
  // Undo the interchanges: rows low-1 down to 1, then igh+1 up to n.
  for (ii = 1; ii <= *n; ++ii) {
    i = ii;
    if (i >= *low && i <= *igh) continue;
    if (i < *low) i = *low - ii;
    k = static_cast<int>(scale[i - 1]);
    if (k == i) continue;
    for (j = 1; j <= *m; ++j) {
      s = z(i, j);
      z(i, j) = z(k, j);
      z(k, j) = s;
    }
  }
  return 0;
}

int hessenberg_reduce_elim(const int* nm, const int* n, const int* low, const int* igh, double* a_,
                           int* interchanges) {
  static int i, j, m;
  static double x, y;
  const ColumnMajor a{a_, *nm};

  for (m = *low + 1; m <= *igh - 1; ++m) {
    // Pivot: the element of largest modulus in column m-1 at or below row m.
    x = 0.0;
    i = m;
    for (j = m; j <= *igh; ++j) {
      if (std::fabs(a(j, m - 1)) > std::fabs(x)) {
        x = a(j, m - 1);
        i = j;
      }
    }
    interchanges[m - 1] = i;
    if (i != m) {
      for (j = m - 1; j <= *n; ++j) {
        y = a(i, j);
        a(i, j) = a(m, j);
        a(m, j) = y;
      }
      for (j = 1; j <= *igh; ++j) {
        y = a(j, i);
        a(j, i) = a(j, m);
        a(j, m) = y;
      }
    }
    // A zero pivot column needs no elimination.
    if (x == 0.0) continue;
    for (i = m + 1; i <= *igh; ++i) {
      y = a(i, m - 1);
      if (y == 0.0) continue;
      y /= x;
      a(i, m - 1) = y;
      for (j = m; j <= *n; ++j) a(i, j) -= y * a(m, j);
      for (j = 1; j <= *igh; ++j) a(j, m) += y * a(j, i);
    }
  }
  return 0;
}

int hessenberg_accumulate_elim(const int* nm, const int* n, const int* low, const int* igh,
                               const double* a_, const int* interchanges, double* z_) {
  static int i, j, mp;
  const ColumnMajor a{const_cast<double*>(a_), *nm}, z{z_, *nm};

  for (j = 1; j <= *n; ++j) {
    for (i = 1; i <= *n; ++i) z(i, j) = 0.0;
    z(j, j) = 1.0;
  }
  for (mp = *igh - 1; mp >= *low + 1; --mp) {
    for (i = mp + 1; i <= *igh; ++i) z(i, mp) = a(i, mp - 1);
    i = interchanges[mp - 1];
    if (i == mp) continue;
    for (j = mp; j <= *igh; ++j) {
      z(mp, j) = z(i, j);
      z(i, j) = 0.0;
    }
    z(i, mp) = 1.0;
  }
  return 0;
}

int hessenberg_eigenvalues(const int* nm, const int* n, const int* low, const int* igh, double* h,
                           double* wr, double* wi, int* ierr) {
  francis_iteration(*nm, *n, *low, *igh, h, wr, wi, nullptr, ierr);
  return 0;
}

int hessenberg_eigensystem(const int* nm, const int* n_, const int* low_, const int* igh_,
                           double* h_, double* wr, double* wi, double* z_, int* ierr) {
  static int i, j, k, m, n, en, ii, jj, na, nn, low, igh, enm2;
  static double p, q, r, s, t, w, x, y, ra, sa, vi, vr, zz, norm, tst1, tst2, mra, msa, dr;
  const ColumnMajor h{h_, *nm}, z{z_, *nm};
  n = *n_;
  low = *low_;
  igh = *igh_;

  norm = francis_iteration(*nm, n, low, igh, h_, wr, wi, z_, ierr);
  if (*ierr != 0 || norm == 0.0) return 0;

  // Back-substitution for the vectors of the upper triangular form, from the last one up.
  for (nn = 1; nn <= n; ++nn) {
    en = n + 1 - nn;
    p = wr[en - 1];
    q = wi[en - 1];
    na = en - 1;
    if (q > 0.0) continue;
    if (q == 0.0) {
      // Real vector.
      m = en;
      h(en, en) = 1.0;
      for (ii = 1; ii <= na; ++ii) {
        i = en - ii;
        w = h(i, i) - p;
        r = 0.0;
        for (j = m; j <= en; ++j) r += h(i, j) * h(j, en);
        if (wi[i - 1] < 0.0) {
          zz = w;
          s = r;
          continue;
        }
        m = i;
        if (wi[i - 1] == 0.0) {
          t = w != 0.0 ? w : negligible_divisor(norm);
          h(i, en) = -r / t;
        } else {
          // Solve the real 2x2 system of a complex block.
          x = h(i, i + 1);
          y = h(i + 1, i);
          q = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1];
          t = (x * s - zz * r) / q;
          h(i, en) = t;
          if (std::fabs(x) > std::fabs(zz)) {
            h(i + 1, en) = (-r - w * t) / x;
          } else {
            h(i + 1, en) = (-s - y * t) / zz;
          }
        }
        // Overflow control.
        t = std::fabs(h(i, en));
        if (t == 0.0) continue;
        tst1 = t;
        tst2 = tst1 + 1.0 / tst1;
        if (tst2 > tst1) continue;
        for (j = i; j <= en; ++j) h(j, en) /= t;
      }
      continue;
    }

    // Complex vector, stored in columns na (real part) and en (imaginary part); the last
    // component is chosen imaginary so that the vector matrix is triangular.
    m = na;
    if (std::fabs(h(en, na)) > std::fabs(h(na, en))) {
      h(na, na) = q / h(en, na);
      h(na, en) = -(h(en, en) - p) / h(en, na);
    } else {
      mra = 0.0;
      msa = -h(na, en);
      dr = h(na, na) - p;
      complex_divide(&mra, &msa, &dr, &q, &h(na, na), &h(na, en));
    }
    h(en, na) = 0.0;
    h(en, en) = 1.0;
    enm2 = na - 1;
    for (ii = 1; ii <= enm2; ++ii) {
      i = na - ii;
      w = h(i, i) - p;
      ra = 0.0;
      sa = 0.0;
      for (j = m; j <= en; ++j) {
        ra += h(i, j) * h(j, na);
        sa += h(i, j) * h(j, en);
      }
      if (wi[i - 1] < 0.0) {
        zz = w;
        r = ra;
        s = sa;
        continue;
      }
      m = i;
      if (wi[i - 1] == 0.0) {
        mra = -ra;
        msa = -sa;
        complex_divide(&mra, &msa, &w, &q, &h(i, na), &h(i, en));
      } else {
        // Solve the complex 2x2 system of a complex block.
        x = h(i, i + 1);
        y = h(i + 1, i);
        vr = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1] - q * q;
        vi = (wr[i - 1] - p) * 2.0 * q;
        if (vr == 0.0 && vi == 0.0) {
          vr = negligible_divisor(norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) +
                                          std::fabs(y) + std::fabs(zz)));
        }
        mra = x * r - zz * ra + q * sa;
        msa = x * s - zz * sa - q * ra;
        complex_divide(&mra, &msa, &vr, &vi, &h(i, na), &h(i, en));
        if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
          h(i + 1, na) = (-ra - w * h(i, na) + q * h(i, en)) / x;
          h(i + 1, en) = (-sa - w * h(i, en) - q * h(i, na)) / x;
        } else {
          mra = -r - y * h(i, na);
          msa = -s - y * h(i, en);
          complex_divide(&mra, &msa, &zz, &q, &h(i + 1, na), &h(i + 1, en));
        }
      }
      // Overflow control.
      t = std::fmax(std::fabs(h(i, na)), std::fabs(h(i, en)));
      if (t == 0.0) continue;
      tst1 = t;
      tst2 = tst1 + 1.0 / tst1;
      if (tst2 > tst1) continue;
      for (j = i; j <= en; ++j) {
        h(j, na) /= t;
        h(j, en) /= t;
      }
    }
  }

  // Vectors of the roots isolated by balancing.
  for (i = 1; i <= n; ++i) {
    if (i >= low && i <= igh) continue;
    for (j = i; j <= n; ++j) z(i, j) = h(i, j);
  }
  // Multiply by the transformation matrix, column n first.
  for (jj = low; jj <= n; ++jj) {
    j = n + low - jj;
    m = j < igh ? j : igh;
    for (i = low; i <= igh; ++i) {
      zz = 0.0;
      for (k = low; k <= m; ++k) zz += z(i, k) * h(k, j);
      z(i, j) = zz;
    }
  }
  return 0;
}
