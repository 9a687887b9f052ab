#!/usr/bin/python3
"""A sweep of fresh steady fits for kuta's estimation, from near, far, edge and corner starts,
each with its 40-digit reference optimum.

    /usr/bin/python3 tests/data/estimation/fresh/make_fresh.py [--seed N] [--out DIR] [FORM ...]

It reuses the committed sweep's machinery (../sweep/make_sweep.py: Form, Residuals, read_data,
estimation, scipy_fit) and writes beside itself (or into DIR), for every form below:
- <form>.dat: the measurements (noise of a fixed spread drawn with --seed, 109 by default: the
  committed files; the Nusselt and Avrami forms carry fixed data written out in full below);
- <form>.ktl: the FlowSheet and one Estimation per start and option kind, named
  <form>_<start>_<options>;
and cases.csv, one row per Estimation, with the columns of the committed sweep's cases.csv
(run_sweep.py reads them) and:
    tolerance   the accuracy the run asks for: 1e-3 (the optimiser's default RelativeAccuracy),
                1e-10 or 1e-12 ("defaults", "tight10", "tight12")
    reference   the global optimum within the bounds: scipy's least_squares (trf, tolerances
                1e-15) from every start of the sweep and 40 random ones within the bounds, the
                lowest sum of squares polished by Newton's method on the exact gradient and
                Hessian in 40-digit arithmetic (mpmath) until the step is below 1e-30; it must lie
                strictly inside the bounds and no start may lead scipy lower
    sizes       each parameter's own size at the reference, sqrt(F (H^-1)_ii), F the sum of
                squares and H its Hessian: the unit kuta's distances are stated in
    objective   F at the reference
    valley      1 for the product fit y = a b x, whose optima are the line a b = c*: its reference
                is one point of that line and run_fresh.py measures the product a b
    finite      0 where the model's predictions at the start are not finite in double precision
    start_values
                the start, as the Estimation writes it
Starts: "near" (every parameter 10 % above or 8 % below the reference, alternately), "<p>x10",
"<p>x100", "<p>d10", "<p>d100" (parameter p ten or a hundred times its reference value or divided
by that, the others near; left out where outside the bounds), "<p>lo", "<p>hi" (p on its lower or
upper bound, the others near) and "corner_<LU...>" (every parameter on its lower (L) or upper (U)
bound). Options: "defaults" (none), "tight10" (NLPSolver(RelativeAccuracy = 1e-10)), "tight12"
(1e-12). Two more cases repeat issue reproducers as written there, with the statistics off
("nostats": Statistics(Fit = false, Parameter = false, Prediction = false)): Avrami from its
corner (k and n on their upper bounds) and from (0.005, 8).
"""
import argparse
import csv
import itertools
import math
import os
import sys

import mpmath
import numpy as np
import sympy as sp
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sweep"))
import make_sweep as ms  # noqa: E402

mpmath.mp.dps = 40

OPTIONS = {
    "defaults": (None, 1e-3),
    "tight10": ("NLPSolver(RelativeAccuracy = 1e-10);", 1e-10),
    "tight12": ("NLPSolver(RelativeAccuracy = 1e-12);", 1e-12),
    "nostats": ("Statistics(Fit = false, Parameter = false, Prediction = false);", 1e-3),
}
ms.OPTIONS = OPTIONS  # make_sweep.estimation writes the option line of its OPTIONS table
S = sp.symbols


class Omega(sp.Function):
    """Wright's omega, W(exp(z)) (Lambert's W of exp(z)) for real z: the closed form of the
    Colebrook equation without the overflow of exp(z). Its derivative is omega/(1 + omega)."""

    def fdiff(self, argindex=1):
        w = Omega(self.args[0])
        return w / (1 + w)

    @staticmethod
    def _imp_(z):
        if isinstance(z, (mpmath.mpf, mpmath.mpc)):
            return mpmath.lambertw(mpmath.exp(z)).real
        return np.real(special.wrightomega(z))


