#!/usr/bin/python3
"""The optimum of the CoolerCost optimization of start.ktl, by scipy.

The exchanger's duty is fixed by the hot stream; the water flow mw sets the water's outlet
temperature, the logarithmic mean temperature difference and so the area. The yearly cost
areaCost * A + waterCost * mw is minimised over mw in [2, 50] kg/s.
Prints the optimum's mw, Tco, A and cost, whose values the optimization test holds.
"""
import math

from scipy.optimize import brentq, minimize_scalar

Ch, Thi, Tho, Tci = 10000.0, 400.0, 330.0, 300.0
cw, U, areaCost, waterCost = 4180.0, 500.0, 100.0, 2000.0
Q = Ch * (Thi - Tho)


def state(mw):
    Tco = Tci + Q / (mw * cw)
    dT1, dT2 = Thi - Tco, Tho - Tci
    lmtd = (dT1 - dT2) / math.log(dT1 / dT2)
    A = Q / (U * lmtd)
    return Tco, A, areaCost * A + waterCost * mw


def slope(mw):
    """d cost / d mw, by the chain rule through Tco, the mean difference and the area."""
    Tco = Tci + Q / (mw * cw)
    dT1, dT2 = Thi - Tco, Tho - Tci
    log = math.log(dT1 / dT2)
    lmtd = (dT1 - dT2) / log
    dlmtd_ddT1 = (log - (dT1 - dT2) / dT1) / log**2
    ddT1_dmw = Q / (mw * mw * cw)
    dA_dmw = -Q / (U * lmtd * lmtd) * dlmtd_ddT1 * ddT1_dmw
    return areaCost * dA_dmw + waterCost


# The bounded search brackets the minimum; the root of the slope pins it down.
rough = minimize_scalar(lambda mw: state(mw)[2], bounds=(2.0, 50.0), method="bounded").x
mw = brentq(slope, 0.5 * (2.0 + rough), 0.5 * (rough + 50.0), xtol=1e-14, rtol=1e-15)
Tco, A, cost = state(mw)
print(f"mw {mw:.12g}")
print(f"Tco {Tco:.12g}")
print(f"A {A:.12g}")
print(f"cost {cost:.12g}")
