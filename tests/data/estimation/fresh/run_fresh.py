#!/usr/bin/python3
"""Runs kuta on the fresh fits of cases.csv (make_fresh.py) and on a few constrained
optimisations, and sorts every run into a class by checks made outside kuta.

    /usr/bin/python3 tests/data/estimation/fresh/run_fresh.py --kuta build/release/src/kuta/kuta [-j 4]
        [--plugin-path DIRS] [--timeout SECONDS] [--csv FILE] [--quiet] [--dir DIR]
        [--baseline CSV] [--no-optimisations] [PATTERN ...]

Each fit runs as ../sweep/run_sweep.py runs a case (its run_case: kuta <form>.ktl <case>
--verbosity 2 in a scratch copy of the folder, HOME set to it) and is measured as it measures a
case with sizes: the largest distance of the estimates from the reference in each parameter's own
size, against the run's words (the accuracy asked, or the largest distance a warning names, plus
the rounding of the printed estimates). Classes:
    reached         exit 0 at the reference within its words (the product fit: the product a b
                    within its words of the optimum's, and the warning that the predictions do
                    not depend on a combination of a and b)
    local optimum   exit 0 elsewhere, at a true local optimum: the exact gradient and Hessian of
                    the sum of squares at the estimates in 40 digits (make_sweep.at_optimum) with
                    every estimate on a bound held there only where its slope pulls outward (a
                    bound multiplier of the right sign), the Hessian of the others positive
                    definite, its lowest eigenvalue scaled to a unit diagonal at least 2^-26 (else
                    a plateau: see FLAT), and their Newton decrement within ten times the words
                    and the rounding of the printed estimates (at_optimum's bound)
    FAULT EXIT 0    exit 0 away from any optimum
    exit 1          exit 1 naming the point reached (every estimated parameter "= value", or the
                    listing of the estimates) and a reason (an "Error:" line, the model that
                    could not be solved at the start, or the statistics not computed)
    FAULT EXIT 1    exit 1 without the point or without a reason
    CRASH           another status, a signal or the timeout
Flags beside the class: ERROR LINE WITH EXIT 0 (an "Error:" line in a run that exits 0), NAN (a
nan or inf printed), BOUND LINE WRONG ("Estimates on a bound" naming an estimate that is not on
that bound), EXIT 1 AT OPTIMUM (the point an exit 1 names is within the words of the reference), EXIT 1 AT A
LOCAL OPTIMUM (it passes the local optimum's test above),
VALLEY FAULT (the product fit not ending 0 with its warning), REASON: STATISTICS ONLY (an exit 1
away from the optimum whose only reason is "Some estimation statistics that were asked for were
not computed": the estimates' listing names the point, but not why it is no optimum).

The constrained optimisations use ../../kuta/optimiser/kkt_sweep.py (Problem, runKuta, crash,
exitZero): every exit 0 must be a KKT point of the closed form; the program with a constraint
violated at its start (MaxIterations = 0) must not be called solved; the unbounded program must
exit 1 saying "unbounded"; every exit 1 must name the free variables with their values.

The exit status is 1 where any run is a FAULT, a CRASH or flagged (the two EXIT 1 AT flags aside),
else 0.
"""
import argparse
import concurrent.futures
import csv
import math
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sweep"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "kuta", "optimiser"))
import run_sweep as rs  # noqa: E402

CLASSES = ["reached", "local optimum", "FAULT EXIT 0", "exit 1", "FAULT EXIT 1", "CRASH"]
NAN = re.compile(r"(?<![A-Za-z_])[-+]?nan(?![A-Za-z_])", re.I)
# The lowest eigenvalue of the Hessian scaled to a unit diagonal that a strict local optimum
# must show: 2^-26, the square root of double precision's resolution. Along a direction of less
# curvature a double-precision objective cannot be told from flat (its second differences carry
# the rounding eps over the square of the step), and such a point is a plateau, not an optimum.
FLAT = 2.0 ** -26
# An exit 1's reason: an "Error:" line, or the model that could not be solved at the start.
REASON = re.compile(r"Error:|the model could not be solved at")
VALUE = r"([-+]?(?:[0-9.]+(?:[eE][-+]?[0-9]+)?|nan|inf))"


def named_point(text, names):
    """The values of "name = value" for every name, or None where one is missing."""
    values = []
    for n in names:
        m = re.findall(r"(?<![A-Za-z0-9_])%s = %s" % (re.escape(n), VALUE), text)
        if not m:
            return None
        try:
            values.append(float(m[-1]))
        except ValueError:
            return None
    return values