# The data of two forms as given in the issue that reported their faults: (inputs..., measured).
NUSSELT = [(10000, 2.889244627, 52.14453563), (11787.68635, 5.869856057, 82.13319616),
           (13894.95494, 0.9977451114, 57.04411197), (16378.93707, 8.366600265, 130.8751458),
           (19306.97729, 24.22778582, 218.8288145), (22758.45926, 34.53307837, 291.4221067),
           (26826.95795, 16.99777817, 254.2290839), (31622.7766, 4.118185289, 160.3063),
           (37275.9372, 0.7, 89.90207394), (43939.70561, 70.15819892, 663.3260173),
           (51794.74679, 2.027041993, 183.0694633), (61054.02297, 1.422136153, 175.8945423),
           (71968.5673, 100, 1116.817488), (84834.28982, 49.22172876, 969.4533159),
           (100000, 11.92533502, 606.28211)]
AVRAMI = [(100, 0.008644856663), (129.9046544, 0.02826426255), (168.7521924, 0.02095330664),
          (219.2169524, 0.06385965645), (284.7730244, 0.1340246365), (369.9334132, 0.2428959333),
          (480.560722, 0.3896905023), (624.2707452, 0.6304957), (810.9567541, 0.864111745),
          (1053.470569, 1.003514276), (1368.507302, 1.002140098), (1777.754681, 1.000828274),
          (2309.386075, 1.003238413), (3000, 0.9975202949)]


def flowsheet(name, params, inputs, variable, guess, equations):
    """A FlowSheet of dimensionless Reals: the parameters and inputs, one or more variables.
    kuta's unary minus takes one operand: -a^2 is (-a)^2, so a negated power is written -(a^2)."""
    lines = ["FlowSheet %s" % name, "  PARAMETERS"]
    lines += ["    %s as Real;" % p for p in params + inputs]
    lines += ["  VARIABLES"]
    lines += ["    %s as Real (Default = %s);" % (v, g) for v, g in zip(variable, guess)]
    lines += ["  EQUATIONS"] + ["    %s;" % e for e in equations] + ["end", ""]
    return "\n".join(lines)


