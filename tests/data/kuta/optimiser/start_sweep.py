#!/usr/bin/python3
"""Constrained optimisations from starts on their bounds, at their corners and inside, and
infeasible programs, each run judged by scipy independently of kuta's verdict.

    /usr/bin/python3 tests/data/kuta/optimiser/start_sweep.py --kuta build/release/src/kuta/kuta
        [-j 3] [--plugin-path DIRS] [PROBLEM ...]

The problems (each a FlowSheet whose free variables are SPECIFYed at the start, and an
Optimization with inequalities):
- circle: (x - 3e5)^2 + (y - 3e5)^2 over x^2 + y^2 <= 4e10, 0 <= x <= 1e6, 0 <= y <= 1e5; the
  optimum (sqrt(3e10), 1e5) in closed form, checked by SLSQP;
- exchangers: a cold stream heated by a waste stream (its heat capacity flow free, paid for) in
  an exchanger, then by steam to 420 K; the yearly cost of both areas (Chen's mean temperature
  difference), the steam and the waste stream, with an approach of 15 K at the hot end and the
  waste stream leaving at 325 K or more (active at the optimum); the optimum by SLSQP from a grid;
- flash: an ideal benzene-toluene flash (Antoine's constants) within a box of temperature and
  pressure inside its two-phase band, the benzene in the vapour less heating and pressure costs,
  its vapour's purity 0.64 or more (active, with the temperature's lower bound);
- cstrs, cstrs_equal: two first-order CSTRs in series, asked for a conversion of 0.9 that no
  feed and volumes within their bounds reach (at most 0.75, at F = 1, V1 = V2 = 1), as an
  inequality of the Optimization, and as a SPECIFY of the FlowSheet that the program's
  equalities carry (with NLPSolveNLA = false, the program starting at the variables' Defaults).
  scipy proves both infeasible: the least violation over the bounds is 0.15.

Each is run from its corners, from a point on each edge and from points inside, with the default
NLPSolver options, with RelativeAccuracy and AbsoluteAccuracy 1e-10, and with MaxIterations = 2.
Every exit status is 0 or 1 (else CRASH). A start where the model cannot be evaluated (the
exchangers' cube root of a negative number) fails in the FlowSheet's solve, before the program;
any other start must reach the program. An exit 0 must be a KKT point by kkt_sweep.kkt (the
objective's gradient a combination of the active constraints' with multipliers of the right sign,
by scipy's bounded least squares, to 1e-8 of the gradient with the tight options and 1e-2 with the
defaults; the exchangers' gradients by mpmath at 40 digits); the convex circle's must be its
optimum. Every exit 1 must list "Free variables at the point reached:" with every free variable
and a value within its bounds; an infeasible program's runs must all exit 1, say that the point
is infeasible and never call it a distance "from an optimum". The exit status is 1 where any run
fails these (the counts are printed last). start_sweep.txt holds a run's output.
"""
import argparse
import concurrent.futures
import math
import os
import re
import sys
import tempfile

import mpmath
import numpy as np
from scipy.optimize import brentq, minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kkt_sweep import Problem, crash, exitZero, runKuta, tally  # noqa: E402


def numericGradient(f, x, h=1e-5):
    x = np.asarray(x, dtype=float)
    g = np.zeros(len(x))
    for i in range(len(x)):
        step = h * max(abs(x[i]), 1.0)
        up, down = x.copy(), x.copy()
        up[i] += step
        down[i] -= step
        g[i] = (f(up) - f(down)) / (2 * step)
    return g


def withGradient(h):
    return (h, lambda x: numericGradient(h, x))


