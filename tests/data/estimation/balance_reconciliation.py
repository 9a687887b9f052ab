#!/usr/bin/python3
# Reference of the linear reconciliation of a splitter a - b - c = 0: the measurements y with
# the variances V give x = y - V A^T (A V A^T)^-1 A y. Output: balance_reconciliation.csv.
import numpy as np

y = np.array([10.0, 3.0, 5.0])
V = np.diag([1.0, 4.0, 9.0])
A = np.array([[1.0, -1.0, -1.0]])
x = y - V @ A.T @ np.linalg.inv(A @ V @ A.T) @ A @ y
with open("balance_reconciliation.csv", "w") as out:
    out.write("variable,measurement,variance,reconciled\n")
    for name, m, v, r in zip("abc", y, np.diag(V), x):
        out.write("%s,%.17g,%.17g,%.17g\n" % (name, m, v, r))
