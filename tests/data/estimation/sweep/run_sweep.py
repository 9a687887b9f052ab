#!/usr/bin/python3
"""Runs kuta on the fits of cases.csv (make_sweep.py) and measures each against scipy's optimum.

    /usr/bin/python3 tests/data/estimation/sweep/run_sweep.py --kuta build/release/src/kuta/kuta [-j 4]
        [--plugin-path DIRS] [--timeout SECONDS] [--csv FILE] [--quiet] [--dir DIR] [PATTERN ...]

PATTERN selects cases by shell pattern on the case name (Antoine_*, *_tight12, Cstr_Ax100_*) or
by form name (Antoine); without one every case runs. Each case runs as
    kuta <form>.ktl <case> --verbosity 2 [--plugin-path DIRS]
in a scratch copy of this folder with HOME set to it (no stored settings), so kuta takes its
plug-ins from --plugin-path or from its own build's plug-in folder.

Per case it prints the exit status, the largest relative distance of the estimates ("Parameters
Estimatives:") from the reference, the model evaluations (the "Objective function" and
"Objective function Jacobian" counts) beside scipy's nfev + njev and their ratio, the verdict,
and the run's warning and error lines (--dir: the fits make_sweep.py --out DIR wrote). Verdicts:
    reached     exit 0, every estimate within the case's tolerance of the reference (1e-4 with
                the default options, 1e-6 with tight ones)
    exit 1      exit 1 and the point not within the tolerance (or no estimates printed); the
                counts say how many of these name a distance (a warning or error line with a
                word such as "optimal", "distance", "from", "within" and a number)
    EXIT 1 AT OPTIMUM
                exit 1 although the estimates printed are within the tolerance
    FAR EXIT 0  exit 0 with estimates off the reference, or none: the fault
    CRASH       any other exit status, a signal, or no end within the timeout
A case with sizes (make_dynamic.py's dynamic fits, --dir dynamic) is measured in each parameter's
own size at the reference instead, and "reached" there means an exit 0 no farther from the
optimum of exact simulations than its words: the accuracy asked for (the tolerance column) or the
largest distance a warning or error line names ("within X of"; one said "of its value" is taken
to the estimate's size), plus the rounding of the twelve significant digits of the printed
estimates; "FAR EXIT 0" one farther. The counts say how many of those are beyond twice their
words, how many runs print a NaN ("nan", --verbosity 2 included) and how many exits 0 print an
"Error:" line.
and "OVER" where the evaluations exceed max(60, 5 x scipy's nfev + njev). A dynamic exit 0 that
prints its parameter statistics has its half-widths ("Parameters Confidences:") set beside those of
the statistics' formula with exact derivatives at the reference (make_dynamic.statistics, on the
form's data file): their ratios are printed, "STATISTICS OFF" marks one off by more than 10 %
without a warning that the integrator's tolerances limit the statistics, and the counts close with
the range of the ratios by form and option kind. With --check each exit 0
is also tested at its point, independently of kuta's verdict and of the reference, by the exact
gradient g and Hessian H of the sum of squares f in 40-digit arithmetic (mpmath, make_sweep.py's
at_optimum) at the estimates: the Hessian, scaled to a unit diagonal, has no
eigenvalue at or below zero, and the Newton decrement relative to the objective, sqrt(g' H^-1 g
/ f), is within ten times the accuracy asked (or the distance a warning names) and the rounding
of the printed estimates; else "NOT AN OPTIMUM" (an exit 0 at another genuine local optimum
passes this test, a flat or falling plateau does not). An invariance copy
(make_sweep.py --copies) that exits 0 is also set beside its original where that exits 0: its
estimates taken back to the original's units must agree with the original's within the case's
tolerance, else "DISAGREES" (this needs no reference). The counts close the report; the exit
status of this script is 0 when no run is FAR EXIT 0, CRASH, OVER, DISAGREES, NOT AN OPTIMUM or
STATISTICS OFF, else 1.
"""
import argparse
import concurrent.futures
import csv
import fnmatch
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def read_cases(folder):
    with open(os.path.join(folder, "cases.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        r["tolerance"] = float(r["tolerance"])
        # A form with two optima (make_dynamic.py) lists both, ';' between them, and their sizes.
        r["references"] = [[float(v) for v in part.split()] for part in r["reference"].split(";")]
        r["reference"] = r["references"][0]
        r["scipy"] = int(r["scipy_nfev"]) + int(r["scipy_njev"])
        r["back"] = [float(v) for v in r.get("back", "").split()]
        r["all_sizes"] = [[float(v) for v in part.split()] for part in (r.get("sizes") or "").split(";")]
        r["sizes"] = r["all_sizes"][0]
    return rows


def select(cases, patterns):
    if not patterns:
        return cases
    chosen = [c for c in cases if any(fnmatch.fnmatchcase(c["case"], p) or c["form"] == p for p in patterns)]
    if not chosen:
        sys.exit("run_sweep.py: no case matches %s" % " ".join(patterns))
    return chosen


def listed(out, head):
    """The numbers of the line "<head>: [ ... ]", or None."""
    m = re.search(r"%s: \[([^\]\n]*)\]" % re.escape(head), out)
    if not m:
        return None
    try:
        return [float(v) for v in m.group(1).split()]
    except ValueError:
        return None


def estimates(out):
    return listed(out, "Parameters Estimatives")


def confidences(out):
    return listed(out, "Parameters Confidences")


def evaluations(out):
    total = 0
    for head in ("Objective function", "Objective function Jacobian"):
        m = re.search(r"^%s:\s+(\d+)" % re.escape(head), out, re.M)
        if not m:
            return None
        total += int(m.group(1))
    return total


def printed_rounding(v):
    """Half a unit of the last of the twelve significant digits kuta prints an estimate with."""
    return 0.5 * 10.0 ** (math.floor(math.log10(abs(v))) - 11) if v else 0.0


def notes(out, err):
    """The warning and error lines of a run."""
    lines = []
    for line in (out + "\n" + err).splitlines():
        if re.search(r"warning|error|could not|not solved|stopped|short of|not available|do not determine",
                     line, re.I):
            lines.append(line.strip())
    return lines


DIAGNOSTIC = re.compile(r"error|warning|ipopt|could not|not solved|failed", re.I)
HOW_FAR = re.compile(r"optim|distance|far|off|from|within|short of", re.I)


def says_how_far(lines):
    """Whether a diagnostic line says how far from an optimum the point is, with a number."""
    return any(DIAGNOSTIC.search(l) and HOW_FAR.search(l) and re.search(r"[0-9]", l) for l in lines)


def run_case(case, kuta, folder, plugin_path, timeout):
    command = [kuta, case["file"], case["case"], "--verbosity", "2"]
    if plugin_path:
        command += ["--plugin-path", plugin_path]
    env = dict(os.environ, HOME=folder)
    try:
        p = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=timeout,
                           errors="replace")
        status, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        status = "timeout"
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        err = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
    x = estimates(out)
    ref = case["reference"]
    dist = None
    if x is not None and len(x) == len(ref):
        # A reference of 0 (a parameter on its bound there) measures an estimate by its value.
        dist = max(abs(a - b) / abs(b) if b else abs(a) for a, b in zip(x, ref))
        if not math.isfinite(dist) or any(not math.isfinite(v) for v in x):
            dist = math.inf
    used = evaluations(out)
    bound = max(60, 5 * case["scipy"])
    near = dist is not None and dist <= case["tolerance"]
    all_lines = (out + "\n" + err).splitlines()
    words = None
    if case["sizes"] and x is not None and len(x) == len(ref):
        # A case with sizes (make_dynamic.py): its distance in each parameter's own size, against
        # the words of the run (the tolerance, RelativeAccuracy, or the largest distance a
        # warning names) and the rounding of the printed estimates.
        nearest = min(range(len(case["references"])), key=lambda k: max(
            abs(a - b) / s for a, b, s in zip(x, case["references"][k], case["all_sizes"][k])))
        ref, sizes = case["references"][nearest], case["all_sizes"][nearest]
        dist = max(abs(a - b) / s for a, b, s in zip(x, ref, sizes))
        names = case["parameters"].split()
        words = case["tolerance"]
        for line in notes(out, err):
            for m in re.finditer(r"within ([0-9.]+e[-+][0-9]+) of (its value)?", line):
                said = float(m.group(1))
                # A distance said in an estimate's value is taken to its size.
                named = re.search(r"the estimate of (\w+)", line)
                if m.group(2) and named and named.group(1) in names:
                    k = names.index(named.group(1))
                    said *= abs(x[k]) / sizes[k]
                words = max(words, said)
        rounding = max(printed_rounding(a) / s for a, s in zip(x, sizes))
        words += rounding
        near = dist <= words
    if status == 0:
        verdict = "reached" if near else "FAR EXIT 0"
    elif status == 1:
        verdict = "EXIT 1 AT OPTIMUM" if near else "exit 1"
    else:
        verdict = "CRASH"
    return dict(case=case["case"], form=case["form"], reference=ref, start=case["start"], options=case["options"],
                how_far=says_how_far(all_lines),
                status=status, distance=dist, words=words, estimates=x, confidences=confidences(out), evaluations=used, scipy=case["scipy"], bound=bound,
                over=used is not None and used > bound, verdict=verdict, notes=notes(out, err), out=out, err=err)


# The RelativeAccuracy of each option kind (make_sweep.OPTIONS; the defaults' is kuta's own).
ACCURACY = {"defaults": 1e-3, "tight10": 1e-10, "tight12": 1e-12}


def check_exits_0(results, cases, folder):
    """Sets r["checked"] of each exit 0 with estimates: whether its estimates are within the
    accuracy asked (or the distance its warning names) of a local optimum of its fit's sum of
    squares, by the exact gradient and Hessian there (make_sweep.at_optimum, on the data of the
    case's .dat file); a note gives the Newton decrement and the lowest eigenvalue."""
    sys.path.insert(0, HERE)
    import make_sweep  # sympy, scipy and mpmath: only where asked for
    forms = {}
    for form in make_sweep.forms():
        forms[form.name] = form
        for kind in ("Unit", "Bounds", "Sign"):
            copy = make_sweep.rewritten(form, kind)
            forms[copy.name] = copy
    residuals = {}
    for r, c in zip(results, cases):
        if r["status"] != 0 or not r["estimates"] or c["form"] not in forms:
            continue
        form = forms[c["form"]]
        if form.name not in residuals:
            data = make_sweep.read_data(os.path.join(folder, form.data + ".dat"), form)
            residuals[form.name] = make_sweep.Residuals(form, data)
        x0 = [v / p[5] for v, p in zip(r["estimates"], form.params)]
        within = ACCURACY[c["options"]]
        named_flat = False
        for line in r["notes"]:
            # The plug-in's "within X of an optimum in the size of each unknown", or the
            # estimation's "within X of its size of the optimum of the model" of an estimate its
            # integrator's tolerances limit.
            m = re.search(r"within ([0-9.eE+-]+) of (?:an optimum|its size of the optimum)", line)
            if m:
                within = max(within, float(m.group(1)))
            named_flat = named_flat or "the predictions do not depend on" in line
        bounds = [(p[2] / p[5], p[3] / p[5]) for p in form.params]
        ok, decrement, lowest = make_sweep.at_optimum(residuals[form.name], x0, within, bounds=bounds,
                                                      named_flat=named_flat)
        r["checked"] = ok
        if not ok:
            r["notes"].append("not at an optimum (mpmath): Newton decrement %s, lowest eigenvalue %s (unit diagonal)"
                              % ("-" if decrement is None else "%.2g" % decrement,
                                 "-" if lowest is None else "%.2g" % lowest))


# A warning that says by how much the integrator's tolerances limit the statistics.
LIMITED_STATISTICS = re.compile(r"integrator's tolerances limit the statistics", re.I)


def exact_half_widths(job):
    """make_dynamic.statistics at a case's reference on its form's data (one process)."""
    folder, form_name, reference = job
    sys.path.insert(0, HERE)
    import make_dynamic
    form = next(f for f in make_dynamic.forms() if f.name == form_name)
    data = make_dynamic.read_data(os.path.join(folder, form_name + ".dat"), form)
    return [float(v) for v in make_dynamic.statistics(form, data, reference)[1]]


def compare_statistics(results, cases, folder, jobs):
    """Sets r["statistics"] of each dynamic exit 0 with printed half-widths: the ratio of each to
    the half-width of the engine's formula with exact derivatives at the reference
    (make_dynamic.statistics), and r["statistics_off"] where one is off by more than 10 % and no
    warning says that the integrator's tolerances limit them."""
    # Each run against the optimum it reached (the nearest of a form's optima).
    wanted = {}
    for r, c in zip(results, cases):
        if c["sizes"] and r["status"] == 0 and r["confidences"]:
            wanted.setdefault((c["form"], tuple(r["reference"])), r["reference"])
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, jobs)) as pool:
        exact = dict(zip(wanted, pool.map(exact_half_widths, [(folder, f, v) for (f, _), v in wanted.items()])))
    for r, c in zip(results, cases):
        key = (c["form"], tuple(r["reference"]))
        if key not in exact or r["status"] != 0 or not r["confidences"]:
            continue
        if len(r["confidences"]) != len(exact[key]):
            continue
        ratios = [a / b for a, b in zip(r["confidences"], exact[key])]
        r["statistics"] = ratios
        said = any(LIMITED_STATISTICS.search(line) for line in r["notes"])
        r["statistics_off"] = any(not abs(q - 1.0) <= 0.1 for q in ratios) and not said
        r["notes"].append("half-widths / exact: " + " ".join("%.4f" % q for q in ratios) +
                          (" (a warning says the integrator limits them)" if said else "") +
                          ("  STATISTICS OFF" if r["statistics_off"] else ""))