def bound_line_wrong(out, names, x, bounds):
    """The names on the "Estimates on a bound" line whose estimate is not on that bound."""
    m = re.search(r"Estimates on a bound: ([^\n;]*)", out)
    if not m or x is None:
        return []
    wrong = []
    for name, side, value in re.findall(r"(\w+) \((lower|upper) bound ([^)]+)\)", m.group(1)):
        if name not in names:
            continue
        i = names.index(name)
        bound = bounds[i][0 if side == "lower" else 1]
        if not abs(x[i] - bound) <= 1e-9 * max(abs(bound), 1e-300):
            wrong.append("%s = %.12g" % (name, x[i]))
    return wrong


class Judge:
    """The forms' residuals (built once per form, on the data of the case folder)."""

    def __init__(self, folder):
        import make_fresh  # sympy, scipy and mpmath
        import make_sweep
        self.ms, self.folder = make_sweep, folder
        self.forms = {f.name: f for f in make_fresh.forms()}
        self.residuals = {}

    def res(self, name):
        if name not in self.residuals:
            form = self.forms[name]
            data = self.ms.read_data(os.path.join(self.folder, name + ".dat"), form)
            self.residuals[name] = self.ms.Residuals(form, data)
        return self.residuals[name]

    def bounds(self, name):
        return [(p[2], p[3]) for p in self.forms[name].params]

    def objective(self, name, x):
        import numpy as np
        with np.errstate(all="ignore"):
            return float(np.sum(self.res(name)(x) ** 2))

    def derivatives_finite(self, name, x):
        import numpy as np
        with np.errstate(all="ignore"):
            return bool(np.all(np.isfinite(self.res(name).jac(x))))

    def scipy_from(self, name, start):
        """Where scipy's least_squares (trf, x_scale 'jac', tolerances 1e-15) goes from start."""
        import numpy as np
        from scipy import optimize
        res, bounds = self.res(name), self.bounds(name)
        with np.errstate(all="ignore"):
            try:
                fit = optimize.least_squares(res, start, jac=res.jac, bounds=tuple(zip(*bounds)), method="trf",
                                             x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15)
            except (ValueError, np.linalg.LinAlgError):
                return None
        return [float(v) for v in fit.x]


JUDGE = None


def classify_in_worker(job):
    """classify in a process of its own (the pool's), its Judge built there once."""
    global JUDGE
    r, case, folder = job
    if JUDGE is None:
        JUDGE = Judge(folder)
    return classify(r, case, JUDGE)


def words(r, case):
    """The distance the run claims: the accuracy asked or the largest one a warning names."""
    return max([case["tolerance"]] + [float(m) for m in re.findall(r"within ([0-9.]+e[-+][0-9]+) of",
                                                                     "\n".join(r["notes"]))])


