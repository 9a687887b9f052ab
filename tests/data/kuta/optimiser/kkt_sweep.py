#!/usr/bin/python3
"""Constrained optimisations from random starts, each exit 0 checked as a KKT point by scipy.

    /usr/bin/python3 tests/data/kuta/optimiser/kkt_sweep.py --kuta build/test/src/kuta/kuta
        [--starts 8] [--seed 1] [-j 4] [--plugin-path DIRS] [PROBLEM ...]

Each problem below is written as a FlowSheet (its free variables SPECIFYed at a random start
within their bounds, its dependent variables solved by its equations) and an Optimization with
inequalities, and run with the default NLPSolver options and with RelativeAccuracy and
AbsoluteAccuracy 1e-10. Each run must end with exit 0 or 1 (any other status, a signal or a
sanitizer report on stderr is a CRASH). At each exit 0 the listed free variables are checked,
independently of kuta's verdict, in the problem's own closed form: the point is feasible (each
bound within 1e-4 of its magnitude by default, or 1e-8 with the tight options, and each inequality
within as much of the size of its terms, the sum of |dh/dx_i x_i|, 1 at least),
and the gradient of the objective is a combination of the gradients of the active inequalities
and bounds with multipliers of the right sign (scipy's lsq_linear with the signs as bounds), to
1e-2 of the gradient's size with the default options (RelativeAccuracy 1e-3 leaves each unknown
within 1e-3 of its magnitude, which moves the gradient by that much times the curvature) and
1e-8 with the tight ones (what the listing's twelve digits leave); else "NOT KKT". The objective there is set beside
the best known optimum ("other KKT point" where it is worse: a local optimum, no fault). The exit
status is 1 where any run is CRASH or NOT KKT.
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy.optimize import lsq_linear


class Problem:
    """names: the free variables; bounds: (lower, upper) of each; f, grad: the objective in them;
    ineq: functions h(x) >= 0 with their gradients; ktl: the FlowSheet and Optimization with
    {start} for the SPECIFY lines; best: the optimum's objective."""

    def __init__(self, name, names, bounds, f, grad, ineq, ktl, best, guess=""):
        self.name, self.names, self.bounds, self.f, self.grad = name, names, bounds, f, grad
        self.ineq, self.ktl, self.best, self.guess = ineq, ktl, best, guess


def feeds():
    # Two feeds of qualities 0.8 and 0.3 blended to at least 10 of quality 0.6 at least: the
    # degenerate vertex x1 = 6 (its bound), x2 = 4, three constraints active.
    ktl = """FlowSheet F
  VARIABLES
    x1 as Real (Lower = 0, Upper = 6);
    x2 as Real (Lower = 0, Upper = 100);
    total as Real; quality as Real; cost as Real;
  EQUATIONS
    total = x1 + x2;
    quality * total = 0.8 * x1 + 0.3 * x2;
    cost = 1.0 * x1 + 2.0 * x2;
  SPECIFY
{start}
  GUESS
    quality = 0.5; total = 5;
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    cost;
  EQUATIONS
    total >= 10;
    quality >= 0.6;
  FREE
    x1;
    x2;
end
"""
    return Problem("feeds", ["x1", "x2"], [(0, 6), (0, 100)], lambda x: x[0] + 2 * x[1],
                   lambda x: np.array([1.0, 2.0]),
                   [(lambda x: x[0] + x[1] - 10, lambda x: np.array([1.0, 1.0])),
                    (lambda x: (0.8 * x[0] + 0.3 * x[1]) / (x[0] + x[1]) - 0.6,
                     lambda x: np.array([0.5 * x[1], -0.5 * x[0]]) / (x[0] + x[1]) ** 2)],
                   ktl, 14.0)


