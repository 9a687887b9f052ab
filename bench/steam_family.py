#!/usr/bin/python3
"""Steam letdown stations on a 40 bar main, a family of steady states with starts on bounds.

Each cell i takes steam from the main at 40 bar through a letdown valve into its header at
pressure P(i), desuperheats it with water W(i) when its superheat is above 30 K (an if), and
sends it to users through an orifice to the atmosphere; a running total of the letdown flows
chains the cells. Seven equations a cell:

  F(i) = kv_i * 1e-3 * sqrt(12.87 * (40e5 - P(i)))      letdown valve (derivative infinite at 40e5)
  Ts(i) * (13.1 - ln(P(i) / 1e5)) = 4900                 saturation temperature (ln)
  T(i) = Tin_i - 1.5e-5 * (40e5 - P(i))                  temperature after the valve
  if T(i) - Ts(i) > 30 then                              desuperheater
    W(i) * 2.0e6 = F(i) * 2100 * (T(i) - Ts(i) - 30)
  else
    W(i) = 0
  D(i) = F(i) + W(i)                                     header balance
  D(i) = c_i * 1e-3 * sqrt(P(i) - 1e5)                   users to atmosphere (infinite at 1e5)
  S(i) = S(i-1) + F(i), S(0) = 0                         running total

P is bounded to [1e5, 40e5] Pa, the atmosphere and the main: a start on either bound puts a
derivative at infinity. Each cell has one root, the zero of F + W - D in P, which is increasing
in P's complement; it is bracketed and found by brentq here.

  python3 bench/steam_family.py text CELLS START SEED    the model (FlowSheet Steam) on stdout
  python3 bench/steam_family.py check CELLS START SEED OUTPUT
                                                         judges kuta's listing OUTPUT: every
                                                         equation holds, each if on the branch its
                                                         condition selects, P at brentq's root
  python3 bench/steam_family.py sweep KUTA CELLS SEEDS   runs kuta on every start and seed and
                                                         prints one line a run
START: defaults (the Defaults), upper (every P on 40e5), lower (every P on 1e5), bounds (P on
either bound, drawn per cell), mixed (P drawn low, 1.05e5 to 3e5, or high, 35e5 to 39.99e5, and
T and Ts drawn across their bounds), spread (every variable drawn within 5 % of one of its bounds,
low or high), noroot (the Defaults, with 40 kg/s more drawn from the middle cell than its valve
can pass: no root, the run must fail naming that cell's block). The cells' constants are drawn
from SEED.
"""
import math
import os
import random
import re
import subprocess
import sys
import tempfile

from scipy.optimize import brentq

PMAIN, PATM = 40e5, 1e5
BOUNDS = dict(P=(1e5, 40e5), F=(0.0, 100.0), Ts=(300.0, 600.0), T=(300.0, 800.0), W=(0.0, 50.0), D=(0.0, 200.0),
              S=(0.0, 1e6))


def constants(cells, seed):
    rng = random.Random(seed)
    return [dict(kv=rng.uniform(1.0, 3.0), c=rng.uniform(4.0, 12.0), tin=rng.uniform(480.0, 700.0))
            for _ in range(cells)]


def start(cells, kind, seed):
    """The GUESS of each cell, a dict of name to value, per cell."""
    rng = random.Random(seed + 7919)
    g = []
    for _ in range(cells):
        if kind == "defaults":
            g.append({})
        elif kind == "upper":
            g.append({"P": PMAIN})
        elif kind == "lower":
            g.append({"P": PATM})
        elif kind == "bounds":
            g.append({"P": rng.choice([PATM, PMAIN])})
        elif kind == "mixed":
            p = rng.uniform(1.05e5, 3e5) if rng.random() < 0.5 else rng.uniform(35e5, 39.99e5)
            g.append({"P": p, "T": rng.uniform(300.0, 800.0), "Ts": rng.uniform(300.0, 600.0),
                      "F": rng.uniform(0.0, 100.0)})
        elif kind == "noroot":
            g.append({})
        elif kind == "spread":
            cell = {}
            for name, (lo, hi) in BOUNDS.items():
                share = rng.uniform(0.001, 0.05)
                cell[name] = lo + share * (hi - lo) if rng.random() < 0.5 else hi - share * (hi - lo)
            g.append(cell)
        else:
            raise SystemExit(f"steam_family.py: unknown start {kind}")
    return g


