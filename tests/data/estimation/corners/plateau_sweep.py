#!/usr/bin/python3
"""Sigmoid fits (Avrami, Page, Gompertz, Weibull), whose predictions saturate at the corners of
their bounds, from every corner and the middle of every edge, at the default options, without
statistics and at RelativeAccuracy 1e-10, run by kuta. Each fit's optimum is scipy's least_squares
from 300 starts (positive parameters by their logarithm), refined by Newton's method in mpmath at
40 digits. An exit 0 must end within 2e-3 of each parameter's size of it (2e-6 at 1e-10), or at a
local optimum by the KKT conditions computed here (each parameter on a bound with a slope that
pushes it outward, the others' Hessian positive definite and their Newton step within 2e-3 of a
size); an exit 1 must name the point ("Parameters at the point reached") or the start the model
cannot be solved at. A run the dependence test sent on from a move across the bounds is marked
"(moved on)".

    plateau_sweep.py KUTA PLUGIN_DIR WORK_DIR [default,nostats,tight]"""
import itertools, os, re, subprocess, sys
import mpmath as mp
import numpy as np
from scipy.optimize import least_squares
mp.mp.dps = 40

def avrami(p, t, m): k, n = p; return 1 - m.exp(-k * t ** n)
def page(p, t, m): k, n = p; return m.exp(-k * t ** n)
def gompertz(p, t, m): A, mu, lam = p; return A * m.exp(-m.exp(mu * m.e / A * (lam - t) + 1))
def weibull(p, t, m): a, b, c = p; return a * (1 - m.exp(-(t / b) ** c))

T1 = np.array([100, 129.9046544, 168.7521924, 219.2169524, 284.7730244, 369.9334132, 480.560722, 624.2707452,
               810.9567541, 1053.470569, 1368.507302, 1777.754681, 2309.386075, 3000])
FORMS = [
    ("Avrami", avrami, "1 - exp(-k*x^n)", [("k", 6e-8, 1e-12, 0.01), ("n", 2.6, 0.1, 10.0)], T1, 0.01),
    ("Page", page, "exp(-k*x^n)", [("k", 0.02, 1e-6, 10.0), ("n", 1.3, 0.1, 5.0)], np.linspace(1, 60, 14), 0.01),
    ("Gompertz", gompertz, "A*exp(-exp(mu*2.718281828459045/A*(lam - x) + 1))",
     [("A", 5.0, 0.5, 50.0), ("mu", 1.2, 0.01, 100.0), ("lam", 3.0, 0.0, 20.0)], np.linspace(0, 24, 13), 0.05),
    ("Weibull", weibull, "a*(1 - exp(-((x/b)^c)))",
     [("a", 2.0, 0.2, 20.0), ("b", 30.0, 1.0, 1000.0), ("c", 1.8, 0.1, 10.0)], np.linspace(5, 120, 12), 0.02),
]

def data(form):
    name, model, _, params, xs, sd = form
    if name == "Avrami":
        return xs, np.array([0.008644856663, 0.02826426255, 0.02095330664, 0.06385965645, 0.1340246365, 0.2428959333,
                             0.3896905023, 0.6304957, 0.864111745, 1.003514276, 1.002140098, 1.000828274,
                             1.003238413, 0.9975202949]), sd
    rng = np.random.default_rng(sum(map(ord, name)))
    y = np.array([float(model([p[1] for p in params], x, np)) for x in xs])
    return xs, np.round(y + sd * rng.normal(size=len(y)), 10), sd

