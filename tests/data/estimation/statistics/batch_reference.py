#!/usr/bin/python3
"""The optimum and parameter statistics of batch.dat's fit in 40-digit arithmetic (mpmath):

    /usr/bin/python3 tests/data/estimation/statistics/batch_reference.py

A batch with Arrhenius kinetics under a temperature ramp, C' = -A exp(-E/(8.314 T)) C, T = 330 +
0.05 t, C(0) = 1, C measured with spread 0.005 (make_dynamic.py's BatchArrhenius, seed 94; A and E
correlate to 0.9999). Its closed form C = exp(-A I0(E, t)), I_k = int_0^t exp(-E/(R T)) / (R T)^k,
gives exact first and second derivatives by A and E through the integrals I0, I1 and I2 (mpmath's
quadrature). Newton's steps on the sum of squares F = sum ((m - C)/s)^2 from make_dynamic.py's
reference reach its optimum; printed: the optimum, each parameter's size sqrt(F (H^-1)_ii) (the
unit of kuta's distances) and the 95 % half-widths of the covariance H^-1 G V G^T H^-1 (H the
exact Hessian of F, G = -2/s^2 dC/dp a column per sample, V the residual variance on N - p degrees
of freedom, deviations from the residuals' mean), times Student's quantile. Printed:
A 1010730.75853222 E 60034.6879392235, sizes 455645.4 1328.701, half-widths 280792.2 818.6921.
"""
import mpmath as mp
from scipy import stats

mp.mp.dps = 40
HERE = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
rows = [l.split() for l in open(HERE + "/batch.dat") if l.strip() and l.split()[0][0].isdigit()]
t = [mp.mpf(r[0]) for r in rows][1:]
m = [mp.mpf(r[1]) for r in rows][1:]
R, s = mp.mpf("8.314"), mp.mpf("0.005")


def integrals(E):
    out, before, total = [], mp.mpf(0), [mp.mpf(0)] * 3
    for ti in t:
        total = [total[k] + mp.quad(lambda u: mp.exp(-E / (R * (330 + u / 20))) / (R * (330 + u / 20)) ** k,
                                    [before, ti]) for k in range(3)]
        before = ti
        out.append(total)
    return out


def derivatives(A, E):
    """F, its gradient and Hessian, the residuals and dC/dp at (A, E)."""
    F, g, H, e, J = mp.mpf(0), mp.matrix(2, 1), mp.matrix(2, 2), [], []
    for (I0, I1, I2), mi in zip(integrals(E), m):
        y = mp.exp(-A * I0)
        first = [-I0 * y, A * I1 * y]
        second = [[I0 * I0 * y, I1 * y - I0 * A * I1 * y], [I1 * y - I0 * A * I1 * y, -A * I2 * y + (A * I1) ** 2 * y]]
        r = mi - y
        F += (r / s) ** 2
        e.append(r)
        J.append(first)
        for i in range(2):
            g[i] += -2 * r * first[i] / s ** 2
            for j in range(2):
                H[i, j] += 2 * (first[i] * first[j] - r * second[i][j]) / s ** 2
    return F, g, H, e, J


A, E = mp.mpf("1010729.74106212"), mp.mpf("60034.6849725354")
for _ in range(4):
    F, g, H, e, J = derivatives(A, E)
    step = -(H ** -1) * g
    A, E = A + step[0], E + step[1]
F, g, H, e, J = derivatives(A, E)
Hi = H ** -1
n, p = len(e), 2
mean = sum(e) / n
V = sum((r - mean) ** 2 for r in e) / (n - p)
C = mp.matrix(2, 2)
for row in J:
    G = mp.matrix([-2 * row[0] / s ** 2, -2 * row[1] / s ** 2])
    HG = Hi * G
    C += V * HG * HG.T
q = stats.t.ppf(0.975, n - p)
print("A %s E %s, sizes %s %s, half-widths %s %s" % (
    mp.nstr(A, 15), mp.nstr(E, 15), mp.nstr(mp.sqrt(F * Hi[0, 0]), 7), mp.nstr(mp.sqrt(F * Hi[1, 1]), 7),
    mp.nstr(q * mp.sqrt(C[0, 0]), 7), mp.nstr(q * mp.sqrt(C[1, 1]), 7)))
