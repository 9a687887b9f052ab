#!/usr/bin/python3
"""The measurement files of fits.ktl and scipy's least-squares fits of them.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/estimation/least_squares/make_fits.py
It writes beside itself the data files (made once with a fixed seed; the heat capacities are
those of examples/kuta-estimation/cp.dat, the batch reactor's and the vapour pressures those of
tests/data/kuta/optimiser/batch.dat and antoine.dat, copied here) and scipy.csv: for every fit of fits.ktl, scipy's
least_squares (method trf, x_scale 'jac', default tolerances) from the same start within the
same bounds, on the standardised deviations (m - y)/s with their analytic Jacobian (the batch
reactor's by differences of Radau integrations): its estimates, nfev and njev; and the same fit
with xtol, ftol and gtol 1e-15 (the optimum the tight options must reach).

- conversion.dat: a first-order reaction in a stirred tank, X = k tau/(1 + k tau) with
  k = A exp(-E/(R T)) (A = 1e8 1/s, E = 8e7 J/kmol, R = 8314 J/(kmol K)), at 6 temperatures
  from 600 K to 850 K and 3 residence times, each with a normal error of 0.005;
- pressure_drop.dat: dp = K Q^2 (K = 2.5e4 Pa s^2/m^6) at 8 flows, with an error of 1 % of the
  mean pressure drop;
- product.dat: y = a b x at 12 points (a b = 6), with an error of 0.01: a and b appear only as
  their product;
- vapour.dat: the vapour pressure of water by Antoine's equation ln(P/Pa) = A - B/(T/K + C)
  (A = 23.16, B = 3795, C = -46.9) at ten temperatures from 300 K to 370 K, with an error of
  100 Pa;
- rate.dat: a rate law r = A exp(-E/(R T)) C (A = 1.7e12 1/s, E = 1.3e8 J/kmol) at six
  temperatures from 420 K to 520 K and two concentrations, with an error of 2 % of the mean rate;
- viscosity.dat: a laminar pressure drop dp = mu 4e8 Q (mu = 1.8e-3 Pa s) at eight flows, with
  an error of 1 % of the mean.

The fits of these three files and the cubic heat capacity in T (cp.dat, T in K) start far from
their optima (B ten times small, A ten times high, mu a thousand times high); their tight
optimum is refined further by Levenberg-Marquardt (method lm, tolerances 1e-15), since trf
from the default fit may stop short of it on a fit whose parameters correlate near 1.
"""
import csv
import os

import numpy as np
from scipy import optimize
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(64)
R = 8314.0

T = np.repeat(np.linspace(600.0, 850.0, 6), 3)
tau = np.tile([0.002, 0.01, 0.05], 6)


def conversion(p, T=T, tau=tau):
    k = p[0] * np.exp(-p[1] / (R * T))
    return k * tau / (1 + k * tau)


X = conversion([1e8, 8e7]) + rng.normal(0.0, 0.005, len(T))
with open(os.path.join(HERE, "conversion.dat"), "w") as out:
    out.write("# conversion of a first-order reaction in a stirred tank (make_fits.py)\n")
    out.write("name      T      tau    X\nkind      input  input  fitted\nunit      K      s      -\n")
    out.write("variance  0      0      2.5e-05\n")
    for Ti, ti, Xi in zip(T, tau, X):
        out.write("%-9g %-6g %.6f\n" % (Ti, ti, Xi))

Q = np.linspace(0.5, 2.25, 8)
dp = 2.5e4 * Q ** 2
spread = 0.01 * np.mean(dp)
dp = dp + rng.normal(0.0, spread, len(Q))
with open(os.path.join(HERE, "pressure_drop.dat"), "w") as out:
    out.write("# pressure drop over a pipe at eight flows (make_fits.py)\n")
    out.write("name      Q       dp\nkind      input   fitted\nunit      m^3/s   Pa\n")
    out.write("variance  0       %.6g\n" % spread ** 2)
    for Qi, di in zip(Q, dp):
        out.write("%-9g %.3f\n" % (Qi, di))
spread = float("%.6g" % spread)

