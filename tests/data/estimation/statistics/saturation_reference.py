#!/usr/bin/python3
"""The optimum and parameter statistics of saturation.dat's fit in 40-digit arithmetic (mpmath):

    /usr/bin/python3 tests/data/estimation/statistics/saturation_reference.py

A rate that saturates, CA' = -k1 CA/(1 + k2 CA), CA(0) = 5, CA measured with spread 0.02
(make_dynamic.py's Saturation, seed 94; k1 and k2 correlate to 0.99). Its closed form
CA = W(k2 CA0 exp(k2 CA0 - k1 t))/k2 (W Lambert's function) gives the predictions; their first
and second derivatives by k1 and k2 are mpmath's differences at 40 digits. Newton's steps on
the sum of squares F = sum ((m - CA)/s)^2 from make_dynamic.py's reference reach its optimum;
printed: the optimum, each parameter's size sqrt(F (H^-1)_ii) (the unit of kuta's distances) and
the 95 % half-widths of the covariance H^-1 G V G^T H^-1 (H the exact Hessian of F, G = -2/s^2
dCA/dp a column per sample, V the residual variance on N - p degrees of freedom, deviations from
the residuals' mean), times Student's quantile. Printed:
k1 0.0964506547531801 k2 0.465859297081513, sizes 0.00616002 0.0529086, half-widths 0.006069399 0.05209798.
"""
import mpmath as mp
from scipy import stats

mp.mp.dps = 40
HERE = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
rows = [l.split() for l in open(HERE + "/saturation.dat") if l.strip() and l.split()[0][0].isdigit()]
t = [mp.mpf(r[0]) for r in rows][1:]
m = [mp.mpf(r[1]) for r in rows][1:]
s, C0 = mp.mpf("0.02"), 5


def y(k1, k2, ti):
    return mp.lambertw(k2 * C0 * mp.exp(k2 * C0 - k1 * ti)).real / k2


def derivatives(p):
    F, g, H, e, J = mp.mpf(0), mp.matrix(2, 1), mp.matrix(2, 2), [], []
    for ti, mi in zip(t, m):
        v = y(p[0], p[1], ti)
        first = [mp.diff(lambda a: y(a, p[1], ti), p[0]), mp.diff(lambda b: y(p[0], b, ti), p[1])]
        mixed = mp.diff(lambda a, b: y(a, b, ti), (p[0], p[1]), (1, 1))
        second = [[mp.diff(lambda a: y(a, p[1], ti), p[0], 2), mixed], [mixed, mp.diff(lambda b: y(p[0], b, ti), p[1], 2)]]
        r = mi - v
        F += (r / s) ** 2
        e.append(r)
        J.append(first)
        for i in range(2):
            g[i] += -2 * r * first[i] / s ** 2
            for j in range(2):
                H[i, j] += 2 * (first[i] * first[j] - r * second[i][j]) / s ** 2
    return F, g, H, e, J


p = [mp.mpf("0.0964506526316323"), mp.mpf("0.465859278699923")]
for _ in range(3):
    F, g, H, e, J = derivatives(p)
    step = -(H ** -1) * g
    p = [p[0] + step[0], p[1] + step[1]]
F, g, H, e, J = derivatives(p)
Hi = H ** -1
n = len(e)
mean = sum(e) / n
V = sum((r - mean) ** 2 for r in e) / (n - 2)
C = mp.matrix(2, 2)
for row in J:
    HG = Hi * mp.matrix([-2 * row[0] / s ** 2, -2 * row[1] / s ** 2])
    C += V * HG * HG.T
q = stats.t.ppf(0.975, n - 2)
print("k1 %s k2 %s, sizes %s %s, half-widths %s %s" % (
    mp.nstr(p[0], 15), mp.nstr(p[1], 15), mp.nstr(mp.sqrt(F * Hi[0, 0]), 6), mp.nstr(mp.sqrt(F * Hi[1, 1]), 6),
    mp.nstr(q * mp.sqrt(C[0, 0]), 7), mp.nstr(q * mp.sqrt(C[1, 1]), 7)))
