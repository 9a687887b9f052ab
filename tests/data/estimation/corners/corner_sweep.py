#!/usr/bin/python3
"""Steady fits started with their parameters on their bounds: every corner of the bounds and the
middle of every edge (one parameter on a bound, the others at the middle of their range), run by
kuta with the default options and MaxIterations = 300. Each fit's optimum is found by scipy's
least_squares and refined by Newton's method in mpmath at 40 digits; a run that exits 0 must end
within 2e-3 of each parameter's size of it (the default RelativeAccuracy 1e-3, twice), the size
being sqrt(F (H^-1)_ii) with F the objective and H its second derivatives at the optimum, as the
optimiser measures it; a run that exits 1 must name the parameters' values at its point.

    corner_sweep.py KUTA PLUGIN_DIR [WORK_DIR]

prints one line per run and a summary; exits 1 where an exit 0 is off its optimum or a failure
does not say where it stopped."""
import itertools
import os
import re
import subprocess
import sys

import mpmath as mp
import numpy as np
from scipy.optimize import least_squares

mp.mp.dps = 40


def wilson(p, x, m):
    L12, L21 = p
    a = x + L12 * (1 - x)
    b = (1 - x) + L21 * x
    t = L12 / a - L21 / b
    return x * m.exp(-m.log(a) + (1 - x) * t) * 80000 + (1 - x) * m.exp(-m.log(b) - x * t) * 35000


def langmuir(p, x, m):
    qm, K = p
    return qm * K * x / (1 + K * x)


def hougen(p, x, m):
    k, K = p
    return k * K * x / (1 + K * x) ** 2


def gab(p, x, m):
    Xm, C, K = p
    return Xm * C * K * x / ((1 - K * x) * (1 - K * x + C * K * x))


def arrhenius(p, x, m):
    A, E = p
    return A * m.exp(-E / (8.314 * x))


def cox(p, x, m):
    A0, A1, A2 = p
    return 101325 * m.exp((1 - 373.15 / x) * m.exp(A0 + A1 * x + A2 * x * x))


def toth(p, x, m):
    qm, b, t = p
    return qm * b * x / (1 + (b * x) ** t) ** (1 / t)


# name, model, formula in kuta's language, parameters (name, truth, lower, upper), inputs, and the
# standard deviation of the data's noise (of each value, where relative)
FORMS = [
    ("Wilson", wilson,
     "x*exp(-ln((x + L12*(1-x))) + (1-x)*(L12/(x + L12*(1-x)) - L21/((1-x) + L21*x)))*80000 + "
     "(1-x)*exp(-ln(((1-x) + L21*x)) - x*(L12/(x + L12*(1-x)) - L21/((1-x) + L21*x)))*35000",
     [("L12", 0.35, 0.11666666666666665, 1.05), ("L21", 0.9, 0.3, 2.7)], np.linspace(0.02, 0.98, 12), 100.0),
    ("Langmuir", langmuir, "qm*K*x/(1 + K*x)",
     [("qm", 3.0, 0.3, 30.0), ("K", 0.5, 0.05, 5.0)], np.linspace(0.2, 10.0, 12), 0.02),
    ("HougenWatson", hougen, "k*K*x/(1 + K*x)^2",
     [("k", 2.0, 0.2, 20.0), ("K", 0.8, 0.08, 8.0)], np.linspace(0.1, 5.0, 12), 0.005),
    ("GAB", gab, "Xm*C*K*x/((1 - K*x)*(1 - K*x + C*K*x))",
     [("Xm", 0.08, 0.008, 0.8), ("C", 10.0, 1.0, 100.0), ("K", 0.8, 0.5, 1.05)], np.linspace(0.1, 0.85, 12), 0.001),
    ("Arrhenius", arrhenius, "A*exp(-E/(8.314*x))",
     [("A", 1e6, 1e4, 1e8), ("E", 5e4, 2e4, 1e5)], np.linspace(300.0, 400.0, 12), ("relative", 0.01)),
    ("Cox", cox, "101325*exp((1 - 373.15/x)*exp(A0 + A1*x + A2*x^2))",
     [("A0", 2.8, 0.5, 4.0), ("A1", -1e-3, -5e-3, 5e-3), ("A2", 1e-6, -5e-6, 5e-6)],
     np.linspace(300.0, 450.0, 12), ("relative", 0.001)),
    ("Toth", toth, "qm*b*x/(1 + (b*x)^t)^(1/t)",
     [("qm", 5.0, 0.5, 50.0), ("b", 0.4, 0.04, 4.0), ("t", 0.6, 0.2, 1.0)], np.linspace(0.2, 10.0, 12), 0.02),
]


def data(form):
    name, model, _, params, xs, noise = form
    rng = np.random.default_rng(sum(map(ord, name)))
    truth = [p[1] for p in params]
    y = np.array([float(model(truth, x, np)) for x in xs])
    sd = noise[1] * np.abs(y) if isinstance(noise, tuple) else noise
    if np.ndim(sd) == 0:
        sd = np.full_like(y, sd)
    y = y + sd * rng.normal(size=len(y))
    return xs, np.round(y, 10), sd


