#!/usr/bin/python3
# A generated sweep of linear flow networks with unmeasured flows, reconciled by kuta, against
# Crowe's projection in exact rational arithmetic (sympy): no measurement that no balance checks
# is flagged, and the measurement test flags what the projection flags, with every balance as
# written and again in other units (each node balance multiplied by a factor of 1e-3, 1e3, 1/3.6,
# 3.6, 1/60 or 60, with the flows of the node written over that factor).
#
# A network: n nodes and the environment, streams from one to another (a path from the
# environment through every node and back, and extra streams: bypasses and recycles), one
# balance per node (in = out). Flows are drawn positive on that balance, measured with noise of
# variance 0.25 to 9 and up to two gross errors of 3 to 10 standard deviations; one to three streams are unmeasured, chosen so
# that the balances determine them (their columns independent). The FREE streams are measured
# ones whose complement the balances determine. Flows lie within 0 and 1000: where noise and
# gross errors put a flow the balances give below 0 the reconciliation has no solution, and such
# runs (kuta failing) are counted apart from the verdicts.
#
# The oracle: A_u the balances' derivatives by the unmeasured flows, N a basis of its left null
# space (exact), A = N A_m. A measured flow whose column of A is zero is checked by no balance.
# Adjustments e = V A' (A V A')^+ A y, W = V A' (A V A')^+ A, z_j = e_j / sqrt((W V)_jj), flagged
# where |z_j| > 1.959964 (significance 0.95). Cases whose |z| lies within 1e-6 of the bound are
# not compared.
#
# Usage: recon_network_sweep.py KUTA [NETWORKS [SEED]]. Prints one line per run that disagrees or
# fails and a summary; exits 1 where any verdict disagrees.
import os
import random
import re
import subprocess
import sys
import tempfile

import sympy

BOUND = 1.959963984540054
SCALES = [("1e-3", sympy.Rational(1, 1000)), ("1e3", sympy.Integer(1000)), ("1 / 3.6", sympy.Rational(10, 36)),
          ("3.6", sympy.Rational(36, 10)), ("1 / 60", sympy.Rational(1, 60)), ("60", sympy.Integer(60))]


def network(rng):
    n = rng.randint(2, 5)
    streams = [(0, 1)] + [(k, k + 1) for k in range(1, n)] + [(n, 0)]
    for _ in range(rng.randint(1, n + 1)):
        a, b = rng.sample(range(n + 1), 2)
        if (a, b) not in streams and not (a == 0 and b == 0):
            streams.append((a, b))
    B = sympy.zeros(n, len(streams))
    for j, (a, b) in enumerate(streams):
        if b > 0:
            B[b - 1, j] += 1
        if a > 0:
            B[a - 1, j] -= 1
    return n, streams, B


def positive_flows(rng, B):
    # A positive point on the balances: random positive flows projected onto them until all stay
    # positive.
    m, s = B.shape
    null = B.nullspace()
    for _ in range(200):
        coefficients = [rng.uniform(-1, 1) for _ in null]
        x = sum((c * v for c, v in zip(coefficients, null)), sympy.zeros(s, 1))
        if all(v > 0.05 for v in x):
            scale = 100 / max(x)
            return [float(v * scale) for v in x]
    return None


def choose(rng, B, count):
    # Column subsets of size count, in random order.
    s = B.shape[1]
    cols = list(range(s))
    for _ in range(200):
        yield sorted(rng.sample(cols, count))


def case(rng):
    n, streams, B = network(rng)
    s = len(streams)
    rank = B.rank()
    if rank != n:
        return None
    x = positive_flows(rng, B)
    if x is None:
        return None
    unmeasured = None
    for subset in choose(rng, B, rng.randint(1, min(3, s - n))):
        if B[:, subset].rank() == len(subset):
            unmeasured = subset
            break
    if unmeasured is None:
        return None
    measured = [j for j in range(s) if j not in unmeasured]
    free = None
    for subset in choose(rng, B, s - n):
        if any(j in unmeasured for j in subset):
            continue
        rest = [j for j in range(s) if j not in subset]
        if B[:, rest].rank() == n:
            free = subset
            break
    if free is None:
        return None
    variances = [rng.choice([0.25, 1, 2.25, 4, 9]) for _ in measured]
    y = [x[j] + rng.gauss(0, v ** 0.5) for j, v in zip(measured, variances)]
    for k in rng.sample(range(len(y)), rng.randint(0, min(2, len(y)))):
        y[k] += rng.choice([-1, 1]) * rng.uniform(3, 10) * variances[k] ** 0.5
    return dict(n=n, streams=streams, B=B, x=x, unmeasured=unmeasured, measured=measured, free=free,
                variances=variances, y=[round(v, 9) for v in y])