def classify(r, case, judge):
    names = case["parameters"].split()
    out = r["out"] + "\n" + r["err"]
    flags = []
    x = r["estimates"]
    ref, sizes = case["reference"], case["sizes"]
    valley = case["valley"] == "1"
    said = words(r, case)
    if r["status"] == 0 and re.search(r"Error:", out):
        flags.append("ERROR LINE WITH EXIT 0")
    if NAN.search(out):
        flags.append("NAN")
    wrong = bound_line_wrong(r["out"], names, x, judge.bounds(case["form"]))
    if wrong:
        flags.append("BOUND LINE WRONG (%s)" % ", ".join(wrong))
    r["F"] = None
    point = x if r["status"] == 0 else named_point(out, names) or x
    if point is not None and len(point) == len(ref) and all(math.isfinite(v) for v in point):
        r["F"] = judge.objective(case["form"], point)

    def near(p):
        if p is None or len(p) != len(ref) or not all(math.isfinite(v) for v in p):
            return False
        rounding = max(rs.printed_rounding(a) for a in p)
        if valley:
            product, best = p[0] * p[1], ref[0] * ref[1]
            res = judge.res(case["form"])
            b = res.blocks[0]
            size = math.sqrt(float(case["objective"]) / (2 * sum((v / b["spread"]) ** 2 for v in b["inputs"][0])))
            return abs(product - best) / size <= said + rounding * (abs(p[0]) + abs(p[1])) / size
        dist = max(abs(a - b) / s for a, b, s in zip(p, ref, sizes))
        return dist <= said + max(rs.printed_rounding(a) / s for a, s in zip(p, sizes))

    r["distance_text"] = rs.fmt_distance(r["distance"]) if not valley else "-"
    if r["status"] == "timeout" or r["status"] not in (0, 1):
        cls = "CRASH"
    elif r["status"] == 0:
        if x is None or len(x) != len(ref):
            cls = "FAULT EXIT 0"
        elif near(x):
            cls = "reached"
            if valley and "do not depend on a combination" not in out:
                flags.append("VALLEY FAULT (no warning)")
        else:
            ok, decrement, lowest = (False, None, None)
            if not valley:
                ok, decrement, lowest = judge.ms.at_optimum(judge.res(case["form"]),
                                                            [float(v) for v in x], said,
                                                            bounds=judge.bounds(case["form"]))
            flat = lowest is not None and lowest < FLAT
            cls = "local optimum" if ok and not flat else "FAULT EXIT 0"
            if ok and flat:
                r["notes"].append("a plateau: the Hessian's lowest eigenvalue (unit diagonal) is below 2^-26")
            if cls == "local optimum" and case.get("start_values"):
                # Whether the start lies in that optimum's basin: scipy from the same start.
                end = judge.scipy_from(case["form"], case["start_values"])
                same = end is not None and all(abs(a - b) <= 1e-4 * max(abs(b), 1e-300) for a, b in zip(end, x))
                r["notes"].append("scipy from the same start ends %s" % (
                    "there too" if same else "elsewhere" if end is None else
                    "at %s (objective %.6g)" % (" ".join("%.6g" % v for v in end),
                                                judge.objective(case["form"], end))))
            r["notes"].append("mpmath at the point: Newton decrement %s, lowest eigenvalue %s"
                              % ("-" if decrement is None else "%.2g" % decrement,
                                 "-" if lowest is None else "%.2g" % lowest))
    else:
        named = named_point(out, names)
        if named is None and x is not None and len(x) == len(names) and \
                re.search(r"Estimated Parameters: \[ %s \]" % " ".join(names), out):
            named = x  # the listing of the estimates names the point
        reason = REASON.search(out)
        statistics = re.search(r"statistics that were asked for were not computed", out)
        cls = "exit 1" if named is not None and (reason or statistics) else "FAULT EXIT 1"
        if named is None:
            r["notes"].append("no point named")
        if not reason and not statistics:
            r["notes"].append("no reason given")
        elif not reason and not near(named):
            flags.append("REASON: STATISTICS ONLY")
        if near(named):
            flags.append("EXIT 1 AT OPTIMUM")
        elif named is not None and not valley and all(math.isfinite(v) for v in named):
            if not judge.derivatives_finite(case["form"], named):
                # exp of an overflowing argument takes mpmath's huge exponents seconds per term
                r["notes"].append("not tested as a local optimum: the model's derivatives overflow in double there")
                named = None
        if named is not None and not valley and all(math.isfinite(v) for v in named) and not near(named):
            ok, _, lowest = judge.ms.at_optimum(judge.res(case["form"]), [float(v) for v in named], said,
                                                bounds=judge.bounds(case["form"]))
            if ok and not (lowest is not None and lowest < FLAT):
                flags.append("EXIT 1 AT A LOCAL OPTIMUM")
        if valley:
            flags.append("VALLEY FAULT (exit 1)")
    if r["F"] is not None:
        r["notes"].append("objective %.6g = %.3g x the optimum's" % (r["F"], r["F"] / float(case["objective"])))
    r["class"], r["flags"] = cls, flags
    return r


