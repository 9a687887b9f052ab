#!/usr/bin/python3
# The roots of the reactor train of steady_chains_test.cpp (ReactorTrain), stage after stage:
# each stage's inlet is half fresh feed, half the effluent of the stage before after its
# feed-effluent exchanger; its cooler runs (Qc = UA (T - Tw)) above Tmax and is off below. A
# stage's temperature solves its energy balance with the concentration and the exchanger
# eliminated; each branch's roots are bracketed on a 0.01 K grid and polished by brentq, and
# only a root on the side of Tmax its branch is selected on is kept. Every stage has exactly one.
#   /usr/bin/python3 tests/data/plugins/reactor_train.py
import math

from scipy.optimize import brentq

q, Vr, CAf, Tf, k0, E, dH, rcp, eps, Tmax, UA, Tw = 0.01, 1, 1000, 320, 4e11, 1e4, 6e4, 4e6, 0.5, 330, 2e3, 300


def balance(T, cin, tin, on):
    k = k0 * math.exp(-E / T)
    CA = q * cin / (q + Vr * k)
    Tp = tin + eps * (T - tin)
    return rcp * q * (Tp - T) + dH * Vr * k * CA - (UA * (T - Tw) if on else 0.0)


def stage(cin, tin):
    roots = []
    for on in (True, False):
        grid = [250 + 0.01 * i for i in range(25001)]
        values = [balance(t, cin, tin, on) for t in grid]
        for a, b, fa, fb in zip(grid, grid[1:], values, values[1:]):
            if fa * fb < 0:
                T = brentq(balance, a, b, args=(cin, tin, on), xtol=1e-13, rtol=1e-15)
                if (T > Tmax) == on:
                    roots.append(T)
    assert len(roots) == 1, roots
    return roots[0]


cin, tin = CAf, Tf
for i in range(1, 201):
    T = stage(cin, tin)
    k = k0 * math.exp(-E / T)
    CA = q * cin / (q + Vr * k)
    To = T - eps * (T - tin)
    if i <= 3 or i in (50, 200):
        print(f"T({i}) = {T:.12g}  CA({i}) = {CA:.12g}")
    cin, tin = 0.5 * (CAf + CA), 0.5 * (Tf + To)
