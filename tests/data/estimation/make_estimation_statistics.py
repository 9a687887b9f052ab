#!/usr/bin/python3
"""Reference values of the estimation statistics for the straight-line fit y = p1 + p2·x.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/estimation/make_estimation_statistics.py
It writes estimation_statistics.csv beside itself: name, row, column, value (%.17g), rows and
columns 1-based. The estimate is numpy's least-squares solution; the covariance is the textbook
s²·(XᵀX)⁻¹ with s² the residual variance on N - p degrees of freedom; quantiles and tail
probabilities come from scipy.stats.
"""
import csv
import os

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))

x = np.arange(1.0, 11.0)
y = np.array([2.9, 5.1, 7.2, 8.8, 11.1, 13.0, 14.8, 17.2, 19.1, 20.9])
N, p = len(x), 2
X = np.c_[np.ones(N), x]
b = np.linalg.lstsq(X, y, rcond=None)[0]
yhat = X @ b
r = y - yhat
s2 = ((r - r.mean()) ** 2).sum() / (N - p)
C = s2 * np.linalg.inv(X.T @ X)
R = C / np.sqrt(np.outer(np.diag(C), np.diag(C)))
t = stats.t.ppf(0.975, N - p)
half = np.sqrt(np.diag(C)) * t
tv = b / np.sqrt(np.diag(C))
sig_bi = 1 - 2 * stats.t.sf(np.abs(tv), N - p)
sig_one = 1 - stats.t.sf(np.abs(tv), N - p)
rr = np.corrcoef(y, yhat)[0, 1]
explained = 1 - (N - 1) / (N - p) * (1 - rr ** 2)
F = (((yhat - y.mean()) ** 2).sum() / (p - 1)) / ((r ** 2).sum() / (N - p))
fsig = stats.f.cdf(F, p - 1, N - p)
P = X @ C @ X.T + s2 * np.eye(N)
# Half-width with 10 degrees of freedom at 0.95 and the clamped levels 1e-6 and 0.99999.
t10 = stats.t.ppf(0.975, 10)
t_low = stats.t.ppf(0.5 + 1e-6 / 2, N - p)
t_high = stats.t.ppf(0.5 + 0.99999 / 2, N - p)

rows = []
def put(name, value, i=1, j=1):
    rows.append([name, i, j, '%.17g' % float(value)])

for i in range(N):
    put('x', x[i], i + 1)
    put('y', y[i], i + 1)
    put('yhat', yhat[i], i + 1)
for i in range(p):
    put('estimate', b[i], i + 1)
    put('halfwidth', half[i], i + 1)
    put('significance_bilateral', sig_bi[i], i + 1)
    put('significance_onesided', sig_one[i], i + 1)
    for j in range(p):
        put('covariance', C[i, j], i + 1, j + 1)
        put('correlation', R[i, j], i + 1, j + 1)
for i in range(N):
    for j in range(N):
        put('prediction_covariance', P[i, j], i + 1, j + 1)
put('s2', s2)
put('t', t)
put('t10', t10)
put('t_low', t_low)
put('t_high', t_high)
put('explained', explained)
put('F', F)
put('fit_significance', fsig)

with open(os.path.join(HERE, 'estimation_statistics.csv'), 'w', newline='') as f:
    w = csv.writer(f, lineterminator='\n')
    w.writerow(['name', 'row', 'column', 'value'])
    w.writerows(rows)
