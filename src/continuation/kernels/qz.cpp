// Real generalised eigenproblem by the QZ method of Moler and Stewart, in the form of the EISPACK
// routines QZHES, QZIT, QZVAL and QZVEC and their driver RGG.
#include "continuation/kernels/qz.h"

#include <cmath>

#include "continuation/kernels/column_major.h"
#include "continuation/kernels/scalar_helpers.h"

namespace {

// Householder reflection of order 2 that maps (a1, a2) onto a multiple of (1, 0), kept in the
// form x1 += t*v1, x2 += t*v2 with t = x1 + u2*x2. |a1| + |a2| must not be 0.
struct Reflector2 {
  double u2, v1, v2;
};

Reflector2 reflector2(double a1, double a2) {
  const double s = std::fabs(a1) + std::fabs(a2);
  const double u1 = a1 / s;
  const double u2 = a2 / s;
  const double r = transfer_sign(std::sqrt(u1 * u1 + u2 * u2), u1);
  const double v1 = -(u1 + r) / r;
  const double v2 = -u2 / r;
  return {v2 / v1, v1, v2};
}

// The same for three components: x1 += t*v1, x2 += t*v2, x3 += t*v3, t = x1 + u2*x2 + u3*x3.
struct Reflector3 {
  double u2, u3, v1, v2, v3;
};

Reflector3 reflector3(double a1, double a2, double a3) {
  const double s = std::fabs(a1) + std::fabs(a2) + std::fabs(a3);
  const double u1 = a1 / s;
  const double u2 = a2 / s;
  const double u3 = a3 / s;
  const double r = transfer_sign(std::sqrt(u1 * u1 + u2 * u2 + u3 * u3), u1);
  const double v1 = -(u1 + r) / r;
  const double v2 = -u2 / r;
  const double v3 = -u3 / r;
  return {v2 / v1, v3 / v1, v1, v2, v3};
}

// Applies h from the left to rows r1, r2 (in the roles of x1, x2), columns j1..j2.
void reflect_rows(ColumnMajor m, int r1, int r2, const Reflector2& h, int j1, int j2) {
  for (int j = j1; j <= j2; ++j) {
    const double t = m(r1, j) + h.u2 * m(r2, j);
    m(r1, j) += t * h.v1;
    m(r2, j) += t * h.v2;
  }
}

// Applies h from the right to columns c1, c2 (in the roles of x1, x2), rows i1..i2.
void reflect_columns(ColumnMajor m, int c1, int c2, const Reflector2& h, int i1, int i2) {
  for (int i = i1; i <= i2; ++i) {
    const double t = m(i, c1) + h.u2 * m(i, c2);
    m(i, c1) += t * h.v1;
    m(i, c2) += t * h.v2;
  }
}

void reflect_rows(ColumnMajor m, int r1, int r2, int r3, const Reflector3& h, int j1, int j2) {
  for (int j = j1; j <= j2; ++j) {
    const double t = m(r1, j) + h.u2 * m(r2, j) + h.u3 * m(r3, j);
    m(r1, j) += t * h.v1;
    m(r2, j) += t * h.v2;
    m(r3, j) += t * h.v3;
  }
}

void reflect_columns(ColumnMajor m, int c1, int c2, int c3, const Reflector3& h, int i1,
                     int i2) {
  for (int i = i1; i <= i2; ++i) {
    const double t = m(i, c1) + h.u2 * m(i, c2) + h.u3 * m(i, c3);
    m(i, c1) += t * h.v1;
    m(i, c2) += t * h.v2;
    m(i, c3) += t * h.v3;
  }
}

// Stores the triple of the 1x1 diagonal block at (j, j): the sign of b(j, j) folded into alfr.
void real_triple(ColumnMajor a, ColumnMajor b, int j, double* alfr, double* alfi, double* beta) {
  alfr[j - 1] = b(j, j) < 0.0 ? -a(j, j) : a(j, j);
  beta[j - 1] = std::fabs(b(j, j));
  alfi[j - 1] = 0.0;
}

}  // namespace

