#!/usr/bin/python3
"""Dynamic fits for run_sweep.py whose references come from exact simulations.

    /usr/bin/python3 tests/data/estimation/sweep/make_dynamic.py [--seed N] [--out DIR] [--references]

--references recomputes only the reference and sizes columns of DIR/cases.csv (the fits and their
starts stay as they are).

Writes into DIR (default: dynamic/ beside this script) for each form below <form>.dat (the
initial state, exact and not compared, then the samples with normal errors of a fixed spread),
<form>.ktl (the FlowSheet and one Estimation per start and option kind, named
<form>_<start>_<options>) and cases.csv in make_sweep.py's columns, with one more:
    sizes       each parameter's own size at the reference, sqrt(F (H^-1)_ii) with F the sum of
                squares and H its Gauss-Newton Hessian 2 J'J: the change that moves F by its own
                value with the other parameters free to follow (a parameter its bound holds at
                the reference stays there: the others' sizes are over them alone, its own
                sqrt(F / H_ii)), the unit in which kuta's verdict states its distances
                ("within 1e-3 of an optimum in the size of each unknown"); run_sweep.py
                measures a dynamic case's exit 0 in these sizes against the distance its words
                allow.
The model has no closed form: its trajectories are scipy's solve_ivp (Radau, rtol 1e-12, atol
1e-14), the reference is least_squares on them (trf, xtol = ftol = gtol 1e-15, three-point
differences) started at the true values, polished by Gauss-Newton steps until they move no
parameter by 1e-9 of its size, a parameter whose slope presses it on its bound held there.
The same optimum serves every start and option kind of a form.

Every fit asks for the parameter statistics (Statistics(Parameter = true)): an exit 0 has
computed them, and a parameter the run calls undetermined ends it with exit 1.
Starts: "near" (every parameter 8 % off) and each parameter 10 and 100 times off ("c1x10",
"c1d100": times or divided by the factor, the direction from which scipy's least_squares on
the same exact simulations reaches the reference; where it reaches it from neither, the first
way within the bounds). Options:
    defaults    the integrator's and the optimiser's defaults (DAESolver RelativeAccuracy 1e-4,
                AbsoluteAccuracy 1e-6; NLPSolver RelativeAccuracy 1e-3)
    tightdae    DAESolver(RelativeAccuracy = 1e-8, AbsoluteAccuracy = 1e-10), the optimiser's defaults
    tightnlp    the integrator's defaults, NLPSolver(RelativeAccuracy = 1e-8, MaxIterations = 500)
    tight       both
"""
import argparse
import csv
import multiprocessing
import os
import re
import sys

import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import least_squares

HERE = os.path.dirname(os.path.abspath(__file__))

OPTIONS = {
    "defaults": "",
    "tightdae": "    DAESolver(RelativeAccuracy = 1e-8, AbsoluteAccuracy = 1e-10, MaxIterations = 100000);\n",
    "tightnlp": "    NLPSolver(RelativeAccuracy = 1e-8, MaxIterations = 500);\n",
    "tight": "    DAESolver(RelativeAccuracy = 1e-8, AbsoluteAccuracy = 1e-10, MaxIterations = 100000);\n"
             "    NLPSolver(RelativeAccuracy = 1e-8, MaxIterations = 500);\n",
}
ACCURACY = {"defaults": 1e-3, "tightdae": 1e-3, "tightnlp": 1e-8, "tight": 1e-8}


class Form:
    """params: (name, true, lower, upper); states: (name, initial); rhs(t, x, p); measured: the
    indices of the measured states with their spread; text: the FlowSheet."""

    def __init__(self, name, params, states, rhs, measured, times, text, swap=None, corner=None):
        self.name, self.params, self.states, self.rhs = name, params, states, rhs
        self.measured, self.times, self.text = measured, np.asarray(times, float), text
        # swap: the other optimum's parameters from one's (a form with two); corner: one more
        # start, on bounds.
        self.swap, self.corner = swap, corner

    def simulate(self, p, rtol=1e-12):
        x0 = [s[1] for s in self.states]
        sol = solve_ivp(lambda t, x: self.rhs(t, x, p), (0.0, self.times[-1]), x0, method="Radau",
                        t_eval=self.times, rtol=rtol, atol=rtol * 1e-2)
        if not sol.success or sol.y.shape[1] != len(self.times):
            raise RuntimeError(sol.message)
        return sol.y


