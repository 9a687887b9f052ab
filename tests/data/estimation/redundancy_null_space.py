#!/usr/bin/python3
# Reference of the redundancy analysis on small linear models over the six variables x1..x6.
# Each model has its equations C x = 0 (independent, so that with SPECIFY equations on the
# variables chosen below the steady state is regular) and its measured variables. An
# unmeasured variable is not redundant when it has a non-zero component in the null space
# of A_u, the columns of C of the unmeasured variables (numpy SVD, singular values above
# 1e-10). Each model is written three times, with its variables declared in the natural,
# the reversed and a shuffled order.
# Writes recon/null_space.ktl, recon/null_space.dat and redundancy_null_space.csv
# (reconciliation, shape, the listed names in ascending order separated by blanks).
import numpy as np

N = 6
NAMES = ["x%d" % (k + 1) for k in range(N)]


def row(**coefficients):
    r = [0] * N
    for name, v in coefficients.items():
        r[int(name[1:]) - 1] = v
    return r


MODELS = [
    # name, equations, measured variables (1-based)
    ("AllMeasured", [row(x1=1, x2=-1, x3=-1)], [1, 2, 3, 4, 5, 6]),
    # u1 + u2 = c
    ("OneEquation", [row(x1=1, x2=1, x3=-1)], [3, 4, 5, 6]),
    # u1 + u2 + u3 = a, u2 + u3 = b: u1 is determined
    ("NestedSums", [row(x1=1, x2=1, x3=1, x4=-1), row(x2=1, x3=1, x5=-1)], [4, 5, 6]),
    # no equation holds an unmeasured variable
    ("RankZero", [row(x3=1, x4=-1, x5=-1), row(x6=1, x3=-1)], [3, 4, 5, 6]),
    ("FullRank", [row(x1=1, x4=-1, x5=-1), row(x2=1, x4=-1, x6=1), row(x3=1, x5=-2)], [4, 5, 6]),
    # u1 + u2 = a, u1 + u2 + u3 = b: the elimination meets a zero pivot, u3 is determined
    ("ZeroPivot", [row(x1=1, x2=1, x4=-1), row(x1=1, x2=1, x3=1, x5=-1), row(x4=1, x5=1, x6=-1)], [4, 5, 6]),
    # a cycle of equal flows and a measured difference
    ("Cycle", [row(x1=1, x2=-1), row(x2=1, x3=-1), row(x1=1, x3=-1, x4=-1)], [4, 5, 6]),
    # u1 = a, u2 + u3 = b, 2 u2 + 2 u3 + u4 = c: u1 and u4 are determined
    ("Mixed", [row(x1=1, x5=-1), row(x2=1, x3=1, x5=-1, x6=-1), row(x2=2, x3=2, x4=1, x6=-1)], [5, 6]),
    # u1 + u2 + u3 twice: in the natural order the LU's second pivot cancels to 0 while the
    # third is not, so the first rank pivots are not the non-zero ones; u3 is determined
    ("Cancellation", [row(x1=1, x2=1, x3=1, x4=-1), row(x1=1, x2=1, x3=1, x5=-1), row(x1=1, x2=1, x3=2, x6=-1)],
     [4, 5, 6]),
    ("Cancellation2", [row(x1=2, x2=1, x3=1, x4=-1), row(x1=4, x2=2, x3=3, x5=-1), row(x1=2, x2=1, x3=2, x6=-1)],
     [4, 5, 6]),
]