int rgg(int nm, int n, double* a, double* b, double* alfr, double* alfi, double* beta, int matz,
        double* z, int* ierr) {
  // The flag handed to the stages, kept as the published driver keeps it.
  static int tf;
  if (n > nm) {
    *ierr = 10 * n;
    return 0;
  }
  tf = matz != 0 ? 1 : 0;
  qz_reduce(nm, n, a, b, tf, z);
  qz_iterate(nm, n, a, b, 0.0, tf, z, ierr);
  qz_values(nm, n, a, b, alfr, alfi, beta, tf, z);
  if (tf != 0 && *ierr == 0) qz_vectors(nm, n, a, b, alfr, alfi, beta, z);
  return 0;
}

// QZHES: Householder reflections triangularise b column by column (each also applied to a from
// the left); then a is brought to Hessenberg form by 2x2 reflections from the bottom up, each
// followed by a reflection from the right that restores the triangle of b.
int qz_reduce(int nm, int n, double* a_, double* b_, int matz, double* z_) {
  static int i, j, k, l, l1, lb, nk1;
  static double r, s, t, rho;
  static Reflector2 h;
  const ColumnMajor a{a_, nm}, b{b_, nm}, z{z_, nm};

  if (matz != 0) {
    for (j = 1; j <= n; ++j) {
      for (i = 1; i <= n; ++i) z(i, j) = 0.0;
      z(j, j) = 1.0;
    }
  }
  if (n <= 1) return 0;

  // Reduce b to upper triangular form.
  for (l = 1; l <= n - 1; ++l) {
    l1 = l + 1;
    s = 0.0;
    for (i = l1; i <= n; ++i) s += std::fabs(b(i, l));
    if (s == 0.0) continue;
    s += std::fabs(b(l, l));
    r = 0.0;
    for (i = l; i <= n; ++i) {
      b(i, l) /= s;
      r += b(i, l) * b(i, l);
    }
    r = transfer_sign(std::sqrt(r), b(l, l));
    b(l, l) += r;
    rho = r * b(l, l);
    for (j = l1; j <= n; ++j) {
      t = 0.0;
      for (i = l; i <= n; ++i) t += b(i, l) * b(i, j);
      t = -t / rho;
      for (i = l; i <= n; ++i) b(i, j) += t * b(i, l);
    }
    for (j = 1; j <= n; ++j) {
      t = 0.0;
      for (i = l; i <= n; ++i) t += b(i, l) * a(i, j);
      t = -t / rho;
      for (i = l; i <= n; ++i) a(i, j) += t * b(i, l);
    }
    b(l, l) = -s * r;
    for (i = l1; i <= n; ++i) b(i, l) = 0.0;
  }

  // Reduce a to upper Hessenberg form while keeping b triangular.
  if (n == 2) return 0;
  for (k = 1; k <= n - 2; ++k) {
    nk1 = n - 1 - k;
    for (lb = 1; lb <= nk1; ++lb) {
      l = n - lb;
      l1 = l + 1;
      // Zero a(l+1, k).
      if (std::fabs(a(l, k)) + std::fabs(a(l1, k)) == 0.0) continue;
      h = reflector2(a(l, k), a(l1, k));
      reflect_rows(a, l, l1, h, k, n);
      a(l1, k) = 0.0;
      reflect_rows(b, l, l1, h, l, n);
      // Zero b(l+1, l).
      if (std::fabs(b(l1, l1)) + std::fabs(b(l1, l)) == 0.0) continue;
      h = reflector2(b(l1, l1), b(l1, l));
      reflect_columns(b, l1, l, h, 1, l1);
      b(l1, l) = 0.0;
      reflect_columns(a, l1, l, h, 1, n);
      if (matz != 0) reflect_columns(z, l1, l, h, 1, n);
    }
  }
  return 0;
}

