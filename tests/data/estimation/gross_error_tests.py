#!/usr/bin/python3
# Reference of the gross-error tests on the linear reconciliations of recon/gross_errors.ktl.
# For each case: the weighted least-squares optimum of the measured values y (variances V)
# under the model equations C x = d, the FREE values scaled by their bounds, and at that point
# A = dC/dx of the measured variables, r = A (y - x), H = A V A', W = V A' H+ A, e = V A' H+ r,
# gamma = r' H+ r with nu = rank(A) and P = chi2.cdf(gamma, nu) (0 when nu = 0), the nodal
# z = r / sqrt(diag H), the measurement z = e / sqrt(diag(W V)) and the two-sided normal
# bound of the significance (0 taken as 1e-6, 1 and above as 0.99999).
# Where some variables are unmeasured, A is the projection P C_m of the measured columns C_m
# onto the balances free of the unmeasured ones (Crowe, Garcia Campos and Hrymak, AIChE J.
# 29(6), 1983): every row of C without an unmeasured variable as it is, and the rows of the
# reduced row echelon form of the exact (sympy, rational) left null space of the unmeasured
# columns in the rows that hold them, each in the place of its first row; rows in no such
# combination are left out. gamma, nu and the measurement z, which do not depend on the
# basis, are checked against scipy's orthonormal null_space basis.
# Writes the data files recon/<case>.dat and gross_error_tests.csv (case,quantity,index,value).
import math
import numpy as np
import sympy
from scipy import linalg, stats

MODELS = {
    # variables, rows of C, right sides d, FREE variables with bounds
    "Split": (["a", "b", "c"], [[1, -1, -1]], [0], {"b": (0, 20), "c": (0, 20)}),
    "Line": (["Fin", "Fout"], [[-0.5, 1]], [3], {"Fin": (0, 100)}),
    "SplitD": (["a", "b", "c", "d"], [[1, -1, -1, 0]], [0], {"b": (0, 20), "c": (0, 20), "d": (0, 20)}),
    "Fixed": (["u", "x"], [[1, 0]], [5], {"x": (0, 10)}),
    # c given by its SPECIFY equation (the second row), which the reconciliation keeps
    "SplitGiven": (["a", "b", "c"], [[1, -1, -1], [0, 0, 1]], [0, 1], {"b": (0, 20)}),
    # splitter 1, mixer 1, splitter 2, mixer 2 of eight flows
    "Network": (["F%d" % i for i in range(1, 9)],
                [[1, -1, -1, 0, 0, 0, 0, 0], [0, 1, 0, 1, -1, 0, 0, 0],
                 [0, 0, 0, 0, 1, -1, -1, 0], [0, 0, 1, 0, 0, 1, 0, -1]],
                [0, 0, 0, 0], {"F1": (0, 500), "F2": (0, 500), "F4": (0, 500), "F6": (0, 500)}),
}

# The rows of C that are kept SPECIFY equations.
SPECIFIED = {"SplitGiven": [1]}

# F4 unmeasured: mixer 1 is left out; F7 carries a gross error of about +4.5.
NETWORK_MEASURED = ["F1", "F2", "F3", "F5", "F6", "F7", "F8"]
NETWORK_SAMPLES = [100.002460, 40.298746, 59.588793, 69.356998, 24.008353, 49.586561, 87.680430]
NETWORK_VARIANCES = [4, 1, 2.25, 2, 1, 1.5, 4]
# F3 unmeasured, F4 measured: splitter 1 and mixer 2 merge; F8 carries a gross error.
MERGED_MEASURED = ["F1", "F2", "F4", "F5", "F6", "F7", "F8"]
MERGED_SAMPLES = [100.002460, 40.298746, 31.2, 69.356998, 24.008353, 49.586561, 94.0]
MERGED_VARIANCES = [4, 1, 1, 2, 1, 1.5, 4]