def oracle(c):
    B = c["B"]
    Au = B[:, c["unmeasured"]]
    Am = B[:, c["measured"]]
    N = sympy.Matrix.hstack(*Au.T.nullspace()).T if Au.T.nullspace() else sympy.zeros(0, B.shape[0])
    A = N * Am
    unchecked = [k for k in range(A.shape[1]) if all(A[i, k] == 0 for i in range(A.shape[0]))]
    if A.shape[0] == 0:
        return unchecked, [0.0] * len(c["measured"])
    V = sympy.diag(*[sympy.nsimplify(v) for v in c["variances"]])
    y = sympy.Matrix([sympy.Rational(repr(v)) for v in c["y"]])
    H = A * V * A.T
    Hp = H.pinv()
    W = V * A.T * Hp * A
    e = V * A.T * Hp * A * y
    z = []
    for j in range(A.shape[1]):
        d = (W * V)[j, j]
        z.append(float("nan") if d == 0 else float(e[j] / sympy.sqrt(d)))
    return unchecked, z


def model(c, scales, name):
    lines = ["FlowSheet %sNetwork" % name, "  VARIABLES"]
    for j in range(len(c["streams"])):
        lines.append("    S%d as Real (Lower = 0, Upper = 1000);" % j)
    lines.append("  EQUATIONS")
    for k in range(c["n"]):
        ins = [j for j, (a, b) in enumerate(c["streams"]) if b == k + 1]
        outs = [j for j, (a, b) in enumerate(c["streams"]) if a == k + 1]
        lhs = " + ".join("S%d" % j for j in ins)
        rhs = " + ".join("S%d" % j for j in outs)
        text = scales[k]
        if text is None:
            lines.append('    "node %d" %s = %s;' % (k + 1, lhs, rhs))
        else:
            lines.append('    "node %d" %s * (%s) = %s * (%s);' % (k + 1, text, lhs, text, rhs))
    lines.append("  SPECIFY")
    for j in c["free"]:
        lines.append("    S%d = %.6f;" % (j, c["x"][j]))
    lines += ["end", "", "Reconciliation %s as %sNetwork" % (name, name), "  OPTIONS",
              "    NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-12);",
              "    NLPSolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-10, MaxIterations = 200);",
              "    GrossErrorTests(Global = true, Nodal = true, Measurements = true);", "  FREE"]
    lines += ["    S%d;" % j for j in c["free"]]
    lines.append("  RECONCILE")
    lines += ["    S%d;" % j for j in c["measured"]]
    lines += ["  EXPERIMENTS", '    "%s.dat";' % name, "end", ""]
    data = ["name " + " ".join("S%d" % j for j in c["measured"]), "unit " + " ".join("-" for _ in c["measured"]),
            "variance " + " ".join("%g" % v for v in c["variances"]), " ".join("%.9f" % v for v in c["y"]), ""]
    return "\n".join(lines), "\n".join(data)


def run(kuta, c, scales, name, folder):
    text, data = model(c, scales, name)
    with open(os.path.join(folder, name + ".ktl"), "w") as f:
        f.write(text)
    with open(os.path.join(folder, name + ".dat"), "w") as f:
        f.write(data)
    p = subprocess.run([kuta, name + ".ktl", name], cwd=folder, capture_output=True, text=True, timeout=120)
    out = p.stdout + p.stderr
    found = re.search(r"Measurement Test - (.*)", out)
    if p.returncode != 0 or not found:
        return None, out
    line = found.group(1)
    if line.startswith("None"):
        return [], out
    return [v.strip() for v in line.split(":", 1)[1].split(",")], out


def main():
    kuta = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 109)
    runs = bad = failed = networks = cancelling = 0
    with tempfile.TemporaryDirectory() as folder:
        while networks < count:
            c = case(rng)
            if c is None:
                continue
            networks += 1
            unchecked, z = oracle(c)
            names = ["S%d" % j for j in c["measured"]]
            cancelling += 1 if unchecked else 0
            want = sorted(names[k] for k, v in enumerate(z) if v == v and abs(v) > BOUND)
            close = any(v == v and abs(abs(v) - BOUND) < 1e-6 for v in z)
            for variant in range(2):
                scales = [None] * c["n"] if variant == 0 else [rng.choice(SCALES)[0] for _ in range(c["n"])]
                name = "N%dv%d" % (networks, variant)
                got, out = run(kuta, c, scales, name, folder)
                runs += 1
                if got is None:
                    failed += 1
                    print("%s: streams %s unmeasured %s scales %s: kuta failed\n%s" % (
                        name, c["streams"], c["unmeasured"], scales, out[out.find("Solving"):]))
                    continue
                wrong = any(names[k] in got for k in unchecked) or (not close and sorted(got) != want)
                if wrong:
                    bad += 1
                    print("%s: streams %s unmeasured %s scales %s: flagged %s, want %s (unchecked %s)" % (
                        name, c["streams"], c["unmeasured"], scales, got, want, [names[k] for k in unchecked]))
    print("%d networks (%d with a measurement no balance checks), %d runs, %d failed, %d disagree" % (
        networks, cancelling, runs, failed, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