def forms():
    """The fresh forms: Form(name, params, inputs, fitted, flowsheet) as in make_sweep; params
    (name, value the noise is drawn about, lower, upper, None, 1.0, +1); a form with fixed data has
    a `given` list of rows."""
    out = []

    def form(name, params, inputs, fitted, text, given=None, valley=False):
        f = ms.Form(name, [(p, v, lo, hi, None, 1.0, +1) for p, v, lo, hi in params], inputs, fitted, text)
        f.given, f.valley = given, valley
        out.append(f)

    # Sutherland's viscosity of a gas, T0 = 273.15 K (air: mu0 1.716e-5 Pa s, S 110.4 K)
    mu0, Su, T = S("mu0 S T")
    form("Sutherland", [("mu0", 1.716e-5, 1e-8, 1e-2), ("S", 110.4, 0.1, 1e4)],
         [("T", "-", np.linspace(200.0, 1500.0, 12))],
         [("mu", "-", 2e-7, mu0 * (T / 273.15) ** sp.Rational(3, 2) * (273.15 + Su) / (T + Su))],
         flowsheet("Gas", ["mu0", "S"], ["T"], ["mu"], ["2e-5"],
                   ["mu = mu0 * (T / 273.15)^1.5 * (273.15 + S) / (T + S)"]))

    # Watson's heat of vaporisation from the normal boiling point (water: 40.66 kJ/mol at
    # 373.15 K), the critical temperature estimated (its lower bound above the data's T)
    dH1, Tc, n = S("dH1 Tc n")
    form("Watson", [("dH1", 40660.0, 100.0, 1e7), ("Tc", 647.1, 605.0, 1e4), ("n", 0.38, 0.01, 3.0)],
         [("T", "-", np.linspace(280.0, 600.0, 12))],
         [("dH", "-", 150.0, dH1 * ((Tc - T) / (Tc - 373.15)) ** n)],
         flowsheet("Vaporisation", ["dH1", "Tc", "n"], ["T"], ["dH"], ["40000"],
                   ["dH = dH1 * ((Tc - T) / (Tc - 373.15))^n"]))

    # Rackett's saturated liquid volume, Pc fixed (benzene: Tc 562.05 K, Pc 4.895 MPa, ZRA 0.2698)
    Z, Tc = S("ZRA Tc")
    form("Rackett", [("ZRA", 0.2698, 0.01, 1.0), ("Tc", 562.05, 505.0, 1e4)],
         [("T", "-", np.linspace(280.0, 500.0, 12))],
         [("V", "-", 2e-7, 8.314 * Tc / 4.895e6 * Z ** (1 + (1 - T / Tc) ** sp.Rational(2, 7)))],
         flowsheet("Liquid", ["ZRA", "Tc"], ["T"], ["V"], ["9e-5"],
                   ["V = 8.314 * Tc / 4.895e6 * ZRA^(1 + (1 - T / Tc)^(2 / 7))"]))

    # Dubinin-Radushkevich at 298.15 K against the relative pressure pr = p/ps
    qm, E, pr = S("qm E pr")
    form("Dubinin", [("qm", 5.2, 1e-3, 1e3), ("E", 9500.0, 10.0, 1e6)],
         [("pr", "-", np.geomspace(1e-5, 0.9, 14))],
         [("q", "-", 0.05, qm * sp.exp(-(8.314 * 298.15 * sp.log(1 / pr) / E) ** 2))],
         flowsheet("Micropores", ["qm", "E"], ["pr"], ["q"], ["1"],
                   ["q = qm * exp(-((8.314 * 298.15 * ln(1 / pr) / E)^2))"]))

    # Temkin's isotherm at 298.15 K: q = RT/bT ln(AT C), C in mg/L, q in mg/g
    bT, AT, C = S("bT AT C")
    form("Temkin", [("bT", 210.0, 1.0, 1e5), ("AT", 1.4, 1e-4, 1e3)],
         [("C", "-", np.geomspace(2.0, 300.0, 12))],
         [("q", "-", 0.8, 8.314 * 298.15 / bT * sp.log(AT * C))],
         flowsheet("Heterogeneous", ["bT", "AT"], ["C"], ["q"], ["10"],
                   ["q = 8.314 * 298.15 / bT * ln(AT * C)"]))

    # Avrami's crystallised fraction X = 1 - exp(-k t^n), the data
    k, n, t = S("k n t")
    form("Avrami", [("k", 6.969e-8, 1e-12, 1e-2), ("n", 2.5615, 0.1, 10.0)],
         [("t", "-", None)], [("X", "-", 0.01, 1 - sp.exp(-k * t ** n))],
         flowsheet("Crystallisation", ["k", "n"], ["t"], ["X"], ["0.5"], ["X = 1 - exp(-k * t^n)"]),
         given=AVRAMI)

    # Page's thin-layer drying MR = exp(-k t^n), t in min
    form("Page", [("k", 4.5e-3, 1e-8, 10.0), ("n", 1.3, 0.05, 5.0)],
         [("t", "-", np.linspace(10.0, 300.0, 14))], [("MR", "-", 0.01, sp.exp(-k * t ** n))],
         flowsheet("Drying", ["k", "n"], ["t"], ["MR"], ["0.5"], ["MR = exp(-k * t^n)"]))

    # Zwietering's Gompertz growth curve y = A exp(-exp(mu e/A (lam - t) + 1)), t in h
    A, mu, lam = S("A mu lam")
    form("Gompertz", [("A", 7.8, 0.1, 100.0), ("mu", 0.62, 1e-3, 100.0), ("lam", 3.1, 1e-2, 50.0)],
         [("t", "-", np.linspace(0.5, 30.0, 16))],
         [("y", "-", 0.1, A * sp.exp(-sp.exp(mu * sp.E / A * (lam - t) + 1)))],
         flowsheet("Growth", ["A", "mu", "lam"], ["t"], ["y"], ["1"],
                   ["y = A * exp(-exp(mu * 2.718281828459045 / A * (lam - t) + 1))"]))

    # Weibull's cumulative release X = 1 - exp(-(t/lam)^k), t in min
    lam, kw = S("lam kw")
    form("Weibull", [("lam", 48.0, 0.1, 1e4), ("kw", 1.8, 0.05, 10.0)],
         [("t", "-", np.linspace(5.0, 150.0, 14))], [("X", "-", 0.01, 1 - sp.exp(-(t / lam) ** kw))],
         flowsheet("Release", ["lam", "kw"], ["t"], ["X"], ["0.5"], ["X = 1 - exp(-((t / lam)^kw))"]))

    # Nu = a Re^b Pr^c, the data and bounds
    a, b, c, Re, Pr = S("a b c Re Pr")
    form("Nusselt", [("a", 0.02575, 1e-5, 10.0), ("b", 0.7883, -1.0, 3.0), ("c", 0.4054, -2.0, 3.0)],
         [("Re", "-", None), ("Pr", "-", None)], [("Nu", "-", 5.0, a * Re ** b * Pr ** c)],
         flowsheet("NuModel", ["a", "b", "c"], ["Re", "Pr"], ["Nu"], ["100"], ["Nu = a * Re^b * Pr^c"]),
         given=NUSSELT)

    # competitive inhibition v = Vmax S/(Km (1 + I/Ki) + S), S and I in mM
    Vmax, Km, Ki, Sb, I = S("Vmax Km Ki Sb I")
    sv, iv = ms.grid(np.array([0.5, 1.0, 2.0, 5.0, 10.0, 20.0]), np.array([0.0, 0.5, 1.5]))
    form("Competitive", [("Vmax", 0.85, 1e-4, 1e3), ("Km", 2.3, 1e-3, 1e4), ("Ki", 0.45, 1e-4, 1e3)],
         [("Sb", "-", sv), ("I", "-", iv)], [("v", "-", 0.015, Vmax * Sb / (Km * (1 + I / Ki) + Sb))],
         flowsheet("Inhibition", ["Vmax", "Km", "Ki"], ["Sb", "I"], ["v"], ["0.1"],
                   ["v = Vmax * Sb / (Km * (1 + I / Ki) + Sb)"]))

    # the GAB isotherm at the water activities of saturated salt solutions, q in g/100 g dry
    # solid; K's upper bound lets 1 - K aw vanish within the bounds (poles)
    qm, Cg, Kg, aw = S("qm Cg Kg aw")
    form("GAB", [("qm", 6.1, 0.01, 60.0), ("Cg", 12.0, 0.12, 500.0), ("Kg", 0.86, 0.01, 1.5)],
         [("aw", "-", np.array([0.11, 0.23, 0.33, 0.43, 0.53, 0.64, 0.75, 0.84, 0.90]))],
         [("q", "-", 0.15, qm * Cg * Kg * aw / ((1 - Kg * aw) * (1 - Kg * aw + Cg * Kg * aw)))],
         flowsheet("Sorption", ["qm", "Cg", "Kg"], ["aw"], ["q"], ["5"],
                   ["q = qm * Cg * Kg * aw / ((1 - Kg * aw) * (1 - Kg * aw + Cg * Kg * aw))"]))

    # Colebrook's friction factor in a 0.05 m pipe, the roughness (m) estimated, implicit in
    # s = 1/sqrt(f) and solved by the FlowSheet; closed form s = (u - a)/b with a = eps/(3.7 D),
    # b = 2.51/Re, u = b c omega(a/(b c) - ln(b c)), c = 2/ln 10
    eps, Rey = S("eps Re")
    aa, bb, cc = eps / (3.7 * 0.05), 2.51 / Rey, 2 / sp.log(10)
    ss = (bb * cc * Omega(aa / (bb * cc) - sp.log(bb * cc)) - aa) / bb
    form("Colebrook", [("eps", 4.6e-5, 1e-7, 1e-2)], [("Re", "-", np.geomspace(5e3, 1e7, 14))],
         [("f", "-", 2e-4, 1 / ss ** 2)],
         flowsheet("Friction", ["eps"], ["Re"], ["s", "f"], ["7", "0.02"],
                   ["s = -2 * log(eps / (3.7 * 0.05) + 2.51 * s / Re)", "f = 1 / s^2"]))

    # a product y = a b x: every a, b with a b = c* is an optimum (a valley)
    a, b, x = S("a b x")
    form("Product", [("a", 2.0, 0.01, 100.0), ("b", 3.0, 0.01, 100.0)], [("x", "-", np.linspace(1.0, 10.0, 10))],
         [("y", "-", 0.2, a * b * x)],
         flowsheet("Scaled", ["a", "b"], ["x"], ["y"], ["1"], ["y = a * b * x"]), valley=True)
    return out