def forms():
    out = []
    # Two tanks in series, outflows c sqrt(h), inflow 0.01 to the first; both levels measured.
    out.append(Form(
        "TwoTanks", [("c1", 0.012, 1e-5, 1.0), ("c2", 0.009, 1e-5, 1.0)],
        [("h1", 0.2), ("h2", 0.1)],
        lambda t, x, p: [0.01 - p[0] * np.sqrt(max(x[0], 0.0)),
                         p[0] * np.sqrt(max(x[0], 0.0)) - p[1] * np.sqrt(max(x[1], 0.0))],
        [(0, 0.005), (1, 0.005)], np.linspace(0, 400, 21),
        """FlowSheet Tanks
  PARAMETERS
    c1 as Real (Unit = '1/s');
    c2 as Real (Unit = '1/s');
  VARIABLES
    h1 as Real (Lower = 0);
    h2 as Real (Lower = 0);
  EQUATIONS
    diff(h1) = 0.01 * '1/s' - c1 * sqrt(h1);
    diff(h2) = c1 * sqrt(h1) - c2 * sqrt(h2);
  INITIAL
    h1 = 0.2;
    h2 = 0.1;
end"""))
    # Catalyst deactivation: activity a decays at kd, conversion X grows at k a (1 - X); X measured.
    out.append(Form(
        "Deactivation", [("k", 2e-3, 1e-7, 10.0), ("kd", 5e-4, 1e-8, 1.0)],
        [("a", 1.0), ("X", 0.0)],
        lambda t, x, p: [-p[1] * x[0], p[0] * x[0] * (1.0 - x[1])],
        [(1, 0.005)], np.linspace(0, 3000, 16),
        """FlowSheet Deactivation
  PARAMETERS
    k as Real (Unit = '1/s');
    kd as Real (Unit = '1/s');
  VARIABLES
    a as Real;
    X as Real;
  EQUATIONS
    diff(a) = -kd * a;
    diff(X) = k * a * (1 - X);
  INITIAL
    a = 1;
    X = 0;
end"""))
    # A rate that saturates: CA' = -k1 CA / (1 + k2 CA).
    out.append(Form(
        "Saturation", [("k1", 0.1, 1e-6, 100.0), ("k2", 0.5, 1e-6, 1000.0)],
        [("CA", 5.0)],
        lambda t, x, p: [-p[0] * x[0] / (1.0 + p[1] * x[0])],
        [(0, 0.02)], np.linspace(0, 120, 13),
        """FlowSheet Saturation
  PARAMETERS
    k1 as Real (Unit = '1/s');
    k2 as Real;
  VARIABLES
    CA as Real;
  EQUATIONS
    diff(CA) = -k1 * CA / (1 + k2 * CA);
  INITIAL
    CA = 5;
end"""))
    # A -> B -> C in a batch, CB measured alone.
    out.append(Form(
        "SeriesB", [("k1", 0.05, 1e-6, 100.0), ("k2", 0.02, 1e-6, 100.0)],
        [("CA", 2.0), ("CB", 0.0)],
        lambda t, x, p: [-p[0] * x[0], p[0] * x[0] - p[1] * x[1]],
        [(1, 0.01)], np.linspace(0, 200, 21),
        """FlowSheet SeriesB
  PARAMETERS
    k1 as Real (Unit = '1/s');
    k2 as Real (Unit = '1/s');
  VARIABLES
    CA as Real;
    CB as Real;
  EQUATIONS
    diff(CA) = -k1 * CA;
    diff(CB) = k1 * CA - k2 * CB;
  INITIAL
    CA = 2;
    CB = 0;
end"""))
    # A <-> B, CA measured.
    out.append(Form(
        "Reversible", [("kf", 0.03, 1e-6, 100.0), ("kr", 0.01, 1e-6, 100.0)],
        [("CA", 1.0), ("CB", 0.0)],
        lambda t, x, p: [-p[0] * x[0] + p[1] * x[1], p[0] * x[0] - p[1] * x[1]],
        [(0, 0.005)], np.linspace(0, 250, 21),
        """FlowSheet Reversible
  PARAMETERS
    kf as Real (Unit = '1/s');
    kr as Real (Unit = '1/s');
  VARIABLES
    CA as Real;
    CB as Real;
  EQUATIONS
    diff(CA) = -kf * CA + kr * CB;
    diff(CB) = kf * CA - kr * CB;
  INITIAL
    CA = 1;
    CB = 0;
end"""))
    # The README's first-order decay, x(0) = 1, x measured.
    out.append(Form(
        "Decay", [("k", 0.5, 0.01, 2.0)], [("x", 1.0)],
        lambda t, x, p: [-p[0] * x[0]],
        [(0, 0.01)], np.linspace(0, 4, 5),
        """FlowSheet Decay
  PARAMETERS
    k as Real (Unit = '1/s');
  VARIABLES
    x as Real;
  EQUATIONS
    diff(x) = -k * x;
  INITIAL
    x = 1;
end"""))
    # A jacketed vessel, m cp T' = UA (Tj - T) + Q, m = 1000, Tj = 360, Q = 20000; T measured.
    out.append(Form(
        "Jacket", [("UA", 790.0, 1.0, 1e6), ("cp", 4170.0, 10.0, 1e6)], [("T", 293.15)],
        lambda t, x, p: [(p[0] * (360.0 - x[0]) + 20000.0) / (1000.0 * p[1])],
        [(0, 0.3)], np.linspace(0, 18000, 21),
        """FlowSheet Jacket
  PARAMETERS
    UA as Real (Unit = '1/s');
    cp as Real;
  VARIABLES
    T as Real;
  EQUATIONS
    diff(T) = (UA * (360 - T) + 20000 * '1/s') / (1000 * cp);
  INITIAL
    T = 293.15;
end"""))
    # A batch with Arrhenius kinetics under a temperature ramp from 330 K at 0.05 K/s: A and E
    # correlated near 1.
    out.append(Form(
        "BatchArrhenius", [("A", 1e6, 1e2, 1e10), ("E", 6e4, 1e3, 2e5)], [("C", 1.0), ("T", 330.0)],
        lambda t, x, p: [-p[0] * np.exp(-p[1] / (8.314 * x[1])) * x[0], 0.05],
        [(0, 0.005)], np.linspace(0, 1200, 25),
        """FlowSheet BatchArrhenius
  PARAMETERS
    A as Real (Unit = '1/s');
    E as Real;
  VARIABLES
    C as Real;
    T as Real;
  EQUATIONS
    diff(C) = -A * exp(-E / (8.314 * T)) * C;
    diff(T) = 0.05 * '1/s';
  INITIAL
    C = 1;
    T = 330;
end"""))
    # A fed-batch culture with Contois growth, mu = mumax S/(Kc X + S), yield 0.5, feed 0.05 of
    # substrate at 100; X and S measured.
    def contois(t, x, p):
        X, S, V = x
        mu = p[0] * S / (p[1] * X + S)
        D = 0.05 / V
        return [mu * X - D * X, -mu * X / 0.5 + D * (100.0 - S), 0.05]
    out.append(Form(
        "Contois", [("mumax", 0.4, 1e-3, 10.0), ("Kc", 0.5, 1e-3, 100.0)],
        [("X", 0.5), ("S", 10.0), ("V", 1.0)], contois,
        [(0, 0.05), (1, 0.1)], np.linspace(0, 20, 21),
        """FlowSheet Contois
  PARAMETERS
    mumax as Real (Unit = '1/s');
    Kc as Real;
  VARIABLES
    X as Real;
    S as Real;
    V as Real;
  EQUATIONS
    diff(X) = mumax * S / (Kc * X + S) * X - 0.05 * '1/s' / V * X;
    diff(S) = -mumax * S / (Kc * X + S) * X / 0.5 + 0.05 * '1/s' / V * (100 - S);
    diff(V) = 0.05 * '1/s';
  INITIAL
    X = 0.5;
    S = 10;
    V = 1;
end"""))
    # Parallel reactions A -> B (k1) and A -> C (k2), CA and CB measured; k2 small beside k1.
    out.append(Form(
        "Parallel", [("k1", 0.05, 1e-6, 10.0), ("k2", 0.004, 0.0, 10.0)],
        [("CA", 1.0), ("CB", 0.0)],
        lambda t, x, p: [-(p[0] + p[1]) * x[0], p[0] * x[0]],
        [(0, 0.005), (1, 0.005)], np.linspace(0, 60, 16),
        """FlowSheet Parallel
  PARAMETERS
    k1 as Real (Unit = '1/s');
    k2 as Real (Unit = '1/s');
  VARIABLES
    CA as Real;
    CB as Real;
  EQUATIONS
    diff(CA) = -(k1 + k2) * CA;
    diff(CB) = k1 * CA;
  INITIAL
    CA = 1;
    CB = 0;
end"""))
    # A <-> B under a temperature ramp from 300 K at 0.03 K/s, kf = kfr exp(-Ef/R (1/T - 1/330))
    # and the equilibrium constant K = Kr exp(-dH/R (1/T - 1/330)) (van 't Hoff), kr = kf/K; CA
    # and CB measured.
    def vant_hoff(t, x, p):
        CA, CB, T = x
        kf = p[0] * np.exp(-p[1] / 8.314 * (1.0 / T - 1.0 / 330.0))
        K = p[2] * np.exp(-p[3] / 8.314 * (1.0 / T - 1.0 / 330.0))
        r = kf * CA - kf / K * CB
        return [-r, r, 0.03]
    out.append(Form(
        "VantHoff", [("kfr", 2e-3, 1e-7, 10.0), ("Ef", 5e4, 1e2, 3e5), ("Kr", 2.0, 1e-3, 1e3),
                     ("dH", -3e4, -3e5, 3e5)],
        [("CA", 1.0), ("CB", 0.0), ("T", 300.0)], vant_hoff,
        [(0, 0.005), (1, 0.005)], np.linspace(0, 2000, 26),
        """FlowSheet VantHoff
  PARAMETERS
    kfr as Real (Unit = '1/s');
    Ef as Real;
    Kr as Real;
    dH as Real;
  VARIABLES
    CA as Real;
    CB as Real;
    T as Real;
  EQUATIONS
    diff(CA) = -kfr * exp(-Ef / 8.314 * (1 / T - 1 / 330)) * (CA - CB / (Kr * exp(-dH / 8.314 * (1 / T - 1 / 330))));
    diff(CB) = kfr * exp(-Ef / 8.314 * (1 / T - 1 / 330)) * (CA - CB / (Kr * exp(-dH / 8.314 * (1 / T - 1 / 330))));
    diff(T) = 0.03 * '1/s';
  INITIAL
    CA = 1;
    CB = 0;
    T = 300;
end"""))
    # An oral dose in one compartment: the gut's amount Ag falls at ka, the concentration C in the
    # volume V rises by ka Ag/V and is eliminated at ke; C measured. Its predictions (about 1e-2,
    # 6.5e-7 at the corner ka = ke = 0.01) come near the integrator's default AbsoluteAccuracy
    # 1e-6; ka and ke swap with V -> V ke/ka (the flip-flop): two optima.
    out.append(Form(
        "PK", [("ka", 3.1e-4, 1e-6, 0.01), ("ke", 4.7e-5, 1e-6, 0.01), ("V", 0.05, 0.001, 1.0)],
        [("Ag", 5e-4), ("C", 0.0)],
        lambda t, x, p: [-p[0] * x[0], p[0] * x[0] / p[2] - p[1] * x[1]],
        [(1, 2e-4)], np.linspace(0, 18900, 22),
        """FlowSheet PK
  PARAMETERS
    ka as Real (Unit = '1/s');
    ke as Real (Unit = '1/s');
    V as Real (Unit = 'm^3');
    D as Real (Unit = 'kg');
  VARIABLES
    Ag as Real (Unit = 'kg');
    C as Real (Unit = 'kg/m^3');
  EQUATIONS
    diff(Ag) = -ka * Ag;
    diff(C) = ka * Ag / V - ke * C;
  SET
    D = 5e-4 * 'kg';
  INITIAL
    Ag = D;
    C = 0 * 'kg/m^3';
end""", swap=lambda p: [p[1], p[0], p[2] * p[1] / p[0]], corner=[0.01, 0.01, 1.0]))
    # A chemostat started up from S = Sf: Monod growth mu = mumax S/(Ks + S), yield Y and
    # maintenance ms, dilution 0.1, feed at 10; X and S measured, from ms = -0.004, so that the
    # bound 0 holds ms at the optimum (the objective's slope there pulls it below 0). Its corner
    # start is every parameter on its upper bound.
    def chemostat(t, x, p):
        X, S = x
        mu = p[0] * S / (p[1] + S)
        return [(mu - 0.1) * X, 0.1 * (10.0 - S) - (mu / p[2] + p[3]) * X]
    out.append(Form(
        "Chemostat", [("mumax", 0.4, 0.01, 5.0), ("Ks", 0.5, 0.0, 10.0), ("Y", 0.5, 0.0, 1.0),
                      ("ms", -0.004, 0.0, 0.1)],
        [("X", 0.1), ("S", 10.0)], chemostat,
        [(0, 0.02), (1, 0.05)], np.linspace(0, 40, 21),
        """FlowSheet Chemostat
  PARAMETERS
    mumax as Real (Unit = '1/s');
    Ks as Real;
    Y as Real;
    ms as Real (Unit = '1/s');
  VARIABLES
    X as Real;
    S as Real;
  EQUATIONS
    diff(X) = (mumax * S / (Ks + S) - 0.1 * '1/s') * X;
    diff(S) = 0.1 * '1/s' * (10 - S) - (mumax * S / (Ks + S) / Y + ms) * X;
  INITIAL
    X = 0.1;
    S = 10;
end""", corner=[5.0, 10.0, 1.0, 0.1]))
    # Oxygen transfer seen through a probe with a lag: C' = kLa (8 - C), Cp' = (C - Cp)/tau, Cp
    # measured; kLa and 1/tau enter the probe's reading alike: two optima.
    out.append(Form(
        "OxygenProbe", [("kLa", 0.02, 1e-4, 1.0), ("tau", 10.0, 0.1, 1000.0)],
        [("C", 0.0), ("Cp", 0.0)],
        lambda t, x, p: [p[0] * (8.0 - x[0]), (x[0] - x[1]) / p[1]],
        [(1, 0.05)], np.linspace(0, 300, 31),
        """FlowSheet OxygenProbe
  PARAMETERS
    kLa as Real (Unit = '1/s');
    tau as Real (Unit = 's');
  VARIABLES
    C as Real;
    Cp as Real;
  EQUATIONS
    diff(C) = kLa * (8 - C);
    diff(Cp) = (C - Cp) / tau;
  INITIAL
    C = 0;
    Cp = 0;
end""", swap=lambda p: [1.0 / p[1], 1.0 / p[0]]))
    # A damped mass-spring released from x = 1 at rest, per unit mass: x' = v, v' = -c v - ks x
    # (damping ratio c/(2 sqrt(ks)) = 0.25, two and a half periods sampled); x measured. Far in ks
    # the predictions oscillate at another frequency: the objective has local optima there. Its
    # corner start is c on its upper bound and ks on its lower one (overdamped: x all but still).
    out.append(Form(
        "MassSpring", [("c", 1.0, 1e-3, 100.0), ("ks", 4.0, 1e-2, 1e3)],
        [("x", 1.0), ("v", 0.0)],
        lambda t, x, p: [x[1], -p[0] * x[1] - p[1] * x[0]],
        [(0, 0.01)], np.linspace(0, 8, 33),
        """FlowSheet MassSpring
  PARAMETERS
    c as Real (Unit = '1/s');
    ks as Real (Unit = '1/s^2');
  VARIABLES
    x as Real;
    v as Real (Unit = '1/s');
  EQUATIONS
    diff(x) = v;
    diff(v) = -c * v - ks * x;
  INITIAL
    x = 1;
    v = 0 * '1/s';
end""", corner=[100.0, 1e-2]))
    return out


