#!/usr/bin/python3
"""Lotka-Volterra data for the fits of lotka_volterra.ktl, and their optimum.

    /usr/bin/python3 tests/data/estimation/trials/make_lotka_volterra.py [--optimum]

x' = a x - b x z, z' = c x z - d z from x = 40, z = 9, both counted daily for 30 days (t in s),
from a = 1.2e-5, b = 5e-7, c = 2.5e-7, d = 1e-5 per second, with normal errors of spread 2 (x)
and 1 (z), seed 117: writes LotkaVolterra.dat beside this script. The trajectories are scipy's
solve_ivp (Radau, rtol 1e-12, atol 1e-12). --optimum prints the optimum of the sum of squares
((m - y)/s)^2 on those simulations: least_squares from the true values, polished by
Gauss-Newton steps (make_dynamic.polished), with each parameter's own size sqrt(F (H^-1)_ii).
On the committed data (its last Gauss-Newton step 3.6e-10 of a size):
    optimum a 1.19519203885e-05, b 4.92765053942e-07, c 2.51091572283e-07, d 1.00614400396e-05
    sizes 8.07071e-07 3.87815e-08 1.55886e-08 6.44448e-07, F 50.1759090683
"""
import os
import sys

import numpy as np
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
TRUE = [1.2e-5, 5e-7, 2.5e-7, 1e-5]
LOWER = [1e-8, 1e-10, 1e-10, 1e-8]
UPPER = [1e-3, 1e-4, 1e-4, 1e-3]
TIMES = np.linspace(0.0, 30 * 86400.0, 31)
SPREAD = (2.0, 1.0)


def simulate(p, rtol=1e-12):
    a, b, c, d = p
    sol = solve_ivp(lambda t, y: [a * y[0] - b * y[0] * y[1], c * y[0] * y[1] - d * y[1]], (0.0, TIMES[-1]),
                    [40.0, 9.0], method="Radau", t_eval=TIMES, rtol=rtol, atol=1e-12)
    if not sol.success or sol.y.shape[1] != len(TIMES):
        raise RuntimeError(sol.message)
    return sol.y


def write_data(path):
    rng = np.random.default_rng(117)
    y = simulate(TRUE)
    x = y[0] + np.r_[0.0, rng.normal(0.0, SPREAD[0], len(TIMES) - 1)]
    z = y[1] + np.r_[0.0, rng.normal(0.0, SPREAD[1], len(TIMES) - 1)]
    with open(path, "w") as f:
        f.write("# Lotka-Volterra: the initial state and 30 daily counts with normal errors (make_lotka_volterra.py)\n")
        f.write("name      t            x            z\n")
        f.write("kind      time         fitted       fitted\n")
        f.write("unit      s            -            -\n")
        f.write("variance  0            4            1\n")
        for t, u, v in zip(TIMES, x, z):
            f.write("          %-12s %-12s %s\n" % ("%.10g" % t, "%.10g" % u, "%.10g" % v))


def read_data(path):
    rows = [line.split() for line in open(path) if line.strip() and line.split()[0][0] in "0123456789"]
    return np.array([[float(v) for v in r] for r in rows])


def main():
    path = os.path.join(HERE, "LotkaVolterra.dat")
    if "--optimum" not in sys.argv:
        write_data(path)
        return
    sys.path.insert(0, os.path.join(HERE, "..", "sweep"))
    import make_dynamic
    from scipy.optimize import least_squares
    data = read_data(path)

    def r(p):
        try:
            y = simulate(p)
        except RuntimeError:
            return np.full(2 * (len(TIMES) - 1), 1e5)
        return np.concatenate([(data[1:, 1] - y[0][1:]) / SPREAD[0], (data[1:, 2] - y[1][1:]) / SPREAD[1]])

    fit = least_squares(r, TRUE, bounds=(LOWER, UPPER), method="trf", x_scale="jac", xtol=1e-15, ftol=1e-15,
                        gtol=1e-15, jac="3-point")
    x, sizes, F = make_dynamic.polished(r, fit.x, LOWER, UPPER)
    print("optimum %s sizes %s F %.12g" % (" ".join("%.12g" % v for v in x), " ".join("%.6g" % v for v in sizes), F))


if __name__ == "__main__":
    main()
