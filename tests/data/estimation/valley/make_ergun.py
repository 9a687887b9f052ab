#!/usr/bin/python3
"""The Ergun pressure drop of a packed bed, dp = Ae (1 - eps)^2/eps^3 mu u/d^2 + Be (1 - eps)/eps^3
rho u^2/d (mu = 1e-3 Pa s, d = 1e-3 m, rho = 1000 kg/m^3), with Ae, Be and eps estimated: the
predictions depend on c1 = Ae (1 - eps)^2/eps^3 and c2 = Be (1 - eps)/eps^3 alone, so the optima
form a curved line of (Ae, Be, eps). Writes ergun.dat (12 samples, u from 1e-3 to 0.5 m/s on a log
scale, Ae = 150, Be = 1.75, eps = 0.4, normal noise of variance 3.4e5 Pa^2, seed 116) and prints
the least objective (the weighted sum of squares over the samples' count, as kuta's) in 40 digits:
the linear least squares of dp in (c1, c2), which the line reaches wherever its eps lies in the
bounds.

    make_ergun.py [OUT_DIR]"""
import os, sys
import mpmath as mp
import numpy as np

mp.mp.dps = 40
VARIANCE = 3.4e5


def samples():
    rng = np.random.default_rng(116)
    u = np.logspace(-3, np.log10(0.5), 12)
    Ae, Be, eps = 150.0, 1.75, 0.4
    dp = Ae * (1 - eps) ** 2 / eps ** 3 * 1e3 * u + Be * (1 - eps) / eps ** 3 * 1e6 * u ** 2
    return [float("%.10g" % x) for x in u], [float("%.10g" % x) for x in dp + np.sqrt(VARIANCE) * rng.normal(size=12)]


def least(u, dp):
    """The optimum (c1, c2) and the least objective, by the normal equations in 40 digits."""
    A = mp.matrix([[mp.mpf(x) * 1000, mp.mpf(x) ** 2 * 10 ** 6] for x in u])
    b = mp.matrix([mp.mpf(y) for y in dp])
    c = mp.lu_solve(A.T * A, A.T * b)
    r = A * c - b
    return c, sum(x ** 2 for x in r) / VARIANCE / len(u)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    u, dp = samples()
    with open(os.path.join(out, "ergun.dat"), "w") as f:
        f.write("# The Ergun samples of make_ergun.py\nname      u             dp\nkind      input         fitted\n"
                "unit      -             -\nvariance  0             %g\n" % VARIANCE)
        for x, y in zip(u, dp):
            f.write("          %-13.10g %.10g\n" % (x, y))
    c, F = least(u, dp)
    print("c1 =", mp.nstr(c[0], 20), " c2 =", mp.nstr(c[1], 20), " least objective =", mp.nstr(F, 20))