xs = np.linspace(1.0, 12.0, 12)
ys = 6.0 * xs + rng.normal(0.0, 0.01, len(xs))
with open(os.path.join(HERE, "product.dat"), "w") as out:
    out.write("# y = a b x (make_fits.py)\n")
    out.write("name      x      y\nkind      input  fitted\nunit      -      -\nvariance  0      1e-4\n")
    for xi, yi in zip(xs, ys):
        out.write("%-9g %.6f\n" % (xi, yi))

vT = np.linspace(300.0, 370.0, 10)
vP = np.exp(23.16 - 3795.0 / (vT - 46.9)) + rng.normal(0.0, 100.0, len(vT))
with open(os.path.join(HERE, "vapour.dat"), "w") as out:
    out.write("# the vapour pressure of water with an error of 100 Pa (make_fits.py)\n")
    out.write("name      T      P\nkind      input  fitted\nunit      K      Pa\nvariance  0      1e4\n")
    for Ti, Pi in zip(vT, vP):
        out.write("%-9g %.2f\n" % (Ti, Pi))

rT = np.repeat(np.linspace(420.0, 520.0, 6), 2)
rC = np.tile([0.5, 2.0], 6)
rr = 1.7e12 * np.exp(-1.3e8 / (R * rT)) * rC
rateSpread = float("%.6g" % (0.02 * np.mean(rr)))
rr = rr + rng.normal(0.0, rateSpread, len(rT))
with open(os.path.join(HERE, "rate.dat"), "w") as out:
    out.write("# a rate law with an error of 2 %% of the mean rate (make_fits.py)\n")
    out.write("name      T      C      r\nkind      input  input  fitted\nunit      K      -      -\n")
    out.write("variance  0      0      %.6g\n" % rateSpread ** 2)
    for Ti, Ci, ri in zip(rT, rC, rr):
        out.write("%-9g %-6g %.6g\n" % (Ti, Ci, ri))

mQ = np.linspace(1e-5, 1e-4, 8)
mdp = 1.8e-3 * 4e8 * mQ
viscositySpread = float("%.6g" % (0.01 * np.mean(mdp)))
mdp = mdp + rng.normal(0.0, viscositySpread, len(mQ))
with open(os.path.join(HERE, "viscosity.dat"), "w") as out:
    out.write("# a laminar pressure drop with an error of 1 %% of the mean (make_fits.py)\n")
    out.write("name      Q       dp\nkind      input   fitted\nunit      m^3/s   Pa\n")
    out.write("variance  0       %.6g\n" % viscositySpread ** 2)
    for Qi, di in zip(mQ, mdp):
        out.write("%-9g %.6g\n" % (Qi, di))


def table(path):
    lines = [l.split() for l in open(path) if l.strip() and not l.startswith("#")]
    return np.array([[float(v) for v in r] for r in lines[4:]])


cpData = table(os.path.join(HERE, "..", "..", "..", "..", "examples", "kuta-estimation", "cp.dat"))
cpT, cp = cpData[:, 0] / 1000, cpData[:, 1]
batch = table(os.path.join(HERE, "..", "..", "kuta", "optimiser", "batch.dat"))
bt, bCA, bCB = batch[:, 0], batch[:, 1], batch[:, 2]
conv = table(os.path.join(HERE, "conversion.dat"))
dpData = table(os.path.join(HERE, "pressure_drop.dat"))
vapour = table(os.path.join(HERE, "vapour.dat"))
rate = table(os.path.join(HERE, "rate.dat"))
viscosity = table(os.path.join(HERE, "viscosity.dat"))
cpK = cpData[:, 0]


def heat(p):
    return (p[0] + p[1] * cpT + p[2] * cpT ** 2 - cp) / 0.2


def heatJac(p):
    return np.c_[np.ones_like(cpT), cpT, cpT ** 2] / 0.2


def arrhenius(p):
    return (conversion(p, conv[:, 0], conv[:, 1]) - conv[:, 2]) / 0.005


def arrheniusJac(p):
    k = p[0] * np.exp(-p[1] / (R * conv[:, 0]))
    dXdk = conv[:, 1] / (1 + k * conv[:, 1]) ** 2
    return np.c_[dXdk * k / p[0], -dXdk * k / (R * conv[:, 0])] / 0.005


def pressure(p):
    return (p[0] * dpData[:, 0] ** 2 - dpData[:, 1]) / spread


def pressureJac(p):
    return (dpData[:, 0] ** 2 / spread)[:, None]


