#!/usr/bin/python3
"""A sweep of least-squares fits for kuta's estimation, and scipy's references for each.

Run with Debian's /usr/bin/python3 (python3-numpy, -scipy, -sympy, -mpmath) from any folder:
    /usr/bin/python3 tests/data/estimation/sweep/make_sweep.py [--seed N --out DIR] [--copies]
It writes beside itself (or into DIR; --seed draws the noise anew, 68 by default: the committed
files), for every model form below:
- <form>.dat: the measurements (made once with a fixed seed, noise of a fixed spread per column);
- <form>.ktl: the FlowSheet of the form and one Estimation per start and option kind;
  a dynamic form (BatchSeries, a batch whose FlowSheet kuta integrates in time) has the time
  as its first column and its initial state, exact and not compared, as its first row, and its
  Estimations set Dynamic = true with tight DAESolver accuracies; its references and scipy's
  fits use the closed form of the same trajectories;
and cases.csv, one row per Estimation:
    case        the Estimation's name (also the entity to run)
    file        the model file
    form, start, options
                the model form; the start ("near": every parameter 8-10 % off; "Bx10", "Bx100",
                "Bx1000": B 10, 100 or 1000 times its value, the others near; "Bd10", ...: B
                divided by that); the options ("defaults",
                "tight10": NLPSolver(RelativeAccuracy = 1e-10, MaxIterations = 500), "tight12": the
                same with 1e-12)
    tolerance   the largest relative distance of a reached estimate from the reference: 1e-4 with
                the default options, 1e-6 with tight ones
    parameters  the estimated parameters, blank-separated
    reference   the optimum, blank-separated, in SI base units as kuta prints its estimates
                ("Parameters Estimatives:"): scipy's least_squares from the near start with xtol,
                ftol and gtol 1e-15, then Newton's method on the exact gradient and Hessian of the
                sum of squares in 40-digit arithmetic (mpmath) until the step is below 1e-30
    scipy_nfev, scipy_njev
                scipy's least_squares (method trf, x_scale 'jac', default tolerances, analytic
                Jacobian) from the same start within the same bounds on the standardised deviations
                (measured - predicted)/spread: its function and Jacobian evaluations
    scipy_distance
                the largest relative distance of scipy's end point from the reference
    original, back
                for an invariance copy (--copies): the case it rewrites and, per parameter, the
                factor that takes the copy's estimate back to the original's (blank otherwise)
With --copies every form also has three rewritings of the same fit on the same data, whose
estimates must agree with the original's: <form>Unit (the parameter of the largest or smallest
magnitude written in a unit 10^k times its own, e.g. a pre-exponential factor in units of 1e12),
<form>Bounds (every bound moved a hundred times farther from zero) and <form>Sign (the first
parameter's sign reversed in the model).
A far start goes in the direction its form gives each parameter, or in the other where that
start lies outside the bounds, predicts values beyond 1e30 (the bounds of kuta's Real type) or
does not lead scipy to the optimum; the script marks "SCIPY MISSES" on the cases where scipy
misses it from either side (some starts of the vapour pressure, the series reactions, the two
reactions and the stirred tank with wider bounds, where the predictions vanish or a reaction
dies). The same optimum serves every start and option kind of a form: the
script checks that no start leads scipy to a lower sum of squares.
"""
import argparse
import csv
import os
import re
import sys

import mpmath
import numpy as np
import sympy as sp
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
mpmath.mp.dps = 40

OPTIONS = {
    "defaults": (None, 1e-4),
    "tight10": ("NLPSolver(RelativeAccuracy = 1e-10, MaxIterations = 500);", 1e-6),
    "tight12": ("NLPSolver(RelativeAccuracy = 1e-12, MaxIterations = 500);", 1e-6),
}
FACTORS = (10, 100, 1000)


class Form:
    """One model form.

    params: (name, true value, lower, upper, ESTIMATE unit or None, factor to SI base units,
             direction of the far starts: +1 times the factor, -1 divided by it)
    inputs: (name, unit in the data file, values)
    fitted: (name, unit in the data file, spread, sympy expression of the prediction)
    flowsheet: the FlowSheet's text
    nla: the Estimation's NLASolver options, or None
    dae: a dynamic form's DAESolver options (its one input is then the time, whose first row is
         the initial state), or None for a steady form
    """

    def __init__(self, name, params, inputs, fitted, flowsheet, nla=None, dae=None):
        self.name, self.params, self.inputs, self.fitted = name, params, inputs, fitted
        self.flowsheet, self.nla, self.dae = flowsheet, nla, dae
        self.data = name  # the data file's name (a copy shares its original's)
        self.original, self.back = None, None


def rewritten(form, kind):
    """An invariance copy of form: the same fit on the same data, written another way."""
    params = [list(p) for p in form.params]
    subs, text = {}, {}
    back = [1.0] * len(params)
    if kind == "Unit":
        i = max(range(len(params)), key=lambda j: abs(np.log10(abs(params[j][1]))))
        k = int(np.round(np.log10(abs(params[i][1]))))
        if k == 0:
            k = 3
        scale = 10.0 ** k
        p = params[i]
        p[1], p[2], p[3] = p[1] / scale, p[2] / scale, p[3] / scale
        subs[sp.Symbol(p[0])] = sp.Symbol(p[0]) * sp.Float(scale)
        text[p[0]] = "(%s * 1e%d)" % (p[0], k)
        back[i] = scale
    elif kind == "Sign":
        p = params[0]
        p[1], p[2], p[3] = -p[1], -p[3], -p[2]
        subs[sp.Symbol(p[0])] = -sp.Symbol(p[0])
        text[p[0]] = "(-%s)" % p[0]
        back[0] = -1.0
    else:  # Bounds
        for p in params:
            p[2] = p[2] / 100.0 if p[2] > 0 else p[2] * 100.0
            p[3] = p[3] * 100.0 if p[3] > 0 else p[3] / 100.0
    head, equations = form.flowsheet.split("EQUATIONS")
    for name, replacement in text.items():
        equations = re.sub(r"\b%s\b" % re.escape(name), replacement, equations)
    fitted = [(n, u, spread, expr.subs(subs, simultaneous=True)) for n, u, spread, expr in form.fitted]
    copy = Form(form.name + kind, [tuple(p) for p in params], form.inputs, fitted, head + "EQUATIONS" + equations,
                form.nla, form.dae)
    copy.data, copy.original, copy.back = form.data, form, back
    return copy


