// Orthogonal Hessenberg reduction (EISPACK ORTHES, ORTRAN) and the ordered real Schur form
// (HQR3 of ACM TOMS Algorithm 506 with its QRSTEP, EXCHNG and SPLIT), the blocks ordered by
// real part instead of modulus.
#include "continuation/kernels/schur.h"

#include <cmath>

#include "continuation/kernels/scalar_helpers.h"

#define A(i, j) a[(i)-1 + static_cast<long>((j)-1) * lda]
#define Z(i, j) z[(i)-1 + static_cast<long>((j)-1) * ldz]

int hessenberg_reduce(const int* nm, const int* n, const int* low, const int* igh, double* a,
                      double* ort) {
  static long lda;
  static int i, j, m, la, kp1;
  static double f, g, h, scale;
  lda = *nm;
  la = *igh - 1;
  kp1 = *low + 1;
  for (m = kp1; m <= la; ++m) {
    h = 0.0;
    ort[m - 1] = 0.0;
    scale = 0.0;
    for (i = m; i <= *igh; ++i) scale += std::fabs(A(i, m - 1));
    if (scale == 0.0) continue;
    for (i = *igh; i >= m; --i) {
      ort[i - 1] = A(i, m - 1) / scale;
      h += ort[i - 1] * ort[i - 1];
    }
    g = -transfer_sign(std::sqrt(h), ort[m - 1]);
    h -= ort[m - 1] * g;
    ort[m - 1] -= g;
    // (I - u u^T / h) A
    for (j = m; j <= *n; ++j) {
      f = 0.0;
      for (i = *igh; i >= m; --i) f += ort[i - 1] * A(i, j);
      f /= h;
      for (i = m; i <= *igh; ++i) A(i, j) -= f * ort[i - 1];
    }
    // (I - u u^T / h) A (I - u u^T / h)
    for (i = 1; i <= *igh; ++i) {
      f = 0.0;
      for (j = *igh; j >= m; --j) f += ort[j - 1] * A(i, j);
      f /= h;
      for (j = m; j <= *igh; ++j) A(i, j) -= f * ort[j - 1];
    }
    ort[m - 1] *= scale;
    A(m, m - 1) = scale * g;
  }
  return 0;
}

int hessenberg_accumulate(const int* nm, const int* n, const int* low, const int* igh,
                          const double* a, double* ort, double* z) {
  static long lda, ldz;
  static int i, j, mp;
  static double g;
  lda = *nm;
  ldz = *nm;
  for (j = 1; j <= *n; ++j) {
    for (i = 1; i <= *n; ++i) Z(i, j) = 0.0;
    Z(j, j) = 1.0;
  }
  for (mp = *igh - 1; mp >= *low + 1; --mp) {
    if (A(mp, mp - 1) == 0.0) continue;
    for (i = mp + 1; i <= *igh; ++i) ort[i - 1] = A(i, mp - 1);
    for (j = mp; j <= *igh; ++j) {
      g = 0.0;
      for (i = mp; i <= *igh; ++i) g += ort[i - 1] * Z(i, j);
      // The divisor is minus the h of the reduction; dividing twice avoids underflow.
      g = (g / ort[mp - 1]) / A(mp, mp - 1);
      for (i = mp; i <= *igh; ++i) Z(i, j) += g * ort[i - 1];
    }
  }
  return 0;
}

