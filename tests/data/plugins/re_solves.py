#!/usr/bin/python3
# The steady states that re_solves of the programs' test reaches from saved results after a
# change of one condition, computed here from the models' equations (reactor_in_watts.ktl,
# rachford_rice_flash.ktl, gas_line.ktl, pipe_network.ktl, boiler_bar_mw.ktl, recycle_loop.ktl,
# small_column.ktl):
#   /usr/bin/python3 tests/data/plugins/re_solves.py
import numpy as np
from scipy.optimize import brentq, fsolve


def show(name, values):
    print(f"const std::vector<std::pair<const char*, double>> {name} = {{")
    print("    " + ", ".join(f'{{"{k}", {v!r}}}' for k, v in values) + "};")


def solve(f, guess):
    v = fsolve(f, guess, xtol=1e-13)
    assert max(abs(np.array(f(v)))) < 1e-9
    return v


# The reactor in W: closed form at each temperature.
A, E, Rg, tau, dH, C0, V = 1e9, 7e4, 8.314, 10.0, -5e4, 1000.0, 0.1
for T, name in [(392.0, "reactor392"), (395.3, "reactor395"), (410.0, "reactor410")]:
    k = A * np.exp(-E / (Rg * T))
    X = k * tau / (1 + k * tau)
    show(name, [("k", k), ("X", X), ("Q", -dH * k * C0 * (1 - X) * V)])

# The flash: the vapour fraction from the Rachford-Rice equation by brentq.
z = np.array([0.3, 0.4, 0.3])
B = np.array([2451.88, 2696.04, 2910.26])
C = np.array([-41.136, -48.833, -56.718])
dHv = np.array([25790.0, 28850.0, 31770.0])
cpL, F, Tfeed, T = 190.0, 100.0, 300.0, 340.0
for A_, P, name in [([14.042034, 13.8193, 13.8622], 101325.0, "flashAntoine"),
                    ([13.7667, 13.8193, 13.8622], 91192.5, "flashPressure")]:
    K = 1000.0 * np.exp(np.array(A_) - B / (T + C)) / P
    beta = brentq(lambda b: (z * (K - 1) / (1 + b * (K - 1))).sum(), 0.0, 1.0, xtol=1e-15, rtol=1e-15)
    x = z / (1 + beta * (K - 1))
    y = K * x
    Q = F * cpL * (T - Tfeed) + beta * F * (y * dHv).sum()
    show(name, [("beta", beta), ("V", beta * F), ("x(1)", x[0]), ("y(3)", y[2]), ("Q", Q)])

# The gas line, residuals in Pa^2.
P0, P3, K1, K2, K3, D2 = 6e6, 3e6, 3e9, 4e9, 5e9, 15.0
for D1, name in [(8.0, "gasLess"), (13.0, "gasMore")]:
    def line(v):
        P1, P2, m1 = v[0] * 1e6, v[1] * 1e6, v[2]
        m2, m3 = m1 - D1, m1 - D1 - D2
        return [(P0**2 - P1**2 - K1 * m1 * abs(m1)) / 1e12, (P1**2 - P2**2 - K2 * m2 * abs(m2)) / 1e12,
                (P2**2 - P3**2 - K3 * m3 * abs(m3)) / 1e12]
    v = solve(line, [5.0, 4.0, 60.0])
    show(name, [("P1", v[0] * 1e6), ("P2", v[1] * 1e6), ("m1", v[2]), ("m3", v[2] - D1 - D2)])

# The pipe network with the header at 4.4e5 Pa.
PS, PE, D = 4.4e5, 1e5, 0.05
R = [2.5e6, 6e6, 4e6, 8e6, 3e6]


def network(v):
    PA, PB, *Q = v
    loss = [R[i] * Q[i] * abs(Q[i]) for i in range(5)]
    return [PS - PA - loss[0], PS - PB - loss[1], PA - PB - loss[2], PA - PE - loss[3], PB - PE - loss[4],
            Q[0] - Q[2] - Q[3] - D, Q[1] + Q[2] - Q[4]]


v = fsolve(network, [2.5e5, 2.4e5, 0.2, 0.2, 0.05, 0.1, 0.2], xtol=1e-13)
assert max(abs(np.array(network(v)))) < 1e-8
show("networkHigher", [("PA", v[0]), ("PB", v[1])] + [(f"Q({i + 1})", v[2 + i]) for i in range(5)])

# The boiler in bar and MW with the header at 30 bar: the valve fixes the drum pressure.
ms, hfw, cps, hg0, Tsh, eff, LHV, UA, Tg, pset, Cv = 50, 8e5, 2200, 2.8e6, 750, 0.9, 4.5e7, 0.12, 1900, 30, 10
p = pset + (ms / Cv) ** 2
Tsat = 3816.44 / (23.1964 - np.log(p * 1e5)) + 46.13
hs = hg0 + cps * (Tsh - Tsat)
Q = ms * (hs - hfw) / 1e6
show("boilerLower", [("p", p), ("Tsat", Tsat), ("hs", hs), ("Q", Q), ("mf", Q * 1e6 / (eff * LHV)),
                     ("Tst", Tg - Q / UA)])

# The recycle loop with 7 % purged: the reactor inlet A1 and B1 fix the rest.
F0, conv, sB, sA, purge, dHr, kr = 100.0, 0.6, 0.95, 0.05, 0.07, -9e4, 3.0


def loop(v):
    A1, B1 = v
    X = conv * (1 - np.exp(-kr * A1 / (A1 + B1)))
    xi = X * A1
    return [A1 - F0 - (1 - purge) * (1 - sA) * (A1 - xi), B1 - (1 - purge) * (1 - sB) * (B1 + xi)]


A1, B1 = solve(loop, [150.0, 5.0])
X = conv * (1 - np.exp(-kr * A1 / (A1 + B1)))
xi = X * A1
show("recycleLess", [("A1", A1), ("B1", B1), ("X", X), ("xi", xi), ("Q", -dHr * xi)])

# The column with the reflux ratio 2.6.
Fc, zF, alpha, RR, Dflow, lam = 100.0, 0.5, 2.5, 2.6, 50.0, 3e4
Lr, Vs, Bflow = RR * Dflow, RR * Dflow + Dflow, Fc - Dflow


def column(x):
    y = alpha * x / (1 + (alpha - 1) * x)
    xD = y[0]
    return [Vs * y[1] + Lr * xD - Vs * y[0] - Lr * x[0],
            Vs * y[2] + Lr * x[0] + Fc * zF - Vs * y[1] - (Lr + Fc) * x[1],
            Vs * y[3] + (Lr + Fc) * x[1] - Vs * y[2] - (Lr + Fc) * x[2],
            (Lr + Fc) * x[2] - Vs * y[3] - Bflow * x[3]]


x = solve(column, [0.8, 0.6, 0.4, 0.2])
y = alpha * x / (1 + (alpha - 1) * x)
show("columnMore", [(f"x({i + 1})", x[i]) for i in range(4)] + [("xD", y[0]), ("Qr", lam * Vs)])
