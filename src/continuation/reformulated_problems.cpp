// Problem types that only reformulate the user's right-hand side: fixed points of maps, one
// backward Euler step, periodic orbits, travelling waves and their periodic version, and the
// time step and the steady states of a reaction-diffusion system.
#include "continuation/reformulated_problems.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "continuation/problem_types.h"

// Read by periodic_bc on every call; while it stays 0, the rotation term is never added, whatever
// rotation_counts holds.
int rotation_active = 0;

namespace {

constexpr int kPeriod = 10;     // PAR[10]: period, or length of the interval
constexpr int kSpeed = 9;       // PAR[9]: wave speed
constexpr int kDiffusion = 14;  // PAR[14 + i]: diffusion coefficient of component i
constexpr int kRotation = 18;   // PAR[18]: rotation constant

inline bool wants_parameters(int ijac) { return ijac != 0 && ijac != 1; }

// count is a number of doubles, not of bytes.
void clear(double* a, long count) { std::memset(a, 0, sizeof(double) * count); }

// Checks the diffusion coefficients PAR[14..13+c], which divide the equations: a zero one is
// reported on standard error and gives status 1.
int check_diffusion(int c, const double* PAR) {
  // Runs before plain_rhs is called, so a zero coefficient stops the entry before any division by
  // it.
  for (int i = 0; i < c; ++i) {
    if (PAR[kDiffusion + i] == 0.0) {
      std::fflush(stdout);
      std::fprintf(stderr, "Error:  diffusion coefficient PAR(%d) is 0\n", kDiffusion + i);
      return 1;
    }
  }
  return 0;
}

// f, J and the parameter derivatives of plain_rhs on the base dimension c, in arrays of
// their own (the extended systems built on these types use the shared work arrays).
struct base_rhs {
  // Base dimension: the number of components that plain_rhs sees, which may be smaller than the
  // extended ndim.
  int c;
  // jac is column-major c by c, and fp is c by NPARX, zero-filled so that parameter columns
  // plain_rhs leaves unwritten read 0.
  std::vector<double> f, jac, fp;

  explicit base_rhs(int c_) : c(c_), f(c_), jac(static_cast<size_t>(c_) * c_),
                              fp(static_cast<size_t>(c_) * NPARX, 0.0) {}

  int evaluate(int_constants* ic, real_constants* rc, double* u, double* u_old, int* par_index,
               double* PAR, int ijac) {
    return plain_rhs(ic, rc, c, u, u_old, par_index, PAR, ijac, f.data(), jac.data(),
                     fp.data());
  }
  // Element (i, j) sits at i + c*j; e.g. with c = 2, J(1, 0) is jac[1] and J(0, 1) is jac[2].
  double J(int i, int j) const { return jac[i + static_cast<size_t>(c) * j]; }
  double dp(int i, int p) const { return fp[i + static_cast<size_t>(c) * p]; }
};

// The period PAR[10] applied to a right-hand side (f, dfdu, dfdp) of dimension ndim.
void apply_period(const int_constants* ic, int ndim, const int* par_index, const double* PAR,
                  int ijac, double* f, double* dfdu, double* dfdp) {
  // Scales the system by PAR[10] so that one period maps onto a unit interval; e.g. with PAR[10] =
  // 2 and f = 3, f becomes 6.
  const double period = PAR[kPeriod];
  const bool period_is_free = ic->NFREE > 1 && par_index[1] == kPeriod;
  if (ijac != 0) {
    for (long k = 0; k < static_cast<long>(ndim) * ndim; ++k) dfdu[k] *= period;
  }
  if (wants_parameters(ijac)) {
    double* col0 = dfdp + static_cast<long>(ndim) * par_index[0];
    for (int i = 0; i < ndim; ++i) col0[i] *= period;
    // When the period is the second free parameter, its column is the unscaled f, since d(T*f)/dT
    // = f; it must be copied before f is scaled below, or it would hold T*f.
    if (period_is_free) {
      double* col10 = dfdp + static_cast<long>(ndim) * kPeriod;
      for (int i = 0; i < ndim; ++i) col10[i] = f[i];
    } else if (ic->NFREE > 1) {
      double* col1 = dfdp + static_cast<long>(ndim) * par_index[1];
      for (int i = 0; i < ndim; ++i) col1[i] *= period;
    }
  }
  // Scaled last, because the period column above needs f as plain_rhs returned it.
  for (int i = 0; i < ndim; ++i) f[i] *= period;
}

}  // namespace