def fmt(v):
    return "%.10g" % v


def residual_function(form, data, rtol=1e-12):
    def r(p):
        try:
            y = form.simulate(p, rtol)
        except Exception:
            return np.full(sum(len(data[k]) - 1 for k, _ in form.measured), 1e10)
        return np.concatenate([(data[k][1:] - y[k][1:]) / s for k, s in form.measured])
    return r


def jacobian(r, p, step=1e-4):
    """Central differences with the steps h and 2h extrapolated to (4 D(h) - D(2h))/3: errors of
    the steps of order h^4 (1e-16) and of the simulations' rounding of about 1e-12/h (1e-8), where
    a plain central difference with a step of 1e-6 left 1e-6 of the derivatives, which placed the
    Gauss-Newton polish of correlated fits (the saturating rate, van 't Hoff's equilibrium) 3e-7 of
    a size from their optimum."""
    J = []
    for i in range(len(p)):
        # A parameter at 0 (on its bound) takes the step of a value of 1e-3.
        h = step * (abs(p[i]) or 1e-3)
        d = []
        for k in (1.0, 2.0):
            a, b = np.array(p, float), np.array(p, float)
            a[i] += k * h
            b[i] -= k * h
            d.append((r(a) - r(b)) / (2 * k * h))
        J.append((4.0 * d[0] - d[1]) / 3.0)
    return np.array(J).T