def replaced(values, k, value):
    values = list(values)
    values[k] = value
    return values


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
    # c is not measured but given: the balance is tested as it is
    ("Given", "given", "SplitGiven", ["a", "b"], [10, 4], [1, 1], 0.95),
    # gamma 7.93 on 3 degrees of freedom: above chi2 0.95 (7.81), below it on 4 (9.49)
    ("Unmeasured", "unmeasured", "Network", NETWORK_MEASURED, NETWORK_SAMPLES, NETWORK_VARIANCES, 0.95),
    # F7 nearer its balance: gamma 5.43, below 7.81
    ("UnmeasuredBelow", "unmeasured_below", "Network", NETWORK_MEASURED, replaced(NETWORK_SAMPLES, 5, 48.3),
     NETWORK_VARIANCES, 0.95),
    # F2 off: the residual of mixer 1 alone would be 2.0 standard deviations
    ("MixerHeld", "mixer_held", "Network", NETWORK_MEASURED, replaced(NETWORK_SAMPLES, 1, 46.0),
     NETWORK_VARIANCES, 0.95),
    ("Merged", "merged", "Network", MERGED_MEASURED, MERGED_SAMPLES, MERGED_VARIANCES, 0.95),
]


def pinv(H):
    # The pseudo-inverse with the relative cut of the engine (max(m, n) * s_max * 1e-12).
    if H.size == 0:
        return H.T
    U, s, Vt = np.linalg.svd(H)
    tol = max(H.shape) * (s.max() if s.size else 0.0) * 1e-12
    k = int(np.sum(s > tol))
    return Vt[:k].T @ np.diag(1.0 / s[:k]) @ U[:, :k].T


def projection(Cu):
    # Rows of P (over the rows of C) whose combinations are free of the columns Cu.
    m = Cu.shape[0]
    holding = [i for i in range(m) if np.any(Cu[i] != 0)]
    if not holding:
        return np.eye(m)
    block = sympy.Matrix([[sympy.nsimplify(v) for v in Cu[i]] for i in holding])
    null = block.T.nullspace()
    combos = []
    if null:
        R = sympy.Matrix.hstack(*null).T.rref()[0]
        combos = [[float(v) for v in R.row(k)] for k in range(R.rows) if any(R.row(k))]
    lead = {holding[next(j for j, w in enumerate(c) if w != 0)]: c for c in combos}
    P = []
    for i in range(m):
        row = np.zeros(m)
        if i not in holding:
            row[i] = 1.0
        elif i in lead:
            for k, w in zip(holding, lead[i]):
                row[k] = w
        else:
            continue
        P.append(row)
    return np.array(P).reshape(len(P), m)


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

    # A variable of a row of a SPECIFY equation that is kept (that of no FREE variable) is given.
    given = [j for i in range(len(d)) if model in SPECIFIED and i in SPECIFIED[model] for j in range(n) if C[i, j] != 0]
    unmeasured = [j for j in range(n) if j not in cols and j not in given]
    Cu = C[:, unmeasured]
    A = projection(Cu) @ C[:, cols]
    r = A @ (y - x[cols])
    H = A @ V @ A.T
    Hp = pinv(H)
    W = V @ A.T @ Hp @ A
    e = V @ A.T @ Hp @ r
    gamma = float(r @ Hp @ r)
    nu = int(np.linalg.matrix_rank(A, tol=1e-10)) if A.size else 0
    P = stats.chi2.cdf(gamma, nu) if nu > 0 else 0.0
    if unmeasured:
        # Any other basis of the same space gives the same gamma, nu, W and e.
        B = linalg.null_space(Cu.T).T @ C[:, cols] if Cu.size else C[:, cols]
        Bp = pinv(B @ V @ B.T) if B.shape[0] else np.zeros((0, 0))
        rb = B @ (y - x[cols])
        assert abs(float(rb @ Bp @ rb) - gamma) <= 1e-9 * max(1.0, gamma), case
        assert (int(np.linalg.matrix_rank(B, tol=1e-10)) if B.size else 0) == nu, case
        assert np.allclose(V @ B.T @ Bp @ B, W, atol=1e-12), case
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
