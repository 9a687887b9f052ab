#!/usr/bin/python3
"""The root of sundials_plugin_test's clippedShare system, x = max(h, 0), h + 1 + x + 0.1 h^3 = 0
with x >= 0: x = 0 and h the real root of 0.1 h^3 + h + 1 = 0 (the cubic is increasing: one real
root), by scipy's brentq."""
from scipy.optimize import brentq

h = brentq(lambda h: 0.1 * h**3 + h + 1.0, -2.0, 0.0, xtol=1e-300, rtol=8.9e-16)
print(f"h = {h!r}, residual {0.1 * h**3 + h + 1.0:.3g}")