def own_sizes(J, F, held):
    """Each parameter's own size sqrt(F (H^-1)_ii), H = 2 J'J, with the parameters held on their
    bounds fixed: the free ones' from the inverse of H over them alone, a held one's
    sqrt(F / H_ii) (the change that moves F by its own value with the others where they are), as
    the estimation measures its distances."""
    H = 2.0 * J.T @ J
    n = H.shape[0]
    free = [i for i in range(n) if i not in held]
    sizes = np.zeros(n)
    if free:
        sizes[free] = np.sqrt(F * np.diag(np.linalg.inv(H[np.ix_(free, free)])))
    for i in held:
        sizes[i] = np.sqrt(F / H[i, i])
    return sizes


def polished(r, x, lower, upper):
    """Gauss-Newton steps from x until they move no parameter by 1e-9 of its size; a parameter
    whose step would cross its bound is held on it, and one on its bound whose slope pulls it
    outside stays held (the first-order conditions of the bound, Nocedal & Wright, Theorem 12.1:
    the free parameters' gradient vanishes, a held one's has the sign that presses it on its
    bound). Returns the point, the sizes (own_sizes) and the objective; raises where the point
    fails those conditions."""
    x = np.array(x, float)
    n = len(x)
    # least_squares keeps its iterates strictly inside the bounds: a parameter it leaves within
    # 1e-12 of its range of a bound is on it (a difference step relative to a value of 1e-26
    # would vanish, and with it the parameter's column of J).
    for i in range(n):
        room = 1e-12 * (upper[i] - lower[i])
        if x[i] - lower[i] <= room:
            x[i] = lower[i]
        elif upper[i] - x[i] <= room:
            x[i] = upper[i]

    def pressed(g):
        return [i for i in range(n) if (x[i] <= lower[i] and g[i] > 0) or (x[i] >= upper[i] and g[i] < 0)]

    for _ in range(20):
        res = r(x)
        J = jacobian(r, x)
        H = J.T @ J
        g = J.T @ res
        F = float(res @ res)
        held = pressed(g)
        sizes = own_sizes(J, F, held)
        step = np.zeros(n)
        for _ in range(n + 1):
            free = [i for i in range(n) if i not in held]
            step = np.zeros(n)
            if free:
                step[free] = -np.linalg.solve(H[np.ix_(free, free)], g[free])
            crossed = [i for i in free if not lower[i] <= x[i] + step[i] <= upper[i]]
            if not crossed:
                break
            held += crossed
            for i in crossed:
                x[i] = lower[i] if x[i] + step[i] < lower[i] else upper[i]
        x = x + step
        if np.max(np.abs(step) / sizes) < 1e-9:
            break
    res = r(x)
    J = jacobian(r, x)
    F = float(res @ res)
    g = J.T @ res
    held = pressed(g)
    sizes = own_sizes(J, F, held)
    free = [i for i in range(n) if i not in held]
    # The first-order conditions at the end: the free parameters' Gauss-Newton step within 1e-8
    # of their sizes (the extrapolated differences of simulations at rtol 1e-12 leave steps of
    # about 1e-9 of a size, which the loop above ends on).
    step = np.zeros(n)
    if free:
        step[free] = -np.linalg.solve((J.T @ J)[np.ix_(free, free)], g[free])
    print("the free parameters' last Gauss-Newton step: %.2g of a size" % np.max(np.abs(step) / sizes))
    if np.max(np.abs(step) / sizes) > 1e-8:
        raise RuntimeError("the polish ends %.2g of a size from a stationary point" % np.max(np.abs(step) / sizes))
    for i in range(n):
        if x[i] in (lower[i], upper[i]) and i not in held:
            print("a parameter on its bound whose slope pulls it inside: %d, slope %.3g" % (i, 2 * g[i]))
    if held:
        print("held on their bounds: %s, slopes %s (pressing each on its bound)"
              % (held, " ".join("%.6g" % (2 * g[i]) for i in held)))
    return x, sizes, F