def text(cells, kind, seed):
    k = constants(cells, seed)
    out = [f"""FlowSheet Steam
  OPTIONS
    Dynamic = false;
  PARAMETERS
    N as Integer (Default = {cells});
  VARIABLES
    P(N) as Real (Lower = 1e5, Upper = 40e5, Default = 20e5);
    F(N) as Real (Lower = 0, Upper = 100, Default = 10);
    Ts(N) as Real (Lower = 300, Upper = 600, Default = 450);
    T(N) as Real (Lower = 300, Upper = 800, Default = 600);
    W(N) as Real (Lower = 0, Upper = 50, Default = 1);
    D(N) as Real (Lower = 0, Upper = 200, Default = 10);
    S(N) as Real (Lower = 0, Upper = 1e6, Default = 100);
  EQUATIONS"""]
    for i, c in enumerate(k, 1):
        prev = f"S({i - 1}) + " if i > 1 else ""
        out.append(f"""    F({i}) = {c['kv']!r} * 1e-3 * sqrt(12.87 * (40e5 - P({i})));
    Ts({i}) * (13.1 - ln(P({i}) / 1e5)) = 4900;
    T({i}) = {c['tin']!r} - 1.5e-5 * (40e5 - P({i}));
    if T({i}) - Ts({i}) > 30 then
      W({i}) * 2.0e6 = F({i}) * 2100 * (T({i}) - Ts({i}) - 30);
    else
      W({i}) = 0;
    end
    D({i}) = F({i}) + W({i});
    D({i}) = {c['c']!r} * 1e-3 * sqrt(P({i}) - 1e5){' + 40' if kind == 'noroot' and i == (cells + 1) // 2 else ''};
    S({i}) = {prev}F({i});""")
    guesses = [(i, name, v) for i, g in enumerate(start(cells, kind, seed), 1) for name, v in g.items()]
    if guesses:
        out.append("  GUESS")
        out.extend(f"    {name}({i}) = {v!r};" for i, name, v in guesses)
    out.append("end")
    return "\n".join(out) + "\n"


def cell_root(c):
    """P, the root of the cell, and whether its desuperheater is on there."""
    def parts(p):
        f = c["kv"] * 1e-3 * math.sqrt(12.87 * (PMAIN - p))
        ts = 4900.0 / (13.1 - math.log(p / PATM))
        t = c["tin"] - 1.5e-5 * (PMAIN - p)
        on = t - ts > 30
        w = f * 2100 * (t - ts - 30) / 2.0e6 if on else 0.0
        return f, ts, t, w, on

    def g(p):
        f, _, _, w, _ = parts(p)
        return f + w - c["c"] * 1e-3 * math.sqrt(p - PATM)

    # F + W falls and the users' draw rises with P; W jumps to 0 where the superheat falls to
    # 30 K, so the root is bracketed by the sign change of g.
    p = brentq(g, PATM, PMAIN, xtol=1e-9, rtol=1e-15, maxiter=500)
    return p, parts(p)


def listed(output):
    values = {}
    for m in re.finditer(r"^\s+(\w+)\((\d+)\) = (\S+)", output, re.M):
        values[(m.group(1), int(m.group(2)))] = float(m.group(3))
    return values