def circle():
    ktl = """FlowSheet F
  VARIABLES
    x as Real (Lower = 0, Upper = 1e6);
    y as Real (Lower = 0, Upper = 1e5);
  SPECIFY
{start}
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    (x - 3e5)^2 + (y - 3e5)^2;
  EQUATIONS
    x^2 + y^2 <= 4e10;
  FREE
    x;
    y;
end
"""
    f = lambda x: (x[0] - 3e5) ** 2 + (x[1] - 3e5) ** 2
    g = lambda x: np.array([2 * (x[0] - 3e5), 2 * (x[1] - 3e5)])
    closed = np.array([math.sqrt(3e10), 1e5])
    slsqp = minimize(lambda v: f(v * 1e5) / 1e10, [1e-5, 1e-5], method="SLSQP", bounds=[(0, 10), (0, 1)],
                     constraints=[{"type": "ineq", "fun": lambda v: 4.0 - v[0] ** 2 - v[1] ** 2}],
                     options={"ftol": 1e-15, "maxiter": 500})
    assert np.allclose(slsqp.x * 1e5, closed, rtol=1e-7), (slsqp.x, closed, slsqp.message)
    p = Problem("circle", ["x", "y"], [(0, 1e6), (0, 1e5)], f, g,
                [(lambda x: 4e10 - x[0] ** 2 - x[1] ** 2, lambda x: np.array([-2 * x[0], -2 * x[1]]))], ktl, f(closed))
    p.optimum = closed
    p.starts = [(1, 1), (0, 0), (1e6, 0), (0, 1e5), (1e6, 1e5), (5e5, 0), (5e5, 1e5), (0, 5e4), (1e6, 5e4),
                (1e5, 5e4), (3e5, 9e4)]
    return p


def exchangerParts(x, cbrt=np.cbrt):
    T1, Fh = x
    Q1 = 10 * (T1 - 300)
    Th = 450 - Q1 / Fh
    a, b = 450 - T1, Th - 300
    A1 = Q1 / (cbrt(a * b * (a + b) / 2) / 2)
    Q2 = 10 * (420 - T1)
    A2 = Q2 / cbrt((500 - T1) * 80 * (500 - T1 + 80) / 2)
    return 400 * A1 + 400 * A2 + 60 * Q2 + 5000 * Fh, a, Th


def exactGradient(part):
    """The gradient of exchangerParts(x)[part] by mpmath's differences at 40 digits."""
    def gradient(x):
        with mpmath.workdps(40):
            p = [mpmath.mpf(float(v)) for v in x]
            value = lambda *q: exchangerParts(q, mpmath.cbrt)[part]
            return np.array([float(mpmath.diff(value, p, tuple(int(i == j) for j in range(len(p)))))
                             for i in range(len(p))])
    return gradient


def exchangers():
    ktl = """FlowSheet F
  VARIABLES
    T1 as Real (Lower = 300, Upper = 430);
    Fh as Real (Lower = 2, Upper = 20);
    Q1 as Real; Th as Real; a as Real; b as Real; A1 as Real; Q2 as Real; A2 as Real; cost as Real;
  EQUATIONS
    Q1 = 10 * (T1 - 300);
    Fh * (450 - Th) = Q1;
    a = 450 - T1;
    b = Th - 300;
    A1 * 0.5 * (a * b * (a + b) / 2)^(1/3) = Q1;
    Q2 = 10 * (420 - T1);
    A2 * ((500 - T1) * 80 * (500 - T1 + 80) / 2)^(1/3) = Q2;
    cost = 400 * A1 + 400 * A2 + 60 * Q2 + 5000 * Fh;
  SPECIFY
{start}
  GUESS
    Th = 400; a = 100; b = 100;
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    cost;
  EQUATIONS
    a >= 15;
    Th >= 325;
  FREE
    T1;
    Fh;
end
"""
    f = lambda x: exchangerParts(x)[0]
    ineq = [(lambda x: exchangerParts(x)[1] - 15, exactGradient(1)),
            (lambda x: exchangerParts(x)[2] - 325, exactGradient(2))]
    cons = [{"type": "ineq", "fun": h} for h, _ in ineq]
    best = None
    for T1 in np.linspace(305, 425, 13):
        for Fh in np.linspace(2.5, 19.5, 9):
            if min(c["fun"]((T1, Fh)) for c in cons) < 0:
                continue
            r = minimize(f, (T1, Fh), method="SLSQP", bounds=[(300, 430), (2, 20)], constraints=cons,
                         options={"ftol": 1e-15, "maxiter": 500})
            if r.success and min(c["fun"](r.x) for c in cons) > -1e-9 and (best is None or r.fun < best.fun):
                best = r
    p = Problem("exchangers", ["T1", "Fh"], [(300, 430), (2, 20)], f, exactGradient(0), ineq, ktl,
                best.fun)
    p.optimum = best.x
    p.starts = [(300, 2), (300, 20), (430, 2), (430, 20), (365, 2), (365, 20), (300, 11), (430, 11), (350, 10),
                (410, 6)]

    # The model's cube root of a negative product (the waste stream's outlet below the cold inlet
    # while its inlet is above the cold outlet) has no value in kuta's power: at such a start the
    # FlowSheet cannot be solved, and the run fails before the program with the block that says so.
    def evaluable(x):
        T1, Fh = x
        a, b = 450 - T1, 150 - 10 * (T1 - 300) / Fh
        return a * b * (a + b) >= 0

    p.evaluable = evaluable
    return p