int map_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double* u_old,
            int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int status = plain_rhs(ic, rc, ndim, u, u_old, par_index, PAR, ijac, f, dfdu, dfdp);
  if (status != 0) return status;
  // A zero of g(u) - u is a fixed point of the map g; the Jacobian loses 1 on its diagonal, at
  // index i + ndim*i.
  for (int i = 0; i < ndim; ++i) f[i] -= u[i];
  if (ijac != 0)
    for (int i = 0; i < ndim; ++i) dfdu[i + static_cast<long>(ndim) * i] -= 1.0;
  return 0;
}

int euler_step_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double* u_old,
                   int* par_index, double* PAR, int ijac, double* f, double* dfdu,
                   double* dfdp) {
  const int status = plain_rhs(ic, rc, ndim, u, u_old, par_index, PAR, ijac, f, dfdu, dfdp);
  if (status != 0) return status;
  // The step length is how far the continuation parameter has moved since PREV_PAR; e.g. PAR = 1.5
  // and PREV_PAR = 1.0 give dt = 0.5.
  const double dt = PAR[par_index[0]] - rc->PREV_PAR;
  if (wants_parameters(ijac)) {
    double* col0 = dfdp + static_cast<long>(ndim) * par_index[0];
    // d(dt*g)/dPAR is g, so the column is g itself; it is copied before f is overwritten on the
    // next line.
    for (int i = 0; i < ndim; ++i) col0[i] = f[i];
  }
  // A zero of dt*g(u) - u + u_old is one backward Euler step from u_old.
  for (int i = 0; i < ndim; ++i) f[i] = dt * f[i] - u[i] + u_old[i];
  if (ijac != 0) {
    for (long k = 0; k < static_cast<long>(ndim) * ndim; ++k) dfdu[k] *= dt;
    for (int i = 0; i < ndim; ++i) dfdu[i + static_cast<long>(ndim) * i] -= 1.0;
  }
  return 0;
}

int periodic_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double* u_old,
                 int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int status = plain_rhs(ic, rc, ndim, u, u_old, par_index, PAR, ijac, f, dfdu, dfdp);
  if (status != 0) return status;
  apply_period(ic, ndim, par_index, PAR, ijac, f, dfdu, dfdp);
  return 0;
}

int periodic_bc(int_constants*, real_constants*, int ndim, double* PAR, int*, int nbc,
                double* u0, double* u1, double* f, int ijac, double* dbc) {
  for (int i = 0; i < ndim; ++i) {
    f[i] = u0[i] - u1[i];
    if (rotation_active && rotation_counts) f[i] += rotation_counts[i] * PAR[kRotation];
  }
  if (ijac != 0) {
    // dbc is nbc rows by 2*ndim + NPARX columns: derivatives by u0 first, then by u1, then by the
    // parameters. The parameter columns stay zero.
    clear(dbc, static_cast<long>(nbc) * (2 * ndim + NPARX));
    for (int i = 0; i < ndim; ++i) {
      dbc[i + static_cast<long>(nbc) * i] = 1.0;
      dbc[i + static_cast<long>(nbc) * (ndim + i)] = -1.0;
    }
  }
  return 0;
}