def reference(form, data):
    """The optimum of exact simulations from the true values (held within the bounds), and a
    form's second optimum (its swap): (refs, sizes, F), one row per optimum."""
    r = residual_function(form, data)
    lower = [p[2] for p in form.params]
    upper = [p[3] for p in form.params]
    true = [min(max(p[1], p[2]), p[3]) for p in form.params]
    fit = least_squares(r, true, bounds=(lower, upper), method="trf", x_scale="jac", xtol=1e-15, ftol=1e-15,
                        gtol=1e-15, jac="3-point")
    x, sizes, F = polished(r, fit.x, lower, upper)
    refs, all_sizes = [x], [sizes]
    if form.swap:
        y, other, G = polished(r, form.swap(x), lower, upper)
        refs.append(y), all_sizes.append(other)
        print("%s: the second optimum %s, objective %.12g against %.12g" % (form.name, y, G, F))
    return refs, all_sizes, F


def predictions(form, p):
    """The measured states at the samples after the initial state, stacked variable by variable."""
    y = form.simulate(p)
    return np.concatenate([y[k][1:] for k, _ in form.measured])


def statistics(form, data, ref, significance=0.95, scales=None):
    """The parameters' covariance and half-widths at ref as kuta's parameter statistics take them:
    C = H^-1 G V G' H^-1 of the objective sum ((m - y)/s)^2 with H its Hessian
    sum 2/s^2 (dy/dp dy/dp' - (m - y) d2y/dp2), G the derivatives of the gradient by the
    measurements (-2/s^2 dy/dp, a column each) and V each fitted variable's residual variance
    (squared deviations from their mean, on N - p degrees of freedom) on the diagonal; the
    half-widths times Student's quantile on N - p. The derivatives of the predictions are central
    differences of exact simulations (rtol 1e-12): steps of 1e-5 of each parameter (or of its
    scale, where given: a parameter at 0) for the first ones, 1e-3 for the second ones (errors of
    about 1e-7 and 1e-5 of their size)."""
    from scipy import stats
    ref = np.asarray(ref, float)
    p = len(ref)
    m = np.concatenate([data[k][1:] for k, _ in form.measured])
    s = np.concatenate([np.full(len(data[k]) - 1, spread) for k, spread in form.measured])
    y0 = predictions(form, ref)

    def shifted(steps):
        x = ref.copy()
        for i, h in steps:
            x[i] += h
        return predictions(form, x)

    # A parameter at 0 (on its bound) takes the steps of a value of 1e-3.
    scales = np.where(ref == 0.0, 1e-3, np.abs(ref)) if scales is None else np.asarray(scales, float)
    h1 = [1e-5 * v for v in scales]
    h2 = [1e-3 * v for v in scales]
    J = np.array([(shifted([(i, h1[i])]) - shifted([(i, -h1[i])])) / (2 * h1[i]) for i in range(p)]).T
    S = np.zeros((len(m), p, p))
    for i in range(p):
        S[:, i, i] = (shifted([(i, h2[i])]) - 2 * y0 + shifted([(i, -h2[i])])) / h2[i] ** 2
        for j in range(i):
            S[:, i, j] = S[:, j, i] = (shifted([(i, h2[i]), (j, h2[j])]) - shifted([(i, h2[i]), (j, -h2[j])]) -
                                       shifted([(i, -h2[i]), (j, h2[j])]) + shifted([(i, -h2[i]), (j, -h2[j])])) \
                / (4 * h2[i] * h2[j])
    w = 2.0 / s ** 2
    e = m - y0
    H = (J * w[:, None]).T @ J - np.einsum("t,tij->ij", w * e, S)
    G = -(J * w[:, None]).T
    n = len(data[form.measured[0][0]]) - 1
    V = np.concatenate([np.full(n, float(np.sum((e[k * n:(k + 1) * n] - e[k * n:(k + 1) * n].mean()) ** 2)) / (n - p))
                        for k in range(len(form.measured))])
    Hi = np.linalg.inv(H)
    C = Hi @ (G * V[None, :]) @ G.T @ Hi.T
    return C, stats.t.ppf(1 - (1 - significance) / 2, n - p) * np.sqrt(np.diag(C))