Z = np.array([0.5, 0.5])
ANTOINE = (np.array([6.90565, 6.95464]), np.array([1211.033, 1344.8]), np.array([220.79, 219.482]))


def flashState(x):
    """The vapour fraction and the vapour's composition at T (K) and P (Pa), by Rachford-Rice."""
    T, P = x
    A, B, C = ANTOINE
    k = 133.322 * 10 ** (A - B / (T - 273.15 + C)) / P
    beta = brentq(lambda b: np.sum(Z * (k - 1) / (1 + b * (k - 1))), 0, 1, xtol=1e-16, rtol=1e-15)
    return beta, k * Z / (1 + beta * (k - 1))


def flashProfit(x):
    beta, y = flashState(x)
    return 100 * beta * y[0] - 3 * (x[0] - 340) - 10 * x[1] / 1e5


def flash():
    ktl = """FlowSheet F
  VARIABLES
    T as Real (Lower = 367, Upper = 369.5);
    P as Real (Lower = 95000, Upper = 105000);
    beta as Real (Lower = 0, Upper = 1);
    x1 as Real; x2 as Real; y1 as Real; y2 as Real; K1 as Real; K2 as Real; profit as Real;
  EQUATIONS
    K1 * P = 133.322 * 10^(6.90565 - 1211.033 / (T - 273.15 + 220.79));
    K2 * P = 133.322 * 10^(6.95464 - 1344.8 / (T - 273.15 + 219.482));
    x1 * (1 + beta * (K1 - 1)) = 0.5;
    x2 * (1 + beta * (K2 - 1)) = 0.5;
    y1 = K1 * x1;
    y2 = K2 * x2;
    x1 + x2 = y1 + y2;
    profit = 100 * beta * y1 - 3 * (T - 340) - 10 * P / 1e5;
  SPECIFY
{start}
  GUESS
    beta = 0.5; x1 = 0.4; x2 = 0.6; y1 = 0.6; y2 = 0.4; K1 = 1.5; K2 = 0.6;
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MAXIMIZE
    profit;
  EQUATIONS
    y1 >= 0.64;
  FREE
    T;
    P;
end
"""
    f = lambda x: -flashProfit(x)
    purity = lambda x: flashState(x)[1][0] - 0.64
    best = None
    for s in [(368, 1.0), (367.2, 0.96), (369.4, 1.04)]:
        r = minimize(lambda v: f((v[0], v[1] * 1e5)), s, method="SLSQP", bounds=[(367, 369.5), (0.95, 1.05)],
                     constraints=[{"type": "ineq", "fun": lambda v: purity((v[0], v[1] * 1e5))}],
                     options={"ftol": 1e-15, "maxiter": 500})
        if purity((r.x[0], r.x[1] * 1e5)) > -1e-9 and (best is None or r.fun < best.fun):
            best = r
    p = Problem("flash", ["T", "P"], [(367, 369.5), (95000, 105000)], f, lambda x: numericGradient(f, x),
                [withGradient(purity)], ktl, best.fun)
    p.optimum = np.array([best.x[0], best.x[1] * 1e5])
    p.starts = [(367, 95000), (367, 105000), (369.5, 95000), (369.5, 105000), (368, 95000), (368, 105000),
                (367, 1e5), (369.5, 1e5), (368.2, 99000), (369, 103000)]
    return p


