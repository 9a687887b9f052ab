#!/usr/bin/python3
# The steady states of compressor_train.ktl, pipe_network.ktl, adiabatic_cstr.ktl (two of them),
# rachford_rice_flash.ktl and steam_boiler.ktl, computed here from their equations, the
# references of the programs' test (heat_exchangers.py gives those of heat_exchangers.ktl):
#   /usr/bin/python3 tests/data/plugins/steady_states.py
import numpy as np
from scipy.optimize import brentq, fsolve


def show(name, values):
    print(f"const std::vector<std::pair<const char*, double>> {name} = {{")
    print("    " + ", ".join(f'{{"{k}", {v!r}}}' for k, v in values) + "};")


# Three equal stages with equal inlet temperatures: the same ratio (P3 / P0)^(1/3) in each.
m, cp, a, eta, Tin, P0, P3 = 2.0, 1005.0, 0.2857, 0.8, 300.0, 1e5, 3.5e6
r = (P3 / P0) ** (1.0 / 3.0)
T = Tin * (1 + (r ** a - 1) / eta)
W = m * cp * (T - Tin)
show("train", [("P1", P0 * r), ("P2", P0 * r * r), ("T1", T), ("T3", T), ("W1", W), ("W3", W), ("Wtot", 3 * W)])

# The pipe network by fsolve.
PS, PE, D = 4e5, 1e5, 0.05
R = [2.5e6, 6e6, 4e6, 8e6, 3e6]


def network(v):
    PA, PB, *Q = v
    loss = [R[i] * Q[i] * abs(Q[i]) for i in range(5)]
    return [PS - PA - loss[0], PS - PB - loss[1], PA - PB - loss[2], PA - PE - loss[3], PB - PE - loss[4],
            Q[0] - Q[2] - Q[3] - D, Q[1] + Q[2] - Q[4]]


v = fsolve(network, [2.5e5, 2.4e5, 0.2, 0.2, 0.05, 0.1, 0.2], xtol=1e-14)
assert max(abs(np.array(network(v)))) < 1e-8
show("network", [("PA", v[0]), ("PB", v[1])] + [(f"Q({i + 1})", v[2 + i]) for i in range(5)])

# The adiabatic reactor: T from the energy balance with the conversion of the mole balance; the
# middle of its three steady states.
V, q, CAf, Tf, k0, EoR, dH, rhocp = 10.0, 0.01, 2000.0, 300.0, 1e10, 12000.0, -4e5, 4e6
tau = V / q


def conversion(T):
    k = k0 * np.exp(-EoR / T)
    return k * tau / (1 + k * tau)


def heat(T):
    return Tf + CAf * (-dH) / rhocp * conversion(T) - T


roots = [brentq(heat, lo, hi, xtol=1e-14, rtol=1e-15) for lo, hi in [(290, 350), (350, 450), (450, 600)]]
T = roots[1]
CA = CAf * (1 - conversion(T))
show("reactor", [("CA", CA), ("T", T), ("r", k0 * np.exp(-EoR / T) * CA)])

# The flash at 340 K: the vapour fraction from the Rachford-Rice equation by brentq.
z = np.array([0.3, 0.4, 0.3])
A = np.array([13.7667, 13.8193, 13.8622])
B = np.array([2451.88, 2696.04, 2910.26])
C = np.array([-41.136, -48.833, -56.718])
dHv = np.array([25790.0, 28850.0, 31770.0])
cpL, F, Tfeed, P, Tflash = 190.0, 100.0, 300.0, 101325.0, 340.0
K = 1000.0 * np.exp(A - B / (Tflash + C)) / P
beta = brentq(lambda b: (z * (K - 1) / (1 + b * (K - 1))).sum(), 0.0, 1.0, xtol=1e-15, rtol=1e-15)
x = z / (1 + beta * (K - 1))
y = K * x
Q = F * cpL * (Tflash - Tfeed) + beta * F * (y * dHv).sum()
show("flash", [("beta", beta), ("V", beta * F), ("L", F - beta * F), ("x(1)", x[0]), ("y(3)", y[2]),
               ("Q", Q)])
# Outside its two phases: the bubble and dew points, between which the two-phase flash lies.
bubble = brentq(lambda t: (z * 1000.0 * np.exp(A - B / (t + C)) / P).sum() - 1, 250, 500)
dew = brentq(lambda t: (z / (1000.0 * np.exp(A - B / (t + C)) / P)).sum() - 1, 250, 500)
print(f"// bubble point {bubble:.1f} K, dew point {dew:.1f} K")

# The boiler house: the two balances of the desuperheater fix its flows, the rest follows.
hfw, hsh, hset, mset, eff, LHV, cpfw, Teco, Tfw = 8.5e5, 3.45e6, 3.3e6, 320.0, 0.91, 4.8e7, 4500.0, 560.0, 470.0
mb = mset * (hset - hfw) / (hsh - hfw)
heco = hfw + cpfw * (Teco - Tfw)
show("boiler", [("mb", mb), ("ms", mset - mb), ("heco", heco), ("Qeco", mb * (heco - hfw)), ("Qb", mb * (hsh - heco)),
                ("mfuel", mb * (hsh - hfw) / (eff * LHV))])
# The cold steady state, which the start of NearReactor leads to.
T = roots[0]
CA = CAf * (1 - conversion(T))
show("reactorCold", [("CA", CA), ("T", T), ("r", k0 * np.exp(-EoR / T) * CA)])
