#!/usr/bin/python3
"""Writes bound_series.dat and bound_monod.dat and prints the optima of their fits in bound.ktl,
by scipy's least_squares on simulations of solve_ivp at rtol 1e-12 (exact for the purpose):

    /usr/bin/python3 bound_reference.py

A -> B -> C in a batch (CA0 = 2 kmol/m^3) from data made with k2 = -4e-4 1/s plus noise of
spread 0.01: the fit with k2 >= 1e-10 holds k2 on that bound, where the objective's slope along it
is 4.1e5 (it rises into the bounds). Monod growth (X0 = 0.1, S0 = 10 kmol/m^3, Y = 0.5) from data
made with Ks = 0.001 kmol/m^3 plus noise of spread 0.05: the fit with Ks >= 0.05 kmol/m^3 holds Ks
on that bound. Printed (the data files' first lines name what made them):
    series bounded [5.09107281e-02 1.00000000e-10], gradient [-2.5e-03 4.08e+05], S 179.7756
    monod bounded [0.50289267 0.05], gradient [2.3e-03 1.81e+01], S 27.8926
"""
import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import least_squares
rng = np.random.default_rng(7)

def series(k, t):
    k1, k2 = k
    s = solve_ivp(lambda _, y: [-k1*y[0], k1*y[0]-k2*y[1]], (0, t[-1]), [2.0, 0.0], t_eval=t, rtol=1e-12, atol=1e-14)
    return s.y

def monod(k, t):
    mu, Ks = k
    Y = 0.5
    def f(_, y):
        X, S = y
        r = mu*max(S,0)/(Ks+max(S,0))*X
        return [r, -r/Y]
    s = solve_ivp(f, (0, t[-1]), [0.1, 10.0], t_eval=t, rtol=1e-12, atol=1e-14, method="Radau")
    return s.y

def write(name, t, cols, names, var, header):
    with open(name + ".dat", "w") as f:
        f.write("# %s\n" % header)
        f.write("name      t " + " ".join(names) + "\n")
        f.write("kind      time " + " ".join(["fitted"]*len(names)) + "\n")
        f.write("unit      s " + " ".join(["kmol/m^3"]*len(names)) + "\n")
        f.write("variance  0 " + " ".join([repr(var)]*len(names)) + "\n")
        for i in range(len(t)):
            f.write("%r " % t[i] + " ".join("%.10g" % c[i] for c in cols) + "\n")

t = np.linspace(0, 100, 15)
for seed in range(1):
    rng = np.random.default_rng(seed)
    y = series([0.05, -4e-4], t)
    noise = rng.normal(0, 0.01, y.shape); noise[:, 0] = 0
    d = y + noise
    res = lambda k: ((series(k, t) - d)[:, 1:] / 0.01).ravel()
    fit = least_squares(res, [0.05, 0.001], x_scale='jac', xtol=1e-14, ftol=1e-14, gtol=1e-14)

print("series seed", seed, "unconstrained", fit.x)
write("bound_series", t, [d[0], d[1]], ["CA", "CB"], 1e-4, "A -> B -> C, the data of k2 = -4e-4 (bound_reference.py): the fit holds k2 on its lower bound")
fitb = least_squares(res, [0.05, 0.001], bounds=([1e-6, 1e-10], [100, 100]), x_scale='jac', xtol=1e-15, ftol=1e-15, gtol=1e-15)
print("series bounded", repr(fitb.x), "grad", fitb.grad, "S", 2*fitb.cost)

tm = np.linspace(0, 10, 21)
for seed in range(1):
    rng = np.random.default_rng(seed)
    y = monod([0.5, 0.001], tm)
    noise = rng.normal(0, 0.05, y.shape); noise[:, 0] = 0
    d = y + noise
    resm = lambda k: ((monod(k, tm) - d)[:, 1:] / 0.05).ravel()
    fit = least_squares(resm, [0.5, 0.01], bounds=([1e-3, 1e-4], [10, 100]), x_scale='jac', xtol=1e-14, ftol=1e-14, gtol=1e-14)

print("monod seed", seed, "unconstrained", fit.x)
write("bound_monod", tm, [d[0], d[1]], ["X", "S"], 0.0025, "Monod growth, the data of Ks = 1 mol/m^3 (bound_reference.py): the fit holds Ks on its lower bound of 50")
fitb = least_squares(resm, [0.5, 0.1], bounds=([1e-3, 0.05], [10, 100]), x_scale='jac', xtol=1e-15, ftol=1e-15, gtol=1e-15)
print("monod bounded", repr(fitb.x), "grad", fitb.grad, "S", 2*fitb.cost)