S = sp.symbols
R = 8314.0
rng = None  # the noise's generator (main)


def grid(*axes):
    mesh = np.meshgrid(*axes, indexing="ij")
    return [m.ravel() for m in mesh]


def forms():
    out = []

    # r = A exp(-E/(R T)) C, E in J/kmol
    A, E, T, C = S("A E T C")
    Tv, Cv = grid(np.linspace(560.0, 640.0, 5), np.array([0.5, 1.0, 2.0]))
    out.append(Form(
        "Arrhenius",
        [("A", 1.7e12, 1e2, 1e16, "1/s", 1.0, +1), ("E", 1.3e8, 1e4, 1e9, "J/kmol", 1e-3, -1)],
        [("T", "K", Tv), ("C", "kmol/m^3", Cv)],
        [("r", "kmol/(m^3*s)", 0.5, A * sp.exp(-E / (R * T)) * C)],
        """FlowSheet Rate
  PARAMETERS
    A as Real (Unit = '1/s');
    E as Real (Unit = 'J/kmol');
    R as Real (Unit = 'J/(kmol*K)', Default = 8314);
    T as Real (Unit = 'K');
    C as Real (Unit = 'kmol/m^3');
  VARIABLES
    r as Real (Unit = 'kmol/(m^3*s)');
  EQUATIONS
    r = A * exp(-E / (R * T)) * C;
end
"""))

    # the same constants through the balance of a stirred tank, second order:
    # (C0 - C)/tau = k C^2, solved by the FlowSheet; C = 2 C0/(1 + sqrt(1 + 4 k tau C0))
    tau = S("tau")
    Tv, tv = grid(np.linspace(560.0, 640.0, 5), np.array([0.01, 0.05, 0.2]))
    k = A * sp.exp(-E / (R * T))
    out.append(Form(
        "Cstr",
        [("A", 1.7e12, 1e2, 1e16, "m^3/(kmol*s)", 1e-3, +1), ("E", 1.3e8, 1e4, 1e9, "J/kmol", 1e-3, -1)],
        [("T", "K", Tv), ("tau", "s", tv)],
        [("C", "kmol/m^3", 0.01, 2 * 2.0 / (1 + sp.sqrt(1 + 4 * k * tau * 2.0)))],
        """FlowSheet Tank
  PARAMETERS
    A as Real (Unit = 'm^3/(kmol*s)');
    E as Real (Unit = 'J/kmol');
    R as Real (Unit = 'J/(kmol*K)', Default = 8314);
    C0 as Real (Unit = 'kmol/m^3', Default = 2);
    T as Real (Unit = 'K');
    tau as Real (Unit = 's');
  VARIABLES
    k as Real (Unit = 'm^3/(kmol*s)');
    C as Real (Unit = 'kmol/m^3', Lower = 0);
  EQUATIONS
    k = A * exp(-E / (R * T));
    (C0 - C) / tau = k * C^2;
end
""", nla="NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-10);"))

    # ln P = A - B/(T + C), P in Pa, T in K
    A, B, C = S("A B C")
    Tv = np.linspace(300.0, 370.0, 10)
    out.append(Form(
        "Antoine",
        [("A", 23.2, 1e-3, 1e4, None, 1.0, -1), ("B", 3816.0, 1.0, 1e7, None, 1.0, -1),
         ("C", -46.1, -200.0, 0.0, None, 1.0, -1)],
        [("T", "K", Tv)],
        [("P", "Pa", 100.0, sp.exp(A - B / (T + C)))],
        """FlowSheet Vapour
  PARAMETERS
    A as Real;
    B as Real;
    C as Real;
    T as Real (Unit = 'K');
  VARIABLES
    P as Real (Unit = 'Pa');
  EQUATIONS
    P = exp(A - B / (T / 'K' + C)) * 'Pa';
end
"""))

    # q = qm K p/(1 + K p)
    qm, K, p = S("qm K p")
    pv = np.geomspace(1e3, 3e5, 12)
    out.append(Form(
        "Langmuir",
        [("qm", 4.2, 1e-3, 1e4, "mol/kg", 1.0, +1), ("K", 2.5e-5, 1e-10, 1.0, "1/Pa", 1.0, +1)],
        [("p", "Pa", pv)],
        [("q", "mol/kg", 0.02, qm * K * p / (1 + K * p))],
        """FlowSheet Adsorption
  PARAMETERS
    qm as Real (Unit = 'mol/kg');
    K as Real (Unit = '1/Pa');
    p as Real (Unit = 'Pa');
  VARIABLES
    q as Real (Unit = 'mol/kg');
  EQUATIONS
    q = qm * K * p / (1 + K * p);
end
"""))

    # v = Vmax S/(Km + S)
    Vmax, Km, Sv = S("Vmax Km S")
    sv = np.geomspace(2.0, 300.0, 10)
    out.append(Form(
        "MichaelisMenten",
        [("Vmax", 2.4e-3, 1e-8, 10.0, "mol/(m^3*s)", 1.0, +1), ("Km", 35.0, 1e-3, 1e5, "mol/m^3", 1.0, +1)],
        [("S", "mol/m^3", sv)],
        [("v", "mol/(m^3*s)", 3e-5, Vmax * Sv / (Km + Sv))],
        """FlowSheet Enzyme
  PARAMETERS
    Vmax as Real (Unit = 'mol/(m^3*s)');
    Km as Real (Unit = 'mol/m^3');
    S as Real (Unit = 'mol/m^3');
  VARIABLES
    v as Real (Unit = 'mol/(m^3*s)');
  EQUATIONS
    v = Vmax * S / (Km + S);
end
"""))

    # dp = K Q^n, Q in m^3/s
    K, n, Q = S("K n Q")
    qv = np.linspace(0.2, 2.5, 10)
    out.append(Form(
        "PressureDrop",
        [("K", 2.5e4, 1e0, 1e9, None, 1.0, +1), ("n", 1.85, 1e-4, 5.0, None, 1.0, -1)],
        [("Q", "m^3/s", qv)],
        [("dp", "Pa", 1500.0, K * Q ** n)],
        """FlowSheet Pipe
  PARAMETERS
    K as Real;
    n as Real;
    Q as Real (Unit = 'm^3/s');
  VARIABLES
    dp as Real (Unit = 'Pa');
  EQUATIONS
    dp = K * (Q / 'm^3/s')^n * 'Pa';
end
"""))

    # r = k CA^a CB^b, concentrations in mol/m^3
    kk, a, b, CA, CB = S("k a b CA CB")
    cav, cbv = grid(np.geomspace(50.0, 2000.0, 4), np.geomspace(50.0, 2000.0, 4))
    out.append(Form(
        "PowerLawRate",
        [("k", 3.2e-6, 1e-14, 1.0, None, 1.0, +1), ("a", 1.4, 1e-5, 3.0, None, 1.0, -1),
         ("b", 0.55, 1e-5, 3.0, None, 1.0, -1)],
        [("CA", "mol/m^3", cav), ("CB", "mol/m^3", cbv)],
        [("r", "mol/(m^3*s)", 0.02, kk * CA ** a * CB ** b)],
        """FlowSheet PowerLaw
  PARAMETERS
    k as Real;
    a as Real;
    b as Real;
    CA as Real (Unit = 'mol/m^3');
    CB as Real (Unit = 'mol/m^3');
  VARIABLES
    r as Real (Unit = 'mol/(m^3*s)');
  EQUATIONS
    r = k * (CA / 'mol/m^3')^a * (CB / 'mol/m^3')^b * 'mol/(m^3*s)';
end
"""))

    # cp = a + b T + c T^2 + d T^3, T in K (kJ/(kmol K), carbon dioxide)
    a, b, c, d = S("a b c d")
    Tv = np.linspace(300.0, 1000.0, 15)
    out.append(Form(
        "HeatCapacity",
        [("a", 22.26, -1e5, 1e5, None, 1.0, +1), ("b", 5.981e-2, -1e3, 1e3, None, 1.0, +1),
         ("c", -3.501e-5, -1.0, 1.0, None, 1.0, +1), ("d", 7.469e-9, -1e-3, 1e-3, None, 1.0, +1)],
        [("T", "-", Tv)],
        [("cp", "-", 0.05, a + b * T + c * T ** 2 + d * T ** 3)],
        """FlowSheet Cubic
  PARAMETERS
    a as Real;
    b as Real;
    c as Real;
    d as Real;
    T as Real;
  VARIABLES
    cp as Real;
  EQUATIONS
    cp = a + b * T + c * T^2 + d * T^3;
end
"""))

    # Nu = a Re^b Pr^c
    a, b, c, Re, Pr = S("a b c Re Pr")
    rev, prv = grid(np.geomspace(1e4, 2e5, 5), np.array([0.7, 8.0, 120.0]))
    out.append(Form(
        "Nusselt",
        [("a", 0.023, 1e-8, 100.0, None, 1.0, +1), ("b", 0.8, 1e-5, 2.0, None, 1.0, -1),
         ("c", 0.4, 1e-5, 2.0, None, 1.0, -1)],
        [("Re", "-", rev), ("Pr", "-", prv)],
        [("Nu", "-", 3.0, a * Re ** b * Pr ** c)],
        """FlowSheet Correlation
  PARAMETERS
    a as Real;
    b as Real;
    c as Real;
    Re as Real;
    Pr as Real;
  VARIABLES
    Nu as Real;
  EQUATIONS
    Nu = a * Re^b * Pr^c;
end
"""))

    # two-suffix Margules: the activity coefficients of both components
    A12, A21, x1 = S("A12 A21 x1")
    xv = np.linspace(0.05, 0.95, 10)
    x2 = 1 - x1
    out.append(Form(
        "Margules",
        [("A12", 1.25, 1e-5, 1e3, None, 1.0, -1), ("A21", 0.62, 1e-5, 1e3, None, 1.0, -1)],
        [("x1", "-", xv)],
        [("g1", "-", 0.01, sp.exp(x2 ** 2 * (A12 + 2 * (A21 - A12) * x1))),
         ("g2", "-", 0.01, sp.exp(x1 ** 2 * (A21 + 2 * (A12 - A21) * x2)))],
        """FlowSheet Mixture
  PARAMETERS
    A12 as Real;
    A21 as Real;
    x1 as Real;
  VARIABLES
    g1 as Real;
    g2 as Real;
  EQUATIONS
    g1 = exp((1 - x1)^2 * (A12 + 2 * (A21 - A12) * x1));
    g2 = exp(x1^2 * (A21 + 2 * (A12 - A21) * (1 - x1)));
end
"""))

    # the settling velocity of small spheres: v = 2 (rho_s - rho) g r^2/(9 mu)
    mu, r = S("mu r")
    rv = np.linspace(5e-5, 3e-4, 8)
    out.append(Form(
        "Viscosity",
        [("mu", 1.8e-3, 1e-6, 10.0, "Pa*s", 1.0, +1)],
        [("r", "m", rv)],
        [("v", "m/s", 2e-6, 2 * 1200.0 * 9.81 * r ** 2 / (9 * mu))],
        """FlowSheet Settling
  PARAMETERS
    mu as Real (Unit = 'Pa*s');
    drho as Real (Unit = 'kg/m^3', Default = 1200);
    g as Real (Unit = 'm/s^2', Default = 9.81);
    r as Real (Unit = 'm');
  VARIABLES
    v as Real (Unit = 'm/s');
  EQUATIONS
    v = 2 * drho * g * r^2 / (9 * mu);
end
"""))

    # a first-order decay sampled in time: y = y0 exp(-k t)
    y0, kd, t = S("y0 kd t")
    tv = np.linspace(0.0, 1.2e4, 12)
    out.append(Form(
        "Exponential",
        [("y0", 5.2e3, 1e-2, 1e8, "mol/m^3", 1.0, +1), ("kd", 2.5e-4, 1e-9, 1.0, "1/s", 1.0, +1)],
        [("t", "s", tv)],
        [("y", "mol/m^3", 20.0, y0 * sp.exp(-kd * t))],
        """FlowSheet Decay
  PARAMETERS
    y0 as Real (Unit = 'mol/m^3');
    kd as Real (Unit = '1/s');
    t as Real (Unit = 's');
  VARIABLES
    y as Real (Unit = 'mol/m^3');
  EQUATIONS
    y = y0 * exp(-kd * t);
end
"""))
    # the vapour pressure ln P = A + B/T + C ln T + D T^6, P in Pa: a constant of 2.7e-17 whose
    # bounds are symmetric about zero
    A, B, C, D, T = S("A B C D T")
    Tv = np.linspace(250.0, 500.0, 14)
    out.append(Form(
        "VapourPressure",
        [("A", 80.0, -1e3, 1e3, None, 1.0, +1), ("B", -7000.0, -1e6, -1.0, None, 1.0, +1),
         ("C", -9.0, -100.0, 100.0, None, 1.0, +1), ("D", 2.7e-17, -1e-10, 1e-10, None, 1.0, +1)],
        [("T", "K", Tv)],
        [("P", "Pa", 30.0, sp.exp(A + B / T + C * sp.log(T) + D * T ** 6))],
        """FlowSheet Dippr
  PARAMETERS
    A as Real;
    B as Real;
    C as Real;
    D as Real;
    T as Real (Unit = 'K');
  VARIABLES
    P as Real (Unit = 'Pa');
  EQUATIONS
    P = exp(A + B / (T / 'K') + C * ln(T / 'K') + D * (T / 'K')^6) * 'Pa';
end
"""))

    # two parallel reactions, first and second order: a reaction dies where its constant or its
    # activation energy goes far off, and the objective no longer sees its other parameter
    k1, E1, k2, E2, CA = S("k1 E1 k2 E2 CA")
    Tv, cv = grid(np.linspace(540.0, 660.0, 5), np.array([0.5, 1.0, 2.0]))
    out.append(Form(
        "TwoReactions",
        [("k1", 2e6, 1e-2, 1e16, "1/s", 1.0, +1), ("E1", 8e7, 1e4, 1e9, "J/kmol", 1e-3, -1),
         ("k2", 5e11, 1e-2, 1e16, "m^3/(kmol*s)", 1e-3, +1), ("E2", 1.4e8, 1e4, 1e9, "J/kmol", 1e-3, -1)],
        [("T", "K", Tv), ("CA", "kmol/m^3", cv)],
        [("r", "kmol/(m^3*s)", 0.02, k1 * sp.exp(-E1 / (R * T)) * CA + k2 * sp.exp(-E2 / (R * T)) * CA ** 2)],
        """FlowSheet Parallel
  PARAMETERS
    k1 as Real (Unit = '1/s');
    E1 as Real (Unit = 'J/kmol');
    k2 as Real (Unit = 'm^3/(kmol*s)');
    E2 as Real (Unit = 'J/kmol');
    R as Real (Unit = 'J/(kmol*K)', Default = 8314);
    T as Real (Unit = 'K');
    CA as Real (Unit = 'kmol/m^3');
  VARIABLES
    r as Real (Unit = 'kmol/(m^3*s)');
  EQUATIONS
    r = k1 * exp(-E1 / (R * T)) * CA + k2 * exp(-E2 / (R * T)) * CA^2;
end
"""))

    # A -> B -> C in a stirred tank at steady state, both concentrations measured, solved by the
    # FlowSheet: (CA0 - CA)/tau = k1 CA, CB/tau = k1 CA - k2 CB, k1 = A1 exp(-E1/(R T))
    A1, E1, k2, tau = S("A1 E1 k2 tau")
    Tv, tv = grid(np.linspace(560.0, 640.0, 5), np.array([2.0, 10.0, 50.0]))
    k1 = A1 * sp.exp(-E1 / (R * T))
    ca = 2.0 / (1 + k1 * tau)
    out.append(Form(
        "Series",
        [("A1", 1.7e12, 1e2, 1e16, "1/s", 1.0, +1), ("E1", 1.6e8, 1e4, 1e9, "J/kmol", 1e-3, -1),
         ("k2", 0.05, 1e-8, 1e3, "1/s", 1.0, +1)],
        [("T", "K", Tv), ("tau", "s", tv)],
        [("CA", "kmol/m^3", 0.01, ca), ("CB", "kmol/m^3", 0.01, k1 * tau * ca / (1 + k2 * tau))],
        """FlowSheet SeriesTank
  PARAMETERS
    A1 as Real (Unit = '1/s');
    E1 as Real (Unit = 'J/kmol');
    k2 as Real (Unit = '1/s');
    R as Real (Unit = 'J/(kmol*K)', Default = 8314);
    CA0 as Real (Unit = 'kmol/m^3', Default = 2);
    T as Real (Unit = 'K');
    tau as Real (Unit = 's');
  VARIABLES
    k1 as Real (Unit = '1/s');
    CA as Real (Unit = 'kmol/m^3', Lower = 0);
    CB as Real (Unit = 'kmol/m^3', Lower = 0);
  EQUATIONS
    k1 = A1 * exp(-E1 / (R * T));
    (CA0 - CA) / tau = k1 * CA;
    CB / tau = k1 * CA - k2 * CB;
end
""", nla="NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-10);"))

    # A -> B -> C in a batch, first order, both concentrations measured in time: the FlowSheet's
    # integrator simulates the balances from CA(0) = CA0, CB(0) = 0, whose closed form is
    # CA = CA0 exp(-k1 t), CB = CA0 k1/(k2 - k1) (exp(-k1 t) - exp(-k2 t))
    k1, k2, t = S("k1 k2 t")
    tv = np.linspace(0.0, 140.0, 15)
    out.append(Form(
        "BatchSeries",
        [("k1", 0.05, 1e-6, 100.0, "1/s", 1.0, +1), ("k2", 0.02, 1e-6, 100.0, "1/s", 1.0, +1)],
        [("t", "s", tv)],
        [("CA", "kmol/m^3", 0.01, 2.0 * sp.exp(-k1 * t)),
         ("CB", "kmol/m^3", 0.01, 2.0 * k1 / (k2 - k1) * (sp.exp(-k1 * t) - sp.exp(-k2 * t)))],
        """FlowSheet SeriesBatch
  PARAMETERS
    k1 as Real (Unit = '1/s');
    k2 as Real (Unit = '1/s');
    CA0 as Real (Unit = 'kmol/m^3', Default = 2);
  VARIABLES
    CA as Real (Unit = 'kmol/m^3');
    CB as Real (Unit = 'kmol/m^3');
  EQUATIONS
    diff(CA) = -k1 * CA;
    diff(CB) = k1 * CA - k2 * CB;
  INITIAL
    CA = CA0;
    CB = 0 * 'kmol/m^3';
end
""", dae="DAESolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-12, MaxIterations = 100000);"))

    # The forms below are strongly correlated or have plateaus: their parameters are determined
    # only together (correlations of 0.9999 and more), so that a step can be small against each
    # parameter's own scale and still far from the optimum in the direction that matters.

    # the vapour-pressure form hot (T 380-520 K) with wide bounds: its four constants' correlations
    # are 0.9999 and more
    A, B, C, D, T = S("A B C D T")
    Tv = np.linspace(380.0, 520.0, 15)
    out.append(Form(
        "Dippr",
        [("A", 80.0, -1e6, 1e6, None, 1.0, +1), ("B", -7000.0, -1e8, 1e8, None, 1.0, +1),
         ("C", -9.0, -1e5, 1e5, None, 1.0, +1), ("D", 2.7e-17, -1e-10, 1e-10, None, 1.0, +1)],
        [("T", "K", Tv)],
        [("P", "Pa", 200.0, sp.exp(A + B / T + C * sp.log(T) + D * T ** 6))],
        """FlowSheet DipprHot
  PARAMETERS
    A as Real;
    B as Real;
    C as Real;
    D as Real;
    T as Real (Unit = 'K');
  VARIABLES
    P as Real (Unit = 'Pa');
  EQUATIONS
    P = exp(A + B / (T / 'K') + C * ln(T / 'K') + D * (T / 'K')^6) * 'Pa';
end
"""))

    # Antoine over a narrow range far from T = 0 (420-460 K): A, B and C determined only together
    A, B, C = S("A B C")
    Tv = np.linspace(420.0, 460.0, 10)
    out.append(Form(
        "AntoineHot",
        [("A", 23.2, 1e-3, 1e4, None, 1.0, -1), ("B", 3816.0, 1.0, 1e7, None, 1.0, -1),
         ("C", -46.1, -200.0, 0.0, None, 1.0, -1)],
        [("T", "K", Tv)],
        [("P", "Pa", 1000.0, sp.exp(A - B / (T + C)))],
        """FlowSheet VapourHot
  PARAMETERS
    A as Real;
    B as Real;
    C as Real;
    T as Real (Unit = 'K');
  VARIABLES
    P as Real (Unit = 'Pa');
  EQUATIONS
    P = exp(A - B / (T / 'K' + C)) * 'Pa';
end
"""))

    # a line whose abscissa is far from 0 (x from 10000 to 10001): slope and intercept correlated
    # to -1 + 1e-9
    a, c, x = S("a c x")
    xv = np.linspace(10000.0, 10001.0, 11)
    out.append(Form(
        "Line",
        [("a", 2.5, -1e3, 1e3, None, 1.0, +1), ("c", -24000.0, -1e7, 1e7, None, 1.0, +1)],
        [("x", "-", xv)],
        [("y", "-", 0.05, a * x + c)],
        """FlowSheet Straight
  PARAMETERS
    a as Real;
    c as Real;
    x as Real;
  VARIABLES
    y as Real;
  EQUATIONS
    y = a * x + c;
end
"""))

    # Hill's saturation curve y = Vm x^n/(K^n + x^n): far from its constants the predictions
    # vanish or stand still (K large: every prediction near 0, the objective still falling as K
    # comes down), plateaus whose slope is below the rounding of the objective
    Vm, K, nh, x = S("Vm K nh x")
    xv = np.geomspace(0.5, 20.0, 12)
    out.append(Form(
        "Hill",
        [("Vm", 10.0, 1e-3, 1e4, None, 1.0, +1), ("K", 5.0, 1e-3, 1e4, None, 1.0, +1),
         ("nh", 2.5, 1e-2, 20.0, None, 1.0, +1)],
        [("x", "-", xv)],
        [("y", "-", 0.1, Vm * x ** nh / (K ** nh + x ** nh))],
        """FlowSheet Saturation
  PARAMETERS
    Vm as Real;
    K as Real;
    nh as Real;
    x as Real;
  VARIABLES
    y as Real;
  EQUATIONS
    y = Vm * x^nh / (K^nh + x^nh);
end
"""))
    return out