def disk():
    # Rosenbrock's function on the unit disk: optimum (0.7864, 0.6177), f = 0.04567.
    ktl = """FlowSheet F
  VARIABLES
    x as Real (Lower = -2, Upper = 2);
    y as Real (Lower = -2, Upper = 2);
    f as Real; r2 as Real;
  EQUATIONS
    f = 100 * (y - x^2)^2 + (1 - x)^2;
    r2 = x^2 + y^2;
  SPECIFY
{start}
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    f;
  EQUATIONS
    r2 <= 1;
  FREE
    x;
    y;
end
"""
    f = lambda x: 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2
    g = lambda x: np.array([-400 * x[0] * (x[1] - x[0] ** 2) - 2 * (1 - x[0]), 200 * (x[1] - x[0] ** 2)])
    return Problem("disk", ["x", "y"], [(-2, 2), (-2, 2)], f, g,
                   [(lambda x: 1 - x[0] ** 2 - x[1] ** 2, lambda x: np.array([-2 * x[0], -2 * x[1]]))], ktl,
                   0.045674808719160)


def hs035():
    # Hock and Schittkowski 35: optimum (4/3, 7/9, 4/9), f = 1/9.
    ktl = """FlowSheet F
  VARIABLES
    x1 as Real (Lower = 0, Upper = 10);
    x2 as Real (Lower = 0, Upper = 10);
    x3 as Real (Lower = 0, Upper = 10);
    f as Real; s as Real;
  EQUATIONS
    f = 9 - 8 * x1 - 6 * x2 - 4 * x3 + 2 * x1^2 + 2 * x2^2 + x3^2 + 2 * x1 * x2 + 2 * x1 * x3;
    s = x1 + x2 + 2 * x3;
  SPECIFY
{start}
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    f;
  EQUATIONS
    s <= 3;
  FREE
    x1;
    x2;
    x3;
end
"""
    f = lambda x: (9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] ** 2 + 2 * x[1] ** 2 + x[2] ** 2 + 2 * x[0] * x[1]
                   + 2 * x[0] * x[2])
    g = lambda x: np.array([-8 + 4 * x[0] + 2 * x[1] + 2 * x[2], -6 + 4 * x[1] + 2 * x[0], -4 + 2 * x[2] + 2 * x[0]])
    return Problem("hs035", ["x1", "x2", "x3"], [(0, 10)] * 3, f, g,
                   [(lambda x: 3 - x[0] - x[1] - 2 * x[2], lambda x: np.array([-1.0, -1.0, -2.0]))], ktl, 1.0 / 9.0)


def hs071():
    # Hock and Schittkowski 71 with its equality as two inequalities' worth: x1 x2 x3 x4 >= 25
    # and x1^2 + x2^2 + x3^2 + x4^2 <= 40 (active at the optimum, as the equality is),
    # optimum (1, 4.743, 3.8211, 1.3794), f = 17.014.
    ktl = """FlowSheet F
  VARIABLES
    x1 as Real (Lower = 1, Upper = 5);
    x2 as Real (Lower = 1, Upper = 5);
    x3 as Real (Lower = 1, Upper = 5);
    x4 as Real (Lower = 1, Upper = 5);
    f as Real; p as Real; q as Real;
  EQUATIONS
    f = x1 * x4 * (x1 + x2 + x3) + x3;
    p = x1 * x2 * x3 * x4;
    q = x1^2 + x2^2 + x3^2 + x4^2;
  SPECIFY
{start}
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    f;
  EQUATIONS
    p >= 25;
    q <= 40;
  FREE
    x1;
    x2;
    x3;
    x4;
end
"""
    f = lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
    g = lambda x: np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1,
                            x[0] * (x[0] + x[1] + x[2])])
    return Problem("hs071", ["x1", "x2", "x3", "x4"], [(1, 5)] * 4, f, g,
                   [(lambda x: x[0] * x[1] * x[2] * x[3] - 25,
                     lambda x: np.array([x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3],
                                         x[0] * x[1] * x[2]])),
                    (lambda x: 40 - np.dot(x, x), lambda x: -2 * np.asarray(x, dtype=float))],
                   ktl, 17.0140172891)


