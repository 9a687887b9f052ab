#!/usr/bin/python3
"""The optimum of gab_bounds.ktl in 40 digits: with C on its lower bound 0.12 and Kg on its upper
bound 85 the prediction is linear in qm, whose least squares are closed; at that point the
objective's slope by C is positive (the lower bound holds C) and by Kg negative (the upper bound
holds Kg), while qm lies strictly inside its bounds: a local optimum (the model's poles at Kg aw = 1
lie inside the bounds, and scipy's least_squares from 300 starts in them, by their logarithms,
finds a lower objective elsewhere). Prints qm, the objective, the slopes and that lowest objective.

Printed: qm = 1.98566892937867, objective = 6485.39170986044, slope by C = 150.75928, slope by
Kg = -2.871225, least objective of 300 starts = 0.5088606598."""
import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

mp.mp.dps = 40
aw = ["0.05", "0.12727", "0.20455", "0.28182", "0.35909", "0.43636", "0.51364", "0.59091", "0.66818", "0.74545",
      "0.82273", "0.9"]
qw = ["0.0282964", "0.0551629", "0.0702002", "0.0819557", "0.0981307", "0.1085195", "0.1293925", "0.1473464",
      "0.1753903", "0.2092028", "0.2553241", "0.3329852"]
aw, qw = [mp.mpf(a) for a in aw], [mp.mpf(q) for q in qw]
var = mp.mpf("4e-6")


def shape(C, K, a):
    return C * K * a / ((1 - K * a) * (1 - K * a + C * K * a))


def F(qm, C, K):
    return sum((qm * shape(C, K, a) - q) ** 2 for a, q in zip(aw, qw)) / var / len(aw)


C, K = mp.mpf("0.12"), mp.mpf(85)
s = [shape(C, K, a) for a in aw]
qm = sum(x * q for x, q in zip(s, qw)) / sum(x * x for x in s)
print("qm =", mp.nstr(qm, 15), " objective =", mp.nstr(F(qm, C, K), 15))
print("slope by C =", mp.nstr(mp.diff(lambda t: F(qm, t, K), C), 8), " slope by Kg =",
      mp.nstr(mp.diff(lambda t: F(qm, C, t), K), 8))
lo, hi = np.log10([0.0008, 0.12, 0.0085]), np.log10([8, 1200, 85])
rng = np.random.default_rng(5)
def r(q):
    p = 10 ** q
    with np.errstate(all="ignore"):
        v = [(float(p[0] * shape(p[1], p[2], float(a))) - float(y)) / np.sqrt(float(var) * len(aw)) for a, y in zip(aw, qw)]
    return np.nan_to_num(v, nan=1e10, posinf=1e10, neginf=-1e10)
best = min(least_squares(r, rng.uniform(lo, hi), bounds=(lo, hi), xtol=1e-15, ftol=1e-15).cost * 2 for _ in range(300))
print("least objective of 300 starts =", best)