def optimum(form, xs, y, sd):
    _, model, _, params, _, _ = form
    # One variance for the data set (kuta's files give one per column): the mean of the squares.
    w = 1.0 / float(np.mean(sd ** 2))
    lo = [p[2] for p in params]
    hi = [p[3] for p in params]
    scale = [abs(p[1]) for p in params]
    r = lambda q: np.sqrt(w) * (np.array([float(model(q, x, np)) for x in xs]) - y)
    fit = least_squares(r, [p[1] for p in params], bounds=(lo, hi), x_scale=scale, xtol=1e-15, ftol=1e-15, gtol=1e-15)
    v = mp.matrix([mp.mpf(float(c)) for c in fit.x])
    X = [mp.mpf(float(x)) for x in xs]
    Y = [mp.mpf(float(c)) for c in y]
    W = mp.mpf(w)
    n = len(params)

    def F(*q):
        return W * sum((model(q, x, mp) - c) ** 2 for x, c in zip(X, Y))

    def derivatives(v):
        g = mp.matrix(n, 1)
        H = mp.matrix(n, n)
        for i in range(n):
            order = [0] * n
            order[i] = 1
            g[i] = mp.diff(F, tuple(v), tuple(order))
            for j in range(i, n):
                order = [0] * n
                order[i] += 1
                order[j] += 1
                H[i, j] = H[j, i] = mp.diff(F, tuple(v), tuple(order))
        return g, H

    for _ in range(8):
        g, H = derivatives(v)
        step = mp.lu_solve(H, -g)
        v = v + step
        if max(abs(step[i] / v[i]) for i in range(n)) < mp.mpf(10) ** -30:
            break
    g, H = derivatives(v)
    f = F(*v)
    inverse = H ** -1
    sizes = [mp.sqrt(f * abs(inverse[i, i])) for i in range(n)]
    inside = all(lo[i] < v[i] < hi[i] for i in range(n))
    return [v[i] for i in range(n)], sizes, f, w, inside


def write_case(folder, form, xs, y, w, start):
    name, _, formula, params, _, _ = form
    os.makedirs(folder, exist_ok=True)
    names = [p[0] for p in params]
    with open(os.path.join(folder, "fit.ktl"), "w") as out:
        out.write("FlowSheet M\n  PARAMETERS\n    %s x as Real;\n  VARIABLES\n    y as Real;\n" %
                  " ".join("%s as Real;" % p for p in names))
        out.write("  EQUATIONS\n    y = %s;\nend\n" % formula)
        out.write("Estimation E as M\n  OPTIONS\n    Dynamic = false;\n    NLPSolver(MaxIterations = 300);\n")
        out.write("  ESTIMATE\n")
        for (pname, _, lo, hi), s in zip(params, start):
            out.write("    %s %r %r %r;\n" % (pname, s, lo, hi))
        out.write('  EXPERIMENTS\n    "data.dat";\nend\n')
    with open(os.path.join(folder, "data.dat"), "w") as out:
        out.write("name x y\nkind input fitted\nunit - -\nvariance 0 %r\n" % (1.0 / w))
        for a, b in zip(xs, y):
            out.write("%r %r\n" % (float(a), float(b)))


def starts(params):
    bounds = [(p[2], p[3]) for p in params]
    middle = [0.5 * (lo + hi) for lo, hi in bounds]
    for corner in itertools.product(*bounds):
        yield "corner", list(corner)
    for i, (lo, hi) in enumerate(bounds):
        for b in (lo, hi):
            s = list(middle)
            s[i] = b
            yield "edge", s


def main():
    kuta, plugins = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else "/tmp/corner_sweep"
    bad = 0
    counts = {"optimum": 0, "failed": 0}
    for form in FORMS:
        xs, y, sd = data(form)
        ref, sizes, f, w, inside = optimum(form, xs, y, sd)
        print("%s: optimum %s, objective %s, sizes %s" % (form[0], [mp.nstr(v, 12) for v in ref], mp.nstr(f, 8),
                                                         [mp.nstr(s, 3) for s in sizes]))
        if not inside:  # the stationary point lies beyond a bound: no interior optimum to measure by
            print("  its stationary point lies beyond a bound: left out")
            bad += 1
            continue
        for k, (kind, start) in enumerate(starts(form[3])):
            folder = os.path.join(work, "%s_%d" % (form[0], k))
            write_case(folder, form, xs, y, w, start)
            try:
                run = subprocess.run([kuta, "fit.ktl", "E", "--plugin-path", plugins], cwd=folder, capture_output=True,
                                     text=True, timeout=120)
                code, out = run.returncode, run.stdout + run.stderr
            except subprocess.TimeoutExpired:
                code, out = -1, ""
            m = re.search(r"Parameters Estimatives: \[([^\]]*)\]", out)
            if code == 0 and m:
                est = [float(v) for v in m.group(1).split()]
                far = max(abs(mp.mpf(e) - r) / s for e, r, s in zip(est, ref, sizes))
                ok = far <= 2e-3
                counts["optimum"] += ok
                bad += not ok
                print("  %-6s %-40s exit 0, %.1e of a size from the optimum%s" %
                      (kind, " ".join("%.4g" % v for v in start), float(far), "" if ok else "  <-- OFF THE OPTIMUM"))
            else:
                # The point the solve stopped at, or the start the model could not be solved at.
                said = re.search(r"Parameters at the point reached: ([^\n]*)|could not be solved at the start", out)
                ok = code == 1 and said is not None
                counts["failed"] += 1
                bad += not ok
                last = [l for l in out.splitlines() if l.startswith("Error") or "Ipopt" in l or "could not" in l]
                print("  %-6s %-40s exit %d: %s%s" % (kind, " ".join("%.4g" % v for v in start), code,
                                                     (last[-1] if last else "")[:150],
                                                     "" if ok else "  <-- NO POINT NAMED"))
    print("exit 0 at the optimum: %d, exit 1: %d, faults (exit 0 off the optimum, or a failure naming no point): %d" %
          (counts["optimum"], counts["failed"], bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