def fmt(v):
    return "%.10g" % v


def write_data(form):
    """Writes <form>.dat and returns the data as read back (inputs, measurements). A dynamic
    form's first row is its initial state, exact: kuta compares only the rows after it."""
    symbols = [sp.Symbol(p[0]) for p in form.params]
    true = [p[1] for p in form.params]
    inputs = {name: np.asarray(values, float) for name, _, values in form.inputs}
    rows = len(next(iter(inputs.values())))
    kind = "time" if form.dae else "input"
    columns = [(name, kind, unit, 0.0, inputs[name]) for name, unit, _ in form.inputs]
    for name, unit, spread, expr in form.fitted:
        f = sp.lambdify(symbols + [sp.Symbol(n) for n in inputs], expr, "numpy")
        y = f(*true, *inputs.values()) * np.ones(rows)
        if form.dae:
            y[1:] += rng.normal(0.0, spread, rows - 1)
            y += 0.0  # an exact zero, not -0
        else:
            y += rng.normal(0.0, spread, rows)
        columns.append((name, "fitted", unit, spread ** 2, y))
    path = os.path.join(OUT, form.name + ".dat")
    with open(path, "w") as out:
        if form.dae:
            out.write("# %s: the initial state and %d samples with normal errors of a fixed spread per column"
                      " (make_sweep.py)\n" % (form.name, rows - 1))
        else:
            out.write("# %s: %d samples with normal errors of a fixed spread per column (make_sweep.py)\n"
                      % (form.name, rows))
        out.write("name      " + " ".join("%-12s" % c[0] for c in columns).rstrip() + "\n")
        out.write("kind      " + " ".join("%-12s" % c[1] for c in columns).rstrip() + "\n")
        out.write("unit      " + " ".join("%-12s" % c[2] for c in columns).rstrip() + "\n")
        out.write("variance  " + " ".join("%-12s" % fmt(c[3]) for c in columns).rstrip() + "\n")
        for i in range(rows):
            out.write("          " + " ".join("%-12s" % fmt(c[4][i]) for c in columns).rstrip() + "\n")
    back = {c[0]: np.array([float(fmt(v)) for v in c[4]]) for c in columns}
    return back


