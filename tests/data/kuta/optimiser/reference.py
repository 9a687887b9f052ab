#!/usr/bin/python3
"""The reference optima of train.ktl, blend.ktl and fits.ktl.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/kuta/optimiser/reference.py
It writes reference.csv beside itself: quantity,value (%.17g).

- The compressor train: scipy's SLSQP minimises the total work over the intermediate pressure;
  the closed form Pm = sqrt(P1 P2) (T2/T1)^(1/(2 a)) checks it. The reactor's feed where its
  conversion is 0.7, in closed form.
- The blend (blend.ktl): in closed form where the purity holds the two purer feeds at
  xmin (F1/F2 = (x2 - xmin)/(xmin - x1), P = (a - c)/(2 b) with c their price per unit of
  product) and where it holds nothing (the cheapest feed alone, P = (a - c0)/(2 b)); scipy's
  SLSQP over the three flows checks both.
- The estimations: scipy's least_squares minimises the sum of the squared standardised
  deviations within the parameters' bounds, the batch reactor through a Radau integration (the
  rate fit's optimum lies well within its bounds: it is fitted without them).
"""
import csv
import os

import numpy as np
from scipy import optimize
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
rows = {}

cp, a, T1, T2, P1, P2 = 1005.0, 0.2857, 300.0, 310.0, 1e5, 4e6


def work(pm):
    return cp * T1 * ((pm / P1) ** a - 1) + cp * T2 * ((P2 / pm) ** a - 1)


closed = np.sqrt(P1 * P2) * (T2 / T1) ** (1 / (2 * a))
fit = optimize.minimize(lambda v: work(v[0] * 1e6) / 1e5, [3.0], method="SLSQP", bounds=[(0.1, 4.0)],
                        options={"ftol": 1e-15, "maxiter": 500})
assert fit.success and abs(fit.x[0] * 1e6 - closed) < 1e-3 * closed, (fit.x, closed)
rows["Pm"] = closed
rows["rm"] = closed / P1
rows["Wtot"] = work(closed)
# A train of two equal stages whose first inlet pressure is specified on its lower bound: the
# optimum Pm = sqrt(P1 P2).
rows["PmStages"] = np.sqrt(P1 * P2)
# The reactor's feed: X = k rho V / (F + k rho V) = 0.7 with k rho V = 10 kg/s.
rows["F"] = 10.0 * 0.3 / 0.7


def table(name):
    lines = [l.split() for l in open(os.path.join(HERE, name)) if l.strip() and not l.startswith("#")]
    return np.array([[float(v) for v in r] for r in lines[4:]]), float(lines[3][2 if len(lines[3]) > 2 else 1])


batch, _ = table("batch.dat")
t, CA, CB = batch[:, 0], batch[:, 1], batch[:, 2]
k3 = 5e-4


def batchResiduals(k):
    s = solve_ivp(lambda _, y: [-k[0] * y[0] + k3 * y[1], k[0] * y[0] - k3 * y[1] - k[1] * y[1]], (0, t[-1]),
                  [CA[0], CB[0]], t_eval=t, method="Radau", rtol=1e-12, atol=1e-14)
    return np.r_[s.y[0][1:] - CA[1:], s.y[1][1:] - CB[1:]] / 0.01


fit = optimize.least_squares(batchResiduals, [1e-3, 3e-3], bounds=([1e-5, 1e-5], [0.1, 0.1]), x_scale=[1e-3, 1e-3],
                             xtol=1e-14, ftol=1e-14, gtol=1e-14)
rows["k1"], rows["k2"] = fit.x
rows["batch SSQ"] = np.sum(batchResiduals(fit.x) ** 2)

antoine, variance = table("antoine.dat")
T, P = antoine[:, 0], antoine[:, 1]
fit = optimize.least_squares(lambda p: (np.exp(p[0] - p[1] / (T + p[2])) - P) / np.sqrt(variance), [20, 3000, -40],
                             bounds=([10, 1000, -100], [30, 6000, 0]), x_scale=[1, 1000, 10], xtol=1e-15, ftol=1e-15,
                             gtol=1e-15)
rows["A"], rows["B"], rows["C"] = fit.x

rate = [[float(v) for v in l.split()] for l in open(os.path.join(HERE, "rate.dat")) if l[0].isdigit()]
rate = np.array(rate)
variance = float(open(os.path.join(HERE, "rate.dat")).read().split("variance")[1].split()[2])
T, C, r = rate[:, 0], rate[:, 1], rate[:, 2]
fit = optimize.least_squares(
    lambda p: (p[0] * 1e3 * np.exp(-p[1] * 1e4 / (8.314 * T)) * C ** p[2] - r) / np.sqrt(variance), [8, 4.5, 1.5],
    xtol=1e-15, ftol=1e-15, gtol=1e-15)
rows["k0"], rows["Ea"], rows["n"] = fit.x * [1e3, 1e4, 1]

for n in (100, 3000):
    data, _ = table("rows_%d.dat" % n)
    x, y = data[:, 0], data[:, 1]
    fit = optimize.least_squares(lambda p: p[0] * np.exp(-p[1] * x) - y, [1, 1], bounds=([0.1, 0.01], [10, 5]),
                                 xtol=1e-15, ftol=1e-15, gtol=1e-15)
    rows["a %d" % n], rows["b %d" % n] = fit.x

x, c, A, B = np.array([0.883, 0.889, 0.896]), np.array([4.59, 6.1, 8.58]), 15.3, 0.67
share = np.array([0.0, 0.896 - 0.89, 0.89 - 0.889]) / (0.896 - 0.889)
P = (A - share @ c) / (2 * B)
rows["blend f1"], rows["blend f2"] = P * share[1], P * share[2]
rows["blend f0 alone"] = (A - c[0]) / (2 * B)
for xmin, want in ((0.89, P * share), (0.88, np.array([rows["blend f0 alone"], 0.0, 0.0]))):
    check = optimize.minimize(lambda F: -((A - B * F.sum()) * F.sum() - c @ F), [6.22, 0.71, 2.59], method="SLSQP",
                              bounds=[(0, 1e5)] * 3, constraints=[{"type": "ineq", "fun": lambda F: (x - xmin) @ F}],
                              options={"ftol": 1e-15, "maxiter": 500})
    assert np.allclose(check.x, want, rtol=1e-6, atol=1e-6), (check.x, want)

with open(os.path.join(HERE, "reference.csv"), "w", newline="") as out:
    w = csv.writer(out)
    w.writerow(["quantity", "value"])
    for name, value in rows.items():
        w.writerow([name, "%.17g" % value])
for name, value in rows.items():
    print("%s = %.10g" % (name, value))