namespace {

#define M(i, j) m[(i)-1 + static_cast<long>((j)-1) * ld]

// Columns k..k+2 (k..k+1 when last) of rows 1..rows of m times the reflection of a QR step,
// I - (x, y, zz)^T (1, qq, rr).
void reflect_columns(double* m, long ld, int rows, int k, bool last, double x, double y,
                     double zz, double qq, double rr) {
  static int i;
  static double t;
  for (i = 1; i <= rows; ++i) {
    t = x * M(i, k) + y * M(i, k + 1);
    if (!last) {
      t += zz * M(i, k + 2);
      M(i, k + 2) -= t * rr;
    }
    M(i, k + 1) -= t * qq;
    M(i, k) -= t;
  }
}

// Rows l and l+1 of m in columns from..to times the rotation [p q; -q p] from the left.
void rotate_rows(double* m, long ld, int l, int from, int to, double p, double q) {
  static int j;
  static double t;
  for (j = from; j <= to; ++j) {
    t = M(l, j);
    M(l, j) = p * t + q * M(l + 1, j);
    M(l + 1, j) = p * M(l + 1, j) - q * t;
  }
}

// Columns l and l+1 of m in rows 1..rows times the transposed rotation from the right.
void rotate_columns(double* m, long ld, int l, int rows, double p, double q) {
  static int i;
  static double t;
  for (i = 1; i <= rows; ++i) {
    t = M(i, l);
    M(i, l) = p * t + q * M(i, l + 1);
    M(i, l + 1) = p * M(i, l + 1) - q * t;
  }
}

#undef M

}  // namespace

int schur_qr_step(double* a, double* v, const double* p, const double* q, const double* r,
                  const int* nl, const int* nu, const int* n, const int* na, const int* nv) {
  static long lda, ldv;
  static int i, j, k, jmax;
  static bool last;
  static double pp, qq, rr, s, x, y, zz, t;
  lda = *na;
  ldv = *nv;
  for (i = *nl + 2; i <= *nu; ++i) A(i, i - 2) = 0.0;
  for (i = *nl + 3; i <= *nu; ++i) A(i, i - 3) = 0.0;
  for (k = *nl; k <= *nu - 1; ++k) {
    // The reflection of this column.
    last = k == *nu - 1;
    if (k == *nl) {
      pp = *p;
      qq = *q;
      rr = *r;
      x = std::fabs(pp) + std::fabs(qq) + std::fabs(rr);
      if (x == 0.0) continue;
    } else {
      pp = A(k, k - 1);
      qq = A(k + 1, k - 1);
      rr = last ? 0.0 : A(k + 2, k - 1);
      x = std::fabs(pp) + std::fabs(qq) + std::fabs(rr);
      if (x == 0.0) continue;
      pp /= x;
      qq /= x;
      rr /= x;
    }
    s = std::sqrt(pp * pp + qq * qq + rr * rr);
    if (pp < 0.0) s = -s;
    if (k != *nl)
      A(k, k - 1) = -s * x;
    else if (*nl != 1)
      A(k, k - 1) = -A(k, k - 1);
    pp += s;
    x = pp / s;
    y = qq / s;
    zz = rr / s;
    qq /= pp;
    rr /= pp;
    // Rows k..k+2 from the left.
    for (j = k; j <= *n; ++j) {
      t = A(k, j) + qq * A(k + 1, j);
      if (!last) {
        t += rr * A(k + 2, j);
        A(k + 2, j) -= t * zz;
      }
      A(k + 1, j) -= t * y;
      A(k, j) -= t * x;
    }
    // Columns k..k+2 from the right.
    jmax = k + 3 < *nu ? k + 3 : *nu;
    reflect_columns(a, lda, jmax, k, last, x, y, zz, qq, rr);
    reflect_columns(v, ldv, *n, k, last, x, y, zz, qq, rr);
  }
  return 0;
}