class Residuals:
    """The standardised deviations (measured - predicted)/spread of a form, their Jacobian, and
    the same in mpmath."""

    def __init__(self, form, data):
        self.symbols = [sp.Symbol(p[0]) for p in form.params]
        names = [n for n, _, _ in form.inputs]
        isyms = [sp.Symbol(n) for n in names]
        self.blocks = []
        for name, _, spread, expr in form.fitted:
            grad = [sp.diff(expr, s) for s in self.symbols]
            hess = [[sp.diff(g, s) for s in self.symbols] for g in grad]
            args = self.symbols + isyms
            self.blocks.append(dict(
                spread=spread, measured=data[name], inputs=[data[n] for n in names],
                f=sp.lambdify(args, expr, "numpy"), g=sp.lambdify(args, grad, "numpy"),
                mf=sp.lambdify(args, expr, "mpmath"), mg=sp.lambdify(args, grad, "mpmath"),
                mh=sp.lambdify(args, hess, "mpmath")))

    def __call__(self, p):
        out = []
        for b in self.blocks:
            y = b["f"](*p, *b["inputs"]) * np.ones(len(b["measured"]))
            out.append((b["measured"] - y) / b["spread"])
        return np.concatenate(out)

    def fits_real(self, p):
        """Whether every prediction at p is finite and within 1e30, the bounds of kuta's Real."""
        with np.errstate(all="ignore"):
            return all(np.all(np.abs(b["f"](*p, *b["inputs"])) < 1e30) for b in self.blocks)

    def jac(self, p):
        out = []
        for b in self.blocks:
            n = len(b["measured"])
            g = b["g"](*p, *b["inputs"])
            out.append(-np.array([np.asarray(gi, float) * np.ones(n) for gi in g]).T / b["spread"])
        return np.vstack(out)

    def gradient_hessian(self, x):
        """The gradient and Hessian of half the sum of squares at x, in mpmath."""
        n = len(x)
        g = mpmath.matrix(n, 1)
        H = mpmath.matrix(n, n)
        for b in self.blocks:
            s = mpmath.mpf(b["spread"])
            for i in range(len(b["measured"])):
                inp = [mpmath.mpf(float(v[i])) for v in b["inputs"]]
                r = (mpmath.mpf(float(b["measured"][i])) - b["mf"](*x, *inp)) / s
                dy = b["mg"](*x, *inp)
                d2 = b["mh"](*x, *inp)
                for j in range(n):
                    g[j] += -r * dy[j] / s
                    for k in range(n):
                        H[j, k] += dy[j] * dy[k] / s ** 2 - r * d2[j][k] / s
        return g, H

    def newton(self, p):
        """Newton's method on the gradient of the sum of squares, in mpmath."""
        x = [mpmath.mpf(v) for v in p]
        n = len(x)
        for _ in range(60):
            g, H = self.gradient_hessian(x)
            step = mpmath.lu_solve(H, -g)
            x = [x[j] + step[j] for j in range(n)]
            if max(abs(step[j]) / abs(x[j]) for j in range(n)) < mpmath.mpf("1e-30"):
                return [float(v) for v in x]
        raise RuntimeError("Newton's method did not converge")


