#!/usr/bin/python3
"""Reference values of the FlowSheet scenarios of pexa (tests/continuation/bridge_scenarios_test).

Every model is written here as M(u) u' = F(u, p), exactly as its fixture in bridge/ writes it
(the same coefficients on the time derivatives, the same equations), and integrated as
u' = M(u)^-1 F(u, p) by scipy's solve_ivp (DOP853, tolerances 1e-13). A periodic orbit is
found by shooting: fsolve on the start value on a section and the period, from a guess taken
off a long integration. Its L2 norm is sqrt(1/T int_0^T |u(t)|^2 dt), the measure pexa shows
for periodic orbits (time rescaled to [0, 1]), integrated as one more component. Hopf points
and eigenvalues are closed forms, checked here against numpy's eigenvalues of M^-1 dF/du.

Models:
  brusselator_forms.ktl, A = 1.5 (four ways of writing x' = A - (B + 1) x + x^2 y,
      y' = B x - x^2 y; Slow has tau = 2 on both time derivatives, Doubled multiplies the x
      balance by 2 on both sides, YFirst lists the y balance first): Hopf point at
      B = 1 + A^2 with period 2 pi tau / A; orbits at B = 3.3 and B = 3.5.
  mass_brusselator.ktl, A = 1: (1 + x^2) x' = A - (B + 1) x + x^2 y, y' = B x - x^2 y; Hopf
      point at B = 1 + A^2 + A^4 with omega^2 = A^2 / (1 + A^2); an orbit at B = 3.2.
  wave.ktl: D u'' + c u' + k u - u^3 = 0 (k = 1, D = 2), the travelling waves of
      u_t = D u_xx + k u - u^3; Hopf point at c = 0 with period 2 pi sqrt(D / k); periodic
      waves (c = 0) of periods 9.5 and 10.5, with their L2 norm over (u, u').
  tank_reactor (examples/): the dimensional reactor; its fold and Hopf volumes and the Hopf
      period follow from the dimensionless reactor's reference (cstr_reference.txt) by
      Da = V k(Tf) / q and time = (V / q) times dimensionless time; the period of the orbit at
      V = 0.0895 m^3 by shooting on the model as the example writes it.

Run from this folder: /usr/bin/python3 bridge_reference.py > bridge_reference.txt
"""

import math

import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import fsolve

TOL = 1e-13


def integrate(rhs, u0, t_end, events=None, dense=False):
    return solve_ivp(rhs, (0.0, t_end), u0, method="DOP853", rtol=TOL, atol=TOL,
                     events=events, dense_output=dense)


def with_square(rhs):
    """The system with one more component: the integral of |u|^2."""
    def full(t, w):
        u = w[:-1]
        return np.append(rhs(t, u), np.dot(u, u))
    return full


def orbit(rhs, section_value, guess_start, settle=400.0):
    """Shoots the periodic orbit through u[0] = section_value (crossing upwards).

    Returns (period, L2 norm, start point). The guess comes from integrating from guess_start
    for `settle` time units and timing two upward crossings of the section."""
    def crossing(t, u):
        return u[0] - section_value
    crossing.direction = 1
    run = integrate(rhs, guess_start, settle, events=crossing)
    times, points = run.t_events[0], run.y_events[0]
    assert len(times) >= 3, "no oscillation to start the shooting from"
    period0 = times[-1] - times[-2]
    start0 = points[-1]

    def full_residual(z):
        u0 = np.concatenate(([section_value], z[:-1]))
        end = integrate(rhs, u0, z[-1]).y[:, -1]
        return end - u0

    z0 = np.append(start0[1:], period0)
    # n unknowns (the other n - 1 start values and T), n conditions u(T) = u(0).
    z = fsolve(full_residual, z0, xtol=1e-13)
    u0 = np.concatenate(([section_value], z[:-1]))
    period = z[-1]
    assert np.max(np.abs(full_residual(z))) < 1e-10, full_residual(z)
    run = integrate(with_square(rhs), np.append(u0, 0.0), period)
    l2 = math.sqrt(run.y[-1, -1] / period)
    return period, l2, u0


