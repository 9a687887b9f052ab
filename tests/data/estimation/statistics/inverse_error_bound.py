#!/usr/bin/python3
"""Reference values of the bound on the relative error of an inverse Hessian.

    /usr/bin/python3 tests/data/estimation/statistics/inverse_error_bound.py

For each case H (symmetric positive definite, scaled to a unit diagonal by D = diag(H)^-1/2) and
an entrywise error dH, the bound eta/(1 - eta) with eta = ||D dH D||_F / lambda_min(D H D) (numpy's
eigvalsh), and, beside it, the relative error ||S^-1 - (S + E)^-1||_2 / ||S^-1||_2 of the scaled
inverse that the bound covers (S = D H D, E = D dH D). Printed as C++ table rows.
"""
import numpy as np


def case(H, dH):
    H, dH = np.array(H, float), np.array(dH, float)
    d = 1 / np.sqrt(np.diag(H))
    S, E = H * np.outer(d, d), dH * np.outer(d, d)
    eta = np.linalg.norm(E, "fro") / np.linalg.eigvalsh(S)[0]
    bound = eta / (1 - eta) if eta < 1 else np.inf
    actual = np.linalg.norm(np.linalg.inv(S) - np.linalg.inv(S + E), 2) / np.linalg.norm(np.linalg.inv(S), 2)
    return bound, actual


CASES = [
    # an Arrhenius pair correlated to 0.99996, in units 1e6 apart, its error 1e-6 of the entries
    ([[1.0, 0.99996e3], [0.99996e3, 1.0e6]], [[1e-6, -1e-3], [-1e-3, 1.0]]),
    # the same error on a pair correlated to 0.5
    ([[1.0, 0.5e3], [0.5e3, 1.0e6]], [[1e-6, -1e-3], [-1e-3, 1.0]]),
    # a depletion fit's Hessian (Vm, Km, Ki) and an error of 2e-4 of its entries
    ([[1.74480457e11, -4.04595511e07, 4.00294038e07], [-4.04595511e07, 9.54757140e03, -9.23004002e03],
      [4.00294038e07, -9.23004002e03, 9.20018998e03]],
     [[3.5e7, 8.1e3, -8.0e3], [8.1e3, 1.9, 1.8], [-8.0e3, 1.8, -1.8]]),
    # the same with an error of 1e-8 of its entries
    ([[1.74480457e11, -4.04595511e07, 4.00294038e07], [-4.04595511e07, 9.54757140e03, -9.23004002e03],
      [4.00294038e07, -9.23004002e03, 9.20018998e03]],
     [[1.7e3, 4e-1, -4e-1], [4e-1, 9.5e-5, 9.2e-5], [-4e-1, 9.2e-5, -9.2e-5]]),
]

for H, dH in CASES:
    bound, actual = case(H, dH)
    print("bound %.17g   actual %.6g" % (bound, actual))