int schur_split_block(double* a, double* v, const int* n, const int* l, double* e1, double* e2,
                      const int* na, const int* nv) {
  static long lda, ldv;
  static int l1;
  static double x, y, w, p, q, r, zz, t, u;
  lda = *na;
  ldv = *nv;
  l1 = *l + 1;
  x = A(l1, l1);
  y = A(*l, *l);
  w = A(*l, l1) * A(l1, *l);
  p = (y - x) * 0.5;
  q = p * p + w;
  if (q < 0.0) {
    // Complex pair.
    *e1 = p + x;
    *e2 = std::sqrt(-q);
    return 0;
  }
  // Two real eigenvalues x + zz, x + r; zz is made the one of smaller modulus, whose
  // A - lambda I has the eigenvector of the other one as its range.
  zz = std::sqrt(q);
  zz = p < 0.0 ? p - zz : p + zz;
  r = zz != 0.0 ? -w / zz : 0.0;
  if (std::fabs(x + zz) >= std::fabs(x + r)) zz = r;
  y = y - x - zz;
  x = -zz;
  t = A(*l, l1);
  u = A(l1, *l);
  if (std::fabs(y) + std::fabs(u) <= std::fabs(t) + std::fabs(x)) {
    q = x;
    p = t;
  } else {
    q = u;
    p = y;
  }
  r = std::sqrt(p * p + q * q);
  if (r <= 0.0) {
    *e1 = A(*l, *l);
    *e2 = A(l1, l1);
    A(l1, *l) = 0.0;
    return 0;
  }
  p /= r;
  q /= r;
  rotate_rows(a, lda, *l, *l, *n, p, q);
  rotate_columns(a, lda, *l, l1, p, q);
  rotate_columns(v, ldv, *l, *n, p, q);
  A(l1, *l) = 0.0;
  *e1 = A(*l, *l);
  *e2 = A(l1, l1);
  return 0;
}

int schur_swap_blocks(double* a, double* v, const int* n, const int* l, const int* b1,
                      const int* b2, const double* eps, int* fail, const int* na,
                      const int* nv) {
  static long lda, ldv;
  static int m, l1, it;
  static double p, q, r, s, x, y, w, zz, rr, ss;
  lda = *na;
  ldv = *nv;
  *fail = 0;
  l1 = *l + 1;
  if (*b1 == 1 && *b2 == 1) {
    // Two 1x1 blocks: one rotation whose first vector is the eigenvector of a(l+1, l+1).
    q = A(l1, l1) - A(*l, *l);
    p = A(*l, l1);
    r = std::fmax(std::fabs(p), std::fabs(q));
    if (r == 0.0) return 0;
    p /= r;
    q /= r;
    r = std::sqrt(p * p + q * q);
    p /= r;
    q /= r;
    rotate_rows(a, lda, *l, *l, *n, p, q);
    rotate_columns(a, lda, *l, l1, p, q);
    rotate_columns(v, ldv, *l, *n, p, q);
    A(l1, *l) = 0.0;
    return 0;
  }
  // A block of order 2 is involved: mix the blocks by one QR step with an arbitrary shift,
  // then iterate with the eigenvalues of the first block as exact shifts until that block has
  // sunk to the bottom.
  m = *l + *b1 + *b2 - 1;
  x = A(l1, l1);
  y = A(*l, *l);
  w = A(l1, *l) * A(*l, l1);
  p = 1.0;
  q = 1.0;
  r = 1.0;
  schur_qr_step(a, v, &p, &q, &r, l, &m, n, na, nv);
  for (it = 1; it <= 30; ++it) {
    if (*b1 == 1) {
      p = A(*l, *l) - y;
      q = A(l1, *l);
      r = 0.0;
      schur_qr_step(a, v, &p, &q, &r, l, &m, n, na, nv);
      if (std::fabs(A(m, m - 1)) <= *eps * (std::fabs(A(m - 1, m - 1)) + std::fabs(A(m, m)))) {
        A(m, m - 1) = 0.0;
        return 0;
      }
    } else {
      zz = A(*l, *l);
      rr = x - zz;
      ss = y - zz;
      if (A(l1, *l) != 0.0) {
        p = (rr * ss - w) / A(l1, *l) + A(*l, l1);
        q = A(l1, l1) - zz - rr - ss;
        r = A(*l + 2, l1);
      } else {
        // The same first column multiplied through by the zero a(l+1, l).
        p = rr * ss - w;
        q = 0.0;
        r = 0.0;
      }
      s = std::fabs(p) + std::fabs(q) + std::fabs(r);
      if (s != 0.0) {
        p /= s;
        q /= s;
        r /= s;
      }
      schur_qr_step(a, v, &p, &q, &r, l, &m, n, na, nv);
      if (std::fabs(A(m - 1, m - 2)) <=
          *eps * (std::fabs(A(m - 1, m - 1)) + std::fabs(A(m - 2, m - 2)))) {
        A(m - 1, m - 2) = 0.0;
        return 0;
      }
    }
  }
  *fail = 1;
  return 0;
}