// QZIT: single- or double-shift QZ sweeps on the unreduced bottom block of the Hessenberg-
// triangular pencil until every 1x1 and 2x2 block has split off, with negligible diagonal
// elements of b chased out at the top of the block.
int qz_iterate(int nm, int n, double* a_, double* b_, double eps1, int matz, double* z_,
               int* ierr) {
  static int i, j, k, l, k1, k2, ld, ll, l1, na, en, ish, itn, its, km1, lm1, enm2, lor1, enorn;
  static bool notlas;
  static double r, s, t, a1, a2, a3, a11, a12, a21, a22, a33, a34, a43, a44, b11, b12, b22, b33,
      b34, b44, ep, sh, ani, bni, epsa, epsb, anorm, bnorm;
  static Reflector2 h2;
  static Reflector3 h3;
  const ColumnMajor a{a_, nm}, b{b_, nm}, z{z_, nm};

  *ierr = 0;
  // Norms of the pencil and the tolerances derived from them.
  anorm = 0.0;
  bnorm = 0.0;
  for (i = 1; i <= n; ++i) {
    ani = i != 1 ? std::fabs(a(i, i - 1)) : 0.0;
    bni = 0.0;
    for (j = i; j <= n; ++j) {
      ani += std::fabs(a(i, j));
      bni += std::fabs(b(i, j));
    }
    if (ani > anorm) anorm = ani;
    if (bni > bnorm) bnorm = bni;
  }
  if (anorm == 0.0) anorm = 1.0;
  if (bnorm == 0.0) bnorm = 1.0;
  ep = eps1 > 0.0 ? eps1 : epsilon_of(1.0);
  epsa = ep * anorm;
  epsb = ep * bnorm;

  // Reduce a to quasi-triangular form while keeping b triangular.
  lor1 = 1;
  enorn = n;
  en = n;
  itn = 30 * n;

next_block:
  if (en <= 2) goto done;
  if (matz == 0) enorn = en;
  its = 0;
  na = en - 1;
  enm2 = na - 1;

next_sweep:
  ish = 2;
  // Look for a negligible subdiagonal element from the bottom up.
  for (ll = 1; ll <= en; ++ll) {
    lm1 = en - ll;
    l = lm1 + 1;
    if (l == 1) goto block_top;
    if (std::fabs(a(l, lm1)) <= epsa) goto split;
  }

split:
  a(l, lm1) = 0.0;
  if (l >= na) {
    // A 1x1 or 2x2 block has split off at the bottom.
    en = lm1;
    goto next_block;
  }

block_top:
  ld = l;

check_b_top:
  l1 = l + 1;
  b11 = b(l, l);
  if (std::fabs(b11) <= epsb) {
    // Negligible b(l, l): set it to 0 and chase it out by a reflection of rows l, l+1.
    b(l, l) = 0.0;
    h2 = reflector2(a(l, l), a(l1, l));
    reflect_rows(a, l, l1, h2, l, enorn);
    reflect_rows(b, l, l1, h2, l, enorn);
    if (l != 1) a(l, lm1) = -a(l, lm1);
    lm1 = l;
    l = l1;
    goto split;
  }
  a11 = a(l, l) / b11;
  a21 = a(l1, l) / b11;
  if (ish == 1) goto single_shift_column;

  // Iteration strategy.
  if (itn == 0) goto not_converged;
  if (its == 10) goto ad_hoc_shift;

  // Type of shift.
  b22 = b(l1, l1);
  if (std::fabs(b22) < epsb) b22 = epsb;
  b33 = b(na, na);
  if (std::fabs(b33) < epsb) b33 = epsb;
  b44 = b(en, en);
  if (std::fabs(b44) < epsb) b44 = epsb;
  a33 = a(na, na) / b33;
  a34 = a(na, en) / b44;
  a43 = a(en, na) / b33;
  a44 = a(en, en) / b44;
  b34 = b(na, en) / b44;
  t = 0.5 * (a43 * b34 - a33 - a44);
  r = t * t + a34 * a43 - a33 * a44;
  if (r < 0.0) goto double_shift_column;

  // Single shift: the root nearer to a44; then look for two consecutive small subdiagonal
  // elements of a, from row en-2 up to ld.
  ish = 1;
  r = std::sqrt(r);
  sh = -t + r;
  s = -t - r;
  if (std::fabs(s - a44) < std::fabs(sh - a44)) sh = s;
  for (ll = ld; ll <= enm2; ++ll) {
    l = enm2 + ld - ll;
    if (l == ld) goto single_shift_column;
    lm1 = l - 1;
    l1 = l + 1;
    t = a(l, l);
    if (std::fabs(b(l, l)) > epsb) t -= sh * b(l, l);
    if (std::fabs(a(l, lm1)) <= std::fabs(t / a(l1, l)) * epsa) goto check_b_top;
  }

single_shift_column:
  a1 = a11 - sh;
  a2 = a21;
  if (l != ld) a(l, lm1) = -a(l, lm1);
  goto sweep;

double_shift_column:
  a12 = a(l, l1) / b22;
  a22 = a(l1, l1) / b22;
  b12 = b(l, l1) / b22;
  a1 = ((a33 - a11) * (a44 - a11) - a34 * a43 + a43 * b34 * a11) / a21 + a12 - a11 * b12;
  a2 = (a22 - a11) - a21 * b12 - (a33 - a11) - (a44 - a11) + a43 * b34;
  a3 = a(l1 + 1, l1) / b22;
  goto sweep;

ad_hoc_shift:
  a1 = 0.0;
  a2 = 1.0;
  a3 = 1.1605;

sweep:
  ++its;
  --itn;
  if (matz == 0) lor1 = ld;
  for (k = l; k <= na; ++k) {
    notlas = k != na && ish == 2;
    k1 = k + 1;
    k2 = k + 2;
    km1 = k - 1 > l ? k - 1 : l;
    ll = en < k1 + ish ? en : k1 + ish;
    if (!notlas) {
      // Zero a(k+1, k-1).
      if (k != l) {
        a1 = a(k, km1);
        a2 = a(k1, km1);
      }
      if (std::fabs(a1) + std::fabs(a2) == 0.0) goto next_sweep;
      h2 = reflector2(a1, a2);
      reflect_rows(a, k, k1, h2, km1, enorn);
      reflect_rows(b, k, k1, h2, km1, enorn);
      if (k != l) a(k1, km1) = 0.0;
    } else {
      // Zero a(k+1, k-1) and a(k+2, k-1).
      if (k != l) {
        a1 = a(k, km1);
        a2 = a(k1, km1);
        a3 = a(k2, km1);
      }
      if (std::fabs(a1) + std::fabs(a2) + std::fabs(a3) == 0.0) continue;
      h3 = reflector3(a1, a2, a3);
      reflect_rows(a, k, k1, k2, h3, km1, enorn);
      reflect_rows(b, k, k1, k2, h3, km1, enorn);
      if (k != l) {
        a(k1, km1) = 0.0;
        a(k2, km1) = 0.0;
      }
      // Zero b(k+2, k+1) and b(k+2, k).
      if (std::fabs(b(k2, k2)) + std::fabs(b(k2, k1)) + std::fabs(b(k2, k)) != 0.0) {
        h3 = reflector3(b(k2, k2), b(k2, k1), b(k2, k));
        reflect_columns(a, k2, k1, k, h3, lor1, ll);
        reflect_columns(b, k2, k1, k, h3, lor1, ll);
        b(k2, k) = 0.0;
        b(k2, k1) = 0.0;
        if (matz != 0) reflect_columns(z, k2, k1, k, h3, 1, n);
      }
    }
    // Zero b(k+1, k).
    if (std::fabs(b(k1, k1)) + std::fabs(b(k1, k)) == 0.0) continue;
    h2 = reflector2(b(k1, k1), b(k1, k));
    reflect_columns(a, k1, k, h2, lor1, ll);
    reflect_columns(b, k1, k, h2, lor1, ll);
    b(k1, k) = 0.0;
    if (matz != 0) reflect_columns(z, k1, k, h2, 1, n);
  }
  goto next_sweep;

not_converged:
  *ierr = en;

done:
  // Keep epsb for qz_values and qz_vectors.
  if (n > 1) b(n, 1) = epsb;
  return 0;
}

