#!/usr/bin/python3
# Reference of a robust reconciliation of a splitter a - b - c = 0 with b and c free: the
# Cauchy objective sum_k C ln(1 + e_k^2 / C), e_k = (x_k - y_k) / sigma_k, C = 2.3849^2,
# minimised over (b, c) with a = b + c by scipy (BFGS with the analytic gradient, from several
# starts that all end at the same point). The measurements carry an imbalance of 6, large
# enough that the Cauchy optimum lies well away from the weighted least-squares one.
# The engine minimises it with the gradient from central differences of step 0.001 v + 1e-11
# in each free value v; the point where that gradient vanishes lies about 2e-5 from the
# optimum and is written beside it. Output: robust_reconciliation.csv.
import numpy as np
from scipy.optimize import fsolve, minimize

C = 5.68774801
y = np.array([14.0, 3.0, 5.0])
variance = np.array([1.0, 4.0, 9.0])
sigma = np.sqrt(variance)
A = np.array([[1.0, 1.0], [1.0, 0.0], [0.0, 1.0]])  # (a, b, c) from the free (b, c)


def objective(free):
    e = (A @ free - y) / sigma
    return np.sum(C * np.log1p(e * e / C))


def gradient(free):
    e = (A @ free - y) / sigma
    return A.T @ (2.0 * e / (1.0 + e * e / C) / sigma)


ends = []
for start in ([1.0, 1.0], [3.0, 5.0], [10.0, 10.0], [0.5, 15.0]):
    r = minimize(objective, start, jac=gradient, method="BFGS", options={"gtol": 1e-14, "maxiter": 1000})
    ends.append(r.x)
best = ends[0]
assert all(np.max(np.abs(x - best)) < 1e-9 for x in ends), ends
assert np.max(np.abs(gradient(best))) < 1e-10
least_squares = y - variance * np.array([1.0, -1.0, -1.0]) * (y[0] - y[1] - y[2]) / np.sum(variance)
assert np.max(np.abs(A @ best - least_squares)) > 0.1


def central_gradient(free):
    g = np.zeros(2)
    for i in range(2):
        h = 0.001 * free[i] + 1e-11
        step = np.zeros(2)
        step[i] = h
        g[i] = (objective(free + step) - objective(free - step)) / (2.0 * h)
    return g


stepped = fsolve(central_gradient, best, xtol=1e-12)
assert np.max(np.abs(central_gradient(stepped))) < 1e-10
with open("robust_reconciliation.csv", "w") as out:
    out.write("variable,measurement,variance,reconciled,central_difference_zero\n")
    for name, m, v, r, z in zip("abc", y, variance, A @ best, A @ stepped):
        out.write("%s,%.17g,%.17g,%.17g,%.17g\n" % (name, m, v, r, z))
