#!/usr/bin/python3
"""The optimum and parameter statistics of chemostat.dat's fit with exact sensitivities.

    /usr/bin/python3 tests/data/estimation/statistics/chemostat_statistics.py [--runs KUTA]

A chemostat started up from S = Sf (make_dynamic.py's Chemostat, seed 94, whose data are drawn
from ms = -0.004): Monod growth mu = mumax S/(Ks + S), dilution 0.1, feed at 10,
    X' = (mu - 0.1) X,   S' = 0.1 (10 - S) - (mu/Y + ms) X,   X(0) = 0.1, S(0) = 10,
X and S measured every 2 s to 40 s with spreads 0.02 and 0.05. The maintenance ms is bounded
below by 0, which holds it at the optimum.

The trajectories and their first and second derivatives by (mumax, Ks, Y, ms) come from the
forward sensitivity equations (sympy's derivatives of the right-hand side), integrated together
with scipy's solve_ivp (DOP853, rtol 1e-12, atol 1e-14). The optimum of F = sum ((m - y)/s)^2 over
mumax, Ks and Y with ms on its bound 0 is reached by Newton's steps on the exact gradient and
Hessian from the true values, until they move no parameter by 1e-12 of itself; the gradient by
ms is checked to hold ms on its bound (dF/dms > 0).

The statistics are those kuta prints for all four estimates: C = H^-1 G V G' H^-1 with H the
exact Hessian sum 2/s^2 (dy/dp dy/dp' - (m - y) d2y/dp2) over the compared samples (the initial
state is not compared), G = -2/s^2 dy/dp a column per sample, V each fitted variable's residual
variance (squared deviations from their mean on N - p degrees of freedom) on the diagonal; the
half-widths are sqrt(C_ii) times Student's 0.975 quantile on N - p. Printed: the optimum, the
half-widths and the correlations; written beside this script: chemostat_statistics.csv
(quantity, index, value).

--runs KUTA runs KUTA on the fit of chemostat.dat from several starts (near the optimum, each
parameter 10 and 100 times off, the corners of the bounds without a 0 in a divisor) at the
default and tight options in a scratch folder, and prints each run's half-widths over the
reference's and whether a warning says the statistics are limited.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import sympy as sp
from scipy import stats
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ("mumax", "Ks", "Y", "ms")
SPREADS = (0.02, 0.05)


def read_data():
    rows = []
    for line in open(os.path.join(HERE, "chemostat.dat")):
        cells = line.split()
        if cells and re.match(r"[-+0-9.]", cells[0]):
            rows.append([float(c) for c in cells])
    rows = np.array(rows)
    return rows[:, 0], rows[:, 1], rows[:, 2]


def sensitivity_system():
    """The right-hand side of the states, their first and their second derivatives by the
    parameters (2 + 8 + 32 equations), as a numpy function of (z, p)."""
    X, S = sp.symbols("X S")
    p = sp.symbols("mumax Ks Y ms")
    mu = p[0] * S / (p[1] + S)
    f = sp.Matrix([(mu - sp.Rational(1, 10)) * X, sp.Rational(1, 10) * (10 - S) - (mu / p[2] + p[3]) * X])
    x = sp.Matrix([X, S])
    n, q = 2, 4
    s1 = sp.Matrix(n, q, lambda i, j: sp.Symbol("s_%d_%d" % (i, j)))
    s2 = [sp.Matrix(n, q, lambda i, j, k=k: sp.Symbol("t_%d_%d_%d" % (i, j, k))) for k in range(q)]
    fx = f.jacobian(x)
    fp = f.jacobian(sp.Matrix(p))
    ds1 = fx * s1 + fp
    # d/dt d2x/dpj dpk = fx s2_k[:, j] + sum_l (d fx/dx_l s1[l, k] + d fx/dp_k) s1[:, j]
    #                    + (d fp[:, j]/dx) s1[:, k] + d fp[:, j]/dp_k
    ds2 = []
    for k in range(q):
        col = []
        for j in range(q):
            term = fx * s2[k][:, j]
            dfx = sum((fx.diff(x[l]) * s1[l, k] for l in range(n)), sp.zeros(n, n)) + fx.diff(p[k])
            term += dfx * s1[:, j]
            dfpj = fp[:, j]
            term += dfpj.jacobian(x) * s1[:, k] + dfpj.diff(p[k])
            col.append(term)
        ds2.append(col)
    # z: the states, then dx_i/dp_j row by row, then for each k d2x_i/dp_j dp_k row by row.
    z = [X, S] + list(s1) + [e for k in range(q) for e in s2[k]]
    rhs = list(f) + list(ds1)
    for k in range(q):
        rhs += list(sp.Matrix(n, q, lambda i, j, k=k: ds2[k][j][i]))
    function = sp.lambdify((z, p), rhs, "numpy")
    return lambda zz, pp: np.array(function(zz, pp), float)


RHS = sensitivity_system()


def trajectories(p, times):
    """y (2 x T), dy/dp (2 x 4 x T) and d2y/dp2 (2 x 4 x 4 x T, [i, j, k]) at the times."""
    z0 = np.zeros(2 + 8 + 32)
    z0[0], z0[1] = 0.1, 10.0
    sol = solve_ivp(lambda t, z: RHS(z, p), (times[0], times[-1]), z0, method="DOP853", t_eval=times,
                    rtol=1e-12, atol=1e-14)
    if not sol.success:
        raise RuntimeError(sol.message)
    z = sol.y
    y = z[0:2]
    d1 = z[2:10].reshape(2, 4, -1)
    d2 = z[10:].reshape(4, 2, 4, -1).transpose(1, 2, 0, 3)  # stored [k, i, j, t]
    return y, d1, d2


def terms(p, t, data):
    """Residuals e = m - y, weights 2/s^2, dy/dp and d2y/dp2 over the compared samples, variable
    by variable."""
    y, d1, d2 = trajectories(np.asarray(p, float), t)
    e, w, J, K = [], [], [], []
    for i, s in enumerate(SPREADS):
        e.append(data[i][1:] - y[i][1:])
        w.append(np.full(len(t) - 1, 2.0 / s ** 2))
        J.append(d1[i][:, 1:].T)
        K.append(d2[i][:, :, 1:].transpose(2, 0, 1))
    return np.concatenate(e), np.concatenate(w), np.vstack(J), np.concatenate(K)


def gradient_hessian(p, t, data):
    e, w, J, K = terms(p, t, data)
    g = -(J * (w * e)[:, None]).sum(axis=0)
    H = (J * w[:, None]).T @ J - np.einsum("t,tij->ij", w * e, K)
    return g, H, float(np.sum(w * e * e) / 2.0)


def optimum(t, data):
    p = np.array([0.4, 0.5, 0.5, 0.0])
    free = [0, 1, 2]
    for _ in range(50):
        g, H, F = gradient_hessian(p, t, data)
        step = -np.linalg.solve(H[np.ix_(free, free)], g[free])
        p[free] += step
        if np.max(np.abs(step) / np.abs(p[free])) < 1e-12:
            break
    g, H, F = gradient_hessian(p, t, data)
    return p, g, H, F


def statistics(p, t, data, significance=0.95):
    e, w, J, K = terms(p, t, data)
    q = len(p)
    H = (J * w[:, None]).T @ J - np.einsum("t,tij->ij", w * e, K)
    G = -(J * w[:, None]).T
    n = len(t) - 1
    V = np.concatenate([np.full(n, float(np.sum((e[k * n:(k + 1) * n] - e[k * n:(k + 1) * n].mean()) ** 2)) / (n - q))
                        for k in range(len(SPREADS))])
    Hi = np.linalg.inv(H)
    C = Hi @ (G * V[None, :]) @ G.T @ Hi.T
    half = stats.t.ppf(1 - (1 - significance) / 2, n - q) * np.sqrt(np.diag(C))
    R = C / np.sqrt(np.outer(np.diag(C), np.diag(C)))
    return C, half, R


ESTIMATION = """
Estimation {name} as Chemostat
  OPTIONS
    Dynamic = true;
    Statistics(Parameter = true);
{options}  ESTIMATE
    mumax {0:.10g} 0.01 5 '1/s';
    Ks {1:.10g} 0 10;
    Y {2:.10g} 0 1;
    ms {3:.10g} 0 0.1 '1/s';
  EXPERIMENTS
    "chemostat.dat";
