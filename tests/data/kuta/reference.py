#!/usr/bin/python3
"""Reference values of the examples that kuta runs (examples/kuta-*).

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/kuta/reference.py
It writes reference.csv beside itself: example,quantity,value (%.17g); flags as 0 or 1.

- kuta-steady: the reactor's temperature is the root of the energy balance with CA eliminated
  (brentq, the only sign change over 250 K to 600 K); CA, CB and r follow from it.
- kuta-dynamic: solve_ivp (Radau, rtol 1e-12) up to the event V = Vfeed, then from the event
  with the feed off; the level h at every reporting time and the event time.
- kuta-optimisation: minimize_scalar (bounded) of -CB over tau, with the closed form
  tau = 1/sqrt(k1 k2) beside it as a check of the reference itself.
- kuta-estimation: the least-squares estimates of a, b, c (numpy lstsq) and their standard
  deviations, the square roots of the diagonal of s^2 (X'X)^-1 with s^2 the variance of the
  residuals about their mean on N - 3 degrees of freedom (equal variances of the data).
- kuta-reconciliation: the weighted least-squares closed form x = y - V A' (A V A')^-1 A y of
  the three balances, and the gross-error tests at that point: global (chi-square of
  r' (A V A')^-1 r on rank(A) degrees of freedom against the significance), measurement
  (e / sqrt(diag(W V)), e = V A' H^-1 r, W = V A' H^-1 A) and nodal (r / sqrt(diag H)) against
  the two-sided normal bound.
- the README's decay estimation (the model and decay.dat of its "Measurement data files"): the
  least-squares decay constant of x = exp(-k t) through the rows after the first.
"""
import csv
import math
import os

import numpy as np
from scipy import optimize, stats
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
rows = []


def put(example, quantity, value):
    rows.append((example, quantity, "%.17g" % float(value)))


# kuta-steady: examples/kuta-steady/reactor.ktl, FlowSheet Reactor.
q, V, CAf, Tf, Tc, k0, EoR, dH, UA = 100.0, 100.0, 1.0, 350.0, 300.0, 7.2e10, 8750.0, 50.0, 1.0


def CA_of(T):
    return q / V * CAf / (q / V + k0 * math.exp(-EoR / T))


def energy(T):
    return q / V * (Tf - T) + dH * k0 * math.exp(-EoR / T) * CA_of(T) - UA * (T - Tc)


grid = np.linspace(250.0, 600.0, 350001)
values = np.array([energy(T) for T in grid])
changes = np.where(np.sign(values[:-1]) != np.sign(values[1:]))[0]
assert len(changes) == 1, "the reactor must have one steady state"
T = optimize.brentq(energy, grid[changes[0]], grid[changes[0] + 1], xtol=1e-14, rtol=1e-15)
CA = CA_of(T)
r = k0 * math.exp(-EoR / T) * CA
put("steady", "T", T)
put("steady", "CA", CA)
put("steady", "CB", r * V / q)
put("steady", "r", r)

# kuta-dynamic: examples/kuta-dynamic/feeding.ktl, FlowSheet Feeding from 0 to 6 in 0.5.
A, k, F, Vfeed = 2.0, 0.5, 1.5, 2.7


def tank(feed):
    return lambda t, y: [(feed - k * math.sqrt(y[0])) / A, feed]


stop = lambda t, y: y[1] - Vfeed
stop.terminal = True
first = solve_ivp(tank(F), (0.0, 10.0), [0.5, 0.0], method="Radau", rtol=1e-12, atol=1e-14,
                  events=stop, dense_output=True)
t_event = first.t_events[0][0]
h_event = first.y_events[0][0][0]
second = solve_ivp(tank(0.0), (t_event, 6.0), [h_event, Vfeed], method="Radau", rtol=1e-12,
                   atol=1e-14, dense_output=True)
put("dynamic", "event", t_event)
for i in range(13):
    t = 0.5 * i
    h = first.sol(t)[0] if t <= t_event else second.sol(t)[0]
    put("dynamic", "h(%d)" % (i + 1), h)

