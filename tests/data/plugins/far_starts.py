#!/usr/bin/python3
# The steady states of far_starts.ktl, the references of the programs' test:
#   /usr/bin/python3 tests/data/plugins/far_starts.py
# The cooled tank by scipy's root from the model's start, checked against the temperature
# bracketed by brentq; the profit chain by scipy's root from a start of ones, checked against the
# values its equations give one after another; the pipe by those values, checked by scipy's root
# (which, from a start of ones, fails on it with both hybr and lm).
import numpy as np
from scipy.optimize import brentq, root


def show(name, values):
    print(f"const std::vector<std::pair<const char*, double>> {name} = {{")
    print("    " + ", ".join(f'{{"{k}", {v!r}}}' for k, v in values) + "};")


V, q, CAf, Tf, Tc, k0, EoR, dH, rhocp, UA = 1.0, 0.001, 2000.0, 300.0, 300.0, 1e10, 10000.0, -5e4, 4e6, 5e3


def tank(v):
    CA, T, r = v
    return [r - k0 * np.exp(-EoR / T) * CA, q * (CAf - CA) - V * r,
            rhocp * q * (Tf - T) - dH * V * r - UA * (T - Tc)]


sol = root(tank, [1500.0, 700.0, 1.0], method="hybr", options={"xtol": 1e-14})
assert sol.success
CA, T, r = sol.x


def heat(T):
    k = k0 * np.exp(-EoR / T)
    rate = k * CAf / (1 + k * V / q)
    return rhocp * q * (Tf - T) - dH * V * rate - UA * (T - Tc)


Tb = brentq(heat, 299.0, 320.0, xtol=1e-13, rtol=1e-15)
assert abs(Tb - T) < 1e-9 * T, (Tb, T)
show("cooledReactor", [("CA", CA), ("T", T), ("r", r)])

k, CA0, pA, pB, cV, F, Vr = 1e-3, 5.0, 2.0, 30.0, 1e-4, 0.005, 300.0


def profitChain(v):
    tau, CB, profit = v
    return [tau * F - Vr, CB * (1 + k * tau) - CA0 * k * tau, profit - (pB * F * CB - pA * F * CA0 - cV * Vr)]


sol = root(profitChain, [1.0, 1.0, 1.0], method="hybr", options={"xtol": 1e-14})
assert sol.success
tau = Vr / F
CB = CA0 * k * tau / (1 + k * tau)
explicit = [tau, CB, pB * F * CB - pA * F * CA0 - cV * Vr]
assert np.allclose(sol.x, explicit, rtol=1e-10, atol=1e-12), (sol.x, explicit)
show("profitChain", [("tau", tau), ("CB", CB), ("profit", explicit[2])])

Q, rho, mu, L, eta, D = 0.05, 1000.0, 1e-3, 500.0, 0.7, 0.15


def pipe(x):
    v, Re, f, dp, W = x
    return [v * np.pi * D ** 2 / 4 - Q, Re - rho * v * D / mu, f - 0.316 * abs(Re) ** -0.25,
            dp - f * L / D * rho * v ** 2 / 2, W * eta - Q * dp]


v = Q / (np.pi * D ** 2 / 4)
Re = rho * v * D / mu
f = 0.316 * Re ** -0.25
dp = f * L / D * rho * v ** 2 / 2
W = Q * dp / eta
explicit = [v, Re, f, dp, W]
sol = root(pipe, explicit, method="hybr", options={"xtol": 1e-14})
assert sol.success and np.allclose(sol.x, explicit, rtol=1e-12)
show("sizedPipe", [("v", v), ("Re", Re), ("f", f), ("dp", dp), ("W", W)])

# The tank started cold: its one steady state by brentq on the energy balance, the rest from it;
# scipy's root from a start of ones reaches it with lm, not with hybr.
V, q, CAf, Tf, Tc, k0, EoR, dH, rhocp, UA = 0.05452, 0.001387, 1150.0, 350.0, 300.0, 1.2e9, 8750.0, -490800.0, 4e6, 3753.0


def balance(T):
    k = k0 * np.exp(-EoR / T)
    rate = k * CAf / (1 + k * V / q)
    return rhocp * q * (T - Tf) + dH * V * rate + UA * (T - Tc)


temperatures = np.linspace(250.0, 800.0, 5501)
signs = np.sign([balance(t) for t in temperatures])
assert np.count_nonzero(np.diff(signs)) == 1, "one steady state"
T = brentq(balance, 250.0, 800.0, xtol=1e-13, rtol=1e-15)
k = k0 * np.exp(-EoR / T)
CA = CAf / (1 + k * V / q)
r = k * CA
values = [CA, T, r, CAf - CA, q * (CAf - CA), UA * (T - Tc)]


def cold(v):
    CA, T, r, CB, PB, Qj = v
    return [r - k0 * np.exp(-EoR / T) * CA, q * (CAf - CA) - V * r,
            rhocp * q * (T - Tf) + dH * V * r + UA * (T - Tc), CB - (CAf - CA), PB - q * CB, Qj - UA * (T - Tc)]


sol = root(cold, [1.0] * 6, method="lm", options={"xtol": 1e-15, "ftol": 1e-15})
assert np.allclose(sol.x, values, rtol=1e-8), (sol.x, values)
show("coldStartedReactor", list(zip(["CA", "T", "r", "CB", "PB", "Qj"], values)))