def read_data(path, form):
    """The data of <form>.dat as write_data returns it: column name -> values (a dynamic form's
    initial state, its first row, left out)."""
    with open(path) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    names = rows[0][1:]
    values = [[float(v) for v in r] for r in rows[4:] if r]
    data = {name: np.array([r[k] for r in values]) for k, name in enumerate(names)}
    if form.dae:
        data = {name: v[1:] for name, v in data.items()}
    return data


def at_optimum(res, x0, within, digits=12, bounds=None, named_flat=False):
    """Whether x0 is within `within` of a local optimum of the sum of squares f, measured as the
    verdict measures it but with the exact gradient g and Hessian H of f in 40-digit arithmetic
    (mpmath): H, scaled to a unit diagonal, has no eigenvalue at or below zero (no direction bends
    down or is flat), and the Newton decrement relative to the objective, sqrt(g' H^-1 g / f),
    is at most ten times `within` plus what rounding x0 to `digits` significant digits (as kuta
    prints it) can make of it, sum_i u_i / 2 sqrt(H_ii / f), u_i the unit of x0_i's last digit (the
    decrement of a displacement d from an optimum is sqrt(d' H d / f), at most that sum by the
    triangle inequality).

    bounds (a (lower, upper) pair per unknown): an unknown printed on its bound (within a unit of
    its last digit) whose slope pulls it outward is held there, as the first-order conditions of
    a problem held by bounds hold it, and the test is over the others.

    named_flat (the run's warning names parameters or combinations the predictions do not depend
    on): the directions of H scaled by the unknowns' magnitudes whose eigenvalue is below the
    double precision's resolution of the largest, eps = 2^-52 of it, are the flat ones the warning
    names; the point passes where the objective falls along none of them by eps of itself over a
    step of each unknown's own magnitude (a fall a double-precision evaluation cannot show, where
    a plateau whose objective still falls, its predictions 1e-8 of the measurements, shows one),
    bends down along none of the others, and its Newton decrement over the others is within the
    bound above. Returns (verdict, the decrement or None, the lowest scaled eigenvalue or None)."""
    try:
        x = [mpmath.mpf(v) for v in x0]
        n = len(x)
        g, H = res.gradient_hessian(x)  # of f / 2
        f = mpmath.mpf(0)
        for b in res.blocks:
            s = mpmath.mpf(b["spread"])
            for i in range(len(b["measured"])):
                inp = [mpmath.mpf(float(v[i])) for v in b["inputs"]]
                f += ((mpmath.mpf(float(b["measured"][i])) - b["mf"](*x, *inp)) / s) ** 2
        # half a unit of the last digit printed, 0.5 10^(e - digits + 1) for x0_i = m 10^e, 1 <= m < 10
        unit = [mpmath.mpf(10) ** (int(mpmath.floor(mpmath.log10(abs(v)))) - digits + 1) if v else 0 for v in x]
        free = list(range(n))
        if bounds:
            held = []
            for i, (lo, hi) in enumerate(bounds):
                if abs(x[i] - lo) <= unit[i] and g[i] >= 0 or abs(x[i] - hi) <= unit[i] and g[i] <= 0:
                    held.append(i)
            free = [i for i in range(n) if i not in held]
        if not free:
            return True, 0.0, None
        k = len(free)
        Hf = mpmath.matrix(k, k)
        gf = mpmath.matrix(k, 1)
        for a, i in enumerate(free):
            gf[a] = g[i]
            for b, j in enumerate(free):
                Hf[a, b] = H[i, j]
        rounding = sum(unit[i] / 2 * mpmath.sqrt(abs(H[i, i]) / (f / 2)) for i in free)
        if named_flat:
            scale = [abs(x[i]) if x[i] else mpmath.mpf(1) for i in free]
            R = mpmath.matrix(k, k)
            for a in range(k):
                for b in range(k):
                    R[a, b] = scale[a] * Hf[a, b] * scale[b]
            values, vectors = mpmath.eigsy(R)
            largest = max(abs(v) for v in values)
            eps = mpmath.mpf(2) ** -52
            square, lowest = mpmath.mpf(0), None
            for e in range(k):
                along = sum(vectors[a, e] * scale[a] * gf[a] for a in range(k))
                if abs(values[e]) <= eps * largest:
                    if abs(along) > eps * f / 2:
                        return False, None, float(values[e] / largest)
                    continue
                lowest = values[e] / largest if lowest is None else min(lowest, values[e] / largest)
                if values[e] <= 0:
                    return False, None, float(values[e] / largest)
                square += along ** 2 / values[e]
            decrement = mpmath.sqrt(square / (f / 2))
            return decrement <= 10 * within + rounding, float(decrement), None if lowest is None else float(lowest)
        scaled = mpmath.matrix(k, k)
        for a in range(k):
            for b in range(k):
                scaled[a, b] = Hf[a, b] / mpmath.sqrt(abs(Hf[a, a]) * abs(Hf[b, b]))
        lowest = min(mpmath.eigsy(scaled)[0])
        if not lowest > mpmath.mpf("1e-30"):
            return False, None, float(lowest)
        decrement = mpmath.sqrt((gf.T * mpmath.lu_solve(Hf, gf))[0] / (f / 2))
    except (ZeroDivisionError, ValueError, OverflowError, ArithmeticError):
        return False, None, None
    return decrement <= 10 * within + rounding, float(decrement), float(lowest)