def write_given(form):
    """Writes <form>.dat with the form's fixed rows (inputs, then the one measured column)."""
    path = os.path.join(ms.OUT, form.name + ".dat")
    columns = [n for n, _, _ in form.inputs] + [form.fitted[0][0]]
    kinds = ["input"] * len(form.inputs) + ["fitted"]
    variance = ["0"] * len(form.inputs) + [ms.fmt(form.fitted[0][2] ** 2)]
    with open(path, "w") as out:
        out.write("# %s: %d samples as given (make_fresh.py)\n" % (form.name, len(form.given)))
        for head, items in (("name", columns), ("kind", kinds), ("unit", ["-"] * len(columns)),
                            ("variance", variance)):
            out.write("%-9s " % head + " ".join("%-12s" % v for v in items).rstrip() + "\n")
        for row in form.given:
            out.write("          " + " ".join("%-12s" % ms.fmt(v) for v in row).rstrip() + "\n")


def starts(form, ref):
    """(name, values) of every start of a form about its reference."""
    lower = [p[2] for p in form.params]
    upper = [p[3] for p in form.params]
    near = [r * (1.1 if i % 2 == 0 else 0.92) for i, r in enumerate(ref)]
    near = [v if lo < v < hi else min(max(r, lo + 0.01 * (hi - lo)), hi - 0.01 * (hi - lo))
            for v, r, lo, hi in zip(near, ref, lower, upper)]
    out = [("near", near)]
    for i, p in enumerate(form.params):
        for f in (10, 100):
            for kind, v in (("x", ref[i] * f), ("d", ref[i] / f)):
                if lower[i] < v < upper[i]:
                    x = list(near)
                    x[i] = v
                    out.append(("%s%s%d" % (p[0], kind, f), x))
    for i, p in enumerate(form.params):
        for kind, v in (("lo", lower[i]), ("hi", upper[i])):
            x = list(near)
            x[i] = v
            out.append(("%s%s" % (p[0], kind), x))
    if len(form.params) > 1:  # one parameter's corners are its edges
        for corner in itertools.product((0, 1), repeat=len(form.params)):
            out.append(("corner_" + "".join("LU"[c] for c in corner),
                        [(lower, upper)[c][i] for i, c in enumerate(corner)]))
    return out