def half_widths(form, data, ref):
    """The parameters' 95 % half-widths at the reference as kuta's parameter statistics take them
    (statistics)."""
    return statistics(form, data, ref)[1]


def read_data(path, form):
    """The measured columns of a .dat file this script wrote, by state index (as `data`)."""
    rows = [line.split() for line in open(path) if line.strip() and re.match(r"[-+0-9.]", line.split()[0])]
    return {k: np.array([float(r[1 + c]) for r in rows]) for c, (k, _) in enumerate(form.measured)}


def starts(form, refs, data):
    """(name, start) pairs; a far start goes the way scipy's least_squares reaches an optimum from
    (on simulations at rtol 1e-8, which tell the way as well); a parameter at 0 at the optimum has
    no far start, and a form's corner is one more start."""
    ref = refs[0]
    r = residual_function(form, data, 1e-8)
    lower = [p[2] for p in form.params]
    upper = [p[3] for p in form.params]
    near = [v * (1.08 if i % 2 == 0 else 0.92) for i, v in enumerate(ref)]
    out = [("near", near, 0)]

    def reaches(x):
        return any(np.max(np.abs(x - o) / np.maximum(np.abs(o), 1e-12)) < 1e-3 for o in refs)

    for i, p in enumerate(form.params):
        if ref[i] == 0.0:
            continue
        for factor in (10, 100):
            chosen = None
            for way, f in (("x", factor), ("d", 1.0 / factor)):
                x0 = list(near)
                x0[i] = ref[i] * f
                if not lower[i] < x0[i] < upper[i]:
                    continue
                fit = least_squares(r, x0, bounds=(lower, upper), method="trf", x_scale="jac", jac="3-point")
                if reaches(fit.x):
                    chosen = ("%s%s%d" % (p[0], way, factor), x0, fit.nfev + fit.njev if fit.njev else fit.nfev)
                    break
            if chosen is None:
                # scipy reaches no optimum from either way: the first way within the bounds.
                for way, f in (("x", factor), ("d", 1.0 / factor)):
                    x0 = list(near)
                    x0[i] = ref[i] * f
                    if lower[i] < x0[i] < upper[i]:
                        chosen = ("%s%s%d" % (p[0], way, factor), x0, 0)
                        break
                if chosen is None:
                    # Both ways leave the bounds: no such start.
                    continue
                print("%s: scipy misses the reference from %s" % (form.name, chosen[0]))
            out.append(chosen)
    if form.corner:
        out.append(("corner", list(form.corner), 0))
    return out


