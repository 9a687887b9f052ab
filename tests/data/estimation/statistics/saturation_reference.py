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
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_reference import report, samples, sumOfSquares  # noqa: E402

t, m = samples(os.path.join(os.path.dirname(os.path.abspath(__file__)), "saturation.dat"))
s, C0 = mp.mpf("0.02"), 5


def y(k1, k2, ti):
    return mp.lambertw(k2 * C0 * mp.exp(k2 * C0 - k1 * ti)).real / k2


def derivatives(p):
    """sumOfSquares at (k1, k2) = p, the derivatives of the closed form by mpmath's differences."""
    predictions = []
    for ti in t:
        first = [mp.diff(lambda a: y(a, p[1], ti), p[0]), mp.diff(lambda b: y(p[0], b, ti), p[1])]
        mixed = mp.diff(lambda a, b: y(a, b, ti), (p[0], p[1]), (1, 1))
        second = [[mp.diff(lambda a: y(a, p[1], ti), p[0], 2), mixed], [mixed, mp.diff(lambda b: y(p[0], b, ti), p[1], 2)]]
        predictions.append((y(p[0], p[1], ti), first, second))
    return sumOfSquares(predictions, m, s)


report(derivatives, [mp.mpf("0.0964506526316323"), mp.mpf("0.465859278699923")], 3, s, ("k1", "k2"), 6)