def batchResiduals(k):
    s = solve_ivp(lambda _, y: [-k[0] * y[0] + 5e-4 * y[1], k[0] * y[0] - 5e-4 * y[1] - k[1] * y[1]], (0, bt[-1]),
                  [bCA[0], bCB[0]], t_eval=bt, method="Radau", rtol=1e-12, atol=1e-14)
    return np.r_[s.y[0][1:] - bCA[1:], s.y[1][1:] - bCB[1:]] / 0.01


def antoine(p):
    return (np.exp(p[0] - p[1] / (vapour[:, 0] + p[2])) - vapour[:, 1]) / 100.0


def antoineJac(p):
    P = np.exp(p[0] - p[1] / (vapour[:, 0] + p[2]))
    u = vapour[:, 0] + p[2]
    return np.c_[P, -P / u, P * p[1] / u ** 2] / 100.0


def rateLaw(p):
    return (p[0] * np.exp(-p[1] / (R * rate[:, 0])) * rate[:, 1] - rate[:, 2]) / rateSpread


def rateLawJac(p):
    r = p[0] * np.exp(-p[1] / (R * rate[:, 0])) * rate[:, 1]
    return np.c_[r / p[0], -r / (R * rate[:, 0])] / rateSpread


def cubic(p):
    return (p[0] + p[1] * cpK + p[2] * cpK ** 2 + p[3] * cpK ** 3 - cp) / 0.2


def cubicJac(p):
    return np.c_[np.ones_like(cpK), cpK, cpK ** 2, cpK ** 3] / 0.2


def laminar(p):
    return (p[0] * 4e8 * viscosity[:, 0] - viscosity[:, 1]) / viscositySpread


def laminarJac(p):
    return (4e8 * viscosity[:, 0] / viscositySpread)[:, None]


fits = [
    # name, residuals, Jacobian, start, lower, upper
    ("HeatCapacity", heat, heatJac, [20, 0, 0], [0, -100, -100], [100, 100, 100]),
    ("ArrheniusNear", arrhenius, arrheniusJac, [1.1e8, 8.1e7], [1e4, 1e7], [1e12, 2e8]),
    ("ArrheniusFar", arrhenius, arrheniusJac, [1e6, 6e7], [1e4, 1e7], [1e12, 2e8]),
    ("PressureDrop", pressure, pressureJac, [2.4e4], [1e2], [1e8]),
    ("BatchFar", batchResiduals, "2-point", [1e-3, 3e-3], [1e-5, 1e-5], [0.1, 0.1]),
    ("AntoineFar", antoine, antoineJac, [23.16, 379.5, -46.9], [10, 10, -100], [30, 1e4, 0]),
    ("RateFar", rateLaw, rateLawJac, [1.7e13, 1.3e8], [1e8, 1e7], [1e16, 3e8]),
    ("CubicHeatCapacity", cubic, cubicJac, [300, 0.1, 1e-4, 1e-8], [-1000, -10, -1, -1], [1000, 10, 1, 1]),
    ("ViscosityFar", laminar, laminarJac, [1.8], [1e-6], [10]),
]
refined = {"AntoineFar", "RateFar", "CubicHeatCapacity", "ViscosityFar"}

with open(os.path.join(HERE, "scipy.csv"), "w", newline="") as out:
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["fit", "evaluations"] + ["p%d" % i for i in range(4)] + ["tight p%d" % i for i in range(4)])
    for name, f, jac, start, lower, upper in fits:
        fit = optimize.least_squares(f, start, jac=jac, bounds=(lower, upper), method="trf", x_scale="jac")
        tight = optimize.least_squares(f, fit.x, jac=jac, bounds=(lower, upper), method="trf", x_scale="jac",
                                       xtol=1e-15, ftol=1e-15, gtol=1e-15)
        if name in refined:
            tight = optimize.least_squares(f, tight.x, jac=jac, method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15)
        njev = fit.njev if fit.njev is not None else 0
        pad = [""] * (4 - len(start))
        w.writerow([name, fit.nfev + njev] + ["%.17g" % v for v in fit.x] + pad + ["%.17g" % v for v in tight.x] + pad)
        print(name, fit.nfev, njev, fit.x, tight.x, 2 * tight.cost)