# kuta-optimisation: examples/kuta-optimisation/series.ktl, Optimization BestResidenceTime.
CA0, k1, k2 = 2.0, 0.5, 0.2


def outlet(tau):
    ca = CA0 / (1 + k1 * tau)
    cb = k1 * tau * ca / (1 + k2 * tau)
    return ca, cb, CA0 - ca - cb


best = optimize.minimize_scalar(lambda tau: -outlet(tau)[1], bounds=(0.01, 100.0), method="bounded",
                                options={"xatol": 1e-12})
tau = best.x
assert abs(tau - 1 / math.sqrt(k1 * k2)) < 1e-8
ca, cb, cc = outlet(tau)
put("optimisation", "tau", tau)
put("optimisation", "CA", ca)
put("optimisation", "CB", cb)
put("optimisation", "CC", cc)

# kuta-estimation: examples/kuta-estimation/heat_capacity.ktl with cp.dat.
data = np.loadtxt(os.path.join(ROOT, "examples", "kuta-estimation", "cp.dat"), skiprows=5)
x, y = data[:, 0] / 1000.0, data[:, 1]
X = np.c_[np.ones_like(x), x, x * x]
b = np.linalg.lstsq(X, y, rcond=None)[0]
res = y - X @ b
s2 = ((res - res.mean()) ** 2).sum() / (len(y) - 3)
C = s2 * np.linalg.inv(X.T @ X)
for name, value, var in zip("abc", b, np.diag(C)):
    put("estimation", name, value)
    put("estimation", "sd_" + name, math.sqrt(var))

# kuta-reconciliation: examples/kuta-reconciliation/network.ktl with flows.dat.
names = ["F1", "F2", "F3", "F4", "F5", "F6"]
equations = ["splitter", "first mixer", "second mixer"]
Am = np.array([[1, -1, -1, 0, 0, 0], [0, 1, 0, 1, -1, 0], [0, 0, 1, 0, 1, -1]], float)
with open(os.path.join(ROOT, "examples", "kuta-reconciliation", "flows.dat")) as f:
    lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
Vm = np.diag([float(v) for v in lines[2][1:]])
ym = np.array([float(v) for v in lines[3]])
H = Am @ Vm @ Am.T
Hi = np.linalg.inv(H)
xr = ym - Vm @ Am.T @ Hi @ Am @ ym
rr = Am @ ym
e = Vm @ Am.T @ Hi @ rr
W = Vm @ Am.T @ Hi @ Am
significance = 0.95
bound = stats.norm.ppf(1 - (1 - significance) / 2)
gamma = float(rr @ Hi @ rr)
for name, value in zip(names, xr):
    put("reconciliation", name, value)
put("reconciliation", "global", 1 if stats.chi2.cdf(gamma, np.linalg.matrix_rank(Am)) > significance else 0)
for name, z in zip(names, e / np.sqrt(np.diag(W @ Vm))):
    put("reconciliation", "measurement " + name, 1 if abs(z) > bound else 0)
for name, z in zip(equations, rr / np.sqrt(np.diag(H))):
    put("reconciliation", "nodal " + name, 1 if abs(z) > bound else 0)

# The README's dynamic estimation of a decay constant: x = exp(-k t) from x(0) = 1 against the
# rows of its decay.dat after the first (equal variances), least squares by scipy.
with open(os.path.join(ROOT, "README.md")) as f:
    readme = f.read()
block = readme[readme.index("with `decay.dat`:"):]
block = block[block.index("```\n") + 4:]
block = block[:block.index("```")]
decay = np.array([[float(v) for v in l.split()] for l in block.splitlines()[4:] if l.strip()])
assert decay[0, 0] == 0.0 and decay[0, 1] == 1.0
fit = optimize.least_squares(lambda k: np.exp(-k[0] * decay[1:, 0]) - decay[1:, 1], [0.2],
                             xtol=1e-15, ftol=1e-15, gtol=1e-15)
put("readme decay", "k", fit.x[0])

with open(os.path.join(HERE, "reference.csv"), "w", newline="") as out:
    w = csv.writer(out)
    w.writerow(["example", "quantity", "value"])
    w.writerows(rows)
