#!/usr/bin/python3
# The steady state of heat_exchangers.ktl by scipy, the reference of the programs' test:
#   /usr/bin/python3 tests/data/plugins/heat_exchangers.py
import numpy as np
from scipy.optimize import fsolve

mw, cpw, Tw0 = 3.2, 4180.0, 288.15
mo, cpo, To0 = 4.5, 2150.0, 453.15
mh, cph, Th0 = 2.8, 4200.0, 368.15
UA1, UA2 = 8500.0, 14000.0
names = "Q1 Q2 Tw1 Tw2 To1 Th1 dT1 dT2".split()


def residuals(v):
    Q1, Q2, Tw1, Tw2, To1, Th1, dT1, dT2 = v
    return [Q1 - mw * cpw * (Tw1 - Tw0), Q1 - mo * cpo * (To0 - To1), Q1 - UA1 * dT1,
            dT1 * np.log((To0 - Tw1) / (To1 - Tw0)) - ((To0 - Tw1) - (To1 - Tw0)),
            Q2 - mw * cpw * (Tw2 - Tw1), Q2 - mh * cph * (Th0 - Th1), Q2 - UA2 * dT2,
            dT2 * np.log((Th0 - Tw2) / (Th1 - Tw1)) - ((Th0 - Tw2) - (Th1 - Tw1))]


solution = fsolve(residuals, [5e5, 2e5, 320, 340, 400, 340, 100, 30], xtol=1e-14)
for name, value in zip(names, solution):
    print(f'{{"{name}", {value!r}}},')
