#!/usr/bin/python3
"""The optimum of the Avrami fit of avrami.ktl: scipy's least_squares from 200 starts spread over
the bounds (k by its logarithm), the best refined by Newton's method in mpmath at 40 digits. Also
the objective at the starts of avrami.ktl and after a move of n alone, as kuta's objective (the
mean of the squared standardised deviations); and for the last five points alone
(avrami_late.dat), the least objective over the bounds from 300 starts against its value where
every prediction is 1."""
import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

mp.mp.dps = 40
rows = [line.split() for line in open(__file__.replace("avrami_reference.py", "avrami.dat")).read().splitlines()[4:]]
t = np.array([float(r[0]) for r in rows])
X = np.array([float(r[1]) for r in rows])
w = 1 / 1e-4 / len(t)


def residuals(q):
    k, n = 10 ** q[0], q[1]
    return np.sqrt(w) * ((1 - np.exp(-k * t ** n)) - X)


rng = np.random.default_rng(1)
best = None
for _ in range(200):
    fit = least_squares(residuals, [rng.uniform(-12, -2), rng.uniform(0.1, 10)], bounds=([-12, 0.1], [-2, 10]),
                        xtol=1e-15, ftol=1e-15, gtol=1e-15)
    if best is None or 2 * fit.cost < best[0]:
        best = (2 * fit.cost, fit.x)
T = [mp.mpf(float(a)) for a in t]
Y = [mp.mpf(float(a)) for a in X]


def F(k, n):
    return mp.mpf(w) * sum((1 - mp.exp(-k * a ** n) - b) ** 2 for a, b in zip(T, Y))


v = mp.matrix([mp.mpf(10 ** best[1][0]), mp.mpf(best[1][1])])
for _ in range(20):
    g = mp.matrix([mp.diff(F, (v[0], v[1]), (1, 0)), mp.diff(F, (v[0], v[1]), (0, 1))])
    H = mp.matrix([[mp.diff(F, (v[0], v[1]), (2, 0)), mp.diff(F, (v[0], v[1]), (1, 1))],
                   [mp.diff(F, (v[0], v[1]), (1, 1)), mp.diff(F, (v[0], v[1]), (0, 2))]])
    v = v + mp.lu_solve(H, -g)
f = F(v[0], v[1])
inverse = H ** -1
print("optimum k = %s, n = %s, objective %s" % (mp.nstr(v[0], 15), mp.nstr(v[1], 15), mp.nstr(f, 15)))
print("sizes sqrt(F (H^-1)_ii): %s" % [mp.nstr(mp.sqrt(f * abs(inverse[i, i])), 4) for i in range(2)])
for k, n in [(0.01, 10), (0.005, 8), (1e-12, 10), (0.01, 1), (1e-12, 10 ** 0.8), (1e-12, 10 ** 0.5), (1e-12, 1),
             (1e-12, 0.1)]:
    print("objective at k = %g, n = %.6g: %s" % (k, n, mp.nstr(F(mp.mpf(k), mp.mpf(n)), 10)))

late = slice(len(t) - 5, len(t))
wl = 1 / 1e-4 / 5
least = min(2 * least_squares(lambda q: np.sqrt(wl) * ((1 - np.exp(-10 ** q[0] * t[late] ** q[1])) - X[late]),
                              [rng.uniform(-12, -2), rng.uniform(0.1, 10)], bounds=([-12, 0.1], [-2, 10])).cost
            for _ in range(300))
print("last five points: least objective over the bounds %.10g, where every prediction is 1 %.10g" %
      (least, wl * np.sum((1 - X[late]) ** 2)))
