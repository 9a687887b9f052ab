#!/usr/bin/python3
"""Steady fits whose optima form valleys (a product, a ratio, a sum with a square, the Ergun
equation's curved line of its two constants and the porosity, a pre-exponential factor times a
yield) and fits with unknowns from 1e-6 to 1e25 (a rate constant of 3e20 with its activation
energy, a saturation law whose constants are 2e-6 and 3e-5) and a Boltzmann sigmoid whose corners
overflow its exponential (../corners/boltzmann.dat), run by kuta from near the optimum,
from each parameter a factor F off (F 10, 1e3, 1e6, 1e12 either way where the bounds allow) and from every
corner of the bounds, at the default options and at RelativeAccuracy 1e-10.

The least objective F* (the weighted sum of squares over the samples' count, as kuta's) is that
of scipy's least_squares from 200 starts in the bounds (positive parameters by their logarithm),
evaluated in mpmath at 40 digits. Judged outside kuta:
    opt    exit 0 with the objective at the printed estimates within 2e-6 F* of F* (a point 2e-3 of
           a size from an optimum raises it by 2e-6 F*; 2e-12 at 1e-10), and for a valley the
           warning that the predictions do not depend on a combination
    local  exit 0 elsewhere at a KKT point: the 40-digit gradient in each parameter's size
           (sqrt(F/H_ii), the Hessian's diagonal) within 2e-3 of zero (1e-6 at 1e-10) except on
           a bound it pushes outward on
    fail   exit 1 with the point ("Parameters at the point reached" or the start named) and a
           reason (an "Error:" line, a "Cause:" or the model that could not be evaluated), at a
           point whose objective is above F* by more than 2e-6 F*, or not at a KKT point
    FAULT  anything else (exit 0 off every optimum, a valley without its warning, exit 1 at the
           optimum, a failure without its point or reason)

    valley_sweep.py KUTA PLUGIN_DIR WORK_DIR [FORM ...]

prints one line per run and the tally; exits 1 where any run is a FAULT."""
import itertools, os, re, subprocess, sys
import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))


def ergun_data():
    xs, ys = [], []
    for line in open(os.path.join(HERE, "ergun.dat")):
        f = line.split()
        if len(f) == 2 and not line.startswith("#") and f[0][0].isdigit():
            xs.append(float(f[0])); ys.append(float(f[1]))
    return xs, ys, 3.4e5


def noisy(f, xs, sd, seed, scale=None):
    rng = np.random.default_rng(seed)
    return list(xs), [float("%.12g" % (f(x) + sd * rng.normal())) for x in xs], sd ** 2


def boltzmann_data():
    xs, ys = [], []
    for line in open(os.path.join(HERE, "..", "corners", "boltzmann.dat")):
        f = line.split()
        if len(f) == 2 and f[0][0].isdigit():
            xs.append(float(f[0])); ys.append(float(f[1]))
    return xs, ys, 1e-4


