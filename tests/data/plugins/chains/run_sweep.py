#!/usr/bin/python3
# Runs kuta on every case of cases.txt (written by make_chains.py) and judges each by the values
# kuta lists against the scipy root of the case:
#   /usr/bin/python3 tests/data/plugins/chains/run_sweep.py --kuta build/release/src/kuta/kuta
# See README.md beside it. Needs only Python's standard library.
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)  # tests/data/plugins

# The largest relative distance to the root that counts as solved: under the tight options of
# the cases (1e-12 for both accuracies, less what rounding and the listing's twelve digits
# allow) and under the defaults (a relative accuracy of 1e-4; an absolute one of 1e-6 leaves
# values of equations whose terms are small a few 1e-6 off).
TIGHT_DISTANCE = 1e-10
DEFAULT_DISTANCE = 1e-4
# Further than this from every root listed: another point, not the root asked for.
WRONG_DISTANCE = 1e-3

VERDICTS = [
    ("solved", "solved to accuracy"),
    ("failed", "failed (a root exists)"),
    ("wrong root", "exit 0 at another root, where the equations hold too"),
    ("off the root", "exit 0 at a point that is not the root to the accuracy asked"),
    ("no root, failed", "no root and failed, as it must"),
    ("no root, exit 0", "no root but exit 0"),
]
GOOD = {"solved", "no root, failed"}


class Case:
    def __init__(self, text, number):
        head, _, self.scipy = text.partition(" ; ")
        fields = head.split()
        if len(fields) < 4 or fields[2] not in ("default", "tight"):
            raise SystemExit(f"cases.txt:{number}: expected a model, an entity, default or tight, and roots or none")
        self.model, self.entity, self.tight = fields[0], fields[1], fields[2] == "tight"
        self.roots = []
        if fields[3:] != ["none"]:
            for group in " ".join(fields[3:]).split("|"):
                root = {}
                for item in group.split():
                    name, eq, value = item.partition("=")
                    if not eq:
                        raise SystemExit(f"cases.txt:{number}: expected name=value, found {item}")
                    root[name] = float(value)
                self.roots.append(root)

    @property
    def group(self):
        """The class of the case, for the counts."""
        if not self.roots:
            return "no root"
        if self.model.startswith("chains/far_"):
            return "far starts"
        if self.model.startswith("chains/"):
            return "chains, " + ("tight" if self.tight else "default")
        return "starts of the models"

    @property
    def name(self):
        return f"{self.model} {self.entity}"


def read_cases(path):
    cases = []
    with open(path) as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if text and not text.startswith("#"):
                cases.append(Case(text, number))
    return cases


def listed(out, name):
    """The value of "  name = value [unit]" in kuta's listing, or None."""
    m = re.search(r"\n  " + re.escape(name) + r" = ([^ \n]+)( \[[^\]\n]*\])?\n", out)
    if not m:
        return None
    try:
        return float(m.group(1))
    except ValueError:
        return None


def distance(out, root):
    """The largest distance of the listed values from the root, each relative to its value."""
    worst = 0.0
    for name, ref in root.items():
        v = listed(out, name)
        if v is None or v != v:
            return float("inf")
        worst = max(worst, abs(v - ref) / (abs(ref) if ref != 0 else 1.0))
    return worst


def residuals_vanish(case, out):
    """Whether the model's equations hold at the values kuta listed, by make_chains.py's
    residuals where numpy is there and the model is one of its; None where that is not known."""
    try:
        import make_chains
    except ImportError:
        return None
    listing = {m.group(1): m.group(2) for m in re.finditer(r"\n  ([A-Za-z0-9_()]+) = ([^ \n]+)", out)}
    values = {}
    for name, text in listing.items():
        try:
            values[name] = float(text)
        except ValueError:
            pass
    return make_chains.residuals_vanish(case.model, case.entity, values)


