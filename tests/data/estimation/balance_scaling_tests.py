#!/usr/bin/python3
# Reference of the gross-error tests on the nonlinear reconciliations of
# recon/balance_scaling.ktl: four networks with unmeasured variables (a splitter and a mixer
# round a recycle, two columns of a component balance, two exchangers on one hot stream, a
# recycle round a separator with a purge where one measurement cancels from every balance left),
# each as written and with one balance multiplied by 1e-3 and by 1e3 (the exchangers also with
# both energy balances in kW, the purge with two balances over 3.6). Scaling a balance changes none of the tests' statistics: every variant
# must give the same values, which this script asserts.
#
# Everything is computed with mpmath at 40 digits, independently of the engine: the weighted
# least-squares optimum x of the measurements y (variances V) under the balances f(x) = 0 as the
# fixed point of the linearised problem (its first-order conditions are those of the nonlinear
# one), then Crowe's projection (Crowe, Garcia Campos and Hrymak, AIChE J. 29(6), 1983) at x:
# N an orthonormal basis of the left null space of the unmeasured variables' derivatives A_u
# (completed by Gram-Schmidt), A = N' A_m, r = A (y - x), H = A V A',
# gamma = r' H^-1 r on nu = rows(A) degrees of freedom, P = chi2.cdf(gamma, nu), the
# adjustments e = V A' H^-1 r with W = V A' H^-1 A, the measurement statistics
# z_j = e_j / sqrt((W V)_jj), and the nodal statistics r_i / sqrt(H_ii) of the balances as the
# engine forms them (each balance without an unmeasured variable as it is, the others combined
# by the reduced row echelon basis of the left null space, in the order of their first balance).
# Flags at the significance 0.95 (|z| > 1.959964).
#
# Writes recon/<data>.dat and balance_scaling_tests.csv (case,quantity,index,value).
import mpmath as mp
import sympy
from scipy import stats

mp.mp.dps = 40

S = sympy.symbols


def recycle(scale):
    F0, F1, F2, F3, F4, F5 = S("F0 F1 F2 F3 F4 F5")
    return dict(
        variables=[F0, F1, F2, F3, F4, F5],
        balances=[scale * (F0 + F5 - F1), F1 - F2 - F3, F2 - F4 - F5],
        free={"F0": (0, 1000), "F3": (0, 1000), "F5": (0, 1000)},
        measured=["F0", "F1", "F2", "F3", "F4"],
        variances=[4, 2.25, 2.25, 1, 4],
        # F3 carries a gross error of about +8
        samples=[100.3, 151.2, 129.1, 28.0, 80.6],
        start={"F0": 100, "F1": 150, "F2": 130, "F3": 20, "F4": 80, "F5": 50},
    )


def columns(scale):
    F, xF, D1, xD1, B1, xB1, D2, xD2, B2, xB2 = S("F xF D1 xD1 B1 xB1 D2 xD2 B2 xB2")
    return dict(
        variables=[F, xF, D1, xD1, B1, xB1, D2, xD2, B2, xB2],
        balances=[F - D1 - B1, scale * (F * xF - D1 * xD1 - B1 * xB1), B1 - D2 - B2, B1 * xB1 - D2 * xD2 - B2 * xB2],
        free={"F": (0, 1000), "xF": (0, 1), "D1": (0, 1000), "xD1": (0, 1), "D2": (0, 1000), "xD2": (0, 1)},
        measured=["F", "xF", "D1", "xD1", "D2", "xD2", "B2", "xB2"],
        variances=[1, 1e-4, 1, 1e-4, 1, 1e-4, 1, 1e-4],
        # D2 carries a gross error of about +5
        samples=[100.8, 0.503, 39.6, 0.897, 25.1, 0.498, 40.4, 0.1012],
        start={"F": 100, "xF": 0.5, "D1": 40, "xD1": 0.9, "B1": 60, "xB1": 0.2, "D2": 20, "xD2": 0.5, "B2": 40,
               "xB2": 0.1},
    )