def optimisation_problems():
    """(problem, start, option kind, what it must do) of the constrained runs."""
    import numpy as np
    import kkt_sweep as ks
    ring = ks.Problem(
        "short", ["x", "y"], [(-10, 10), (-10, 10)], lambda x: (x[0] - 0.5) ** 2 + (x[1] - 0.5) ** 2,
        lambda x: np.array([2 * (x[0] - 0.5), 2 * (x[1] - 0.5)]),
        [(lambda x: x[0] + x[1] - 1.2, lambda x: np.array([1.0, 1.0]))], """FlowSheet F
  VARIABLES
    x as Real (Lower = -10, Upper = 10);
    y as Real (Lower = -10, Upper = 10);
    f as Real; s as Real;
  EQUATIONS
    f = (x - 0.5)^2 + (y - 0.5)^2;
    s = x + y;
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
    s >= 1.2;
  FREE
    x;
    y;
end
""", 0.02)
    open_ = ks.Problem("unbounded", ["x", "y"], [(-1e30, 1e30)] * 2, lambda x: -(x[0] + x[1]),
                       lambda x: np.array([-1.0, -1.0]),
                       [(lambda x: 1 - x[0] + x[1], lambda x: np.array([-1.0, 1.0]))], """FlowSheet G
  VARIABLES
    x as Real; y as Real; f as Real; d as Real;
  EQUATIONS
    f = x + y;
    d = x - y;
  SPECIFY
{start}
end
Optimization P as G
  OPTIONS
    Dynamic = false;
    {options}
  MAXIMIZE
    f;
  EQUATIONS
    d <= 1;
  FREE
    x;
    y;
end
""", -math.inf)
    inline = ks.Problem("short_inline", ring.names, ring.bounds, ring.f, ring.grad, ring.ineq,
                        ring.ktl.replace("    s >= 1.2;", "    x + y >= 1.2;"), ring.best)
    kinds = {"maxit0": ("NLPSolver(MaxIterations = 0);", 1e-3), "defaults": ks.OPTIONS["defaults"],
             "tight10": ks.OPTIONS["tight10"]}
    runs = [(ring, [0.6, 0.5997], "maxit0"), (ring, [0.6, 0.5997], "defaults"), (ring, [0.6, 0.5997], "tight10"),
            (ring, [0.6, 0.6], "maxit0"), (inline, [0.6, 0.5997], "maxit0"), (inline, [0.6, 0.5997], "defaults"), (ring, [-5.0, 7.0], "defaults"), (ring, [-5.0, 7.0], "tight10"),
            (ring, [9.0, 9.0], "defaults"), (ring, [-10.0, -10.0], "defaults"),
            (open_, [0.0, 0.0], "defaults"), (open_, [0.0, 0.0], "tight10"), (open_, [3.0, -2.0], "defaults")]
    return ks, kinds, runs