def check(cells, kind, seed, output):
    """None when every equation holds at the listed values, each if on its branch and each P at
    the cell's root; else the first fault found."""
    v = listed(output)
    k = constants(cells, seed)
    total = 0.0
    worst_root = 0.0
    for i, c in enumerate(k, 1):
        try:
            P, F, Ts, T, W, D, S = (v[(n, i)] for n in ("P", "F", "Ts", "T", "W", "D", "S"))
        except KeyError as e:
            return f"no value listed for {e}"
        if not (PATM <= P <= PMAIN):
            return f"P({i}) = {P} outside its bounds"
        total += F
        # Residuals relative to their terms, the listing giving 12 digits.
        res = [
            (F - c["kv"] * 1e-3 * math.sqrt(12.87 * max(PMAIN - P, 0.0)), abs(F) + 1e-3),
            (Ts * (13.1 - math.log(P / PATM)) - 4900, 4900.0),
            (T - (c["tin"] - 1.5e-5 * (PMAIN - P)), abs(T)),
            (D - F - W, abs(D) + abs(F) + abs(W) + 1e-3),
            (D - c["c"] * 1e-3 * math.sqrt(max(P - PATM, 0.0)), abs(D) + 1e-3),
            (S - total, abs(S) + 1e-3),
        ]
        on = T - Ts > 30
        if on:
            res.append((W * 2.0e6 - F * 2100 * (T - Ts - 30), abs(W) * 2.0e6 + abs(F) * 2100 * (T + Ts) + 1.0))
        else:
            res.append((W, 1e-6))
        for n, (r, size) in enumerate(res):
            if abs(r) > 1e-7 * size + 1e-9:
                return f"cell {i} equation {n + 1} off by {r:g} (terms {size:g}), if {'on' if on else 'off'}"
        p, parts = cell_root(c)
        if parts[4] != on:
            return f"cell {i}: if {'on' if on else 'off'} at the listed values, {'on' if parts[4] else 'off'} at the root"
        worst_root = max(worst_root, abs(P - p) / p)
    if worst_root > 1e-8:
        return f"P off the root by {worst_root:g}"
    return None


def run(kuta, cells, kind, seed, directory):
    path = os.path.join(directory, f"steam_{cells}_{kind}_{seed}.ktl")
    with open(path, "w") as f:
        f.write(text(cells, kind, seed))
    p = subprocess.run([kuta, os.path.basename(path), "Steam"], cwd=directory, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=3600)
    return p.returncode, p.stdout + p.stderr


def exit_code(out):
    # kuta's exit status, and its "did not finish successfully" line.
    return 1 if "did not finish successfully" in out or "\nError:" in out else 0


def main(argv):
    if len(argv) >= 4 and argv[0] == "text":
        sys.stdout.write(text(int(argv[1]), argv[2], int(argv[3])))
        return 0
    if len(argv) >= 5 and argv[0] == "check":
        with open(argv[4]) as f:
            fault = check(int(argv[1]), argv[2], int(argv[3]), f.read())
        print(fault or "ok")
        return 0 if fault is None else 1
    if len(argv) >= 4 and argv[0] == "sweep":
        kuta, cells, seeds = os.path.abspath(argv[1]), int(argv[2]), int(argv[3])
        kinds = argv[4].split(",") if len(argv) > 4 else ["defaults", "upper", "lower", "bounds", "mixed", "spread"]
        bad = 0
        with tempfile.TemporaryDirectory() as d:
            for kind in kinds:
                for seed in range(1, seeds + 1):
                    rc, out = run(kuta, cells, kind, seed, d)
                    status = exit_code(out)
                    errors = [l for l in out.splitlines() if l.startswith("Error:")]
                    if kind == "noroot":
                        # No root: the run must fail naming the middle cell's block, its equation
                        # by its text, and what was tried.
                        middle = (cells + 1) // 2
                        error = errors[0] if errors else ""
                        named = re.search(rf"equation \d+ \([^\n]*\({middle}\)", error) and "tried" in error
                        verdict = ("root" if status == 1 and named else
                                   ("NO ROOT BUT EXIT 0" if status == 0 else "NOT NAMING THE MIDDLE CELL: ") + error[:600])
                        if verdict == "root":
                            print(f"{7 * cells} {kind} {seed} exit 1 failed as it must: {error[:600]}", flush=True)
                            continue
                    elif status == 0:
                        fault = check(cells, kind, seed, out)
                        verdict = "root" if fault is None else "NOT A ROOT: " + fault
                    else:
                        verdict = errors[0][:400] if errors else "exit 1 without an Error line"
                        # An exit 1 must name its block or equation and what was tried.
                        if not re.search(r"equation \d+ \(", verdict):
                            verdict = "UNNAMED: " + verdict
                    if verdict != "root":
                        bad += 1
                    print(f"{7 * cells} {kind} {seed} exit {status} {verdict}", flush=True)
        return 0 if bad == 0 else 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