def solved(job):
    """The references, sizes and objective of a form on its data, and its starts (one process)."""
    name, data, statistics = job
    form = next(f for f in forms() if f.name == name)
    refs, sizes, F = reference(form, data)
    return refs, sizes, F, [] if statistics else starts(form, refs, data)


def joined(rows):
    """Rows of numbers as the csv keeps them: each row's numbers by spaces, rows by ';'."""
    return ";".join(" ".join("%.15g" % v for v in row) for row in rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=94)
    ap.add_argument("--out", default=os.path.join(HERE, "dynamic"))
    ap.add_argument("--references", action="store_true",
                    help="recompute only the reference and sizes columns of DIR/cases.csv on its forms' data, "
                         "keeping the fits and their starts")
    ap.add_argument("--statistics", metavar="FORM",
                    help="print the reference and the 95 %% half-widths of FORM (statistics) and stop")
    ap.add_argument("--forms", nargs="+", metavar="FORM",
                    help="write only these forms, their rows of DIR/cases.csv replaced and the others kept")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(args.seed)
    rows, work = [], []
    for form in forms():
        true = [p[1] for p in form.params]
        y = form.simulate(true)
        data = {}
        for k, spread in form.measured:
            v = y[k] + np.r_[0.0, rng.normal(0.0, spread, len(form.times) - 1)]
            data[k] = np.array([float(fmt(a)) for a in v])
        if args.statistics and form.name != args.statistics or args.forms and form.name not in args.forms:
            continue
        names = [form.states[k][0] for k, _ in form.measured]
        with open(os.path.join(args.out, form.name + ".dat"), "w") as f:
            f.write("# %s: the initial state and %d samples with normal errors of a fixed spread (make_dynamic.py)\n"
                    % (form.name, len(form.times) - 1))
            f.write("name      t            " + " ".join("%-12s" % n for n in names).rstrip() + "\n")
            f.write("kind      time         " + " ".join("%-12s" % "fitted" for _ in names).rstrip() + "\n")
            f.write("unit      s            " + " ".join("%-12s" % "-" for _ in names).rstrip() + "\n")
            f.write("variance  0            " + " ".join("%-12s" % fmt(s * s) for _, s in form.measured).rstrip()
                    + "\n")
            for i, t in enumerate(form.times):
                f.write("          %-12s " % fmt(t) + " ".join("%-12s" % fmt(data[k][i]) for k, _ in form.measured)
                        .rstrip() + "\n")
        work.append((form, data))
    with multiprocessing.Pool(min(len(work), 4)) as pool:
        done = pool.map(solved, [(f.name, d, args.statistics or args.references) for f, d in work])
    if args.references:
        found = {form.name: (refs, sizes) for (form, _), (refs, sizes, F, _) in zip(work, done)}
        path = os.path.join(args.out, "cases.csv")
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        for row in rows:
            if row["form"] in found:
                refs, sizes = found[row["form"]]
                row["reference"] = joined(refs)
                row["sizes"] = ";".join(" ".join("%.6g" % v for v in row) for row in sizes)
        with open(path, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(rows[0].keys()), lineterminator="\n")
            w.writeheader()
            w.writerows(rows)
        return
    for (form, data), (refs, all_sizes, F, begin) in zip(work, done):
        ref, sizes = refs[0], all_sizes[0]
        if args.statistics:
            if form.name == args.statistics:
                print("%s: reference %s, half-widths %s" % (form.name, " ".join("%.12g" % v for v in ref),
                                                            " ".join("%.6g" % v for v in half_widths(form, data, ref))))
            continue
        print("%s: reference %s, sizes %s, F %.6g" % (form.name, " ".join("%.12g" % v for v in ref),
                                                      " ".join("%.3g" % v for v in sizes), F))
        with open(os.path.join(args.out, form.name + ".ktl"), "w") as f:
            f.write("# %s: the fits of make_dynamic.py (every start and option kind)\n\n" % form.name)
            f.write(form.text + "\n")
            units = {n: " '%s'" % u for n, u in re.findall(r"(\w+) as Real \(Unit = '([^']+)'\)", form.text)}
            for start, x0, nfev in begin:
                for options, text in OPTIONS.items():
                    case = "%s_%s_%s" % (form.name, start, options)
                    f.write("\nEstimation %s as %s\n  OPTIONS\n    Dynamic = true;\n    Statistics(Parameter = true);\n%s  ESTIMATE\n" %
                            (case, form.text.split()[1], text))
                    for (name, _, lo, hi), v in zip(form.params, x0):
                        f.write("    %s %s %s %s%s;\n" % (name, fmt(v), fmt(lo), fmt(hi), units.get(name, "")))
                    f.write('  EXPERIMENTS\n    "%s.dat";\nend\n' % form.name)
                    rows.append(dict(case=case, file=form.name + ".ktl", form=form.name, start=start,
                                     options=options, tolerance=ACCURACY[options],
                                     parameters=" ".join(p[0] for p in form.params),
                                     reference=joined(refs), scipy_nfev=max(nfev, 1),
                                     scipy_njev=0, scipy_distance=0, original="", back="",
                                     sizes=";".join(" ".join("%.6g" % v for v in z) for z in all_sizes)))
    if args.statistics:
        return
    path = os.path.join(args.out, "cases.csv")
    if args.forms and os.path.exists(path):
        with open(path, newline="") as f:
            kept = [row for row in csv.DictReader(f) if row["form"] not in args.forms]
        rows = kept + rows
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()), lineterminator="\n")
        w.writeheader()
        w.writerows(rows)


if __name__ == "__main__":
    main()