# Seeded models: a determined block D and a rank-deficient block N on shuffled unmeasured
# columns, mixed by an invertible row combination.
rng = np.random.default_rng(20261214)
while len(MODELS) < 16:
    k = len(MODELS) - 9
    u = int(rng.integers(3, 5))              # unmeasured variables
    d = int(rng.integers(0, 2))              # determined ones
    rank_n = int(rng.integers(1, u - d))     # rank of the other block
    Nb = rng.integers(-2, 3, (rank_n, 2)) @ rng.integers(-2, 3, (2, u - d))
    if np.linalg.matrix_rank(Nb) != rank_n:
        continue
    Au = np.zeros((d + rank_n, u))
    Au[:d, :d] = np.eye(d) + np.triu(rng.integers(-1, 2, (d, d)), 1)
    Au[d:, d:] = Nb
    perm = rng.permutation(u)
    Au = Au[:, perm]
    R = np.eye(len(Au)) + np.tril(rng.integers(-1, 2, (len(Au), len(Au))), -1)
    Au = R @ Au
    m = len(Au)
    measured = list(range(u + 1, N + 1))
    Am = rng.integers(-2, 3, (m, N - u))
    C = np.hstack([Au, Am]).astype(int)
    if np.linalg.matrix_rank(C) != m or not np.all(C.any(axis=1)):
        continue
    MODELS.append(("Seeded%d" % k, C.tolist(), measured))


def term(v, name):
    return name if abs(v) == 1 else "%d * %s" % (abs(v), name)


def equation(coefficients):
    c = np.array(coefficients)
    if not np.any(c > 0):
        c = -c
    left = [term(v, NAMES[j]) for j, v in enumerate(c) if v > 0]
    right = [term(v, NAMES[j]) for j, v in enumerate(c) if v < 0]
    return "%s = %s;" % (" + ".join(left), " + ".join(right) if right else "0")


def specified(C):
    # Variables for the SPECIFY equations, taken while they raise the rank.
    full = np.array(C, float)
    chosen = []
    for j in range(N):
        if len(full) == N:
            break
        trial = np.vstack([full, np.eye(N)[j]])
        if np.linalg.matrix_rank(trial) == len(trial):
            full = trial
            chosen.append(j)
    assert len(full) == N
    return chosen


order_rng = np.random.default_rng(37)
ktl = ["# Written by ../redundancy_null_space.py: linear models over x1..x6 in three registration",
       "# orders each.", ""]
csv = ["reconciliation,shape,listed"]
for name, C, measured in MODELS:
    C = np.array(C, float)
    unmeasured = [j for j in range(N) if j + 1 not in measured]
    if not unmeasured:
        shape, listed = "measured", []
    else:
        Au = C[:, unmeasured]
        s = np.linalg.svd(Au, compute_uv=False) if Au.size else np.zeros(0)
        rank = int(np.sum(s > 1e-10))
        if rank == len(unmeasured):
            shape, listed = "redundant", []
        else:
            _, _, Vt = np.linalg.svd(Au)
            null = Vt[rank:]
            listed = [NAMES[unmeasured[j]] for j in range(len(unmeasured)) if np.abs(null[:, j]).max() > 1e-9]
            shape = "listed"
    fixed = specified(C)
    orders = [list(range(N)), list(reversed(range(N))), list(order_rng.permutation(N))]
    for k, order in enumerate(orders):
        rec = "%s_%d" % (name, k)
        ktl.append("FlowSheet Model_%s" % rec)
        ktl.append("  VARIABLES")
        ktl += ["    %s as Real;" % NAMES[j] for j in order]
        ktl.append("  EQUATIONS")
        ktl += ["    \"e%d\" %s" % (i + 1, equation(c)) for i, c in enumerate(C.astype(int))]
        ktl.append("  SPECIFY")
        ktl += ["    %s = 1;" % NAMES[j] for j in fixed]
        ktl.append("end")
        ktl.append("")
        ktl.append("Reconciliation %s as Model_%s" % (rec, rec))
        ktl.append("  RECONCILE")
        ktl += ["    x%d;" % j for j in measured]
        ktl.append("  EXPERIMENTS")
        ktl.append("    \"null_space.dat\";")
        ktl.append("end")
        ktl.append("")
        csv.append("%s,%s,%s" % (rec, shape, " ".join(sorted(listed))))

with open("recon/null_space.ktl", "w") as out:
    out.write("\n".join(ktl))
with open("recon/null_space.dat", "w") as out:
    out.write("# Written by ../redundancy_null_space.py: one sample of every variable.\n")
    out.write("name " + " ".join(NAMES) + "\nunit" + " -" * N + "\nvariance" + " 1" * N + "\n" + " 1" * N + "\n")
with open("redundancy_null_space.csv", "w") as out:
    out.write("\n".join(csv) + "\n")