def distance(x, ref):
    return max(abs(a - b) / abs(b) for a, b in zip(x, ref))


def starts(form, res):
    """(start name, start values, other values): near (10 % off, alternately up and down), then
    each parameter in turn 10, 100 and 1000 times off in its direction ("Bx10": B times 10,
    "Bd10": B divided by 10), with the start of the other direction as the second choice (None
    where it lies outside the bounds)."""
    near = [p[1] * (1.1 if i % 2 == 0 else 0.92) for i, p in enumerate(form.params)]
    yield "near", near, None
    for i, p in enumerate(form.params):
        for f in FACTORS:
            up, down = list(near), list(near)
            up[i], down[i] = p[1] * f, p[1] / f
            inside = [x if p[2] < x[i] < p[3] and res.fits_real(x) else None for x in (up, down)]
            names = ["%sx%d" % (p[0], f), "%sd%d" % (p[0], f)]
            k = 0 if p[6] > 0 else 1
            if inside[k] is None:
                k = 1 - k
            yield names[k], inside[k], (names[1 - k], inside[1 - k]) if inside[1 - k] else None


def estimation(form, case, start, options):
    lines = ["Estimation %s as %s" % (case, form.flowsheet.split()[1]), "  OPTIONS",
             "    Dynamic = %s;" % ("true" if form.dae else "false")]
    if form.nla:
        lines.append("    " + form.nla)
    if form.dae:
        lines.append("    " + form.dae)
    if OPTIONS[options][0]:
        lines.append("    " + OPTIONS[options][0])
    lines.append("  ESTIMATE")
    for p, x in zip(form.params, start):
        unit = " '%s'" % p[4] if p[4] else ""
        lines.append("    %s %.10g %.10g %.10g%s;" % (p[0], x, p[2], p[3], unit))
    lines += ["  EXPERIMENTS", '    "%s.dat";' % form.data, "end", ""]
    return "\n".join(lines)


