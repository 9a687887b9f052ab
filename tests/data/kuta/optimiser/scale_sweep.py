#!/usr/bin/python3
"""Optimisations whose unknowns and optima range over 1e-6 to 1e25, from starts 1e-12 to 1e12
of the optimum off and on the corners of their bounds, each run judged against its closed form.

    /usr/bin/python3 tests/data/kuta/optimiser/scale_sweep.py --kuta build/release/src/kuta/kuta
        [-j 3] [--plugin-path DIRS] [--tight]

The forms, each at optima a (and b = a / 7) of 1e-6, 1e-2, 1e3, 1e8, 1e12, 1e15, 1e20 and 1e25,
with bounds a * 1e-8 to a * 1e8 (none beyond 1e30, the bounds of a variable that declares none):
- parabola: obj = ((x - a) / a)^2 + 1, optimum x = a;
- shifted: obj = ((x - 3a) / a)^2 + 1 with x from 0 (no lower bound), optimum x = 3a;
- log: obj = ln(x / a)^2 + 1, optimum x = a;
- pair: obj = (x / a - 1)^2 + (y / b - 1)^2 + (x y / (a b) - 1)^2, optimum (a, b);
- edge: obj = -ln(x / a) with x within [a * 1e-8, a], optimum on the upper bound x = a.
Starts: the optimum times 10^k for k in -12, -6, -1, 1, 6, 12 and (1 + 1e-12), where within the
bounds, and each bound. Each run must exit 0 or 1 (else CRASH). At an exit 0 every free variable
listed must lie within 1e-5 (1e-8 with --tight, RelativeAccuracy 1e-10) of its optimum, relative
to it ("FAR EXIT 0" otherwise, the fault); an exit 1 must list its free variables ("Free variables
at the point reached:") at a point no closer than that ("EXIT 1 AT OPTIMUM" otherwise), with an
"Error:" line ("EXIT 1 UNSAID" otherwise); a start whose FlowSheet cannot be solved within the
model's bounds (obj = 1e32 above the 1e30 of a variable that declares none) fails before the
program with its reason ("start refused"). Prints one line per run and the counts; exit status 1 where any run is CRASH, FAR
EXIT 0 or EXIT 1 AT OPTIMUM. scale_sweep.txt holds a run of the default options (exit 0 at the
optimum 241, exit 1 14, every one of them a budget failure or an infeasible point from a log
form's far start, 31 % to 98 % off its optimum; start refused 7).
"""
import argparse
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile

SCALES = [1e-6, 1e-2, 1e3, 1e8, 1e12, 1e15, 1e20, 1e25]
FACTORS = [1e-12, 1e-6, 1e-1, 10.0, 1e6, 1e12, 1 + 1e-12]


def number(v):
    """v as a real literal of the language (an integer literal is bounded)."""
    text = "%.17g" % v
    return text if any(c in text for c in ".en") else text + ".0"


def bound(v):
    return number(v) if abs(v) < 1e30 else ("1e30" if v > 0 else "-1e30")


def forms(a):
    b = a / 7
    lo, hi = a * 1e-8, min(a * 1e8, 1e30)
    return [
        ("parabola", {"x": (lo, hi, a)}, "obj = ((x - %r) / %r)^2 + 1;" % (a, a)),
        ("shifted", {"x": (-1e30, hi, 3 * a)}, "obj = ((x - %r) / %r)^2 + 1;" % (3 * a, a)),
        ("log", {"x": (lo, hi, a)}, "obj = ln(x / %r)^2 + 1;" % a),
        ("pair", {"x": (lo, hi, a), "y": (b * 1e-8, min(b * 1e8, 1e30), b)},
         "obj = (x / %r - 1)^2 + (y / %r - 1)^2 + (x * y / %r - 1)^2;" % (a, b, a * b)),
        ("edge", {"x": (lo, a, a)}, "obj = -ln(x / %r);" % a),
    ]


def starts(variables):
    """Starts of every variable together: the optimum times each factor, then each corner."""
    out = []
    for f in FACTORS:
        point = {}
        for name, (lo, hi, opt) in variables.items():
            v = opt * f if opt != 0 else f
            if not (lo <= v <= hi):
                break
            point[name] = v
        else:
            out.append(("x%.0e" % f if f != 1 + 1e-12 else "near", point))
    corners = [{}]
    for name, (lo, hi, opt) in variables.items():
        corners = [dict(c, **{name: side}) for c in corners for side in (lo, hi) if abs(side) < 1e30]
    for c in corners:
        if len(c) == len(variables):
            out.append(("corner", c))
    return out