namespace {

// Real-part measure of the diagonal block of order b whose last row is k: twice the real part
// of its eigenvalues.
double block_measure(const double* a, long lda, int k, int b) {
  return b == 1 ? 2.0 * A(k, k) : A(k - 1, k - 1) + A(k, k);
}

// Order of the block that starts at row k + 1 (the one below a block ending at row k).
int next_block_order(const double* a, long lda, int k, int nup) {
  return k + 2 <= nup && A(k + 2, k + 1) != 0.0 ? 2 : 1;
}

// Whether a block with measure this_rho stays above a block with measure next_rho.
bool stays(double this_rho, double next_rho, int ordering) {
  return ordering == 1 ? this_rho >= next_rho : this_rho <= next_rho;
}

// Moves the real eigenvalue at (mu, mu) down past the placed blocks below it until the
// ordering holds.  Returns false when an exchange failed (types set to -1).
bool position_real(double* a, double* v, const int* n, int mu, const int* nup, const double* eps,
                   int* type, const int* na, const int* nv, int ordering) {
  static long lda;
  static int nb, fail, i;
  static const int one = 1, two = 2;
  lda = *na;
  while (mu < *nup) {
    nb = next_block_order(a, lda, mu, *nup);
    if (stays(block_measure(a, lda, mu, 1), block_measure(a, lda, mu + nb, nb), ordering))
      return true;
    schur_swap_blocks(a, v, n, &mu, &one, nb == 2 ? &two : &one, eps, &fail, na, nv);
    if (fail != 0) {
      for (i = mu; i <= mu + nb; ++i) type[i - 1] = -1;
      return false;
    }
    mu += nb;
  }
  return true;
}

// Moves the 2x2 block ending at row mu down likewise; a block that splits into two real
// eigenvalues on the way positions them, the lower one first.
bool position_pair(double* a, double* v, const int* n, int mu, const int* nup, const double* eps,
                   int* type, const int* na, const int* nv, int ordering) {
  static long lda;
  static int nb, nl, fail, i;
  static double e1, e2;
  static const int two = 2, one = 1;
  lda = *na;
  for (;;) {
    nl = mu - 1;
    schur_split_block(a, v, n, &nl, &e1, &e2, na, nv);
    if (A(mu, mu - 1) == 0.0) {
      const int upper = nl;
      if (!position_real(a, v, n, mu, nup, eps, type, na, nv, ordering)) return false;
      return position_real(a, v, n, upper, nup, eps, type, na, nv, ordering);
    }
    if (mu == *nup) return true;
    nb = next_block_order(a, lda, mu, *nup);
    if (stays(block_measure(a, lda, mu, 2), block_measure(a, lda, mu + nb, nb), ordering))
      return true;
    schur_swap_blocks(a, v, n, &nl, &two, nb == 2 ? &two : &one, eps, &fail, na, nv);
    if (fail != 0) {
      for (i = nl; i <= nl + 1 + nb; ++i) type[i - 1] = -1;
      return false;
    }
    mu += nb;
  }
}

}  // namespace