R = 8.314
# name, kuta's right-hand side in x, mpmath model m(p, x), parameters (name, lower, upper), data, valley
FORMS = [
    ("ProductBig", "a * b * x", lambda p, x: p[0] * p[1] * x, [("a", 1e10, 1e25), ("b", 1e-25, 1e-10)],
     noisy(lambda x: 3.0 * x, np.linspace(1, 10, 10), 0.05, 1), True),
    ("Ratio", "a / b * (1 - exp(-c * x))", lambda p, x: p[0] / p[1] * (1 - mp.exp(-p[2] * x)),
     [("a", 1e-6, 1e3), ("b", 1e-6, 1e3), ("c", 1e-3, 10.0)],
     noisy(lambda x: 2.0 * (1 - np.exp(-0.5 * x)), np.linspace(0.5, 12, 12), 0.02, 2), True),
    ("SquareSum", "(a + b^2) * x + c * x^2", lambda p, x: (p[0] + p[1] ** 2) * x + p[2] * x ** 2,
     [("a", -10.0, 10.0), ("b", 0.01, 10.0), ("c", -1.0, 1.0)],
     noisy(lambda x: 3.0 * x + 0.2 * x ** 2, np.linspace(0.2, 4, 12), 0.05, 3), True),
    ("Ergun", "Ae * (1 - eps)^2 / eps^3 * 1e-3 * x / 1e-6 + Be * (1 - eps) / eps^3 * 1000 * x^2 / 1e-3",
     lambda p, x: p[0] * (1 - p[2]) ** 2 / p[2] ** 3 * 1000 * x + p[1] * (1 - p[2]) / p[2] ** 3 * 10 ** 6 * x ** 2,
     [("Ae", 1.0, 1e4), ("Be", 0.01, 100.0), ("eps", 0.2, 0.7)], ergun_data(), True),
    ("YieldArrhenius", "A * Y * exp(-E / (8.314 * x))", lambda p, x: p[0] * p[1] * mp.exp(-p[2] / (R * x)),
     [("A", 1e15, 1e25), ("Y", 1e-6, 1.0), ("E", 1e4, 3e5)],
     noisy(lambda x: 3e20 * 0.05 * np.exp(-1.6e5 / (R * x)), np.linspace(400, 500, 11), 0.05, 5, ), True),
    ("ArrheniusBig", "A * exp(-E / (8.314 * x))", lambda p, x: p[0] * mp.exp(-p[1] / (R * x)),
     [("A", 1e10, 1e25), ("E", 1e4, 3e5)],
     noisy(lambda x: 3e20 * np.exp(-1.6e5 / (R * x)), np.linspace(400, 500, 11), 1.0, 6), False),
    ("SaturationSmall", "a * x / (b + x)", lambda p, x: p[0] * x / (p[1] + x), [("a", 1e-9, 1e-3), ("b", 1e-8, 1e-2)],
     noisy(lambda x: 2e-6 * x / (3e-5 + x), np.logspace(-6, -3, 12), 4e-8, 7), False),
    ("Boltzmann", "A2 + (A1 - A2) / (1 + exp((x - x0) / dx))",
     lambda p, x: p[1] + (p[0] - p[1]) / (1 + mp.exp((x - p[2]) / p[3])),
     [("A1", -1.0, 1.0), ("A2", 0.1, 2.0), ("x0", 250.0, 400.0), ("dx", 0.1, 50.0)], boltzmann_data(), False),
]
OPTIONS = {"default": ("", 2e-6, 2e-3), "tight": ("    NLPSolver(RelativeAccuracy = 1e-10);\n", 2e-12, 1e-6)}


def objective(form, p):
    m, (xs, ys, var) = form[2], form[4]
    p = [mp.mpf(v) for v in p]
    try:
        return sum((m(p, mp.mpf(x)) - mp.mpf(y)) ** 2 for x, y in zip(xs, ys)) / var / len(xs)
    except (ZeroDivisionError, OverflowError, ValueError):
        return mp.inf


def least(form):
    """The least objective over the bounds from 200 starts, positive parameters by their logarithm."""
    m, params, (xs, ys, var) = form[2], form[3], form[4]
    logs = [lo > 0 for _, lo, _ in params]
    lo = [np.log10(l) if g else l for (_, l, _), g in zip(params, logs)]
    hi = [np.log10(h) if g else h for (_, _, h), g in zip(params, logs)]
    unmap = lambda q: [10 ** v if g else v for v, g in zip(q, logs)]
    w = 1 / np.sqrt(var * len(xs))
    def r(q):
        p = unmap(q)
        with np.errstate(all="ignore"):
            v = np.array([float(m([mp.mpf(t) for t in p], mp.mpf(x))) - y for x, y in zip(xs, ys)]) * w
        return np.nan_to_num(v, nan=1e10, posinf=1e10, neginf=-1e10)
    rng = np.random.default_rng(116)
    best, at = mp.inf, None
    for _ in range(200):
        q0 = [rng.uniform(a, b) for a, b in zip(lo, hi)]
        try:
            s = least_squares(r, q0, bounds=(lo, hi), xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=400)
        except Exception:
            continue
        f = objective(form, unmap(s.x))
        if f < best:
            best, at = f, unmap(s.x)
    return best, at


def gradient_sizes(form, p):
    """The gradient of the objective in each parameter's size sqrt(F/H_ii), 40 digits."""
    p = [mp.mpf(v) for v in p]
    F = objective(form, p)
    out = []
    for i in range(len(p)):
        f = lambda t: objective(form, p[:i] + [t] + p[i + 1:])
        g, h = mp.diff(f, p[i]), mp.diff(f, p[i], 2)
        out.append(g * mp.sqrt(F / h) / F if h > 0 and F > 0 else (mp.inf if g != 0 else mp.mpf(0)))
    return out


def kkt(form, p, tol):
    params = form[3]
    for gi, v, (_, lo, hi) in zip(gradient_sizes(form, p), p, params):
        on_lo, on_hi = abs(v - lo) <= 1e-9 * max(abs(lo), abs(v)), abs(v - hi) <= 1e-9 * max(abs(hi), abs(v))
        if (on_lo and gi >= 0) or (on_hi and gi <= 0):
            continue
        if not abs(gi) <= tol:
            return False
    return True