int periodic_ic(int_constants*, real_constants*, int ndim, double*, int*, int nint, double* u,
                double*, double*, double* u_prime_old, double* f, int ijac, double* dint) {
  // Components with a non-zero rotation count are left out of the phase sum and get a zero
  // derivative.
  auto rotates = [](int i) { return rotation_counts && rotation_counts[i] != 0; };
  double phase = 0.0;
  for (int i = 0; i < ndim; ++i)
    if (!rotates(i)) phase += u[i] * u_prime_old[i];
  // Only the integrand u·u'_old at this point is returned; dint row 0 holds its gradient, u'_old,
  // with leading dimension nint.
  f[0] = phase;
  if (ijac != 0) {
    clear(dint, static_cast<long>(nint) * (ndim + NPARX));
    for (int i = 0; i < ndim; ++i)
      dint[static_cast<long>(nint) * i] = rotates(i) ? 0.0 : u_prime_old[i];
  }
  return 0;
}

int wave_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double* u_old,
             int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  // NDIM_BASE holds the c components and their c derivatives v = u'; e.g. NDIM_BASE = 4 gives c =
  // 2 and u = (u0, u1, v0, v1). The rows then solve d*v' = -(g(u) + speed*v).
  const int c = ic->NDIM_BASE / 2;
  const long ld = ndim;
  if (check_diffusion(c, PAR) != 0) return 1;
  base_rhs base(c);
  const int status = base.evaluate(ic, rc, u, u_old, par_index, PAR, ijac);
  if (status != 0) return status;
  const double speed = PAR[kSpeed];
  const double* v = u + c;
  for (int i = 0; i < c; ++i) {
    const double d = PAR[kDiffusion + i];
    f[i] = v[i];
    f[c + i] = -(base.f[i] + speed * v[i]) / d;
  }
  if (ijac == 0) return 0;
  clear(dfdu, ld * ndim);
  for (int i = 0; i < c; ++i) {
    const double d = PAR[kDiffusion + i];
    // Upper right block is the identity (u' = v); the lower left block is -J/d and the lower right
    // diagonal is -speed/d.
    dfdu[i + ld * (c + i)] = 1.0;
    for (int j = 0; j < c; ++j) dfdu[c + i + ld * j] = -base.J(i, j) / d;
    dfdu[c + i + ld * (c + i)] = -speed / d;
  }
  if (!wants_parameters(ijac)) return 0;
  auto user_column = [&](int p) {
    double* col = dfdp + ld * p;
    for (int i = 0; i < c; ++i) {
      col[i] = 0.0;
      col[c + i] = -base.dp(i, p) / PAR[kDiffusion + i];
    }
  };
  // Every free parameter but the speed and the diffusion coefficients enters through f.
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    if (p != kSpeed && !(p >= kDiffusion && p < kDiffusion + c)) user_column(p);
  }
  // The speed column is always written, since d(f[c+j])/d(speed) = -v[j]/d.
  double* col9 = dfdp + ld * kSpeed;
  for (int j = 0; j < c; ++j) {
    col9[j] = 0.0;
    col9[c + j] = -v[j] / PAR[kDiffusion + j];
  }
  // f[c+k] is proportional to 1/d_k, so its derivative by d_k is -f[c+k]/d_k, and the other rows
  // are zero.
  for (int k = 0; k < c; ++k) {
    double* col = dfdp + ld * (kDiffusion + k);
    clear(col, ndim);
    col[c + k] = -f[c + k] / PAR[kDiffusion + k];
  }
  return 0;
}

int periodic_wave_rhs(int_constants* ic, real_constants* rc, int ndim, double* u,
                      double* u_old, int* par_index, double* PAR, int ijac, double* f,
                      double* dfdu, double* dfdp) {
  const int status = wave_rhs(ic, rc, ndim, u, u_old, par_index, PAR, ijac, f, dfdu, dfdp);
  if (status != 0) return status;
  // The period column copied inside apply_period is the wave's f, before scaling.
  apply_period(ic, ndim, par_index, PAR, ijac, f, dfdu, dfdp);
  return 0;
}

