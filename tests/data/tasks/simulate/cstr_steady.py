#!/usr/bin/python3
# The steady state of tests/data/continuation/cstr/cstr.ktl at its SET values, for
# simulate_test: with x2 = B x1 / (1 + beta) the energy balance holds, and the mass balance
# leaves one equation in x1, whose root nearest the GUESS x1 = 0 is bracketed in [0, 0.1].
import math
from scipy.optimize import brentq

Da, B, beta, gamma = 0.05, 18.0, 2.0, 20.0
x2_of = lambda x1: B * x1 / (1 + beta)
f = lambda x1: -x1 + Da * (1 - x1) * math.exp(x2_of(x1) / (1 + x2_of(x1) / gamma))
x1 = brentq(f, 0.0, 0.1, xtol=1e-16)
print(repr(x1), repr(x2_of(x1)))
