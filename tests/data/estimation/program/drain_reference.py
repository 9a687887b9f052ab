#!/usr/bin/python3
"""The least-squares valve constant of the drain estimation (drain.ktl with drain.dat).

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/estimation/program/drain_reference.py
It writes drain_reference.csv beside itself: quantity,value (%.17g).

A dh/dt = -k sqrt(h) from h(0) = h0 has, while the tank holds liquid, the level
h(t) = (sqrt(h0) - k t / (2 A))^2. The estimate minimises the sum over the rows after the
first of ((h_i - h(t_i)) / sigma)^2 (equal variances, so sigma does not move the minimum);
scipy's least_squares finds it from k = 0.1, and a Radau integration of the equation at the
minimum checks the closed form.
"""
import csv
import os

import numpy as np
from scipy import optimize
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
A, h0 = 1.0, 4.0

rows = [l.split() for l in open(os.path.join(HERE, "drain.dat")) if l.strip() and not l.startswith("#")]
data = np.array([[float(v) for v in r] for r in rows[4:]])
t, h = data[:, 0], data[:, 1]
assert t[0] == 0.0 and h[0] == h0


def level(k, times):
    return (np.sqrt(h0) - k * times / (2 * A)) ** 2


fit = optimize.least_squares(lambda k: level(k[0], t[1:]) - h[1:], [0.1], bounds=([0.001], [2.0]),
                             xtol=1e-15, ftol=1e-15, gtol=1e-15)
k = fit.x[0]
assert np.sqrt(h0) - k * t[-1] / (2 * A) > 0, "the tank must hold liquid over the data"
check = solve_ivp(lambda _, y: [-k * np.sqrt(y[0]) / A], (0.0, t[-1]), [h0], method="Radau", t_eval=t,
                  rtol=1e-12, atol=1e-14)
assert np.max(np.abs(check.y[0] - level(k, t))) < 1e-9

with open(os.path.join(HERE, "drain_reference.csv"), "w", newline="") as out:
    w = csv.writer(out)
    w.writerow(["quantity", "value"])
    w.writerow(["k", "%.17g" % k])
print("k = %.17g" % k)
