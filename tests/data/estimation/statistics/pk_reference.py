#!/usr/bin/python3
"""The optimum of the oral dose of statistics.ktl (OralDose) on pk.dat, from its closed form
C = D ka/(V (ka - ke)) (exp(-ke t) - exp(-ka t)), D = 5e-4: least_squares from the true values
(3.1e-4, 4.7e-5, 0.05), polished by Gauss-Newton steps in 40-digit arithmetic (mpmath, exact
derivatives), and each parameter's size sqrt(F (H^-1)_ii) with H the Gauss-Newton Hessian 2 J'J.
The closed form is the same with ka and ke swapped and V times ke/ka: its mirror optimum, from
the swapped start (4.7e-5, 3.1e-4, 0.05 * 4.7e-5 / 3.1e-4), is as good a fit, and printed second.

    /usr/bin/python3 tests/data/estimation/statistics/pk_reference.py
"""
import os

import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
rows = [line.split() for line in open(os.path.join(HERE, "pk.dat")) if line.strip() and line.split()[0][0].isdigit()]
t = [mp.mpf(r[0]) for r in rows[1:]]
m = [mp.mpf(r[1]) for r in rows[1:]]
s = mp.mpf("2e-4")


def residuals(p):
    ka, ke, V = p
    return [(mi - mp.mpf("5e-4") * ka / (V * (ka - ke)) * (mp.exp(-ke * ti) - mp.exp(-ka * ti))) / s
            for ti, mi in zip(t, m)]


def optimum(guess):
    start = least_squares(lambda p: np.array([float(v) for v in residuals([mp.mpf(x) for x in p])]),
                          guess, x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15).x
    x = mp.matrix([mp.mpf(v) for v in start])
    for _ in range(8):
        r = mp.matrix(residuals(x))
        J = mp.matrix(len(t), 3)
        for i in range(3):
            column = mp.diff(lambda v: mp.matrix(residuals([v if k == i else x[k] for k in range(3)])), x[i])
            for j in range(len(t)):
                J[j, i] = column[j]
        x = x - mp.lu_solve(J.T * J, J.T * r)
    r = mp.matrix(residuals(x))
    F = sum(v ** 2 for v in r)
    Hi = (2 * J.T * J) ** -1
    return x, [mp.sqrt(F * Hi[i, i]) for i in range(3)], F


for name, guess in (("", [3.1e-4, 4.7e-5, 0.05]), ("mirror ", [4.7e-5, 3.1e-4, 0.05 * 4.7e-5 / 3.1e-4])):
    x, sizes, F = optimum(guess)
    print(name + "optimum", " ".join(mp.nstr(v, 15) for v in x))
    print(name + "sizes", " ".join(mp.nstr(v, 6) for v in sizes))
    print(name + "objective", mp.nstr(F, 15))