end
"""
OPTIONS = {
    "defaults": "",
    "tight": "    DAESolver(RelativeAccuracy = 1e-8, AbsoluteAccuracy = 1e-10, MaxIterations = 100000);\n"
             "    NLPSolver(RelativeAccuracy = 1e-8, MaxIterations = 500);\n",
    "tightnlp": "    NLPSolver(RelativeAccuracy = 1e-8, MaxIterations = 500);\n",
}


def starts(p):
    near = [p[0] * 1.08, p[1] * 0.92, p[2] * 1.08, 0.002]
    out = [("near", near)]
    for i in range(3):
        for f in (10.0, 100.0):
            for way, g in (("x", f), ("d", 1.0 / f)):
                x = list(near)
                x[i] = p[i] * g
                if x[i] < (0.01, 0.0, 0.0)[i] or x[i] > (5.0, 10.0, 1.0)[i]:
                    continue
                out.append(("%s%s%d" % (NAMES[i], way, f), x))
                break
    out.append(("upper", [5.0, 10.0, 1.0, 0.1]))
    out.append(("lowerms", [0.01, 10.0, 1.0, 0.0]))
    return out


def run_kuta(kuta, reference, half):
    scratch = tempfile.mkdtemp(prefix="chemostat_statistics_")
    try:
        shutil.copy(os.path.join(HERE, "chemostat.dat"), scratch)
        text = open(os.path.join(HERE, "statistics.ktl")).read()
        sheet = text[text.index("FlowSheet Chemostat"):]
        sheet = sheet[:sheet.index("\nend") + 4]
        cases = []
        with open(os.path.join(scratch, "runs.ktl"), "w") as f:
            f.write(sheet + "\n")
            for start, x in starts(reference):
                for options, extra in OPTIONS.items():
                    name = "C_%s_%s" % (start, options)
                    f.write(ESTIMATION.format(*x, name=name, options=extra))
                    cases.append(name)
        for name in cases:
            r = subprocess.run([kuta, "runs.ktl", name], cwd=scratch, capture_output=True, text=True, timeout=900,
                               env=dict(os.environ, HOME=scratch))
            out = r.stdout + r.stderr
            m = re.search(r"Parameters Confidences: \[ ([^\]]*)\]", out)
            est = re.search(r"Parameters Estimatives: \[ ([^\]]*)\]", out)
            evals = re.search(r"Objective function: +(\d+)", out)
            limit = re.search(r"Warning: [^\n]*limit the statistics[^\n]*", out)
            ratios = "-" if not m else " ".join("%.4f" % (float(a) / b) for a, b in zip(m.group(1).split(), half))
            print("%-22s exit %d  half/exact %-36s %s" % (name, r.returncode, ratios,
                                                          limit.group(0)[:150] if limit else "(no warning)"))
            if est:
                print("      estimates %s" % est.group(1))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", metavar="KUTA", help="run KUTA from several starts and compare its half-widths")
    args = ap.parse_args()
    t, x, s = read_data()
    data = (x, s)
    p, g, H, F = optimum(t, data)
    assert g[3] > 0.0, "ms is not held by its bound"
    C, half, R = statistics(p, t, data)
    print("optimum %s, F %.12g, dF/dms %.6g" % (" ".join("%.15g" % v for v in p), F, 2 * g[3]))
    print("half-widths %s" % " ".join("%.8g" % v for v in half))
    print("correlations\n%s" % R)
    if args.runs:
        run_kuta(os.path.abspath(args.runs), p, half)
        return
    with open(os.path.join(HERE, "chemostat_statistics.csv"), "w") as f:
        f.write("quantity,index,value\n")
        for i, v in enumerate(p):
            f.write("estimate,%d,%.15g\n" % (i + 1, v))
        for i, v in enumerate(half):
            f.write("halfwidth,%d,%.10g\n" % (i + 1, v))


if __name__ == "__main__":
    main()
