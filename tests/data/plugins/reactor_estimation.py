#!/usr/bin/python3
# The measurements of reactor_in_watts.dat (the conversion and the heat removed of the reactor of
# reactor_estimation.ktl at six temperatures, from A = 1e9 1/s and E = 7e4 J/mol with noise of
# the variances the file gives) and scipy's least-squares estimates of A and E from them, the
# reference of the programs' test:
#   /usr/bin/python3 tests/data/plugins/reactor_estimation.py
import numpy as np
from scipy.optimize import least_squares

Rg, tau, dH, C0, V = 8.314, 10.0, -5e4, 1000.0, 0.1
T = np.array([370.0, 380.0, 390.0, 400.0, 410.0, 420.0])


def predict(A, E):
    k = A * np.exp(-E / (Rg * T))
    X = k * tau / (1 + k * tau)
    return X, -dH * k * C0 * (1 - X) * V


rng = np.random.default_rng(3)
X, Q = predict(1e9, 7e4)
Xm = np.round(X + rng.normal(0, 2e-3, T.size), 5)
Qm = np.round(Q + rng.normal(0, 2e3, T.size), 1)
with open(__file__.replace("reactor_estimation.py", "reactor_in_watts.dat"), "w") as f:
    f.write("# conversion and heat removed measured at six temperatures\n")
    f.write("name      T      X        Q\nkind      input  fitted   fitted\nunit      -      -        -\n")
    f.write("variance  0      4e-6     4e6\n")
    for t, x, q in zip(T, Xm, Qm):
        f.write(f"{t:<9.1f} {x:.5f}  {q:.1f}\n")


def residuals(p):
    X, Q = predict(p[0] * 1e9, p[1] * 1e4)
    return np.concatenate([(X - Xm) / 2e-3, (Q - Qm) / 2e3])


fit = least_squares(residuals, [0.5, 6.8], xtol=1e-15, ftol=1e-15, gtol=1e-15)
print(f"A = {fit.x[0] * 1e9!r}, E = {fit.x[1] * 1e4!r}")
