"""What batch_reference.py and saturation_reference.py share: the samples of a data file, the sum
of squares F = sum ((m - y)/s)^2 of two parameters with its exact gradient and Hessian from the
predictions' first and second derivatives, Newton's steps on it, and the report of the optimum,
each parameter's size sqrt(F (H^-1)_ii) (the unit of kuta's distances) and the 95 % half-widths
of the covariance H^-1 G V G^T H^-1 (G = -2/s^2 dy/dp a column per sample, V the residual
variance on N - p degrees of freedom, deviations from the residuals' mean), times Student's
quantile.
"""
import mpmath as mp
from scipy import stats

mp.mp.dps = 40


def samples(path):
    """The times and the measured values of a data file's samples after its initial state."""
    rows = [l.split() for l in open(path) if l.strip() and l.split()[0][0].isdigit()]
    return [mp.mpf(r[0]) for r in rows][1:], [mp.mpf(r[1]) for r in rows][1:]


def sumOfSquares(predictions, m, s):
    """F, its gradient and Hessian, the residuals and dy/dp, from each sample's prediction y with
    its first derivatives [dy/dp_i] and second ones [[d2y/dp_i dp_j]]."""
    F, g, H, e, J = mp.mpf(0), mp.matrix(2, 1), mp.matrix(2, 2), [], []
    for (y, first, second), mi in zip(predictions, m):
        r = mi - y
        F += (r / s) ** 2
        e.append(r)
        J.append(first)
        for i in range(2):
            g[i] += -2 * r * first[i] / s ** 2
            for j in range(2):
                H[i, j] += 2 * (first[i] * first[j] - r * second[i][j]) / s ** 2
    return F, g, H, e, J


def report(derivatives, p, steps, s, names, sizeDigits):
    """Takes Newton's steps from p on derivatives(p) (sumOfSquares' five results) and prints the
    optimum, the sizes (to sizeDigits) and the half-widths."""
    for _ in range(steps):
        F, g, H, e, J = derivatives(p)
        step = -(H ** -1) * g
        p = [p[0] + step[0], p[1] + step[1]]
    F, g, H, e, J = derivatives(p)
    Hi = H ** -1
    n = len(e)
    mean = sum(e) / n
    V = sum((r - mean) ** 2 for r in e) / (n - 2)
    C = mp.matrix(2, 2)
    for row in J:
        HG = Hi * mp.matrix([-2 * row[0] / s ** 2, -2 * row[1] / s ** 2])
        C += V * HG * HG.T
    q = stats.t.ppf(0.975, n - 2)
    print("%s %s %s %s, sizes %s %s, half-widths %s %s" % (
        names[0], mp.nstr(p[0], 15), names[1], mp.nstr(p[1], 15), mp.nstr(mp.sqrt(F * Hi[0, 0]), sizeDigits),
        mp.nstr(mp.sqrt(F * Hi[1, 1]), sizeDigits), mp.nstr(q * mp.sqrt(C[0, 0]), 7), mp.nstr(q * mp.sqrt(C[1, 1]), 7)))
