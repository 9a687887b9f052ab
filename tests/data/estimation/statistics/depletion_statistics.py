#!/usr/bin/python3
"""The optimum and parameter statistics of depletion.dat's fit with exact sensitivities.

    /usr/bin/python3 tests/data/estimation/statistics/depletion_statistics.py

Substrate depletion with inhibition, S' = -Vm S/(Km + S + S^2/Ki), S(0) = 5, S measured every
150 s to 3600 s with variance 0.0004. Its scaled Hessian's least eigenvalue is 6e-6 (Vm, Km and
Ki correlate to 0.997 and -0.9997): the statistics depend on the Hessian's entries, and on the
point they are taken at, to about 1e-6 of themselves.

The trajectory and its first and second derivatives by (Vm, Km, Ki) come from the forward
sensitivity equations (sympy's derivatives of the right-hand side), integrated together with
scipy's solve_ivp (DOP853, rtol 1e-12, atol 1e-14). The optimum is reached by Newton's steps on
the exact gradient and Hessian until they move no parameter by 1e-13 of itself. The statistics
are those kuta prints: C = H^-1 G V G' H^-1 with H the exact Hessian sum 2/s^2 (dy/dp dy/dp' -
(m - y) d2y/dp2) over the compared samples (not the initial one), G = -2/s^2 dy/dp a column per
sample, V the residual variance (squared deviations from their mean on N - p); half-widths are
sqrt(C_ii) times Student's 0.975 quantile on N - p. Written beside this script:
depletion_statistics.csv (quantity, index, value).
"""
import os
import re

import numpy as np
import sympy as sp
from scipy import stats
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
SPREAD = 0.02


def read_data():
    rows = [[float(c) for c in line.split()] for line in open(os.path.join(HERE, "depletion.dat"))
            if line.split() and re.match(r"[-+0-9.]", line.split()[0])]
    rows = np.array(rows)
    return rows[:, 0], rows[:, 1]


def sensitivity_system():
    S = sp.Symbol("S")
    p = sp.symbols("Vm Km Ki")
    f = -p[0] * S / (p[1] + S + S * S / p[2])
    q = 3
    s1 = sp.symbols("s0:3")
    s2 = sp.Matrix(3, 3, lambda j, k: sp.Symbol("t_%d_%d" % (j, k)))
    fS = f.diff(S)
    rhs = [f] + [fS * s1[j] + f.diff(p[j]) for j in range(q)]
    for j in range(q):
        for k in range(q):
            rhs.append(fS * s2[j, k] + (fS.diff(S) * s1[k] + fS.diff(p[k])) * s1[j]
                       + f.diff(p[j]).diff(S) * s1[k] + f.diff(p[j]).diff(p[k]))
    z = [S] + list(s1) + list(s2)
    fn = sp.lambdify((z, p), rhs, "numpy")
    return lambda zz, pp: np.array(fn(zz, pp), float)


RHS = sensitivity_system()


def terms(p, t, m):
    z0 = np.zeros(13)
    z0[0] = 5.0
    sol = solve_ivp(lambda _, z: RHS(z, p), (t[0], t[-1]), z0, method="DOP853", t_eval=t, rtol=1e-12, atol=1e-14)
    assert sol.success, sol.message
    y, J, K = sol.y[0, 1:], sol.y[1:4, 1:].T, sol.y[4:, 1:].T.reshape(-1, 3, 3)
    return m[1:] - y, np.full(len(y), 2.0 / SPREAD ** 2), J, K


def gradient_hessian(p, t, m):
    e, w, J, K = terms(p, t, m)
    return -(J * (w * e)[:, None]).sum(axis=0), (J * w[:, None]).T @ J - np.einsum("t,tij->ij", w * e, K)


def main():
    t, m = read_data()
    p = np.array([1.7257e-3, 0.18017, 3.7067])
    for _ in range(50):
        g, H = gradient_hessian(p, t, m)
        step = -np.linalg.solve(H, g)
        p = p + step
        if np.max(np.abs(step / p)) < 1e-13:
            break
    e, w, J, K = terms(p, t, m)
    H = (J * w[:, None]).T @ J - np.einsum("t,tij->ij", w * e, K)
    G = -(J * w[:, None]).T
    n, q = len(e), 3
    V = np.full(n, float(np.sum((e - e.mean()) ** 2)) / (n - q))
    Hi = np.linalg.inv(H)
    C = Hi @ (G * V[None, :]) @ G.T @ Hi.T
    half = stats.t.ppf(0.975, n - q) * np.sqrt(np.diag(C))
    d = 1 / np.sqrt(np.diag(H))
    print("optimum %s" % " ".join("%.15g" % v for v in p))
    print("half-widths %s" % " ".join("%.8g" % v for v in half))
    print("scaled Hessian's eigenvalues %s" % np.linalg.eigvalsh(H * np.outer(d, d)))
    with open(os.path.join(HERE, "depletion_statistics.csv"), "w") as f:
        f.write("quantity,index,value\n")
        for i, v in enumerate(p):
            f.write("estimate,%d,%.15g\n" % (i + 1, v))
        for i, v in enumerate(half):
            f.write("halfwidth,%d,%.10g\n" % (i + 1, v))


if __name__ == "__main__":
    main()