// QZVAL: from the bottom up, a 1x1 block gives one real triple; a 2x2 block with real
// eigenvalues is split by a reflection from the right and one from the left; a 2x2 block with a
// complex pair gives the pair from the diagonal elements that unitary transformations would
// produce (the transformations themselves are not applied).
int qz_values(int nm, int n, double* a_, double* b_, double* alfr, double* alfi, double* beta,
              int matz, double* z_) {
  static int i, j, na, en, nn, isw;
  static double c, d, e, r, s, t, an, a1, a2, bn, cq, cz, di, dr, ei, ti, tr, a11, a12, a21, a22,
      b11, b12, b22, e_abs, a1i, a2i, a11i, a12i, a22i, a11r, a12r, a22r, sqi, sqr, ssi, ssr,
      szi, szr, epsb;
  static Reflector2 h;
  const ColumnMajor a{a_, nm}, b{b_, nm}, z{z_, nm};

  if (n <= 0) return 0;
  if (n == 1) {
    real_triple(a, b, 1, alfr, alfi, beta);
    return 0;
  }
  // b(n, 1) stands for a zero of the triangle while the blocks are reduced: for n = 2 it lies
  // in the block, and the reflections would otherwise mix epsb into b.
  epsb = b(n, 1);
  b(n, 1) = 0.0;
  isw = 1;
  for (nn = 1; nn <= n; ++nn) {
    en = n + 1 - nn;
    na = en - 1;
    if (isw == 2) goto next;
    if (en == 1 || a(en, na) == 0.0) {
      real_triple(a, b, en, alfr, alfi, beta);
      continue;
    }

    // 2x2 block.
    an = 0.0;
    bn = 0.0;
    e = 0.0;
    if (std::fabs(b(na, na)) <= epsb) goto left_from_a;
    if (std::fabs(b(en, en)) <= epsb) {
      a1 = a(en, en);
      a2 = a(en, na);
      bn = 0.0;
      goto apply_right;
    }
    an = std::fabs(a(na, na)) + std::fabs(a(na, en)) + std::fabs(a(en, na)) +
         std::fabs(a(en, en));
    bn = std::fabs(b(na, na)) + std::fabs(b(na, en)) + std::fabs(b(en, en));
    a11 = a(na, na) / an;
    a12 = a(na, en) / an;
    a21 = a(en, na) / an;
    a22 = a(en, en) / an;
    b11 = b(na, na) / bn;
    b12 = b(na, en) / bn;
    b22 = b(en, en) / bn;
    e = a11 / b11;
    ei = a22 / b22;
    s = a21 / (b11 * b22);
    t = (a22 - e * b22) / b22;
    if (std::fabs(e) > std::fabs(ei)) {
      e = ei;
      t = (a11 - e * b11) / b11;
    }
    c = 0.5 * (t - s * b12);
    d = c * c + s * (a12 - e * b12);
    if (d < 0.0) goto complex_pair;

    // Two real roots: zero both a(en, na) and b(en, na).
    e += c + transfer_sign(std::sqrt(d), c);
    a11 -= e * b11;
    a12 -= e * b12;
    a22 -= e * b22;
    if (std::fabs(a11) + std::fabs(a12) < std::fabs(a21) + std::fabs(a22)) {
      a1 = a22;
      a2 = a21;
    } else {
      a1 = a12;
      a2 = a11;
    }

  apply_right:
    // Choose and apply the real reflection from the right.
    h = reflector2(a1, a2);
    reflect_columns(a, en, na, h, 1, en);
    reflect_columns(b, en, na, h, 1, en);
    if (matz != 0) reflect_columns(z, en, na, h, 1, n);
    if (bn == 0.0) goto store_real_pair;
    if (an >= std::fabs(e) * bn) {
      a1 = b(na, na);
      a2 = b(en, na);
      goto apply_left;
    }

  left_from_a:
    a1 = a(na, na);
    a2 = a(en, na);

  apply_left:
    // Choose and apply the real reflection from the left.
    if (std::fabs(a1) + std::fabs(a2) != 0.0) {
      h = reflector2(a1, a2);
      reflect_rows(a, na, en, h, na, n);
      reflect_rows(b, na, en, h, na, n);
    }

  store_real_pair:
    a(en, na) = 0.0;
    b(en, na) = 0.0;
    real_triple(a, b, na, alfr, alfi, beta);
    real_triple(a, b, en, alfr, alfi, beta);
    goto next;

  complex_pair:
    e += c;
    ei = std::sqrt(-d);
    a11r = a11 - e * b11;
    a11i = ei * b11;
    a12r = a12 - e * b12;
    a12i = ei * b12;
    a22r = a22 - e * b22;
    a22i = ei * b22;
    if (std::fabs(a11r) + std::fabs(a11i) + std::fabs(a12r) + std::fabs(a12i) <
        std::fabs(a21) + std::fabs(a22r) + std::fabs(a22i)) {
      a1 = a22r;
      a1i = a22i;
      a2 = -a21;
      a2i = 0.0;
    } else {
      a1 = a12r;
      a1i = a12i;
      a2 = -a11r;
      a2i = -a11i;
    }
    // Complex reflection from the right.
    cz = std::sqrt(a1 * a1 + a1i * a1i);
    if (cz == 0.0) {
      szr = 1.0;
      szi = 0.0;
    } else {
      szr = (a1 * a2 + a1i * a2i) / cz;
      szi = (a1 * a2i - a1i * a2) / cz;
      r = std::sqrt(cz * cz + szr * szr + szi * szi);
      cz /= r;
      szr /= r;
      szi /= r;
    }
    e_abs = std::fabs(e);
    if (an < (e_abs + ei) * bn) {
      a1 = cz * a11 + szr * a12;
      a1i = szi * a12;
      a2 = cz * a21 + szr * a22;
      a2i = szi * a22;
    } else {
      a1 = cz * b11 + szr * b12;
      a1i = szi * b12;
      a2 = szr * b22;
      a2i = szi * b22;
    }
    // Complex reflection from the left.
    cq = std::sqrt(a1 * a1 + a1i * a1i);
    if (cq == 0.0) {
      sqr = 1.0;
      sqi = 0.0;
    } else {
      sqr = (a1 * a2 + a1i * a2i) / cq;
      sqi = (a1 * a2i - a1i * a2) / cq;
      r = std::sqrt(cq * cq + sqr * sqr + sqi * sqi);
      cq /= r;
      sqr /= r;
      sqi /= r;
    }
    // Diagonal elements that the two transformations would produce.
    ssr = sqr * szr + sqi * szi;
    ssi = sqr * szi - sqi * szr;
    for (i = 1; i <= 2; ++i) {
      if (i == 1) {
        tr = cq * cz * a11 + cq * szr * a12 + sqr * cz * a21 + ssr * a22;
        ti = cq * szi * a12 - sqi * cz * a21 + ssi * a22;
        dr = cq * cz * b11 + cq * szr * b12 + ssr * b22;
        di = cq * szi * b12 + ssi * b22;
      } else {
        tr = ssr * a11 - sqr * cz * a12 - cq * szr * a21 + cq * cz * a22;
        ti = -ssi * a11 - sqi * cz * a12 + cq * szi * a21;
        dr = ssr * b11 - sqr * cz * b12 + cq * cz * b22;
        di = -ssi * b11 - sqi * cz * b12;
      }
      t = ti * dr - tr * di;
      j = t < 0.0 ? en : na;
      r = std::sqrt(dr * dr + di * di);
      beta[j - 1] = bn * r;
      alfr[j - 1] = an * (tr * dr + ti * di) / r;
      alfi[j - 1] = an * t / r;
    }

  next:
    isw = 3 - isw;
  }
  b(n, 1) = epsb;
  return 0;
}