def hyperbola():
    # The cheapest a, b with a b >= 4: a = sqrt(6), b = 4/sqrt(6), f = 4 sqrt(6).
    ktl = """FlowSheet F
  VARIABLES
    a as Real (Lower = 0.1, Upper = 10);
    b as Real (Lower = 0.1, Upper = 10);
    cost as Real; product as Real;
  EQUATIONS
    cost = 2 * a + 3 * b;
    product = a * b;
  SPECIFY
{start}
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    cost;
  EQUATIONS
    product >= 4;
  FREE
    a;
    b;
end
"""
    return Problem("hyperbola", ["a", "b"], [(0.1, 10), (0.1, 10)], lambda x: 2 * x[0] + 3 * x[1],
                   lambda x: np.array([2.0, 3.0]),
                   [(lambda x: x[0] * x[1] - 4, lambda x: np.array([x[1], x[0]]))], ktl, 4 * math.sqrt(6))


def corner():
    # The nearest point to (3, 3) with x + 2 y <= 4 and x <= 2: (2, 1), where the bound and the
    # inequality are both active (degenerate: either alone holds the point).
    ktl = """FlowSheet F
  VARIABLES
    x as Real (Lower = 0, Upper = 2);
    y as Real (Lower = 0, Upper = 5);
    f as Real; s as Real;
  EQUATIONS
    f = (x - 3)^2 + (y - 3)^2;
    s = x + 2 * y;
  SPECIFY
{start}
end
Optimization P as F
  OPTIONS
    Dynamic = false;
    {options}
  MINIMIZE
    f;
  EQUATIONS
    s <= 4;
  FREE
    x;
    y;
end
"""
    return Problem("corner", ["x", "y"], [(0, 2), (0, 5)], lambda x: (x[0] - 3) ** 2 + (x[1] - 3) ** 2,
                   lambda x: np.array([2 * (x[0] - 3), 2 * (x[1] - 3)]),
                   [(lambda x: 4 - x[0] - 2 * x[1], lambda x: np.array([-1.0, -2.0]))], ktl, 5.0)


PROBLEMS = [feeds(), disk(), hs035(), hs071(), hyperbola(), corner()]
OPTIONS = {"defaults": ("", 1e-3), "tight10": ("NLPSolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-10, "
                                               "MaxIterations = 500);", 1e-10)}


def kkt(problem, x, accuracy):
    """(ok, residual, violation): x feasible within the accuracy's tolerance and the objective's
    gradient a combination of the active constraints' with multipliers of the right sign."""
    x = np.asarray(x, dtype=float)
    feasible = 1e-4 if accuracy >= 1e-3 else 1e-8
    stationary = 10 * accuracy if accuracy >= 1e-3 else 1e-8
    violation = 0.0
    feasibleAll = True
    columns, lower, upper = [], [], []
    for i, (lo, hi) in enumerate(problem.bounds):
        violation = max(violation, lo - x[i], x[i] - hi)
        feasibleAll = feasibleAll and max(lo - x[i], x[i] - hi) <= feasible * max(1.0, abs(lo), abs(hi))
        e = np.zeros(len(x))
        e[i] = 1.0
        if abs(x[i] - lo) <= feasible * max(1.0, abs(lo)):
            columns.append(e), lower.append(0.0), upper.append(np.inf)  # grad f = +nu e_i
        if abs(x[i] - hi) <= feasible * max(1.0, abs(hi)):
            columns.append(-e), lower.append(0.0), upper.append(np.inf)
    for h, dh in problem.ineq:
        value, gradient = h(x), dh(x)
        violation = max(violation, -value)
        # The size of the inequality's terms at x: its change when every unknown moves by its own
        # value (the listing's 12 digits move it by 1e-12 of that).
        scale = max(1.0, np.sum(np.abs(gradient) * np.abs(x)))
        feasibleAll = feasibleAll and -value <= feasible * scale
        if value <= feasible * scale:
            columns.append(gradient), lower.append(0.0), upper.append(np.inf)
    g = problem.grad(x)
    size = max(np.max(np.abs(g)), 1e-300)
    if columns:
        A = np.array(columns).T
        fit = lsq_linear(A, g, bounds=(lower, upper), lsmr_tol="auto", method="bvls")
        residual = np.max(np.abs(A @ fit.x - g)) / size
    else:
        residual = np.max(np.abs(g)) / size if size > 1e-300 else 0.0
    # The listing's 12 significant digits, over the curvature the residual moves by: a few 1e-12
    # of the gradients' size.
    return (feasibleAll and residual <= stationary), residual, violation