CSTRS = """FlowSheet Plant
  PARAMETERS
    k as Real; CA0 as Real;
  VARIABLES
    F as Real (Lower = 1, Upper = 10{defaultF});
    V1 as Real (Lower = 0.1, Upper = 1{defaultV1});
    V2 as Real (Lower = 0.1, Upper = 1);
    CA1 as Real (Lower = 0, Upper = 1);
    CA2 as Real (Lower = 0, Upper = 1);
    X as Real; cost as Real;
  EQUATIONS
    F * (CA0 - CA1) = k * V1 * CA1;
    F * (CA1 - CA2) = k * V2 * CA2;
    X = 1 - CA2 / CA0;
    cost = V1 + V2 - 0.05 * F;
  SET
    k = 1; CA0 = 1;
  SPECIFY
{start}
  GUESS
    CA1 = 0.6; CA2 = 0.4;
end
Optimization P as Plant
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    cost;
{demand}  FREE
{free}
end
"""


def cstrConversion(x):
    F, V1, V2 = x
    return 1 - (F / (F + V1)) * (F / (F + V2))


def infeasibility():
    """The least violation of X >= 0.9 over the bounds of F, V1 and V2: L-BFGS-B from the box's
    corners and centre, checked against the closed form 0.9 - 0.75 (X rises with V1 and V2 and
    falls with F)."""
    bounds = [(1, 10), (0.1, 1), (0.1, 1)]
    least = min(minimize(lambda v: 0.9 - cstrConversion(v), s, method="L-BFGS-B", bounds=bounds,
                         options={"ftol": 1e-15, "gtol": 1e-12}).fun
                for s in [(1, 0.1, 0.1), (10, 1, 1), (5.5, 0.55, 0.55), (10, 0.1, 1), (1, 1, 0.1)])
    assert abs(least - 0.15) < 1e-9, least
    return least


def cstrs():
    text = CSTRS.replace("{defaultF}", "").replace("{defaultV1}", "")
    text = text.replace("{demand}", "  EQUATIONS\n    X >= 0.9;\n")
    text = text.replace("{free}", "    F;\n    V1;\n    V2;")
    p = Problem("cstrs", ["F", "V1", "V2"], [(1, 10), (0.1, 1), (0.1, 1)], None, None, [], text, None)
    p.infeasible = infeasibility()
    p.starts = [(1, 1, 1), (10, 0.1, 0.1), (1, 0.1, 0.1), (10, 1, 1), (1, 1, 0.1), (10, 0.1, 1), (5, 0.5, 0.5),
                (1, 0.55, 1), (2, 0.9, 0.8)]
    return p


def cstrsEqual():
    # The conversion is a SPECIFY of the FlowSheet, which the program keeps as an equality: V2 is
    # solved from it, and no F, V1 within their bounds leaves V2 within its own. The program
    # starts at the variables' Defaults (NLPSolveNLA = false: the FlowSheet is not solved first).
    text = CSTRS.replace("{defaultF}", ", Default = {F}").replace("{defaultV1}", ", Default = {V1}")
    text = text.replace("{demand}", "").replace("{free}", "    F;\n    V1;")
    text = text.replace("{options}", "NLPSolveNLA = false;\n    {options}")
    p = Problem("cstrs_equal", ["F", "V1"], [(1, 10), (0.1, 1)], None, None, [], text, None)
    p.infeasible = infeasibility()
    p.specified = "    X = 0.9;"
    p.starts = [(1, 1), (10, 0.1), (1, 0.1), (10, 1), (5, 0.5), (1, 0.55), (5.5, 1), (2, 0.9)]
    return p


PROBLEMS = [circle, exchangers, flash, cstrs, cstrsEqual]
OPTIONS = {"defaults": ("", 1e-3),
           "tight10": ("NLPSolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-10, MaxIterations = 500);", 1e-10),
           "iterations2": ("NLPSolver(MaxIterations = 2);", 1e-3)}


def freeVariables(out, names):
    """The values the failure lists after "Free variables at the point reached:", or None."""
    m = re.search(r"^Free variables at the point reached: (.*)$", out, re.M)
    if not m:
        return None
    values = dict((k.strip(), v.strip()) for k, v in (item.split("=") for item in m.group(1).split(", ")))
    try:
        return [float(values[n]) for n in names]
    except (KeyError, ValueError):
        return None