def model(name, variables, equation, start, tight):
    lines = ["FlowSheet F", "  VARIABLES"]
    for v, (lo, hi, _) in variables.items():
        lines.append("    %s as Real (Lower = %s, Upper = %s);" % (v, bound(lo), bound(hi)))
    lines += ["    obj as Real;", "  EQUATIONS", "    " + equation, "  SPECIFY"]
    for v in variables:
        lines.append("    %s = %s;" % (v, number(start[v])))
    lines += ["end", "Optimization O as F", "  OPTIONS", "    Dynamic = false;"]
    if tight:
        lines.append("    NLPSolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-10);")
    lines += ["  MINIMIZE", "    obj;", "  FREE"] + ["    %s;" % v for v in variables] + ["end", ""]
    return "\n".join(lines)


def listed(out, names):
    """The free variables' values at an exit 0 ("name = value" lines) or after an exit 1."""
    m = re.search(r"^Free variables at the point reached: (.*)$", out, re.M)
    values = {}
    if m:
        for part in m.group(1).split(", "):
            k, v = part.split(" = ")
            values[k.strip()] = float(v)
        return values
    for v in names:
        m = re.search(r"^\s*%s = (\S+)" % v, out, re.M)
        if m:
            values[v] = float(m.group(1))
    return values


def run(args, case):
    name, scale, variables, equation, label, start = case
    tolerance = 1e-8 if args.tight else 1e-5
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "m.ktl")
        open(path, "w").write(model(name, variables, equation, start, args.tight))
        command = [os.path.abspath(args.kuta), path, "O"] + (["--plugin-path", args.plugin_path] if args.plugin_path else [])
        try:
            p = subprocess.run(command, capture_output=True, text=True, timeout=300, cwd=folder,
                               env=dict(os.environ, HOME=folder))
        except subprocess.TimeoutExpired:
            return case, "CRASH", "timeout", {}
    out = p.stdout
    if p.returncode not in (0, 1) or "ERROR: AddressSanitizer" in p.stderr or "runtime error" in p.stderr:
        return case, "CRASH", "status %d" % p.returncode, {}
    values = listed(out, variables)
    off = max((abs(values[v] - opt) / abs(opt) if v in values else math.inf)
              for v, (_, _, opt) in variables.items())
    error = next((l for l in out.splitlines() if l.startswith("Error:")), "")
    warning = next((l for l in out.splitlines() if l.startswith("Warning:")), "")
    if p.returncode == 0:
        verdict = "reached" if off <= tolerance else "FAR EXIT 0"
        return case, verdict, "off %.1e %s" % (off, warning), values
    if "Solving the optimization problem" not in out and error:
        return case, "start refused", error, values
    if not values or not error:
        return case, "EXIT 1 UNSAID", error, values
    verdict = "exit 1" if off > tolerance else "EXIT 1 AT OPTIMUM"
    return case, verdict, "off %.1e %s" % (off, error), values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kuta", required=True)
    parser.add_argument("-j", type=int, default=3)
    parser.add_argument("--plugin-path")
    parser.add_argument("--tight", action="store_true")
    args = parser.parse_args()
    cases = []
    for scale in SCALES:
        for name, variables, equation in forms(scale):
            for label, start in starts(variables):
                cases.append((name, scale, variables, equation, label, start))
    counts = {}
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        for case, verdict, detail, values in pool.map(lambda c: run(args, c), cases):
            name, scale, _, _, label, start = case
            counts[verdict] = counts.get(verdict, 0) + 1
            bad += verdict in ("CRASH", "FAR EXIT 0", "EXIT 1 AT OPTIMUM", "EXIT 1 UNSAID")
            print("%-9s %-7.0e %-7s %-18s %s  start %s  at %s" % (name, scale, label, verdict, detail,
                  " ".join("%.3g" % v for v in start.values()), " ".join("%.6g" % v for v in values.values())))
    print("; ".join("%s %d" % kv for kv in sorted(counts.items())))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
