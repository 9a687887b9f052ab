#!/usr/bin/python3
"""Reference values of the bundled stirred-tank reactor: its two folds and its Hopf point.

Model (dimensionless, exothermic first-order reaction):
    x1' = -x1 + Da (1 - x1) e(x2)
    x2' = -x2 + B Da (1 - x1) e(x2) - beta x2,     e(x2) = exp(x2 / (1 + x2/gamma))
with B = 18, beta = 2, gamma = 20. Every steady state lies on the curve
    x1 = (1 + beta) x2 / B,   Da = x1 / ((1 - x1) e(x2)),
parametrised here by x2 in (0, B / (1 + beta)). A fold is a root of dDa/dx2; a Hopf point a
root of the trace of the Jacobian where its determinant is positive, with omega = sqrt(det)
and the period 2 pi / omega. The derivatives come from sympy, the roots from scipy's brentq
(bracketed by sign changes on a fine grid), and omega is checked against the eigenvalues
that numpy computes from the Jacobian.

Run from this folder: /usr/bin/python3 cstr_reference.py > cstr_reference.txt
"""

import math

import numpy as np
import sympy as sp
from scipy.optimize import brentq

B, BETA, GAMMA = 18.0, 2.0, 20.0

x1, x2, da = sp.symbols("x1 x2 Da")
e = sp.exp(x2 / (1 + x2 / GAMMA))
rhs = sp.Matrix([-x1 + da * (1 - x1) * e, -x2 + B * da * (1 - x1) * e - BETA * x2])
jac = rhs.jacobian([x1, x2])

x1_of_x2 = (1 + BETA) * x2 / B
da_of_x2 = x1_of_x2 / ((1 - x1_of_x2) * e)
on_curve = {x1: x1_of_x2, da: da_of_x2}

f_da = sp.lambdify(x2, da_of_x2, "math")
f_dda = sp.lambdify(x2, sp.diff(da_of_x2, x2), "math")
f_trace = sp.lambdify(x2, sp.simplify(jac.trace().subs(on_curve)), "math")
f_det = sp.lambdify(x2, sp.simplify(jac.det().subs(on_curve)), "math")
f_jac = sp.lambdify(x2, jac.subs(on_curve), "numpy")


def roots(f, lo, hi, n=200000):
    xs = np.linspace(lo, hi, n)
    vs = [f(x) for x in xs]
    found = []
    for a, b, fa, fb in zip(xs[:-1], xs[1:], vs[:-1], vs[1:]):
        if fa == 0.0 or fa * fb < 0.0:
            found.append(brentq(f, a, b, xtol=1e-15, rtol=4 * np.finfo(float).eps, maxiter=200))
    return found


X2_MAX = B / (1 + BETA)
lo, hi = 1e-9, X2_MAX * (1 - 1e-9)

print("# Steady states of x1' = -x1 + Da (1 - x1) e(x2), "
      "x2' = -x2 + B Da (1 - x1) e(x2) - beta x2,")
print("# e(x2) = exp(x2 / (1 + x2/gamma)), B = %g, beta = %g, gamma = %g" % (B, BETA, GAMMA))
print("# TY          Da                  x1                  x2              period")
for r in roots(f_dda, lo, hi):
    print("LP  %.15e  %.15e  %.15e" % (f_da(r), (1 + BETA) * r / B, r))
for r in roots(f_trace, lo, hi):
    det = f_det(r)
    if det <= 0.0:
        continue  # a neutral saddle, not a Hopf point
    omega = math.sqrt(det)
    eig = np.linalg.eigvals(np.array(f_jac(r), dtype=float))
    assert abs(max(abs(eig.imag)) - omega) < 1e-10 * omega, (eig, omega)
    assert max(abs(eig.real)) < 1e-10, eig
    print("HB  %.15e  %.15e  %.15e  %.15e" % (f_da(r), (1 + BETA) * r / B, r,
                                               2 * math.pi / omega))
