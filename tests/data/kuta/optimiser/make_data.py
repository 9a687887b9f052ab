#!/usr/bin/python3
"""The measurement files of fits.ktl, made once with a fixed seed (rerun to remake them).

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/kuta/optimiser/make_data.py
It writes beside itself:
- batch.dat: a batch reactor A <-> B -> C, first order (k1 = 2e-3, k2 = 1e-3, k3 = 5e-4 1/s),
  from CA = 2, CB = 0 kmol/m^3: the initial row and 12 samples of CA and CB every 300 s to
  3600 s, each with a normal error of standard deviation 0.01 (variance 1e-4);
- antoine.dat: the vapour pressure of water, ln(P/Pa) = 23.196 - 3816.44 / (T/K - 46.13), at
  20 temperatures from 300 K to 395 K, each with a normal error of 0.5 % of P, given with the
  variance of its mean error (a single variance for the column);
- rows_N.dat for N in 100 and 3000: y = 2 exp(-0.3 x) at N points x from 0 to 10, each with a
  normal error of 0.01, for the test that the solver's iterations do not grow with the number of
  samples;
- rate.dat: a reaction rate r = k0 exp(-Ea/(R T)) C^n (k0 = 8e3 1/s, Ea = 4.5e4 J/mol, n = 1.5)
  at 6 temperatures from 320 K to 400 K and 4 concentrations, each with a normal error of 2 % of
  r, given with the variance of its mean error (drawn with a generator of its own, seed 2059).
"""
import os

import numpy as np
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(59)

k1, k2, k3 = 2e-3, 1e-3, 5e-4
t = np.arange(0.0, 3601.0, 300.0)
sol = solve_ivp(lambda _, y: [-k1 * y[0] + k3 * y[1], k1 * y[0] - k3 * y[1] - k2 * y[1]], (0, 3600), [2.0, 0.0],
                t_eval=t, method="Radau", rtol=1e-12, atol=1e-14)
CA = sol.y[0] + np.r_[0.0, rng.normal(0.0, 0.01, len(t) - 1)]
CB = sol.y[1] + np.r_[0.0, rng.normal(0.0, 0.01, len(t) - 1)]
with open(os.path.join(HERE, "batch.dat"), "w") as out:
    out.write("# A <-> B -> C in a batch: the charge and a sample every 300 s (make_data.py)\n")
    out.write("name      time  CA      CB\nkind      time  fitted  fitted\nunit      s     -       -\n")
    out.write("variance  0     1e-4    1e-4\n")
    for ti, a, b in zip(t, CA, CB):
        out.write("%-9g %.6f %.6f\n" % (ti, a, b))

T = np.linspace(300.0, 395.0, 20)
P = np.exp(23.196 - 3816.44 / (T - 46.13))
P = P * (1 + rng.normal(0.0, 0.005, len(T)))
with open(os.path.join(HERE, "antoine.dat"), "w") as out:
    out.write("# the vapour pressure of water with an error of 0.5 % (make_data.py)\n")
    out.write("name      T      P\nkind      input  fitted\nunit      K      Pa\nvariance  0      %g\n"
              % (0.005 * np.mean(P)) ** 2)
    for Ti, Pi in zip(T, P):
        out.write("%-9g %.2f\n" % (Ti, Pi))

for n in (100, 3000):
    x = np.linspace(0.0, 10.0, n)
    y = 2.0 * np.exp(-0.3 * x) + rng.normal(0.0, 0.01, n)
    with open(os.path.join(HERE, "rows_%d.dat" % n), "w") as out:
        out.write("# y = 2 exp(-0.3 x) with an error of 0.01 (make_data.py)\n")
        out.write("name      x      y\nkind      input  fitted\nunit      -      -\nvariance  0      1e-4\n")
        for xi, yi in zip(x, y):
            out.write("%.8g %.6f\n" % (xi, yi))

rng = np.random.default_rng(2059)
T = np.repeat(np.linspace(320.0, 400.0, 6), 4)
C = np.tile([0.1, 0.5, 1.0, 2.0], 6)
r = 8e3 * np.exp(-4.5e4 / (8.314 * T)) * C ** 1.5
r = r * (1 + rng.normal(0.0, 0.02, len(T)))
with open(os.path.join(HERE, "rate.dat"), "w") as out:
    out.write("# a reaction rate, power law and Arrhenius, with an error of 2 % (make_data.py)\n")
    out.write("name      T      C      r\nkind      input  input  fitted\nunit      K      -      -\n")
    out.write("variance  0      0      %g\n" % (0.02 * np.mean(r)) ** 2)
    for Ti, Ci, ri in zip(T, C, r):
        out.write("%-9g %-6g %.10g\n" % (Ti, Ci, ri))