def run(problem, start, kind, kuta, plugin_path, folder, index):
    options, accuracy = OPTIONS[kind]
    specify = "\n".join("    %s = %.17g;" % (n, v) for n, v in zip(problem.names, start))
    text = problem.ktl.replace("{start}", specify + ("\n" + problem.specified if hasattr(problem, "specified") else ""))
    for n, v in zip(problem.names, start):
        text = text.replace("{%s}" % n, "%.17g" % v)
    text = text.replace("{options}", options)
    status, out, err = runKuta(text, "%s_%d_%s" % (problem.name, index, kind), kuta, plugin_path, folder, 1)
    result = dict(problem=problem.name, kind=kind, start=start, status=status, verdict="", note="")
    errors = " | ".join(l for l in out.splitlines() if "Error" in l or "could not" in l or "Warning" in l)[:400]
    crashed = crash(status, err)
    if crashed is not None:
        result["verdict"], result["note"] = "CRASH", crashed
        return result
    infeasible = hasattr(problem, "infeasible")
    if status == 1 and "Error in FlowSheet simulation!" in out:
        unsolvable = hasattr(problem, "evaluable") and not problem.evaluable(start)
        result["verdict"] = "start not evaluable" if unsolvable else "START NOT SOLVED"
        result["note"] = errors
        return result
    if status == 1:
        x = freeVariables(out, problem.names)
        result["note"] = errors + (" | at %s" % x if x else "")
        outside = x is not None and any(v < lo - 1e-9 * max(1.0, abs(lo)) or v > hi + 1e-9 * max(1.0, abs(hi))
                                        for v, (lo, hi) in zip(x, problem.bounds))
        if x is None:
            result["verdict"] = "NO POINT"
        elif outside:
            result["verdict"] = "POINT OUTSIDE THE BOUNDS"
        elif infeasible and ("infeasible" not in out.lower() or "from an optimum" in out):
            result["verdict"] = "NOT SAID INFEASIBLE"
        else:
            result["verdict"] = "exit 1 with point"
        return result
    if infeasible:
        result["verdict"], result["note"] = "INFEASIBLE SOLVED", errors
        return result
    result["verdict"], x, fx, residual, violation = exitZero(problem, out, accuracy)
    if x is None:
        result["note"] = "no values listed"
        return result
    if problem.name == "circle" and result["verdict"] in ("KKT", "other KKT point"):
        off = np.max(np.abs(np.array(x) - problem.optimum) / problem.optimum)
        if off > (1e-3 if accuracy >= 1e-3 else 1e-8):
            result["verdict"] = "NOT THE OPTIMUM"
    result["note"] = "x = [%s], f = %.12g, residual %.1e, violation %.1e %s" % (
        ", ".join("%.10g" % v for v in x), fx, residual, violation, errors)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kuta", required=True)
    ap.add_argument("--plugin-path", default="")
    ap.add_argument("-j", type=int, default=3)
    ap.add_argument("problems", nargs="*")
    args = ap.parse_args()
    kuta = os.path.abspath(args.kuta)
    chosen = [make() for make in PROBLEMS]
    chosen = [p for p in chosen if not args.problems or p.name in args.problems]
    for p in chosen:
        if hasattr(p, "infeasible"):
            print("%s: scipy's least violation over the bounds %.6g (infeasible)" % (p.name, p.infeasible))
        else:
            print("%s: scipy's optimum %s, objective %.12g" % (p.name, list(p.optimum), p.best))
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            jobs = [pool.submit(run, p, s, kind, kuta, args.plugin_path, folder, i)
                    for p in chosen for i, s in enumerate(p.starts) for kind in OPTIONS]
            results = [j.result() for j in jobs]
    counts = tally(results, lambda r: "%-11s %-11s %-19s start %-26s %s" % (
        r["problem"], r["kind"], r["verdict"], "[" + ", ".join("%.6g" % v for v in r["start"]) + "]", r["note"]))
    good = {"KKT", "other KKT point", "exit 1 with point", "start not evaluable"}
    return 0 if all(v in good for v in counts) else 1


if __name__ == "__main__":
    sys.exit(main())
