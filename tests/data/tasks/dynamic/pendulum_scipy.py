#!/usr/bin/python3
# Reference positions of a planar pendulum for the dynamic simulation test: the angle from
# the downward vertical obeys theta'' = -(g/L) sin(theta), theta(0) = 0.5, theta'(0) = 0,
# with g = 9.81 and L = 2; the bob is at x = L sin(theta), y = -L cos(theta).
import numpy as np
from scipy.integrate import solve_ivp

g, L = 9.81, 2.0
times = [0.5, 1.0, 1.5, 2.0]
sol = solve_ivp(lambda t, s: [s[1], -(g / L) * np.sin(s[0])], (0.0, 2.0), [0.5, 0.0],
                method="DOP853", rtol=1e-13, atol=1e-13, t_eval=times)
for t, theta in zip(sol.t, sol.y[0]):
    print("{%r, %.17g, %.17g}," % (t, L * np.sin(theta), -L * np.cos(theta)))
