#!/usr/bin/python3
"""The optimum of A -> B -> C fitted to series.dat (statistics.ktl's SeriesDeadRate) on the closed
form CA = 2 exp(-k1 t), CB = 2 k1/(k2 - k1) (exp(-k1 t) - exp(-k2 t)), by Newton's method in mpmath
at 40 digits from k1 = 0.05, k2 = 0.02, with each parameter's size sqrt(F (H^-1)_ii). The fit's
third rate k3 drives only a state no data set measures, so the optimum of k1 and k2 is that of the
two alone whatever k3 is. Printed: k1 0.0500072883182141, k2 0.0200529806620852, sizes 0.000835447
and 0.000337959.

    /usr/bin/python3 tests/data/estimation/statistics/series_dead_reference.py
"""
import mpmath as mp

mp.mp.dps = 40
HERE = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
rows = [l.split() for l in open(HERE + "/series.dat") if l.strip() and l.split()[0][0].isdigit()]
rows = rows[1:]  # the first sample is the initial state, which is not compared
t = [mp.mpf(r[0]) for r in rows]
A = [mp.mpf(r[1]) for r in rows]
B = [mp.mpf(r[2]) for r in rows]


def F(k1, k2):
    s = 0
    for ti, a, b in zip(t, A, B):
        ea, eb = mp.exp(-k1 * ti), mp.exp(-k2 * ti)
        s += ((a - 2 * ea) ** 2 + (b - 2 * k1 / (k2 - k1) * (ea - eb)) ** 2) / mp.mpf("0.0001")
    return s


def hessian(k):
    H = mp.matrix(2, 2)
    H[0, 0] = mp.diff(F, (k[0], k[1]), (2, 0))
    H[1, 1] = mp.diff(F, (k[0], k[1]), (0, 2))
    H[0, 1] = H[1, 0] = mp.diff(F, (k[0], k[1]), (1, 1))
    return H


k = mp.matrix([mp.mpf("0.05"), mp.mpf("0.02")])
for _ in range(40):
    g = mp.matrix([mp.diff(F, (k[0], k[1]), (1, 0)), mp.diff(F, (k[0], k[1]), (0, 1))])
    k = k - mp.lu_solve(hessian(k), g)
Hi = hessian(k) ** -1
Fo = F(k[0], k[1])
print("k1", mp.nstr(k[0], 15), "k2", mp.nstr(k[1], 15), "sizes", mp.nstr(mp.sqrt(Fo * Hi[0, 0]), 6),
      mp.nstr(mp.sqrt(Fo * Hi[1, 1]), 6))