int pde_step_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double* u_old,
                 int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int c = ic->NDIM_BASE;
  const long ld = ndim;
  if (check_diffusion(c, PAR) != 0) return 1;
  base_rhs base(c);
  // Passing only 0 or 1 keeps plain_rhs from computing parameter derivatives, which this type
  // never reads.
  const int status = base.evaluate(ic, rc, u, u_old, par_index, PAR, ijac == 0 ? 0 : 1);
  if (status != 0) return status;
  const double length = PAR[kPeriod];
  double dt = PAR[par_index[0]] - rc->PREV_PAR;
  // When the parameter has not moved, e.g. at the first point where PAR equals PREV_PAR, the step
  // would divide by nearly zero; DS is used instead.
  if (std::fabs(dt) < rc->DSMIN) dt = rc->DS;
  const double* v = u + c;
  for (int i = 0; i < c; ++i) {
    const double d = PAR[kDiffusion + i];
    f[i] = length * v[i];
    // On an interval of length PAR[10], u' = L*v and d*v' = L*((u - u_old)/dt - g).
    f[c + i] = length * ((u[i] - u_old[i]) / dt - base.f[i]) / d;
  }
  if (ijac == 0) return 0;
  clear(dfdu, ld * ndim);
  for (int i = 0; i < c; ++i) {
    const double d = PAR[kDiffusion + i];
    dfdu[i + ld * (c + i)] = length;
    for (int j = 0; j < c; ++j) dfdu[c + i + ld * j] = -length * base.J(i, j) / d;
    // The term (u - u_old)/dt adds L/(dt*d) on the diagonal of the lower left block.
    dfdu[c + i + ld * i] += length / (dt * d);
  }
  if (!wants_parameters(ijac)) return 0;
  double* col0 = dfdp + ld * par_index[0];
  for (int i = 0; i < c; ++i) {
    col0[i] = 0.0;
    // The continuation parameter enters only through dt, and d((u - u_old)/dt)/d(dt) = -(u -
    // u_old)/dt^2.
    col0[c + i] = -length * (u[i] - u_old[i]) / (dt * dt * PAR[kDiffusion + i]);
  }
  return 0;
}

int pde_steady_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double* u_old,
                   int* par_index, double* PAR, int ijac, double* f, double* dfdu,
                   double* dfdp) {
  const int c = ic->NDIM_BASE;
  const long ld = ndim;
  if (check_diffusion(c, PAR) != 0) return 1;
  base_rhs base(c);
  const int status = base.evaluate(ic, rc, u, u_old, par_index, PAR, ijac);
  if (status != 0) return status;
  const double length = PAR[kPeriod];
  const double* v = u + c;
  for (int i = 0; i < c; ++i) {
    f[i] = length * v[i];
    f[c + i] = -length * base.f[i] / PAR[kDiffusion + i];
  }
  if (ijac == 0) return 0;
  clear(dfdu, ld * ndim);
  for (int i = 0; i < c; ++i) {
    const double d = PAR[kDiffusion + i];
    dfdu[i + ld * (c + i)] = length;
    for (int j = 0; j < c; ++j) dfdu[c + i + ld * j] = -length * base.J(i, j) / d;
  }
  if (!wants_parameters(ijac)) return 0;
  // Only the column of the first free parameter is filled.
  const int g = par_index[0];
  double* col = dfdp + ld * g;
  if (g == kPeriod) {
    // f is linear in the length, so df/dL = f/L.
    for (int i = 0; i < ndim; ++i) col[i] = f[i] / length;
  } else if (g >= kDiffusion && g < kDiffusion + c) {
    const int i = g - kDiffusion;
    clear(col, ndim);
    // Only row c+i depends on d_i, as -f[c+i]/d_i.
    col[c + i] = -f[c + i] / PAR[g];
  } else {
    for (int i = 0; i < c; ++i) {
      col[i] = 0.0;
      // Any other parameter enters through g, scaled by -L/d like the rows of f.
      col[c + i] = -length * base.dp(i, g) / PAR[kDiffusion + i];
    }
  }
  return 0;
}