def reference(form, res, begin, rng):
    """The global optimum within the bounds and the sum of squares there (see the docstring)."""
    lower = np.array([p[2] for p in form.params])
    upper = np.array([p[3] for p in form.params])
    tries = [x for _, x in begin]
    for _ in range(40):
        x = []
        for lo, hi in zip(lower, upper):
            if lo > 0 and hi / lo > 100:
                x.append(math.exp(rng.uniform(math.log(lo), math.log(hi))))
            else:
                x.append(rng.uniform(lo, hi))
        tries.append(x)
    best = None
    with np.errstate(all="ignore"):
        for x0 in tries:
            x0 = np.clip(x0, lower, upper)
            try:
                fit = optimize.least_squares(res, x0, jac=res.jac, bounds=(lower, upper), method="trf",
                                             x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=3000)
            except (ValueError, np.linalg.LinAlgError):
                continue
            if np.isfinite(fit.cost) and (best is None or fit.cost < best.cost):
                best = fit
    if form.valley:  # the line a b = c*: its closed form
        data_x, data_y = res.blocks[0]["inputs"][0], res.blocks[0]["measured"]
        product = float(np.dot(data_x, data_y) / np.dot(data_x, data_x))
        ref = [product / 3.0, 3.0]
    else:
        ref = res.newton(best.x)
    for v, p in zip(ref, form.params):
        if not p[2] < v < p[3]:
            sys.exit("%s: the optimum of %s, %g, is not within its bounds" % (form.name, p[0], v))
    F = 2 * 0.5 * float(np.sum(res(ref) ** 2))
    if best.cost < 0.5 * F * (1 - 1e-9):
        sys.exit("%s: a start led scipy below the reference" % form.name)
    if form.valley:
        sizes = [float("nan")] * len(ref)
    else:
        g, H = res.gradient_hessian([mpmath.mpf(v) for v in ref])
        Hn = np.array([[float(H[i, j]) for j in range(len(ref))] for i in range(len(ref))])
        sizes = list(np.sqrt(F * np.diag(np.linalg.inv(2.0 * Hn))))
    return ref, F, sizes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=109, help="the noise's seed (109: the committed files)")
    ap.add_argument("--out", default=HERE, help="the folder to write into (default: beside this script)")
    ap.add_argument("forms", nargs="*", help="form names (default: every form)")
    args = ap.parse_args()
    ms.rng = np.random.default_rng(args.seed)
    ms.OUT = args.out
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(args.seed + 1)
    rows = []
    for form in forms():
        if form.given:
            write_given(form)
        else:
            ms.write_data(form)  # every form draws its noise, chosen or not
        if args.forms and form.name not in args.forms:
            continue
        data = ms.read_data(os.path.join(args.out, form.name + ".dat"), form)
        res = ms.Residuals(form, data)
        lower = [p[2] for p in form.params]
        upper = [p[3] for p in form.params]
        guess = [p[1] for p in form.params]
        ref, F, sizes = reference(form, res, starts(form, guess), rng)
        begin = starts(form, ref)
        if form.name == "Avrami":
            begin += [("issue_corner", [1e-2, 10.0]), ("issue_inside", [5e-3, 8.0])]
        print("%-12s reference %s  F %.10g  sizes %s" % (form.name, " ".join("%.12g" % v for v in ref), F,
                                                         " ".join("%.3g" % v for v in sizes)))
        text = ["# %s: the fits of make_fresh.py (every start and option kind)" % form.name, "", form.flowsheet]
        for name, x0 in begin:
            with np.errstate(all="ignore"):
                finite = bool(np.all(np.isfinite(res(x0))))
                try:
                    fit = ms.scipy_fit(res, x0, lower, upper, ref, 0.5 * F, form.name, name) if finite else None
                except (ValueError, np.linalg.LinAlgError):
                    fit = None
            if fit is None:
                nfev, njev, far = 0, 0, float("nan")
            else:
                nfev, njev = fit.nfev, fit.njev
                far = (abs(np.prod(fit.x) - np.prod(ref)) / np.prod(ref) if form.valley
                       else max(abs(a - b) / s for a, b, s in zip(fit.x, ref, sizes)))
            kinds = ["nostats"] if name.startswith("issue_") else ["defaults", "tight10", "tight12"]
            for options in kinds:
                case = "%s_%s_%s" % (form.name, name, options)
                text.append(ms.estimation(form, case, x0, options))
                rows.append([case, form.name + ".ktl", form.name, name, options, "%g" % OPTIONS[options][1],
                             " ".join(p[0] for p in form.params), " ".join("%.17g" % v for v in ref),
                             nfev, njev, "%.3g" % far, "", "", " ".join("%.6g" % s for s in sizes),
                             "%.17g" % F, int(form.valley), int(finite), " ".join("%.10g" % v for v in x0)])
        with open(os.path.join(args.out, form.name + ".ktl"), "w") as out:
            out.write("\n".join(text))
    with open(os.path.join(args.out, "cases.csv"), "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["case", "file", "form", "start", "options", "tolerance", "parameters", "reference",
                    "scipy_nfev", "scipy_njev", "scipy_distance", "original", "back", "sizes", "objective",
                    "valley", "finite", "start_values"])
        w.writerows(rows)
    print("%d cases" % len(rows))


if __name__ == "__main__":
    main()