def exchangers(scale1, scale2):
    mh, Thi, Thm, Tho, mc0, mc1, mc2, Tc0, Tc1, Tc2, Tmix = S("mh Thi Thm Tho mc0 mc1 mc2 Tc0 Tc1 Tc2 Tmix")
    cph, cpc = 2500, 4180
    return dict(
        variables=[mh, Thi, Thm, Tho, mc0, mc1, mc2, Tc0, Tc1, Tc2, Tmix],
        balances=[mc0 - mc1 - mc2, scale1 * (mh * cph * (Thi - Thm) - mc1 * cpc * (Tc1 - Tc0)),
                  scale2 * (mh * cph * (Thm - Tho) - mc2 * cpc * (Tc2 - Tc0)), mc0 * Tmix - mc1 * Tc1 - mc2 * Tc2],
        free={"mh": (0.001, 100), "Thi": (200, 600), "Tho": (200, 600), "mc0": (0.001, 100), "Tc0": (200, 600),
              "Tc1": (200, 600), "Tc2": (200, 600)},
        measured=["mh", "Thi", "Tho", "mc0", "mc2", "Tc0", "Tc1", "Tc2", "Tmix"],
        variances=[0.0025, 0.25, 0.25, 0.0025, 0.0025, 0.25, 0.25, 0.25, 0.25],
        # Tc2 measured 4 K high
        samples=[4.9504, 450.030, 340.670, 5.9754, 2.9339, 290.245, 330.178, 364.053, 344.359],
        start={"mh": 5, "Thi": 450, "Thm": 395, "Tho": 340, "mc0": 6, "mc1": 3, "mc2": 3, "Tc0": 290, "Tc1": 330,
               "Tc2": 365, "Tmix": 347},
    )


def purge(scale1, scale2, scale3):
    F0, R, F1, F2, W, P, P1, P2 = S("F0 R F1 F2 W P P1 P2")
    return dict(
        variables=[F0, R, F1, F2, W, P, P1, P2],
        balances=[scale1 * (F0 + R - F1), scale2 * (F1 - F2 - W), scale3 * (F2 - P - R), P - P1 - P2],
        free={"R": (0, 1000), "W": (0, 1000), "P1": (0, 1000), "P2": (0, 1000)},
        measured=["F0", "F1", "W", "P", "P1", "P2"],
        variances=[4, 9, 0.25, 4, 2.25, 1],
        # F1 cancels from the one balance left once R and F2 are eliminated, F0 = P + W: no
        # balance checks it.
        samples=[98.3961371495, 146.026923013, 9.87581918895, 102.840890476, 61.7040697987, 30.1097063993],
        start={"F0": 100, "R": 50, "F1": 150, "F2": 140, "W": 10, "P": 90, "P1": 60, "P2": 30},
    )


# case, data file, model; the cases of one network share their data file.
CASES = [
    ("Recycle", "recycle", recycle(1)),
    ("RecycleMilli", "recycle", recycle(sympy.Rational(1, 1000))),
    ("RecycleKilo", "recycle", recycle(1000)),
    ("Columns", "columns", columns(1)),
    ("ColumnsMilli", "columns", columns(sympy.Rational(1, 1000))),
    ("ColumnsKilo", "columns", columns(1000)),
    ("ExchangersW", "exchangers", exchangers(1, 1)),
    ("ExchangersKW", "exchangers", exchangers(sympy.Rational(1, 1000), sympy.Rational(1, 1000))),
    ("ExchangersMilli", "exchangers", exchangers(sympy.Rational(1, 1000), 1)),
    ("ExchangersKilo", "exchangers", exchangers(1000, 1)),
    ("Purge", "purge", purge(1, 1, 1)),
    ("PurgeMilli", "purge", purge(sympy.Rational(1, 1000), 1, 1)),
    ("PurgeKilo", "purge", purge(1, 1000, 1)),
    ("PurgeHour", "purge", purge(sympy.Rational(10, 36), 1, sympy.Rational(10, 36))),
]

BOUND = stats.norm.ppf(0.975)


def optimum(model):
    names = [str(v) for v in model["variables"]]
    f = sympy.Matrix(model["balances"])
    J = f.jacobian(model["variables"])
    fl = sympy.lambdify(model["variables"], f, "mpmath")
    Jl = sympy.lambdify(model["variables"], J, "mpmath")
    n, m = len(names), len(model["balances"])
    cols = [names.index(v) for v in model["measured"]]
    G = mp.zeros(n, n)
    g = mp.zeros(n, 1)
    for k, j in enumerate(cols):
        G[j, j] = 1 / mp.mpf(model["variances"][k])
        g[j] = mp.mpf(model["samples"][k]) / mp.mpf(model["variances"][k])
    x = mp.matrix([mp.mpf(model["start"][v]) for v in names])
    for _ in range(200):
        Jx = mp.matrix(Jl(*x))
        fx = mp.matrix(fl(*x))
        K = mp.zeros(n + m, n + m)
        b = mp.zeros(n + m, 1)
        for i in range(n):
            K[i, i] = G[i, i]
            b[i] = g[i]
        for i in range(m):
            for j in range(n):
                K[n + i, j] = Jx[i, j]
                K[j, n + i] = Jx[i, j]
            b[n + i] = sum(Jx[i, j] * x[j] for j in range(n)) - fx[i]
        new = (mp.lu_solve(K, b))[:n]
        step = max(abs(new[j] - x[j]) for j in range(n))
        x = mp.matrix(new)
        if step < mp.mpf(10) ** -34:
            break
    else:
        raise RuntimeError("no fixed point")
    assert max(abs(v) for v in mp.matrix(fl(*x))) < mp.mpf(10) ** -30
    return names, x, mp.matrix(Jl(*x))


