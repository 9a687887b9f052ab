#!/usr/bin/python3
# The optimum of nusselt.ktl: Nu = a Re^b Pr^c fitted to nusselt.dat (Nu's variance 25) by
# scipy's least_squares, refined by Newton's method on the sum of squares at 40 digits (mpmath);
# and the objective's slope and curvature at the start (10, -1, -2), the corner of the bounds.
import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

mp.mp.dps = 40
rows = [l.split() for l in open("nusselt.dat") if l.strip() and l.split()[0][0].isdigit()]
Re = [mp.mpf(r[0]) for r in rows]
Pr = [mp.mpf(r[1]) for r in rows]
Nu = [mp.mpf(r[2]) for r in rows]


def F(a, b, c):
    return sum((a * x ** b * y ** c - z) ** 2 for x, y, z in zip(Re, Pr, Nu)) / 25


R = np.array([[float(v) for v in r] for r in rows])
fit = least_squares(lambda p: (p[0] * R[:, 0] ** p[1] * R[:, 1] ** p[2] - R[:, 2]) / 5, [0.02, 0.8, 0.4],
                    xtol=1e-15, ftol=1e-15, gtol=1e-15)
v = mp.matrix([mp.mpf(float(x)) for x in fit.x])
unit = lambda i, j=None: tuple(int(k == i) + int(k == j) for k in range(3))
for _ in range(8):
    g = mp.matrix([mp.diff(F, tuple(v), unit(i)) for i in range(3)])
    H = mp.matrix([[mp.diff(F, tuple(v), unit(i, j)) for j in range(3)] for i in range(3)])
    v = v - mp.lu_solve(H, g)
print("optimum", [mp.nstr(x, 20) for x in v], "objective", mp.nstr(F(*v), 12))
start = (mp.mpf(10), mp.mpf(-1), mp.mpf(-2))
print("start objective", mp.nstr(F(*start), 12))
print("slopes at the start", [mp.nstr(mp.diff(F, start, unit(i)), 6) for i in range(3)])
print("curvatures at the start", [mp.nstr(mp.diff(F, start, unit(i, i)), 6) for i in range(3)])