def starts(form):
    params, fstar = form[3], form[-1]
    yield "near", [v * 1.1 if v > 0 else v * 0.9 for v in fstar]
    for i, (_, lo, hi) in enumerate(params):
        for factor in (10.0, 1e3, 1e6, 1e12):
            for sign in (1, -1):
                s = list(fstar)
                if lo > 0:
                    s[i] = fstar[i] * factor ** sign
                else:
                    s[i] = fstar[i] + sign * factor * max(abs(fstar[i]), 1.0)
                if lo <= s[i] <= hi:
                    yield "%sx%.0e" % (params[i][0], factor ** sign), s
    for corner in itertools.product(*[(lo, hi) for _, lo, hi in params]):
        yield "corner", list(corner)


def write_case(folder, form, start, option):
    name, rhs, _, params, (xs, ys, var), _ = form[:6]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "fit.dat"), "w") as f:
        f.write("name x y\nkind input fitted\nunit - -\nvariance 0 %.17g\n" % var)
        for x, y in zip(xs, ys):
            f.write("  %.17g %.17g\n" % (x, y))
    decl = "; ".join("%s as Real" % n for n, _, _ in params)
    est = "".join("    %s %.17g %.17g %.17g;\n" % (n, s, lo, hi) for (n, lo, hi), s in zip(params, start))
    with open(os.path.join(folder, "fit.ktl"), "w") as f:
        f.write("FlowSheet M\n  PARAMETERS\n    %s; x as Real;\n  VARIABLES\n    y as Real;\n  EQUATIONS\n"
                "    y = %s;\nend\nEstimation E as M\n  OPTIONS\n    Dynamic = false;\n%s  ESTIMATE\n%s"
                "  EXPERIMENTS\n    \"fit.dat\";\nend\n" % (decl, rhs, option, est))


def main():
    kuta, plugins, work = sys.argv[1], sys.argv[2], sys.argv[3]
    chosen = sys.argv[4:]
    tally, faults = {}, 0
    for base in FORMS:
        if chosen and base[0] not in chosen:
            continue
        fstar, at = least(base)
        form = base + (at,)
        print("%s: F* %s at %s" % (form[0], mp.nstr(fstar, 12), ["%.10g" % v for v in at]), flush=True)
        for opt, (text, excess, gtol) in OPTIONS.items():
            for k, (kind, start) in enumerate(starts(form)):
                folder = os.path.join(work, "%s_%s_%d" % (form[0], opt, k))
                write_case(folder, form, start, text)
                try:
                    run = subprocess.run([kuta, "fit.ktl", "E", "--plugin-path", plugins], cwd=folder,
                                         capture_output=True, text=True, timeout=300)
                    code, out = run.returncode, run.stdout + run.stderr
                except subprocess.TimeoutExpired:
                    code, out = -1, ""
                est = re.search(r"Parameters Estimatives: \[([^\]]*)\]", out)
                point = re.search(r"Parameters at the point reached: ([^\n]*)", out)
                reason = [l for l in out.splitlines() if l.startswith("Error") or l.startswith("Cause")
                          or "could not be evaluated at the start" in l or "could not be solved at the start" in l
                          or "not computed" in l]
                verdict, note = "FAULT", ""
                if code == 0 and est:
                    p = [float(v) for v in est.group(1).split()]
                    F = objective(form, p)
                    off = (F - fstar) / fstar
                    note = "F - F* = %.1e F*" % float(off)
                    warned = "do not depend on a combination" in out
                    if off <= excess:
                        verdict = "opt" if (warned or not form[5]) else "FAULT"
                        if verdict == "FAULT":
                            note += ", no valley warning"
                    elif kkt(form, p, gtol):
                        verdict = "local"
                elif code == 1:
                    values = None
                    if point:
                        values = [float(v.split("=")[1]) for v in point.group(1).split(", ")]
                    elif re.search(r"could not be (evaluated|solved) at the start", out):
                        values = start
                    elif est:
                        values = [float(v) for v in est.group(1).split()]
                    if values is not None and reason:
                        F = objective(form, values)
                        off = (F - fstar) / fstar
                        note = "F - F* = %.1e F*: %s" % (float(off), reason[-1][:150])
                        if off > excess or not kkt(form, values, gtol):
                            verdict = "fail"
                        else:
                            note += " (at the optimum)"
                    else:
                        note = "no point or no reason"
                else:
                    note = "exit %d" % code
                tally[verdict] = tally.get(verdict, 0) + 1
                faults += verdict == "FAULT"
                print("  %-7s %-10s %-44s exit %d %-5s %s" % (opt, kind, " ".join("%.3g" % v for v in start), code,
                                                             verdict, note), flush=True)
    print("tally", tally, "faults", faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