def complete_basis(Au):
    # An orthonormal basis of R^m (columns) whose first c columns span those of Au (full column
    # rank): Gram-Schmidt, twice, over the columns of Au and then the unit vectors.
    m, c = Au.rows, Au.cols
    basis = []
    candidates = [[Au[i, k] for i in range(m)] for k in range(c)]
    candidates += [[mp.mpf(1) if i == k else mp.mpf(0) for i in range(m)] for k in range(m)]
    for v in candidates:
        v = list(v)
        for _ in range(2):
            for q in basis:
                p = mp.fsum(a * b for a, b in zip(q, v))
                v = [a - p * b for a, b in zip(v, q)]
        norm = mp.sqrt(mp.fsum(a * a for a in v))
        if norm > mp.mpf(10) ** -20 * max(mp.mpf(1), mp.sqrt(mp.fsum(a * a for a in candidates[0]))):
            basis.append([a / norm for a in v])
        if len(basis) == m:
            break
    assert len(basis) == m and len(basis) >= c
    Q = mp.matrix(m, m)
    for k, q in enumerate(basis):
        for i in range(m):
            Q[i, k] = q[i]
    return Q


def rref_null(Au):
    # Reduced row echelon basis of the left null space of Au (rows of the result).
    m, c = Au.rows, Au.cols
    Q = complete_basis(Au)
    N = mp.matrix(m - c, m)
    for r in range(m - c):
        for i in range(m):
            N[r, i] = Q[i, c + r]
    row = 0
    for col in range(m):
        if row >= N.rows:
            break
        pivot = max(range(row, N.rows), key=lambda i: abs(N[i, col]))
        if abs(N[pivot, col]) < mp.mpf(10) ** -30:
            continue
        for j in range(m):
            N[row, j], N[pivot, j] = N[pivot, j], N[row, j]
        p = N[row, col]
        for j in range(m):
            N[row, j] /= p
        for i in range(N.rows):
            if i != row:
                w = N[i, col]
                for j in range(m):
                    N[i, j] -= w * N[row, j]
        row += 1
    for i in range(N.rows):
        for j in range(m):
            if abs(N[i, j]) < mp.mpf(10) ** -30:
                N[i, j] = 0
    return N, Q