def explicit(mass, force):
    def rhs(t, u):
        return np.linalg.solve(mass(u), force(u))
    return rhs


def jacobian(f, u, h=1e-6):
    n = len(u)
    j = np.zeros((n, n))
    for k in range(n):
        e = np.zeros(n)
        e[k] = h
        j[:, k] = (f(0.0, u + e) - f(0.0, u - e)) / (2 * h)
    return j


out = []


def put(name, *values):
    out.append(name + "".join("  %.15e" % v for v in values))


# --- The Brusselator written four ways --------------------------------------------------------
A = 1.5


def brusselator_force(B):
    return lambda u: np.array([A - (B + 1) * u[0] + u[0] ** 2 * u[1], B * u[0] - u[0] ** 2 * u[1]])


forms = {
    "Plain": lambda u: np.diag([1.0, 1.0]),
    "Slow": lambda u: np.diag([2.0, 2.0]),
    "YFirst": lambda u: np.diag([1.0, 1.0]),
    "Doubled": lambda u: np.diag([2.0, 1.0]),
}
forms_force = {
    "Plain": brusselator_force,
    "Slow": brusselator_force,
    "YFirst": brusselator_force,
    "Doubled": lambda B: (lambda u: brusselator_force(B)(u) * np.array([2.0, 1.0])),
}
out.append("# The Brusselator, A = 1.5: name  B  period  L2-norm")
for name, mass in forms.items():
    tau = mass(None)[1, 1] if name == "Slow" else 1.0
    b_hopf = 1 + A ** 2
    rhs = explicit(mass, forms_force[name](b_hopf))
    ev = np.linalg.eigvals(jacobian(rhs, np.array([A, b_hopf / A])))
    assert abs(ev[0].real) < 1e-8 and abs(abs(ev[0].imag) - A / tau) < 1e-8, ev
    put("brusselator.%s.hopf" % name, b_hopf, 2 * math.pi * tau / A)
    for B in (3.3, 3.5):
        rhs = explicit(mass, forms_force[name](B))
        period, l2, _ = orbit(rhs, A, np.array([A + 0.1, B / A]))
        put("brusselator.%s.orbit" % name, B, period, l2)

# --- A mass that depends on the state ---------------------------------------------------------
A = 1.0
out.append("# (1 + x^2) x' = A - (B + 1) x + x^2 y, y' = B x - x^2 y, A = 1: name  B  period  L2-norm")
b_hopf = 1 + A ** 2 + A ** 4
mass = lambda u: np.diag([1.0 + u[0] ** 2, 1.0])
rhs = explicit(mass, brusselator_force(b_hopf))
ev = np.linalg.eigvals(jacobian(rhs, np.array([A, b_hopf / A])))
omega = A / math.sqrt(1 + A ** 2)
assert abs(ev[0].real) < 1e-8 and abs(abs(ev[0].imag) - omega) < 1e-8, ev
put("mass.hopf", b_hopf, 2 * math.pi / omega)
for B in (3.2,):
    rhs = explicit(mass, brusselator_force(B))
    period, l2, _ = orbit(rhs, A, np.array([A + 0.1, B / A]))
    put("mass.orbit", B, period, l2)

# --- k x' = x - 2 y, y' = x - y -----------------------------------------------------------------
out.append("# k x' = x - 2 y, y' = x - y: Hopf point at k = 1 (period 2 pi); eigenvalues at k")
put("coefficient.hopf", 1.0, 2 * math.pi)
for k in (0.5, 2.0):
    ev = np.linalg.eigvals(np.array([[1 / k, -2 / k], [1.0, -1.0]]))
    ev = sorted(ev, key=lambda e: e.imag)
    closed = complex((1 / k - 1) / 2, math.sqrt(1 / k - ((1 / k - 1) / 2) ** 2))
    assert abs(ev[1] - closed) < 1e-12, (ev, closed)
    put("coefficient.eigenvalue", k, closed.real, closed.imag)

