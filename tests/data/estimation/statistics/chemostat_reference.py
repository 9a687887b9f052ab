#!/usr/bin/python3
"""The optimum of the chemostat of statistics.ktl (Chemostat) on chemostat.dat (or the data file
named), with its maintenance ms held on its lower bound 0: mu = mumax S/(Ks + S), X' = (mu - 0.1) X,
S' = 0.1 (10 - S) - (mu/Y + ms) X, X(0) = 0.1, S(0) = 10, X and S compared from t = 2 with the
spreads of the file's variances.

The trajectories and their derivatives by the parameters are one integration of the states with
their forward sensitivities (scipy's solve_ivp, DOP853, rtol 1e-12, atol 1e-14); Gauss-Newton
steps over mumax, Ks and Y from the true values (0.4, 0.5, 0.5) with ms held at 0 until the
gradient over them no longer falls. The first-order conditions of the bound (Nocedal & Wright,
Numerical Optimization, Theorem 12.1): the free parameters' gradient vanishes, and ms's is
positive, the objective falling below the bound. Each free parameter's size is sqrt(F (H^-1)_ii)
with H = 2 J'J over the free ones (ms held), the unit of the estimation's distances; ms's is
sqrt(F / H_ii).

    /usr/bin/python3 tests/data/estimation/statistics/chemostat_reference.py [chemostat_wide.dat]
"""
import os
import sys

import numpy as np
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
lines = [line.split() for line in open(os.path.join(HERE, sys.argv[1] if len(sys.argv) > 1 else "chemostat.dat"))]
rows = [w for w in lines if w and w[0][0].isdigit()]
SX, SS = (float(v) ** 0.5 for v in next(w for w in lines if w and w[0] == "variance")[2:4])
t = np.array([float(r[0]) for r in rows])
X = np.array([float(r[1]) for r in rows])
S = np.array([float(r[2]) for r in rows])


def rhs(_, z, p):
    """The states and their sensitivities dz/dp (2 x 4, row by row)."""
    mumax, Ks, Y, ms = p
    x, s = z[0], z[1]
    mu = mumax * s / (Ks + s)
    dmu_ds = mumax * Ks / (Ks + s) ** 2
    f = [(mu - 0.1) * x, 0.1 * (10.0 - s) - (mu / Y + ms) * x]
    A = np.array([[mu - 0.1, dmu_ds * x], [-(mu / Y + ms), -0.1 - dmu_ds / Y * x]])
    dmu = np.array([s / (Ks + s), -mumax * s / (Ks + s) ** 2, 0.0, 0.0])
    B = np.zeros((2, 4))
    B[0] = dmu * x
    B[1] = -dmu / Y * x
    B[1, 2] += mu / Y ** 2 * x
    B[1, 3] -= x
    return np.concatenate([f, (A @ z[2:].reshape(2, 4) + B).ravel()])


def residuals(p):
    """The weighted residuals and their Jacobian by the parameters."""
    z0 = np.zeros(10)
    z0[0], z0[1] = 0.1, 10.0
    y = solve_ivp(rhs, (0.0, t[-1]), z0, method="DOP853", t_eval=t, rtol=1e-12, atol=1e-14, args=(p,)).y
    r = np.concatenate([(X[1:] - y[0, 1:]) / SX, (S[1:] - y[1, 1:]) / SS])
    J = -np.concatenate([y[2:6, 1:].T / SX, y[6:10, 1:].T / SS])
    return r, J


free = [0, 1, 2]
x = np.array([0.4, 0.5, 0.5, 0.0])
last = np.inf
for _ in range(40):
    r, J = residuals(x)
    g = 2.0 * J.T @ r
    size = np.max(np.abs(g[free]))
    if size >= last:
        break
    last = size
    x[free] -= np.linalg.solve(J[:, free].T @ J[:, free], J[:, free].T @ r)
r, J = residuals(x)
F = float(r @ r)
g = 2.0 * J.T @ r
H = 2.0 * J.T @ J
inverse = np.linalg.inv(H[np.ix_(free, free)])
sizes = list(np.sqrt(F * np.diag(inverse))) + [np.sqrt(F / H[3, 3])]
step = -inverse @ g[free]
assert g[3] > 0.0, "the bound does not hold ms"
print("optimum", " ".join("%.15g" % v for v in x))
print("sizes", " ".join("%.6g" % v for v in sizes))
print("objective %.15g" % F)
print("gradient", " ".join("%.3g" % v for v in g), "(ms's positive: the bound holds it)")
print("the free parameters' Newton step in their sizes", " ".join("%.2g" % (abs(a) / b) for a, b in zip(step, sizes)))