// QZVEC: back-substitution for the eigenvectors of the quasi-triangular pencil into the upper
// triangle of b, then transformation by z and normalisation.
int qz_vectors(int nm, int n, double* a_, double* b_, const double* alfr, const double* alfi,
               const double* beta, double* z_) {
  static int i, j, k, m, na, ii, en, jj, nn, isw, enm2;
  static double d, q, r, s, t, w, x, y, t1, t2, w1, x1, z1, di, dr, ra, rr, sa, ti, tr, zz, alfm,
      almi, betm, almr, epsb;
  const ColumnMajor a{a_, nm}, b{b_, nm}, z{z_, nm};

  if (n <= 0) return 0;
  if (n == 1) {
    b(1, 1) = 1.0;
    z(1, 1) = 1.0;
    return 0;
  }
  isw = 1;
  epsb = b(n, 1);
  for (nn = 1; nn <= n; ++nn) {
    en = n + 1 - nn;
    na = en - 1;
    if (isw == 2) goto next;
    if (alfi[en - 1] != 0.0) goto complex_vector;

    // Real vector.
    m = en;
    b(en, en) = 1.0;
    if (na == 0) continue;
    alfm = alfr[m - 1];
    betm = beta[m - 1];
    for (ii = 1; ii <= na; ++ii) {
      i = en - ii;
      w = betm * a(i, i) - alfm * b(i, i);
      r = 0.0;
      for (j = m; j <= en; ++j) r += (betm * a(i, j) - alfm * b(i, j)) * b(j, en);
      if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
        // First row of a 2x2 block: keep it for the next row.
        zz = w;
        s = r;
        isw = 3 - isw;
        continue;
      }
      m = i;
      if (isw != 2) {
        // Real 1x1 block; a zero pivot is replaced by epsb.
        t = w != 0.0 ? w : epsb;
        b(i, en) = -r / t;
        continue;
      }
      // Real 2x2 block.
      x = betm * a(i, i + 1) - alfm * b(i, i + 1);
      y = betm * a(i + 1, i);
      q = w * zz - x * y;
      t = (x * s - zz * r) / q;
      b(i, en) = t;
      if (std::fabs(x) > std::fabs(zz)) {
        b(i + 1, en) = (-r - w * t) / x;
      } else {
        b(i + 1, en) = (-s - y * t) / zz;
      }
      isw = 3 - isw;
    }
    continue;

  complex_vector:
    m = na;
    almr = alfr[m - 1];
    almi = alfi[m - 1];
    betm = beta[m - 1];
    // The last component is chosen imaginary so that the vector matrix is triangular.
    y = betm * a(en, na);
    b(na, na) = -almi * b(en, en) / y;
    b(na, en) = (almr * b(en, en) - betm * a(en, en)) / y;
    b(en, na) = 0.0;
    b(en, en) = 1.0;
    enm2 = na - 1;
    for (ii = 1; ii <= enm2; ++ii) {
      i = na - ii;
      w = betm * a(i, i) - almr * b(i, i);
      w1 = -almi * b(i, i);
      ra = 0.0;
      sa = 0.0;
      for (j = m; j <= en; ++j) {
        x = betm * a(i, j) - almr * b(i, j);
        x1 = -almi * b(i, j);
        ra += x * b(j, na) - x1 * b(j, en);
        sa += x * b(j, en) + x1 * b(j, na);
      }
      if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
        // First row of a 2x2 block: keep it for the next row.
        zz = w;
        z1 = w1;
        r = ra;
        s = sa;
        isw = 2;
        continue;
      }
      m = i;
      if (isw != 2) {
        // Complex 1x1 block.
        tr = -ra;
        ti = -sa;
        dr = w;
        di = w1;
      } else {
        // Complex 2x2 block.
        x = betm * a(i, i + 1) - almr * b(i, i + 1);
        x1 = -almi * b(i, i + 1);
        y = betm * a(i + 1, i);
        tr = y * ra - w * r + w1 * s;
        ti = y * sa - w * s - w1 * r;
        dr = w * zz - w1 * z1 - x * y;
        di = w * z1 + w1 * zz - x1 * y;
      }
      for (;;) {
        // Complex division (t1, t2) := (tr, ti) / (dr, di). A zero divisor is replaced by epsb:
        // for a 2x2 block as published, for a 1x1 block (a(i, i) = b(i, i) = 0, a singular
        // pencil) in the same way, where the published division would give NaN.
        if (dr == 0.0 && di == 0.0) dr = epsb;
        if (std::fabs(di) > std::fabs(dr)) {
          rr = dr / di;
          d = dr * rr + di;
          t1 = (tr * rr + ti) / d;
          t2 = (ti * rr - tr) / d;
        } else {
          rr = di / dr;
          d = dr + di * rr;
          t1 = (tr + ti * rr) / d;
          t2 = (ti - tr * rr) / d;
        }
        if (isw != 2) break;
        // Second unknown of the 2x2 block, then the first from one of its two rows.
        b(i + 1, na) = t1;
        b(i + 1, en) = t2;
        isw = 1;
        if (std::fabs(y) > std::fabs(w) + std::fabs(w1)) {
          t1 = (-r - zz * b(i + 1, na) + z1 * b(i + 1, en)) / y;
          t2 = (-s - zz * b(i + 1, en) - z1 * b(i + 1, na)) / y;
          break;
        }
        tr = -ra - x * b(i + 1, na) + x1 * b(i + 1, en);
        ti = -sa - x * b(i + 1, en) - x1 * b(i + 1, na);
        dr = w;
        di = w1;
      }
      b(i, na) = t1;
      b(i, en) = t2;
    }

  next:
    isw = 3 - isw;
  }

  // Transform to the original coordinates, column n first.
  for (jj = 1; jj <= n; ++jj) {
    j = n + 1 - jj;
    for (i = 1; i <= n; ++i) {
      zz = 0.0;
      for (k = 1; k <= j; ++k) zz += z(i, k) * b(k, j);
      z(i, j) = zz;
    }
  }

  // Normalise so that the component of largest modulus has modulus 1 (isw is 1 here).
  for (j = 1; j <= n; ++j) {
    d = 0.0;
    if (isw == 2) {
      for (i = 1; i <= n; ++i) {
        r = std::fabs(z(i, j - 1)) + std::fabs(z(i, j));
        if (r != 0.0) {
          r *= std::sqrt((z(i, j - 1) / r) * (z(i, j - 1) / r) + (z(i, j) / r) * (z(i, j) / r));
        }
        if (r > d) d = r;
      }
      for (i = 1; i <= n; ++i) {
        z(i, j - 1) /= d;
        z(i, j) /= d;
      }
    } else if (alfi[j - 1] == 0.0) {
      for (i = 1; i <= n; ++i) {
        if (std::fabs(z(i, j)) > d) d = std::fabs(z(i, j));
      }
      for (i = 1; i <= n; ++i) z(i, j) /= d;
      continue;
    }
    isw = 3 - isw;
  }
  return 0;
}
