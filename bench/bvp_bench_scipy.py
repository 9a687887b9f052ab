#!/usr/bin/python3
"""Reference timing for bvp_bench: scipy.integrate.solve_bvp on the periodic orbit of the Hopf
normal form x' = p x - y - x r^2, y' = x + p y - y r^2 at p = 1, time scaled by the unknown
period T, with the periodicity conditions and the phase condition y(0) = 0.

Usage: bvp_bench_scipy.py NTST NCOL
The mesh has NTST * NCOL + 1 nodes (as many unknowns per component as the collocation system
of NTST intervals with NCOL points). Prints the seconds of one Newton iteration: the best of
five solves, each divided by its iteration count.
"""
import sys
import time

import numpy as np
from scipy.integrate import solve_bvp


def main():
    ntst, ncol = int(sys.argv[1]), int(sys.argv[2])
    nodes = ntst * ncol + 1
    x = np.linspace(0.0, 1.0, nodes)

    def fun(t, y, par):
        period = par[0]
        r2 = y[0] ** 2 + y[1] ** 2
        return period * np.vstack((y[0] - y[1] - y[0] * r2, y[0] + y[1] - y[1] * r2))

    def bc(ya, yb, par):
        return np.array([ya[0] - yb[0], ya[1] - yb[1], ya[1]])

    # A start near the orbit, so that Newton takes a few iterations.
    guess = 1.01 * np.vstack((np.cos(2 * np.pi * x), np.sin(2 * np.pi * x)))
    best = None
    for _ in range(5):
        start = time.perf_counter()
        sol = solve_bvp(fun, bc, x, guess, p=[2 * np.pi * 1.01], tol=1e-3, max_nodes=nodes)
        elapsed = time.perf_counter() - start
        per_iteration = elapsed / max(sol.niter, 1)
        best = per_iteration if best is None else min(best, per_iteration)
    print("%.6e" % best)


if __name__ == "__main__":
    main()