def optimum(form, xs, y, sd):
    _, model, _, params, _, _ = form
    n = len(params)
    w = 1.0 / sd ** 2 / len(xs)
    lo = np.array([p[2] for p in params]); hi = np.array([p[3] for p in params])
    logs = [l > 0 for l in lo]
    def unmap(q): return [10 ** v if g else v for v, g in zip(q, logs)]
    qlo = [np.log10(l) if g else l for l, g in zip(lo, logs)]; qhi = [np.log10(h) if g else h for h, g in zip(hi, logs)]
    def r(q):
        with np.errstate(all="ignore"):
            v = np.sqrt(w) * (np.array([float(model(unmap(q), x, np)) for x in xs]) - y)
        return np.nan_to_num(v, nan=1e6, posinf=1e6, neginf=-1e6)
    rng = np.random.default_rng(7)
    best = None
    for _ in range(300):
        q0 = [rng.uniform(a, b) for a, b in zip(qlo, qhi)]
        try:
            f = least_squares(r, q0, bounds=(qlo, qhi), xtol=1e-15, ftol=1e-15, gtol=1e-15)
        except Exception:
            continue
        if best is None or 2 * f.cost < best[0]: best = (2 * f.cost, f.x)
    v = mp.matrix([mp.mpf(float(c)) for c in unmap(best[1])])
    X = [mp.mpf(float(x)) for x in xs]; Y = [mp.mpf(float(c)) for c in y]; W = mp.mpf(w)
    def F(*q): return W * sum((model(q, x, mp) - c) ** 2 for x, c in zip(X, Y))
    def der(v):
        g = mp.matrix(n, 1); H = mp.matrix(n, n)
        for i in range(n):
            o = [0] * n; o[i] = 1; g[i] = mp.diff(F, tuple(v), tuple(o))
            for j in range(i, n):
                o = [0] * n; o[i] += 1; o[j] += 1; H[i, j] = H[j, i] = mp.diff(F, tuple(v), tuple(o))
        return g, H
    for _ in range(10):
        g, H = der(v); s = mp.lu_solve(H, -g); v = v + s
    g, H = der(v); f = F(*v); inv = H ** -1
    sizes = [mp.sqrt(f * abs(inv[i, i])) for i in range(n)]
    return [v[i] for i in range(n)], sizes, f, w

def objective_of(form, xs, y, w, est):
    return w * sum((form[1](est, x, np) - c) ** 2 for x, c in zip(xs, y))

def kkt(form, xs, y, w, est):
    """At a point off the global optimum: a local optimum where each free parameter's slope is
    within 1e-3 of its size (|g| * size / F small) and each parameter on a bound has a slope that
    pushes it outward, and the free parameters' Hessian is positive definite."""
    _, model, _, params, _, _ = form
    n = len(params)
    X = [mp.mpf(float(x)) for x in xs]; Y = [mp.mpf(float(c)) for c in y]; W = mp.mpf(w)
    def F(*q): return W * sum((model(q, x, mp) - c) ** 2 for x, c in zip(X, Y))
    v = [mp.mpf(e) for e in est]
    f = F(*v)
    g = []
    for i in range(n):
        o = [0] * n; o[i] = 1; g.append(mp.diff(F, tuple(v), tuple(o)))
    free = []
    for i, (pn, _, lo, hi) in enumerate(params):
        room = hi - lo
        if abs(v[i] - lo) <= 1e-9 * room + 1e-12 * abs(lo):
            if g[i] < 0: return "slope pulls %s inside" % pn
        elif abs(v[i] - hi) <= 1e-9 * room + 1e-12 * abs(hi):
            if g[i] > 0: return "slope pulls %s inside" % pn
        else:
            free.append(i)
    if not free: return ""
    H = mp.matrix(len(free), len(free))
    for a, i in enumerate(free):
        for b, j in enumerate(free):
            o = [0] * n; o[i] += 1; o[j] += 1; H[a, b] = mp.diff(F, tuple(v), tuple(o))
    E = mp.eigsy(H)[0]
    if min(E) <= 0: return "free Hessian not positive definite"
    Hi = H ** -1
    gf = mp.matrix([g[i] for i in free])
    step = Hi * gf
    far = max(abs(step[a]) / mp.sqrt(f * abs(Hi[a, a])) for a in range(len(free)))
    return "" if far <= 2e-3 else "Newton step %.1e of a size" % float(far)