def run_optimisation(ks, kinds, problem, start, kind, kuta, plugin_path, folder, index):
    options, accuracy = kinds[kind]
    text = problem.ktl.replace("{start}", "\n".join("    %s = %.17g;" % (n, v) for n, v in zip(problem.names, start)))
    text = text.replace("{options}", options)
    status, out, err = ks.runKuta(text, "%s_%d_%s" % (problem.name, index, kind), kuta, plugin_path, folder, 2)
    name = "%s_(%s)_%s" % (problem.name, ",".join("%g" % v for v in start), kind)
    r = dict(case=name, status=status, flags=[], notes=[])
    both = out + "\n" + err
    if NAN.search(both):
        r["flags"].append("NAN")
    if status == 0 and re.search(r"Error:", both):
        r["flags"].append("ERROR LINE WITH EXIT 0")
    if ks.crash(status, err) is not None:
        r["class"] = "CRASH"
        r["notes"].append(ks.crash(status, err))
    elif status == 0:
        if problem.name == "unbounded":
            r["class"] = "FAULT EXIT 0"
            r["notes"].append("an unbounded program called solved")
        else:
            verdict, x, fx, residual, violation = ks.exitZero(problem, out, accuracy)
            r["class"] = "FAULT EXIT 0" if verdict == "NOT KKT" else "reached" if verdict == "KKT" else "local optimum"
            r["notes"].append("x = %s, residual %s, violation %s" % (
                x, "-" if residual is None else "%.1e" % residual, "-" if violation is None else "%.1e" % violation))
    else:
        named = named_point(both, problem.names)
        r["class"] = "exit 1" if named is not None and REASON.search(both) else "FAULT EXIT 1"
        if named is None:
            r["notes"].append("the free variables are not named with their values")
        if problem.name == "unbounded" and not re.search(r"unbounded", both, re.I):
            r["class"] = "FAULT EXIT 1"
            r["notes"].append("not said to be unbounded")
    r["notes"] += [l.strip() for l in both.splitlines() if re.search(r"Error|Warning|unbounded|infeasible", l)][:4]
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kuta", required=True, help="the kuta program to run")
    ap.add_argument("--plugin-path", default="", help="';'-separated plug-in folders passed on to kuta")
    ap.add_argument("-j", "--jobs", type=int, default=4, help="runs at once (default 4)")
    ap.add_argument("--timeout", type=float, default=300, help="seconds a run may take (default 300)")
    ap.add_argument("--csv", help="also write the per-run results to this CSV file")
    ap.add_argument("--quiet", action="store_true", help="print only the runs that are not 'reached' unflagged")
    ap.add_argument("--dir", default=HERE, help="the folder of cases.csv and the fits (default: beside this script)")
    ap.add_argument("--baseline", help="a --csv file of another build (baseline.csv: c8dfbff): list the runs whose "
                                           "class or flags differ from it")
    ap.add_argument("--no-optimisations", action="store_true", help="leave out the constrained optimisations")
    ap.add_argument("patterns", nargs="*", help="case name patterns or form names (default: every case)")
    args = ap.parse_args()
    begin = time.time()
    kuta = os.path.abspath(args.kuta)
    if not os.access(kuta, os.X_OK):
        sys.exit("run_fresh.py: %s is not an executable program" % args.kuta)
    cases = rs.select(rs.read_cases(args.dir), args.patterns)
    with open(os.path.join(args.dir, "cases.csv"), newline="") as f:
        extra = {row["case"]: row for row in csv.DictReader(f)}
    for c in cases:
        c["valley"], c["objective"] = extra[c["case"]]["valley"], extra[c["case"]]["objective"]
        c["start_values"] = [float(v) for v in extra[c["case"]].get("start_values", "").split()]

    scratch = tempfile.mkdtemp(prefix="kuta_fresh_")
    try:
        for name in os.listdir(args.dir):
            if name.endswith((".ktl", ".dat")):
                shutil.copy(os.path.join(args.dir, name), scratch)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = [pool.submit(rs.run_case, c, kuta, scratch, args.plugin_path, args.timeout) for c in cases]
            optimisations = []
            if not args.no_optimisations and not args.patterns:
                ks, kinds, runs = optimisation_problems()
                optimisations = [pool.submit(run_optimisation, ks, kinds, p, s, k, kuta, args.plugin_path, scratch, i)
                                 for i, (p, s, k) in enumerate(runs)]
            runs = [f.result() for f in futures]
            constrained = [f.result() for f in optimisations]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    ran = time.time()
    # The 40-digit checks, in as many processes as runs were at once.
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(classify_in_worker, [(r, c, args.dir) for r, c in zip(runs, cases)]))

    print("%-36s %7s %9s  %s" % ("case", "exit", "distance", "class"))
    for r in results + constrained:
        if args.quiet and r["class"] == "reached" and not r["flags"]:
            continue
        print("%-36s %7s %9s  %s%s" % (r["case"], r["status"], r.get("distance_text", "-"), r["class"],
                                      "".join("  " + f for f in r["flags"])))
        for line in r["notes"]:
            print("      " + line[:220])

    print()
    for title, group in (("fits", results), ("constrained optimisations", constrained)):
        if not group:
            continue
        print("%s: %d runs" % (title, len(group)))
        for cls in CLASSES:
            print("  %-16s %d" % (cls, sum(1 for r in group if r["class"] == cls)))
        flags = {}
        for r in group:
            for f in r["flags"]:
                key = f.split(" (")[0]
                flags[key] = flags.get(key, 0) + 1
        for f, n in sorted(flags.items()):
            print("  flag %-28s %d" % (f, n))
    by_form = {}
    for r in results:
        by_form.setdefault(r["form"], {}).setdefault(r["class"], 0)
        by_form[r["form"]][r["class"]] += 1
    print("by form (%s):" % ", ".join(CLASSES))
    for form, counts in by_form.items():
        print("  %-12s %s" % (form, " ".join("%4d" % counts.get(c, 0) for c in CLASSES)))
    print("wall time: %.0f s at -j %d (kuta's runs %.0f s, the checks %.0f s)"
          % (time.time() - begin, args.jobs, ran - begin, time.time() - ran))

    if args.baseline:
        with open(args.baseline, newline="") as f:
            before = {row["case"]: row for row in csv.DictReader(f)}
        print("changes against %s (class and flags before -> now):" % args.baseline)
        changed = 0
        for r in results + constrained:
            b = before.get(r["case"])
            now = (r["class"], " | ".join(r["flags"]))
            if b is None or (b["class"], b["flags"]) != now:
                changed += 1
                print("  %-36s %s -> %s" % (r["case"], "-" if b is None else b["class"] + (" " + b["flags"] if b["flags"] else ""),
                                            now[0] + (" " + now[1] if now[1] else "")))
        print("  %d runs changed" % changed)
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["case", "exit", "distance", "class", "flags", "estimates", "notes"])
            for r in results + constrained:
                w.writerow([r["case"], r["status"], r.get("distance_text", "-"), r["class"], " | ".join(r["flags"]),
                            "" if not r.get("estimates") else " ".join("%.12g" % v for v in r["estimates"]),
                            " | ".join(r["notes"])])
    bad = [r for r in results + constrained
           if r["class"] in ("FAULT EXIT 0", "FAULT EXIT 1", "CRASH") or [f for f in r["flags"] if "EXIT 1 AT" not in f]]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
