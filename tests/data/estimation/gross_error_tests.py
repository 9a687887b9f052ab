#!/usr/bin/python3
# Reference of the gross-error tests on the linear reconciliations of recon/gross_errors.ktl.
# For each case: the weighted least-squares optimum of the measured values y (variances V)
# under the model equations C x = d, the FREE values scaled by their bounds, and at that point
# A = dC/dx of the measured variables, r = A (y - x), H = A V A', W = V A' H+ A, e = V A' H+ r,
# gamma = r' H+ r with nu = rank(A) and P = chi2.cdf(gamma, nu) (0 when nu = 0), the nodal
# z = r / sqrt(diag H), the measurement z = e / sqrt(diag(W V)) and the two-sided normal
# bound of the significance (0 taken as 1e-6, 1 and above as 0.99999).
# Writes the data files recon/<case>.dat and gross_error_tests.csv (case,quantity,index,value).
import math
import numpy as np
from scipy import stats

MODELS = {
    # variables, rows of C, right sides d, FREE variables with bounds
    "Split": (["a", "b", "c"], [[1, -1, -1]], [0], {"b": (0, 20), "c": (0, 20)}),
    "Line": (["Fin", "Fout"], [[-0.5, 1]], [3], {"Fin": (0, 100)}),
    "SplitD": (["a", "b", "c", "d"], [[1, -1, -1, 0]], [0], {"b": (0, 20), "c": (0, 20), "d": (0, 20)}),
    "Fixed": (["u", "x"], [[1, 0]], [5], {"x": (0, 10)}),
}

LOW = stats.norm.ppf(1 - (1 - 1e-6) / 2)
HIGH = stats.norm.ppf(1 - (1 - 0.99999) / 2)
S3 = math.sqrt(3.0)

CASES = [
    # case, data file, model, measured, samples, variances, significance
    ("OffBy10", "off_by_10", "Split", ["a", "b", "c"], [10, 0, 0], [1, 1, 1], 0.95),
    ("Weighted", "off_by_10_weighted", "Split", ["a", "b", "c"], [10, 0, 0], [4, 1, 1], 0.95),
    # every measurement z is 1.5: a sqrt(W(j, j)) without the variance would flag a (z = 3)
    ("WeightedSmall", "weighted_small", "Split", ["a", "b", "c"], [1.5 * math.sqrt(6.0), 0, 0], [4, 1, 1], 0.95),
    ("Balanced", "balanced", "Split", ["a", "b", "c"], [8, 3, 5], [1, 1, 1], 0.95),
    # one measurement off so that the nodal z lies 4 % below and above the bound
    ("LowBelow", "low_below", "Split", ["a", "b", "c"], [0.96 * LOW * S3, 0, 0], [1, 1, 1], 0.0),
    ("LowAbove", "low_above", "Split", ["a", "b", "c"], [1.04 * LOW * S3, 0, 0], [1, 1, 1], 0.0),
    ("HighBelow", "high_below", "Split", ["a", "b", "c"], [0.995 * HIGH * S3, 0, 0], [1, 1, 1], 1.5),
    ("HighAbove", "high_above", "Split", ["a", "b", "c"], [1.005 * HIGH * S3, 0, 0], [1, 1, 1], 1.5),
    ("Hidden", "hidden", "Split", ["a", "b"], [10, 4], [1, 1], 0.95),
    ("Offset", "offset", "Line", ["Fin", "Fout"], [10, 8], [1, 1], 0.95),
    ("Detached", "detached", "SplitD", ["a", "b", "c", "d"], [10, 0, 0, 7], [1, 1, 1, 1], 0.95),
    ("RankZero", "rank_zero", "Fixed", ["x"], [3], [1], 0.95),
]


def pinv(H):
    # The pseudo-inverse with the relative cut of the engine (max(m, n) * s_max * 1e-12).
    if H.size == 0:
        return H.T
    U, s, Vt = np.linalg.svd(H)
    tol = max(H.shape) * (s.max() if s.size else 0.0) * 1e-12
    k = int(np.sum(s > tol))
    return Vt[:k].T @ np.diag(1.0 / s[:k]) @ U[:, :k].T


rows = []
for case, data, model, measured, samples, variances, alpha in CASES:
    names, C, d, free = MODELS[model]
    C = np.array(C, float)
    d = np.array(d, float)
    n = len(names)
    cols = [names.index(v) for v in measured]
    y = np.array(samples, float)
    V = np.diag(np.array(variances, float))
    # Optimum: min sum (x_j - y_j)^2 / var_j over measured j subject to C x = d.
    G = np.zeros((n, n))
    g = np.zeros(n)
    for k, j in enumerate(cols):
        G[j, j] = 2.0 / variances[k]
        g[j] = 2.0 * y[k] / variances[k]
    K = np.block([[G, C.T], [C, np.zeros((len(d), len(d)))]])
    x = np.linalg.solve(K, np.concatenate([g, d]))[:n]
    for k, (v, (lo, hi)) in enumerate(free.items()):
        rows.append((case, "x", k + 1, (x[names.index(v)] - lo) / (hi - lo)))

    A = C[:, cols]
    r = A @ (y - x[cols])
    H = A @ V @ A.T
    Hp = pinv(H)
    W = V @ A.T @ Hp @ A
    e = V @ A.T @ Hp @ r
    gamma = float(r @ Hp @ r)
    nu = int(np.linalg.matrix_rank(A, tol=1e-10)) if A.size else 0
    P = stats.chi2.cdf(gamma, nu) if nu > 0 else 0.0
    a = 1e-6 if alpha <= 0 else (0.99999 if alpha >= 1 else alpha)
    bound = stats.norm.ppf(1 - (1 - a) / 2)
    with np.errstate(invalid="ignore", divide="ignore"):
        zn = r / np.sqrt(np.diag(H))
        zm = e / np.sqrt(np.diag(W @ V))
    rows.append((case, "gamma", 0, gamma))
    rows.append((case, "nu", 0, nu))
    rows.append((case, "P", 0, P))
    rows.append((case, "global", 0, 1 if P > a else 0))
    rows.append((case, "bound", 0, bound))
    for i, v in enumerate(r):
        rows.append((case, "residual", i + 1, v))
    for i, v in enumerate(zn):
        rows.append((case, "nodal_z", i + 1, v))
        rows.append((case, "nodal_flag", i + 1, 1 if abs(v) > bound else 0))
    for j, v in enumerate(e):
        rows.append((case, "adjustment", j + 1, v))
    for j, v in enumerate(zm):
        rows.append((case, "measurement_z", j + 1, v))
        rows.append((case, "measurement_flag", j + 1, 1 if abs(v) > bound else 0))

    with open("recon/%s.dat" % data, "w") as out:
        out.write("# %s: written by gross_error_tests.py\n" % case)
        out.write("name " + " ".join(measured) + "\n")
        out.write("unit " + " ".join("-" for _ in measured) + "\n")
        out.write("variance " + " ".join("%.17g" % v for v in variances) + "\n")
        out.write(" ".join("%.17g" % v for v in y) + "\n")

with open("gross_error_tests.csv", "w") as out:
    out.write("case,quantity,index,value\n")
    for case, q, i, v in rows:
        out.write("%s,%s,%d,%.17g\n" % (case, q, i, v))
