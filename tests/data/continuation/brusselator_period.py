#!/usr/bin/python3
"""Periods of the Brusselator's periodic orbits by shooting, the reference of the periodic
scenario with mesh adaptation.

x' = A - (B + 1) x + x^2 y, y' = B x - x^2 y with A = 1. The orbit is followed from a point on
the section x = A: the unknowns y0 and T solve x(T) = A, y(T) = y0 for the flow from (A, y0),
integrated with tight tolerances. Run with /usr/bin/python3 (Debian's numpy and scipy); prints
one line "B period" per value of B.
"""
import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import fsolve

A = 1.0


def rhs(_, u, B):
    x, y = u
    return [A - (B + 1.0) * x + x * x * y, B * x - x * x * y]


def flow(y0, T, B):
    sol = solve_ivp(rhs, (0.0, T), [A, y0], args=(B,), method="DOP853", rtol=1e-13,
                    atol=1e-14)
    return sol.y[:, -1]


def period(B):
    # A first guess from a long run onto the attracting orbit: successive upward crossings of
    # x = A.
    sol = solve_ivp(rhs, (0.0, 400.0), [A + 0.1, B / A], args=(B,), method="DOP853",
                    rtol=1e-10, atol=1e-12, dense_output=True)
    t = np.linspace(300.0, 400.0, 200001)
    x, y = sol.sol(t)
    up = np.where((x[:-1] < A) & (x[1:] >= A))[0]
    T0 = t[up[-1]] - t[up[-2]]
    y0 = y[up[-1]]

    def equations(z):
        end = flow(z[0], z[1], B)
        return [end[0] - A, end[1] - z[0]]

    y0, T = fsolve(equations, [y0, T0], xtol=1e-13)
    return T


if __name__ == "__main__":
    for B in (3.0, 4.0):
        print("%.1f %.15e" % (B, period(B)))
