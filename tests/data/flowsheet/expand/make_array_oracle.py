#!/usr/bin/python3
# Reference values of the array operators of the expansion tests, from NumPy, over the
# parameter values the tests give: M (2 x 3), V (3).
import numpy as np

M = np.array([[1.5, -2.0, 3.0], [4.0, 0.5, -6.0]])
V = np.array([10.0, 20.0, 30.0])


def row(name, values):
    print(name, " ".join(repr(float(v)) for v in np.asarray(values).ravel()))


row("M+V", M + V)
row("V*M", V * M)
row("M-2", M - 2)
row("sum", M.sum(axis=0))
row("sumt", M.sum(axis=1))
row("prod", M.prod(axis=0))
row("prodt", M.prod(axis=1))
row("min", M.min(axis=0))
row("max", M.max(axis=0))
row("transp", M.T)
