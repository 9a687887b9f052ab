#!/usr/bin/python3
# cox.dat and the optimum of cox.ktl: a Cox curve ln(P / 101325 Pa) = (1 - Tb/T) exp(A0 + A1 T +
# A2 T^2), Tb 373.15 K, A = (3, -1.5e-3, 1e-6), at 12 temperatures from 300 to 450 K with normal
# errors of 0.2 % (seed 7), P's variance 10000. The optimum: scipy's least_squares (Levenberg-
# Marquardt) refined by Newton's method on the sum of squares at 40 digits (mpmath).
import numpy as np
import mpmath as mp
from scipy.optimize import least_squares

rng = np.random.default_rng(7)
Tb, A = 373.15, (3.0, -1.5e-3, 1.0e-6)
T = np.linspace(300, 450, 12)
P = 101325 * np.exp((1 - Tb / T) * np.exp(A[0] + A[1] * T + A[2] * T**2))
P = P * (1 + 0.002 * rng.standard_normal(T.size))
rows = [f"          {t:.6f}  {p:.6f}" for t, p in zip(T, P)]
text = "name      T            P\nkind      input        fitted\nunit      K            Pa\nvariance  0            10000\n"
text += "\n".join(rows) + "\n"
open("cox.dat", "w").write(text)
# The values as written.
T = [float(r.split()[0]) for r in rows]
P = [float(r.split()[1]) for r in rows]

def residuals(a):
    t = np.array(T)
    return (101325 * np.exp((1 - Tb / t) * np.exp(a[0] + a[1] * t + a[2] * t**2)) - np.array(P)) / 100

fit = least_squares(residuals, A, x_scale=[1, 1e-3, 1e-6], xtol=1e-15, ftol=1e-15, gtol=1e-15, method="lm")
mp.mp.dps = 40
tb = mp.mpf("373.15")
def objective(a0, a1, a2):
    s = mp.mpf(0)
    for t, p in zip(T, P):
        t = mp.mpf(t)
        s += ((101325 * mp.exp((1 - tb / t) * mp.exp(a0 + a1 * t + a2 * t**2)) - mp.mpf(p)) / 100) ** 2
    return s
x = [mp.mpf(v) for v in fit.x]
for _ in range(4):
    g = mp.matrix([mp.diff(objective, x, tuple(int(j == i) for j in range(3))) for i in range(3)])
    H = mp.matrix(3, 3)
    for i in range(3):
        for j in range(3):
            order = [0, 0, 0]
            order[i] += 1
            order[j] += 1
            H[i, j] = mp.diff(objective, x, tuple(order))
    step = mp.lu_solve(H, -g)
    x = [x[i] + step[i] for i in range(3)]
print("optimum", [mp.nstr(v, 17) for v in x], "objective", mp.nstr(objective(*x), 17))
print("Newton step", [mp.nstr(step[i] / x[i], 3) for i in range(3)])
