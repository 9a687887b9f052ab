#!/usr/bin/python3
"""The optimum of A <-> B fitted to reversible.dat (statistics.ktl's Reversible): the closed form
CA = CAeq + (2 - CAeq) exp(-(kf + kr) t), CAeq = 2 kr/(kf + kr), from scipy's least_squares
refined by Newton's method in mpmath at 40 digits, with each parameter's size sqrt(F (H^-1)_ii)."""
import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

data = np.loadtxt(__file__.replace("reversible_reference.py", "reversible.dat"), comments="#", skiprows=5)
t, C = data[1:, 0], data[1:, 1]  # the first sample is the initial state, which is not compared


def model(q, x, m):
    kf, kr = q
    s = kf + kr
    e = 2 * kr / s
    return e + (2 - e) * m.exp(-s * x)


fits = [least_squares(lambda q: (np.array([model(q, x, np) for x in t]) - C) / 0.01, s, bounds=([1e-6, 1e-6], [100, 100]),
                      xtol=1e-15, ftol=1e-15, gtol=1e-15) for s in [(0.1, 0.1), (1, 1), (0.01, 0.05), (10, 3)]]
best = min(fits, key=lambda f: f.cost)
mp.mp.dps = 40
T = [mp.mpf(float(x)) for x in t]
Y = [mp.mpf(float(x)) for x in C]


def F(kf, kr):
    return sum((model((kf, kr), x, mp) - y) ** 2 for x, y in zip(T, Y)) / mp.mpf("0.0001") / len(T)


v = mp.matrix([mp.mpf(best.x[0]), mp.mpf(best.x[1])])
for _ in range(12):
    g = mp.matrix([mp.diff(F, (v[0], v[1]), (1, 0)), mp.diff(F, (v[0], v[1]), (0, 1))])
    H = mp.matrix([[mp.diff(F, (v[0], v[1]), (2, 0)), mp.diff(F, (v[0], v[1]), (1, 1))],
                   [mp.diff(F, (v[0], v[1]), (1, 1)), mp.diff(F, (v[0], v[1]), (0, 2))]])
    v = v + mp.lu_solve(H, -g)
f = F(v[0], v[1])
inverse = H ** -1
print("optimum kf = %s, kr = %s, objective %s, sizes %s" %
      (mp.nstr(v[0], 13), mp.nstr(v[1], 13), mp.nstr(f, 10), [mp.nstr(mp.sqrt(f * abs(inverse[i, i])), 4) for i in range(2)]))