def run(case, args):
    job = tempfile.mkdtemp(prefix="sweep-", dir=args.scratch)
    try:
        shutil.copy(os.path.join(DATA, case.model), job)
        os.mkdir(os.path.join(job, "home"))
        argv = [args.kuta, os.path.basename(case.model), case.entity, "--library-path", DATA]
        for p in args.plugin_path:
            argv += ["--plugin-path", p]
        env = dict(os.environ, HOME=os.path.join(job, "home"))
        try:
            p = subprocess.run(argv, cwd=job, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, errors="replace", timeout=args.timeout)
            code, out, err = p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            code, out, err = "timeout", (e.stdout or b"").decode(errors="replace"), ""
    finally:
        if not args.keep:
            shutil.rmtree(job, ignore_errors=True)
    d = min((distance(out, r) for r in case.roots), default=float("inf")) if code == 0 else None
    if not case.roots:
        verdict = "no root, failed" if code != 0 else "no root, exit 0"
    elif code != 0:
        verdict = "failed"
    elif d <= (TIGHT_DISTANCE if case.tight else DEFAULT_DISTANCE):
        verdict = "solved"
    else:
        # Far from every root listed: another root where the model's equations hold there,
        # otherwise a point that is no root.
        vanish = residuals_vanish(case, out)
        far = d > WRONG_DISTANCE
        verdict = "wrong root" if far and vanish is not False else "off the root"
    note = ""
    for line in out.splitlines():
        if line.startswith("Error") or line.startswith("Warning"):
            note = line
            break
    if isinstance(code, int) and code < 0:
        note = f"ended by signal {-code}; " + note
    elif not note and code != 0:
        note = (err.strip().splitlines() or [""])[-1]
    return case, code, verdict, d, note, out + err


def shown_distance(d):
    return "-" if d is None else ("inf" if d == float("inf") else f"{d:.1e}")


def main():
    ap = argparse.ArgumentParser(description="kuta on the chains and far starts of cases.txt, against scipy's roots")
    ap.add_argument("--kuta", required=True, help="the kuta program (it finds the plug-ins of its build tree)")
    ap.add_argument("--plugin-path", action="append", default=[], help="a folder with sundials.so (repeatable)")
    ap.add_argument("--cases", default=os.path.join(HERE, "cases.txt"), help="the table of cases")
    ap.add_argument("--only", help="run only cases whose 'model entity' matches this regular expression")
    ap.add_argument("--jobs", type=int, default=4, help="kuta runs at once (default 4)")
    ap.add_argument("--timeout", type=float, default=300, help="seconds a run may take (default 300)")
    ap.add_argument("--scratch", default=None, help="folder for the job folders (default: the system's)")
    ap.add_argument("--keep", action="store_true", help="keep the job folders")
    ap.add_argument("--show", action="store_true", help="print kuta's output of every case that is not as it must be")
    ap.add_argument("--save", help="write each case's verdict to this file, one tab-separated line a case")
    ap.add_argument("--compare", help="a file written by --save: list the cases whose verdict differs from it")
    args = ap.parse_args()
    args.kuta = os.path.abspath(args.kuta)
    if not os.access(args.kuta, os.X_OK):
        raise SystemExit(f"run_sweep.py: {args.kuta} is not a program")
    cases = read_cases(args.cases)
    if args.only:
        cases = [c for c in cases if re.search(args.only, c.name)]
    width = max((len(c.name) for c in cases), default=0)
    counts = {v: 0 for v, _ in VERDICTS}
    groups = {}
    bad = []
    verdicts = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for case, code, verdict, d, note, text in pool.map(lambda c: run(c, args), cases):
            counts[verdict] += 1
            verdicts[case.name] = (verdict, code, shown_distance(d))
            groups.setdefault(case.group, {v: 0 for v, _ in VERDICTS})[verdict] += 1
            shown = shown_distance(d)
            mark = "" if verdict in GOOD else "  <--"
            print(f"{case.name:<{width}}  exit {code!s:<7} {verdict:<16} distance {shown:<8} {note[:150]}{mark}",
                  flush=True)
            if verdict not in GOOD:
                bad.append((case, text))
    print()
    names = sorted(groups)
    w = max([len(g) for g in names] + [4]) + 2
    print(f"{'':16}" + "".join(f"{g:>{w}}" for g in names) + f"{'all':>6}")
    for v, what in VERDICTS:
        print(f"{v:<16}" + "".join(f"{groups[g][v]:>{w}}" for g in names) + f"{counts[v]:>6}   {what}")
    print(f"{len(cases):4d}  cases, {len(cases) - len(bad)} as they must be")
    if args.save:
        with open(args.save, "w") as f:
            for name, (verdict, code, d) in verdicts.items():
                f.write(f"{name}\t{verdict}\t{code}\t{d}\n")
    if args.compare:
        before = {}
        with open(args.compare) as f:
            for text in f:
                fields = text.rstrip("\n").split("\t")
                if len(fields) == 4:
                    before[fields[0]] = fields[1]
        changed = [(n, before[n], v[0]) for n, v in verdicts.items() if n in before and before[n] != v[0]]
        print(f"\n{len(changed)} of {len(verdicts)} cases changed their verdict from {args.compare}:")
        for name, was, now in changed:
            mark = "better" if now in GOOD else ("worse" if was in GOOD else "other")
            print(f"  {name:<{width}}  {was} -> {now}  ({mark})")
    if args.show:
        for case, text in bad:
            print(f"\n===== {case.name}\n{text}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