# --- Travelling waves of u_t = D u_xx + k u - u^3 -------------------------------------------------
K, D = 1.0, 2.0
out.append("# D u'' + c u' + k u - u^3 = 0, k = 1, D = 2: Hopf point (c, period); waves (period, L2-norm, max u)")
put("wave.hopf", 0.0, 2 * math.pi * math.sqrt(D / K))


def wave_rhs(t, w):
    return np.array([w[1], -(K * w[0] - w[0] ** 3) / D])


def wave_period(amplitude):
    def back(t, w):
        return w[1]
    back.direction = 1  # u' comes back to 0 from below at the far turning point, -amplitude
    run = integrate(wave_rhs, np.array([amplitude, 0.0]), 1000.0, events=back)
    return 2 * run.t_events[0][0]  # the orbit is symmetric: twice the half period


for period in (9.5, 10.5):
    amp = fsolve(lambda a: [wave_period(a[0]) - period], [0.5], xtol=1e-13)[0]
    run = integrate(with_square(wave_rhs), np.array([amp, 0.0, 0.0]), period)
    assert np.max(np.abs(run.y[:2, -1] - [amp, 0.0])) < 1e-10
    put("wave.orbit", period, math.sqrt(run.y[-1, -1] / period), amp)

# --- The tank reactor of examples/tank_reactor -----------------------------------------------------
# Its parameters, as the example's model sets them.
Q, K0, E_R, TF = 1e-3, 4.85165195409790e5, 7000.0, 350.0
k_feed = K0 * math.exp(-E_R / TF)
out.append("# The tank reactor: folds (V in m^3), Hopf point (V in m^3, period in s)")
with open("cstr_reference.txt") as f:
    for line in f:
        if line.startswith("LP"):
            put("tank.fold", float(line.split()[1]) * Q / k_feed)
        if line.startswith("HB"):
            _, da, x1, x2, period = line.split()
            volume = float(da) * Q / k_feed
            put("tank.hopf", volume, float(period) * volume / Q)

# The periodic orbit of the family from the Hopf point at V = 0.0895 m^3 (the user zero of the
# run with NMX 80 in bridge_example_test), written as the model writes it:
# rho_cp V T' = q rho_cp (Tf - T) - dH r V - UA (T - Tc), V C_i' = q (Cf_i - C_i) + nu_i r V,
# r = k0 exp(-E_R / T) C_1. The orbit is unstable (the Hopf point is subcritical), so the
# shooting starts from a rough guess read off the family's diagram: T = 411 K on the orbit,
# C = (2817, 7183) mol/m^3 there and a period of 424 s.
CF1, DH, RHO_CP, UA, TC = 10000.0, -63000.0, 2e6, 4000.0, 350.0


def tank_rhs(V):
    def rhs(t, u):
        T, C1, C2 = u
        r = K0 * math.exp(-E_R / T) * C1
        return np.array([(Q * RHO_CP * (TF - T) - DH * r * V - UA * (T - TC)) / (RHO_CP * V),
                         (Q * (CF1 - C1) - r * V) / V, (Q * (0.0 - C2) + r * V) / V])
    return rhs


out.append("# The tank reactor's orbit at V = 0.0895 m^3: V, period in s")
for volume in (0.0895,):
    rhs = tank_rhs(volume)

    def tank_residual(z):
        u0 = np.array([411.0, z[0], z[1]])
        return integrate(rhs, u0, z[2]).y[:, -1] - u0

    z = fsolve(tank_residual, [2817.0, 7183.0, 424.0], xtol=1e-13)
    assert np.max(np.abs(tank_residual(z))) < 1e-9, tank_residual(z)
    put("tank.orbit", volume, z[2])

print("\n".join(out))
