#!/usr/bin/python3
"""Reference values of the start-value tests (tests/kuta/model_starts_test.cpp).

The steam header of header.ktl: the reconciled flows are the weighted least-squares projection
of the measurements y (header.dat, variances V) on the balances A x = 0,
x = y - V A' (A V A')^-1 A y. The closed forms of the other models are computed in the test.
"""
import numpy as np

A = np.array([[1, -1, -1, -1, 0, 0, 0],   # boiler header: F1 = F2 + F3 + F4
              [0, 1, 1, 0, -1, 0, 0],     # turbine exhaust: F2 + F3 = F5
              [0, 0, 0, 1, 1, -1, -1],    # low-pressure header: F4 + F5 = F6 + F7
              [0, 0, -1, -1, 0, 1, 0]],   # process steam: F6 = F3 + F4
             dtype=float)
y = np.array([101.5, 39.2, 36.1, 24.4, 74.0, 61.2, 40.9])
V = np.diag([4, 1, 1, 0.5, 2, 4, 1.0])
x = y - V @ A.T @ np.linalg.solve(A @ V @ A.T, A @ y)
print("header", " ".join("%.15g" % v for v in x))