rows = []
results = {}
data_written = {}
for case, data, model in CASES:
    names, x, J = optimum(model)
    m = J.rows
    cols = [names.index(v) for v in model["measured"]]
    unmeasured = [j for j in range(len(names)) if j not in cols]
    M = len(cols)
    Am = mp.matrix(m, M)
    Au = mp.matrix(m, len(unmeasured))
    for i in range(m):
        for k, j in enumerate(cols):
            Am[i, k] = J[i, j]
        for k, j in enumerate(unmeasured):
            Au[i, k] = J[i, j]
    V = mp.diag([mp.mpf(v) for v in model["variances"]])
    d = mp.matrix([mp.mpf(model["samples"][k]) - x[j] for k, j in enumerate(cols)])

    # Crowe's projection on an orthonormal basis of the left null space.
    holding = [i for i in range(m) if any(Au[i, k] != 0 for k in range(Au.cols))]
    free_rows = [i for i in range(m) if i not in holding]
    block = mp.matrix(len(holding), Au.cols)
    for a, i in enumerate(holding):
        for k in range(Au.cols):
            block[a, k] = Au[i, k]
    N, Q = rref_null(block)
    rank_u = len(holding) - N.rows
    orthonormal = mp.matrix(N.rows, len(holding))
    for r in range(N.rows):
        for a in range(len(holding)):
            orthonormal[r, a] = Q[a, rank_u + r]
    P = mp.matrix(len(free_rows) + N.rows, m)
    for k, i in enumerate(free_rows):
        P[k, i] = 1
    for r in range(N.rows):
        for a, i in enumerate(holding):
            P[len(free_rows) + r, i] = orthonormal[r, a]
    A = P * Am
    # A measured variable that cancels from every combination (at 40 digits, far below the
    # rounding of the data) is checked by no balance: not adjusted, its statistic 0/0, no flag.
    for i in range(A.rows):
        for j in range(M):
            if abs(A[i, j]) < mp.mpf(10) ** -30:
                A[i, j] = 0
    H = A * V * A.T
    Hi = mp.inverse(H)
    r = A * d
    gamma = (r.T * Hi * r)[0]
    nu = A.rows
    W = V * A.T * Hi * A
    e = V * A.T * Hi * r
    zm = [e[j] / mp.sqrt((W * V)[j, j]) if (W * V)[j, j] != 0 else mp.nan for j in range(M)]
    # The nodal statistics of the balances in the engine's order: each balance free of the
    # unmeasured variables as it is, each combination in the place of its first balance.
    lead = {}
    for rr in range(N.rows):
        first = next(a for a in range(len(holding)) if N[rr, a] != 0)
        lead[holding[first]] = rr
    zn = []
    for i in range(m):
        row = mp.zeros(1, m)
        if i in free_rows:
            row[0, i] = 1
        elif i in lead:
            for a, k in enumerate(holding):
                row[0, k] = N[lead[i], a]
        else:
            continue
        a = row * Am
        zn.append((a * d)[0] / mp.sqrt((a * V * a.T)[0]))
    P_value = stats.chi2.cdf(float(gamma), nu)

    # The optimum of the FREE variables scaled by their bounds, where the test evaluates.
    for k, (v, (lo, hi)) in enumerate(model["free"].items()):
        rows.append((case, "x", k + 1, (x[names.index(v)] - lo) / (hi - lo)))
    rows.append((case, "gamma", 0, gamma))
    rows.append((case, "nu", 0, nu))
    rows.append((case, "P", 0, P_value))
    rows.append((case, "global", 0, 1 if P_value > 0.95 else 0))
    for i, z in enumerate(zn):
        rows.append((case, "nodal_z", i + 1, z))
        rows.append((case, "nodal_flag", i + 1, 1 if abs(z) > BOUND else 0))
    for j, z in enumerate(zm):
        rows.append((case, "measurement_z", j + 1, z))
        rows.append((case, "measurement_flag", j + 1, 1 if not mp.isnan(z) and abs(z) > BOUND else 0))
    for k, v in enumerate(model["measured"]):
        rows.append((case, "reconciled", k + 1, x[names.index(v)]))

    # A scaled balance changes no statistic.
    stats_here = (gamma, nu, zm, zn)
    if data in results:
        g0, n0, zm0, zn0 = results[data]
        assert abs(gamma - g0) < mp.mpf(10) ** -25 * g0, case
        assert nu == n0, case
        assert all(abs(a - b) < mp.mpf(10) ** -20 or (mp.isnan(a) and mp.isnan(b)) for a, b in zip(zm, zm0)), case
        assert all(abs(a - b) < mp.mpf(10) ** -20 for a, b in zip(zn, zn0)), case
    else:
        results[data] = stats_here
    print("%-16s gamma %.6f nu %d P %.6f measurement flags %s nodal z %s" % (
        case, float(gamma), nu, P_value,
        [v for v, z in zip(model["measured"], zm) if not mp.isnan(z) and abs(z) > BOUND], [round(float(z), 3) for z in zn]))

    if data not in data_written:
        data_written[data] = True
        with open("recon/%s.dat" % data, "w") as out:
            out.write("# %s: written by balance_scaling_tests.py\n" % data)
            out.write("name " + " ".join(model["measured"]) + "\n")
            out.write("unit " + " ".join("-" for _ in model["measured"]) + "\n")
            out.write("variance " + " ".join("%.17g" % v for v in model["variances"]) + "\n")
            out.write(" ".join("%.17g" % v for v in model["samples"]) + "\n")

with open("balance_scaling_tests.csv", "w") as out:
    out.write("case,quantity,index,value\n")
    for case, q, i, v in rows:
        out.write("%s,%s,%d,%s\n" % (case, q, i, mp.nstr(mp.mpf(v), 17, min_fixed=-1, max_fixed=0)
                                     if not isinstance(v, int) else str(v)))