def scipy_fit(res, x0, lower, upper, ref, cost, form, name):
    try:
        fit = optimize.least_squares(res, x0, jac=res.jac, bounds=(lower, upper), method="trf", x_scale="jac")
    except ValueError:  # deviations that are not finite at the start
        return None
    if 0.5 * np.sum(fit.fun ** 2) < cost * (1 - 1e-9):
        sys.exit("%s from %s: scipy found a lower sum of squares than the reference" % (form, name))
    return fit


def main():
    global rng, OUT
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=68, help="the noise's seed (68: the committed files)")
    ap.add_argument("--out", default=HERE, help="the folder to write into (default: beside this script)")
    ap.add_argument("--copies", action="store_true", help="also write each form's invariance copies")
    ap.add_argument("forms", nargs="*", help="form names (default: every form)")
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    OUT = args.out
    os.makedirs(OUT, exist_ok=True)
    rows = []
    every = []
    for form in forms():
        every.append(form)
        if args.copies:
            every += [rewritten(form, kind) for kind in ("Unit", "Bounds", "Sign")]
    datas = {}
    for form in every:
        if form.data not in datas:
            datas[form.data] = write_data(form)  # every form draws its noise, chosen or not
        if args.forms and form.name not in args.forms and form.data not in args.forms:
            continue
        data = datas[form.data]
        if form.dae:  # the initial state is not compared
            data = {name: values[1:] for name, values in data.items()}
        res = Residuals(form, data)
        lower = [p[2] for p in form.params]
        upper = [p[3] for p in form.params]
        begin = list(starts(form, res))
        tight = optimize.least_squares(res, begin[0][1], jac=res.jac, bounds=(lower, upper), method="trf",
                                       x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15)
        ref = res.newton(tight.x)
        cost = 0.5 * float(np.sum(res(ref) ** 2))
        for (lo, hi, v, p) in zip(lower, upper, ref, form.params):
            if not lo < v < hi:
                sys.exit("%s: the optimum of %s, %g, is not within its bounds" % (form.name, p[0], v))
        text = ["# %s: the fits of make_sweep.py (every start and option kind)" % form.name, "", form.flowsheet]
        for name, x0, other in begin:
            fit = scipy_fit(res, x0, lower, upper, ref, cost, form.name, name)
            if (fit is None or distance(fit.x, ref) > 1e-4) and other:
                second = scipy_fit(res, other[1], lower, upper, ref, cost, form.name, other[0])
                if second is not None and (fit is None or distance(second.x, ref) <= 1e-4):
                    name, x0, fit = other[0], other[1], second
            if fit is None:
                print("%-16s %-10s: the deviations are not finite at the start; left out" % (form.name, name))
                continue
            far = distance(fit.x, ref)
            print("%-16s %-10s nfev %3d njev %3d  distance %.1e  sum of squares %.6g%s"
                  % (form.name, name, fit.nfev, fit.njev, far, 2 * cost, "  SCIPY MISSES" if far > 1e-4 else ""))
            for options in OPTIONS:
                case = "%s_%s_%s" % (form.name, name, options)
                text.append(estimation(form, case, x0, options))
                rows.append([case, form.name + ".ktl", form.name, name, options, "%g" % OPTIONS[options][1],
                             " ".join(p[0] for p in form.params),
                             " ".join("%.17g" % (v * p[5]) for v, p in zip(ref, form.params)),
                             fit.nfev, fit.njev, "%.3g" % far,
                             "%s_%s_%s" % (form.original.name, name, options) if form.original else "",
                             " ".join("%.17g" % b for b in form.back) if form.back else ""])
        with open(os.path.join(OUT, form.name + ".ktl"), "w") as out:
            out.write("\n".join(text))
    with open(os.path.join(OUT, "cases.csv"), "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["case", "file", "form", "start", "options", "tolerance", "parameters", "reference",
                    "scipy_nfev", "scipy_njev", "scipy_distance", "original", "back"])
        w.writerows(rows)
    print("%d cases" % len(rows))


if __name__ == "__main__":
    main()