def write_case(folder, form, xs, y, w, start, extra):
    name, _, formula, params, _, _ = form
    os.makedirs(folder, exist_ok=True)
    names = [p[0] for p in params]
    with open(os.path.join(folder, "fit.ktl"), "w") as out:
        out.write("FlowSheet M\n  PARAMETERS\n    %s x as Real;\n  VARIABLES\n    y as Real;\n" % " ".join("%s as Real;" % p for p in names))
        out.write("  EQUATIONS\n    y = %s;\nend\n" % formula)
        out.write("Estimation E as M\n  OPTIONS\n    Dynamic = false;\n%s" % extra)
        out.write("  ESTIMATE\n")
        for (pname, _, lo, hi), s in zip(params, start): out.write("    %s %r %r %r;\n" % (pname, s, lo, hi))
        out.write('  EXPERIMENTS\n    "data.dat";\nend\n')
    with open(os.path.join(folder, "data.dat"), "w") as out:
        out.write("name x y\nkind input fitted\nunit - -\nvariance 0 %r\n" % (1.0 / w / len(xs)))
        for a, b in zip(xs, y): out.write("%r %r\n" % (float(a), float(b)))

def starts(params):
    bounds = [(p[2], p[3]) for p in params]
    mid = [np.sqrt(lo * hi) if lo > 0 else 0.5 * (lo + hi) for lo, hi in bounds]
    for c in itertools.product(*bounds): yield "corner", list(c)
    for i, (lo, hi) in enumerate(bounds):
        for b in (lo, hi):
            s = list(mid); s[i] = b; yield "edge", s

OPTIONS = {"default": "", "nostats": "    Statistics(Fit = false, Parameter = false, Prediction = false);\n",
           "tight": "    NLPSolver(RelativeAccuracy = 1e-10);\n"}

def main():
    kuta, plugins, work = sys.argv[1], sys.argv[2], sys.argv[3]
    which = sys.argv[4].split(",") if len(sys.argv) > 4 else list(OPTIONS)
    bad = 0; tally = {}
    for form in FORMS:
        xs, y, sd = data(form)
        ref, sizes, f, w = optimum(form, xs, y, sd)
        print("%s: optimum %s objective %s sizes %s" % (form[0], [mp.nstr(v, 10) for v in ref], mp.nstr(f, 8), [mp.nstr(s, 3) for s in sizes]), flush=True)
        for opt in which:
            for k, (kind, start) in enumerate(starts(form[3])):
                folder = os.path.join(work, "%s_%s_%d" % (form[0], opt, k))
                write_case(folder, form, xs, y, w, start, OPTIONS[opt])
                try:
                    run = subprocess.run([kuta, "fit.ktl", "E", "--plugin-path", plugins], cwd=folder, capture_output=True, text=True, timeout=300)
                    code, out = run.returncode, run.stdout + run.stderr
                except subprocess.TimeoutExpired:
                    code, out = -1, ""
                m = re.search(r"Parameters Estimatives: \[([^\]]*)\]", out)
                warn = "the solve goes on from" in out
                if code == 0 and m:
                    est = [float(v) for v in m.group(1).split()]
                    far = max(abs(mp.mpf(e) - r) / s for e, r, s in zip(est, ref, sizes))
                    ok = far <= 2e-3 * (1 if opt != "tight" else 1e-3)
                    verdict = "opt" if ok else "OFF"
                    if not ok:
                        why = kkt(form, xs, y, w, est)
                        if not why: ok, verdict = True, "local"
                        else: line_extra = why
                    bad += not ok
                    line = "exit 0, %.1e of a size%s%s" % (float(far), " (moved on)" if warn else "", " local optimum (KKT) at %s, F %.4g" % (est, float(objective_of(form, xs, y, w, est))) if verdict == "local" else (" " + why if verdict == "OFF" else ""))
                else:
                    said = re.search(r"Parameters at the point reached: ([^\n]*)|could not be solved at the start", out)
                    ok = code == 1 and said is not None
                    verdict = "fail" if ok else "BAD"
                    bad += not ok
                    last = [l for l in out.splitlines() if l.startswith("Error") or "not computed" in l or "plateau" in l]
                    line = "exit %d: %s" % (code, (last[-1] if last else "")[:160])
                tally[verdict] = tally.get(verdict, 0) + 1
                print("  %-8s %-6s %-32s %s%s" % (opt, kind, " ".join("%.4g" % v for v in start), line, "" if ok else "  <--"), flush=True)
    print("tally", tally, "faults", bad)
    return 1 if bad else 0

if __name__ == "__main__":
    sys.exit(main())