int hessenberg_qr_vectors(double* a, double* v, const int* n, const int* nlow, const int* nup,
                          const double* eps, double* er, double* ei, int* type, const int* na,
                          const int* nv, const int* ordering) {
  static long lda;
  static int i, k, l, nl, nu, it, unfinished, km1;
  static bool placed;
  static double t, x, y, w, s, p, q, r, zz, e1, e2;
  lda = *na;
  for (i = *nlow; i <= *nup; ++i) type[i - 1] = -1;
  t = 0.0;
  nu = *nup;
  // Upper end of the rows that still carry the accumulated exceptional shift t when the
  // computation ends early; below nlow when everything was found.
  unfinished = *nlow - 1;
  while (nu >= *nlow) {
    it = 0;
    for (;;) {
      // Search back for a negligible subdiagonal element.
      for (l = nu; l > *nlow; --l) {
        if (A(l, l - 1) == 0.0 ||
            std::fabs(A(l, l - 1)) <= *eps * (std::fabs(A(l - 1, l - 1)) + std::fabs(A(l, l))))
          break;
      }
      if (l == nu) {
        // A real eigenvalue.
        A(nu, nu) += t;
        if (nu != *nlow) A(nu, nu - 1) = 0.0;
        type[nu - 1] = 0;
        placed = position_real(a, v, n, nu, nup, eps, type, na, nv, *ordering);
        break;
      }
      if (l == nu - 1) {
        // A 2x2 block.
        if (nu != *nlow + 1) A(nu - 1, nu - 2) = 0.0;
        A(nu, nu) += t;
        A(nu - 1, nu - 1) += t;
        type[nu - 1] = 0;
        type[nu - 2] = 0;
        placed = position_pair(a, v, n, nu, nup, eps, type, na, nv, *ordering);
        break;
      }
      if (it == 30) {
        placed = false;
        l = nu + 1;
        break;
      }
      if (it == 10 || it == 20) {
        // Exceptional shift.
        zz = A(nu, nu);
        t += zz;
        for (i = *nlow; i <= nu; ++i) A(i, i) -= zz;
        s = std::fabs(A(nu, nu - 1)) + std::fabs(A(nu - 1, nu - 2));
        x = 0.75 * s;
        y = x;
        w = -0.4375 * s * s;
      } else {
        x = A(nu, nu);
        y = A(nu - 1, nu - 1);
        w = A(nu, nu - 1) * A(nu - 1, nu);
      }
      ++it;
      // Look for two consecutive small subdiagonal elements.
      for (nl = nu - 2;; --nl) {
        zz = A(nl, nl);
        r = x - zz;
        s = y - zz;
        p = (r * s - w) / A(nl + 1, nl) + A(nl, nl + 1);
        q = A(nl + 1, nl + 1) - zz - r - s;
        r = A(nl + 2, nl + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (nl == l) break;
        if (std::fabs(A(nl, nl - 1)) * (std::fabs(q) + std::fabs(r)) <=
            *eps * std::fabs(p) *
                (std::fabs(A(nl - 1, nl - 1)) + std::fabs(zz) + std::fabs(A(nl + 1, nl + 1))))
          break;
      }
      schur_qr_step(a, v, &p, &q, &r, &nl, &nu, n, na, nv);
    }
    if (!placed) {
      unfinished = l - 1;
      break;
    }
    nu = l - 1;
  }

  // After an early end, the rows not yet reduced get the exceptional shift back.
  for (i = *nlow; i <= unfinished; ++i) A(i, i) += t;

  // The QR steps leave the remains of their bulges below the first subdiagonal (each step
  // clears them only in its own window before it starts); they are zeros of the Schur form.
  for (k = *nlow; k <= *nup; ++k)
    for (i = k + 2; i <= *nup; ++i) A(i, k) = 0.0;

  // Eigenvalues and types from the final blocks.
  for (k = *nup; k >= *nlow;) {
    if (type[k - 1] == -1) {
      --k;
      continue;
    }
    if (k > *nlow && type[k - 2] != -1 && A(k, k - 1) != 0.0) {
      km1 = k - 1;
      schur_split_block(a, v, n, &km1, &e1, &e2, na, nv);
      if (A(k, k - 1) != 0.0) {
        er[k - 2] = e1;
        er[k - 1] = e1;
        ei[k - 2] = e2;
        ei[k - 1] = -e2;
        type[k - 2] = 1;
        type[k - 1] = 2;
        k -= 2;
        continue;
      }
    }
    er[k - 1] = A(k, k);
    ei[k - 1] = 0.0;
    --k;
  }
  return 0;
}

#undef A
#undef Z