def listed(out, name):
    m = re.findall(r"^  %s = (\S+)$" % re.escape(name), out, re.M)
    return float(m[-1]) if m else None


def runKuta(text, name, kuta, plugin_path, folder, verbosity):
    """Writes text as name.ktl into folder and runs its Optimization P there: (status, out, err),
    status "timeout" where the run took more than ten minutes."""
    path = os.path.join(folder, name + ".ktl")
    with open(path, "w") as f:
        f.write(text)
    command = [kuta, os.path.basename(path), "P", "--verbosity", str(verbosity)]
    if plugin_path:
        command += ["--plugin-path", plugin_path]
    try:
        p = subprocess.run(command, cwd=folder, env=dict(os.environ, HOME=folder), capture_output=True, text=True,
                           timeout=600, errors="replace")
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


def crash(status, err):
    """The last line of stderr where the run ended otherwise than with exit 0 or 1, or left a
    sanitizer report; None where it did not."""
    if status in (0, 1) and "runtime error" not in err and "Sanitizer" not in err:
        return None
    return (err.strip().splitlines() or [str(status)])[-1][:200]


def exitZero(problem, out, accuracy):
    """An exit 0 judged at the free variables it lists: (verdict, x, f, residual, violation), with
    x None where they are not all listed."""
    x = [listed(out, n) for n in problem.names]
    if any(v is None for v in x):
        return "NOT KKT", None, None, None, None
    ok, residual, violation = kkt(problem, x, accuracy)
    fx = problem.f(np.array(x))
    verdict = "KKT" if ok else "NOT KKT"
    if ok and fx > problem.best + 1e-6 * max(1.0, abs(problem.best)):
        verdict = "other KKT point"
    return verdict, x, fx, residual, violation


def tally(results, line):
    """Prints each result by line(result), then the count of each verdict; returns the counts."""
    counts = {}
    for r in results:
        counts[r["verdict"]] = counts.get(r["verdict"], 0) + 1
        print(line(r))
    print("; ".join("%s %d" % kv for kv in sorted(counts.items())))
    return counts


def run(problem, start, kind, kuta, plugin_path, folder, index):
    options, accuracy = OPTIONS[kind]
    text = problem.ktl.replace("{start}", "\n".join("    %s = %.17g;" % (n, v) for n, v in zip(problem.names, start)))
    text = text.replace("{options}", options)
    status, out, err = runKuta(text, "%s_%d_%s" % (problem.name, index, kind), kuta, plugin_path, folder, 2)
    result = dict(problem=problem.name, kind=kind, start=start, status=status, verdict="", note="")
    crashed = crash(status, err)
    if crashed is not None:
        result["verdict"], result["note"] = "CRASH", crashed
        return result
    if status == 1:
        result["verdict"] = "exit 1"
        result["note"] = " | ".join(l for l in out.splitlines() if "Error" in l or "could not" in l)[:300]
        return result
    result["verdict"], x, fx, residual, violation = exitZero(problem, out, accuracy)
    result["note"] = "no values listed" if x is None else "x = %s, f = %.12g, residual %.1e, violation %.1e" % (
        x, fx, residual, violation)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kuta", required=True)
    ap.add_argument("--plugin-path", default="")
    ap.add_argument("--starts", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("problems", nargs="*")
    args = ap.parse_args()
    kuta = os.path.abspath(args.kuta)
    chosen = [p for p in PROBLEMS if not args.problems or p.name in args.problems]
    rng = random.Random(args.seed)
    jobs = []
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            for p in chosen:
                for i in range(args.starts):
                    start = [lo + (hi - lo) * rng.uniform(0.05, 0.95) for lo, hi in p.bounds]
                    for kind in OPTIONS:
                        jobs.append(pool.submit(run, p, start, kind, kuta, args.plugin_path, folder, i))
            results = [j.result() for j in jobs]
    counts = tally(results, lambda r: "%-10s %-9s %-16s start %s  %s" % (
        r["problem"], r["kind"], r["verdict"], "[" + ", ".join("%.4g" % v for v in r["start"]) + "]", r["note"]))
    return 1 if counts.get("CRASH", 0) or counts.get("NOT KKT", 0) else 0


if __name__ == "__main__":
    sys.exit(main())
