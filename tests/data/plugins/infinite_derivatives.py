#!/usr/bin/python3
"""The roots of infinite_derivatives.ktl, the references of the programs' test:
  /usr/bin/python3 tests/data/plugins/infinite_derivatives.py
The relief valve by brentq over its bounds, checked to 40 digits by mpmath on the branch it
selects; the three letdown stations by bench/steam_family.py's brentq on each cell, checked by
mpmath the same way; the pipe and the root in closed form."""
import math
import os
import sys

import mpmath
from scipy.optimize import brentq

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bench"))
import steam_family  # noqa: E402

mpmath.mp.dps = 40


def show(name, values):
    print(f"const std::vector<std::pair<const char*, double>> {name} = {{")
    print("    " + ", ".join(f'{{"{k}", {v!r}}}' for k, v in values) + "};")


# Relief: Fo = 2e-3 sqrt(1000 (P - 1e5)), Fr = 5e-5 (P - 1e6) above 1e6 Pa, Fo + Fr = 80.
def relief(p):
    return 2e-3 * math.sqrt(1000 * (p - 1e5)) + (5e-5 * (p - 10e5) if p > 10e5 else 0.0) - 80


P = brentq(relief, 1e5, 5e6, xtol=1e-12, rtol=1e-15)
assert P > 10e5  # the relief is open at the root
Pm = mpmath.findroot(lambda p: 2e-3 * mpmath.sqrt(1000 * (p - 1e5)) + 5e-5 * (p - 10e5) - 80, P)
assert abs(Pm - P) < 1e-9 * P, (Pm, P)
Fo = 2e-3 * math.sqrt(1000 * (P - 1e5))
show("relief", [("P", P), ("Fo", Fo), ("Fr", 80 - Fo)])

# The three stations of steam_family.py text 3 upper 1.
cells = steam_family.constants(3, 1)
values = []
for i, c in enumerate(cells, 1):
    p, (f, ts, t, w, on) = steam_family.cell_root(c)

    def g(x, c=c, on=on):
        f = c["kv"] * mpmath.mpf("1e-3") * mpmath.sqrt(mpmath.mpf("12.87") * (4000000 - x))
        ts = 4900 / (mpmath.mpf("13.1") - mpmath.log(x / 100000))
        t = c["tin"] - mpmath.mpf("1.5e-5") * (4000000 - x)
        w = f * 2100 * (t - ts - 30) / 2000000 if on else 0
        return f + w - c["c"] * mpmath.mpf("1e-3") * mpmath.sqrt(x - 100000)

    pm = mpmath.findroot(g, p)
    assert abs(pm - p) < 1e-9 * p, (i, pm, p)
    values += [(f"P({i})", p), (f"W({i})", w)]
show("steamCells", values)

# The pipe of far_starts.py and sqrt(y) = 0.01.
Q, rho, mu, L, eta, D = 0.05, 1000.0, 1e-3, 500.0, 0.7, 0.15
v = Q / (math.pi * D * D / 4)
Re = rho * v * D / mu
f = 0.316 * Re ** -0.25
dp = f * L / D * rho * v * v / 2
show("pipeAndRoot", [("v", v), ("Re", Re), ("f", f), ("dp", dp), ("W", Q * dp / eta), ("y", 1e-4)])