def fmt_distance(d):
    return "-" if d is None else "inf" if math.isinf(d) else "%.1e" % d


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kuta", required=True, help="the kuta program to run")
    ap.add_argument("--plugin-path", default="", help="';'-separated plug-in folders passed on to kuta")
    ap.add_argument("-j", "--jobs", type=int, default=4, help="runs at once (default 4)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds a run may take (default 600)")
    ap.add_argument("--csv", help="also write the per-case results to this CSV file")
    ap.add_argument("--quiet", action="store_true", help="print only the cases that are not reached, and the counts")
    ap.add_argument("--dir", default=HERE, help="the folder of cases.csv and the fits (default: beside this script)")
    ap.add_argument("--check", action="store_true",
                    help="test each exit 0 at its point, independently of kuta's verdict: the exact gradient and "
                         "Hessian of the sum of squares there in 40 digits (make_sweep.py's at_optimum)")
    ap.add_argument("patterns", nargs="*", help="case name patterns or form names (default: every case)")
    args = ap.parse_args()

    kuta = os.path.abspath(args.kuta)
    if not os.access(kuta, os.X_OK):
        sys.exit("run_sweep.py: %s is not an executable program" % args.kuta)
    cases = select(read_cases(args.dir), args.patterns)

    scratch = tempfile.mkdtemp(prefix="kuta_sweep_")
    try:
        for name in os.listdir(args.dir):
            if name.endswith((".ktl", ".dat")):
                shutil.copy(os.path.join(args.dir, name), scratch)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            results = list(pool.map(lambda c: run_case(c, kuta, scratch, args.plugin_path, args.timeout), cases))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    # Invariance: a copy's estimates, taken back to its original's units, against the original's.
    by_name = {r["case"]: r for r in results}
    for r, c in zip(results, cases):
        r["disagrees"] = False
        o = by_name.get(c.get("original") or "")
        if o is None or r["status"] != 0 or o["status"] != 0 or not r["estimates"] or not o["estimates"]:
            continue
        back = [e * b for e, b in zip(r["estimates"], c["back"])]
        gap = max(abs(a - b) / max(abs(b), 1e-300) for a, b in zip(back, o["estimates"]))
        r["disagrees"] = not gap <= c["tolerance"]
        if r["disagrees"]:
            r["notes"].append("disagrees with %s by %.1e" % (o["case"], gap))

    if args.check:
        check_exits_0(results, cases, args.dir)
    if any(c["sizes"] for c in cases):
        compare_statistics(results, cases, args.dir, args.jobs)

    print("%-34s %7s %9s %6s %6s %6s  %s" % ("case", "exit", "distance", "kuta", "scipy", "ratio", "verdict"))
    for r in results:
        if args.quiet and r["verdict"] == "reached" and not r["over"] and not r["disagrees"]:
            continue
        used = "-" if r["evaluations"] is None else str(r["evaluations"])
        ratio = "-" if r["evaluations"] is None else "%.1f" % (r["evaluations"] / r["scipy"])
        print("%-34s %7s %9s %6s %6d %6s  %s%s" % (r["case"], r["status"], fmt_distance(r["distance"]), used,
                                                   r["scipy"], ratio, r["verdict"],
                                                   ("  OVER" if r["over"] else "") +
                                                   ("  DISAGREES" if r["disagrees"] else "") +
                                                   ("  NOT AN OPTIMUM" if r.get("checked") is False else "") +
                                                   ("  STATISTICS OFF" if r.get("statistics_off") else "")))
        for line in r["notes"]:
            print("      " + line[:200])

    count = {}
    for r in results:
        count[r["verdict"]] = count.get(r["verdict"], 0) + 1
    over = [r for r in results if r["over"]]
    ratios = [(r["evaluations"] / r["scipy"], r["case"]) for r in results if r["evaluations"] is not None]
    worst = max(ratios) if ratios else None
    print()
    print("runs:                                   %d" % len(results))
    print("reached (1e-4 defaults, 1e-6 tight):    %d" % count.get("reached", 0))
    print("exit 1 honestly:                        %d" % count.get("exit 1", 0))
    told = sum(1 for r in results if r["verdict"] == "exit 1" and r["how_far"])
    print("  of which say how far (with a number): %d" % told)
    print("exit 1 at the optimum:                  %d" % count.get("EXIT 1 AT OPTIMUM", 0))
    print("FAR POINT WITH EXIT 0:                  %d" % count.get("FAR EXIT 0", 0))
    twice = [r for r in results if r["verdict"] == "FAR EXIT 0" and r["words"] and r["distance"] > 2 * r["words"]]
    if any(r["words"] for r in results):
        print("  of which beyond twice their words:    %d" % len(twice))
    nan = [r for r in results if re.search(r"\bnan\b", r["out"] + r["err"], re.I)]
    said = [r for r in results if r["status"] == 0 and re.search(r"^Error:", r["out"] + r["err"], re.M)]
    print("runs with a NaN in their output:        %d" % len(nan))
    print("exits 0 with an \"Error:\" line:          %d" % len(said))
    print("crashed or timed out:                   %d" % count.get("CRASH", 0))
    print("evaluations over max(60, 5 x scipy):    %d" % len(over))
    disagree = sum(1 for r in results if r["disagrees"])
    compared = sum(1 for c in cases if c.get("original"))
    print("copies that disagree with the original: %d (of %d copies)" % (disagree, compared))
    if worst:
        print("worst ratio to scipy's nfev + njev:     %.1f (%s)" % worst)
    if args.check:
        checked = [r for r in results if r.get("checked") is not None]
        print("exit 0 not at a local optimum (mpmath): %d (of %d exits 0)"
              % (sum(1 for r in checked if not r["checked"]), len(checked)))
    by_options = {}
    for r in results:
        k = by_options.setdefault(r["options"], [0, 0])
        k[0] += 1
        k[1] += r["verdict"] == "reached" and not r["over"]
    compared = [r for r in results if r.get("statistics")]
    if compared:
        print("dynamic exits 0 with statistics:        %d, %d off by more than 10 %% without a warning"
              % (len(compared), sum(1 for r in compared if r["statistics_off"])))
        table = {}
        for r in compared:
            table.setdefault((r["form"], r["options"]), []).extend(r["statistics"])
        for (form, options), ratios in sorted(table.items()):
            print("  half-widths / exact, %-14s %-9s %.4f to %.4f" % (form, options, min(ratios), max(ratios)))
    print("reached within the evaluation bound:    " +
          ", ".join("%s %d/%d" % (o, v[1], v[0]) for o, v in sorted(by_options.items())))

    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["case", "form", "start", "options", "exit", "distance", "words", "evaluations", "scipy", "ratio",
                        "verdict", "over", "estimates", "checked", "notes"])
            for r in results:
                w.writerow([r["case"], r["form"], r["start"], r["options"], r["status"],
                            "" if r["distance"] is None else "%.3g" % r["distance"],
                            "" if r["words"] is None else "%.3g" % r["words"],
                            "" if r["evaluations"] is None else r["evaluations"], r["scipy"],
                            "" if r["evaluations"] is None else "%.2f" % (r["evaluations"] / r["scipy"]),
                            r["verdict"], int(r["over"]),
                            "" if r["estimates"] is None else " ".join("%.12g" % v for v in r["estimates"]),
                            {None: "", True: "optimum", False: "NOT AN OPTIMUM"}[r.get("checked")],
                            " | ".join(r["notes"])])
    bad = count.get("FAR EXIT 0", 0) + count.get("CRASH", 0) + len(over) + disagree
    bad += sum(1 for r in results if r.get("checked") is False)
    bad += sum(1 for r in results if r.get("statistics_off"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
