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
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_reference import report, samples, sumOfSquares  # noqa: E402

t, m = samples(os.path.join(os.path.dirname(os.path.abspath(__file__)), "batch.dat"))
R, s = mp.mpf("8.314"), mp.mpf("0.005")


def integrals(E):
    out, before, total = [], mp.mpf(0), [mp.mpf(0)] * 3
    for ti in t:
        total = [total[k] + mp.quad(lambda u: mp.exp(-E / (R * (330 + u / 20))) / (R * (330 + u / 20)) ** k,
                                    [before, ti]) for k in range(3)]
        before = ti
        out.append(total)
    return out


def derivatives(p):
    """sumOfSquares at (A, E) = p, the predictions C = exp(-A I0) in closed form."""
    A = p[0]
    predictions = []
    for I0, I1, I2 in integrals(p[1]):
        y = mp.exp(-A * I0)
        mixed = I1 * y - I0 * A * I1 * y
        predictions.append((y, [-I0 * y, A * I1 * y], [[I0 * I0 * y, mixed], [mixed, -A * I2 * y + (A * I1) ** 2 * y]]))
    return sumOfSquares(predictions, m, s)


report(derivatives, [mp.mpf("1010729.74106212"), mp.mpf("60034.6849725354")], 4, s, ("A", "E"), 7)
