#!/usr/bin/python3
"""The optimum of parallel.dat's fit, A -> B (k1) and A -> C (k2) in a batch, CA and CB measured
with variance 2.5e-5, k2 held by its bound of 0, in 40-digit arithmetic (mpmath) on the closed
form CA = exp(-(k1 + k2) t), CB = k1/(k1 + k2) (1 - CA):

    /usr/bin/python3 tests/data/estimation/statistics/parallel_reference.py

prints k1 at the optimum with k2 = 0, the sum of squares F there, k1's size sqrt(F/F'') (the
change that moves F by its own value) and dF/dk2 at k2 = 0, positive: the gradient pulls k2 out
of its bounds, which hold it. Printed: k1 0.0500476505560053, F 42.5782970628, size 0.000750541,
dF/dk2 32998.9. parallel.dat's samples are those of k1 = 0.05, k2 = 0 with normal errors of spread
0.005 (numpy's default_rng(13), rounded to six decimals), the first seed whose free optimum of k2
is below -2e-4.
"""
import mpmath as mp

mp.mp.dps = 40
HERE = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
rows = [l.split() for l in open(HERE + "/parallel.dat") if l.strip() and l.split()[0][0].isdigit()]
t = [mp.mpf(r[0]) for r in rows][1:]
A = [mp.mpf(r[1]) for r in rows][1:]
B = [mp.mpf(r[2]) for r in rows][1:]


def F(k1, k2=0):
    s = 0
    for ti, a, b in zip(t, A, B):
        e = mp.exp(-(k1 + k2) * ti)
        s += ((a - e) / mp.mpf("0.005")) ** 2 + ((b - k1 / (k1 + k2) * (1 - e)) / mp.mpf("0.005")) ** 2
    return s


k1 = mp.mpf("0.05")
for _ in range(30):
    k1 -= mp.diff(F, k1) / mp.diff(F, k1, 2)
H = mp.diff(F, k1, 2)
g2 = mp.diff(lambda k2: F(k1, k2), 0)
print("k1", mp.nstr(k1, 15), "F", mp.nstr(F(k1), 12), "size", mp.nstr(mp.sqrt(F(k1) / H), 6),
      "dF/dk2", mp.nstr(g2, 6))
