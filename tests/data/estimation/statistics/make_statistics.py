#!/usr/bin/python3
"""Data and reference statistics of the fits of statistics.ktl.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy, python3-sympy, python3-mpmath)
from any folder:
    /usr/bin/python3 tests/data/estimation/statistics/make_statistics.py
It writes the data files antoine.dat, arrhenius.dat, decay.dat, line.dat, near.dat, heated.dat,
vapour_d.dat, dippr.dat, far.dat, series.dat and reversible.dat (the measurements: the model at known constants plus normally
distributed errors of a fixed seed; decay.dat is the data of the README's decay estimation) and
reference.csv beside itself: fit, quantity, row, column, value.

The reference is the parameter covariance H^-1 G V G^T H^-T of the weighted least-squares
objective O = sum c ((m - y(p))/s)^2 at its minimum, with exact derivatives: y, dy/dp and
d2y/dp2 come from sympy's differentiation of the closed form of each model and are evaluated
with mpmath at 50 digits; the minimum is scipy's least-squares solution refined by Newton steps
on the exact gradient and Hessian at that precision. H is the exact Hessian
sum 2c/s^2 (dy/dp dy/dp^T - (m - y) d2y/dp2), G the derivatives of the gradient by the
measurements (-2c/s^2 dy/dp, one column each), V the residual variance on N - p degrees of
freedom (squared deviations of the residuals from their mean) on the diagonal. The half-widths
multiply the standard deviations by Student's 0.975 quantile on N - p degrees of freedom.
"""
import csv
import os

import mpmath as mp
import numpy as np
import sympy as sp
from scipy import optimize, stats

HERE = os.path.dirname(os.path.abspath(__file__))
mp.mp.dps = 50


def write_data(name, header, rows, comment):
    with open(os.path.join(HERE, name), 'w') as f:
        f.write('# %s (make_statistics.py)\n' % comment)
        for line in header:
            f.write('  '.join('%-9s' % c for c in line).rstrip() + '\n')
        for row in rows:
            f.write('  '.join('%-9s' % c for c in row).rstrip() + '\n')


def reference(fit, params, expr, xs, inputs, ms, spread, start):
    """Covariance, correlations and half-widths of the fit of expr(params; inputs) to ms."""
    p = len(params)
    n = len(ms)
    f = sp.lambdify(params + inputs, expr, 'mpmath')
    d1 = [sp.lambdify(params + inputs, sp.diff(expr, a), 'mpmath') for a in params]
    d2 = [[sp.lambdify(params + inputs, sp.diff(expr, a, b), 'mpmath') for b in params] for a in params]
    fnum = sp.lambdify(params + inputs, expr, 'numpy')

    def residuals(v):
        return np.array([(m - fnum(*v, *x)) / spread for x, m in zip(xs, ms)], dtype=float)

    d1num = [sp.lambdify(params + inputs, sp.diff(expr, a), 'numpy') for a in params]

    def jacobian(v):
        # Exact columns: a difference step of 1e-8 in a constant of 2.7e-17 would overflow the model.
        return np.array([[-float(d(*v, *x)) / spread for d in d1num] for x in xs])

    v = optimize.least_squares(residuals, start, jac=jacobian, xtol=1e-15, ftol=1e-15, gtol=1e-15, x_scale='jac').x
    v = [mp.mpf(float(a)) for a in v]
    c = mp.mpf(1) / n
    s2w = mp.mpf(spread) ** 2

    def derivatives(v):
        g = mp.matrix(p, 1)
        H = mp.matrix(p, p)
        for x, m in zip(xs, ms):
            y = f(*v, *x)
            dy = [d(*v, *x) for d in d1]
            for a in range(p):
                g[a] += -2 * c / s2w * (m - y) * dy[a]
                for b in range(p):
                    H[a, b] += 2 * c / s2w * (dy[a] * dy[b] - (m - y) * d2[a][b](*v, *x))
        return g, H

    for _ in range(30):
        g, H = derivatives(v)
        step = mp.lu_solve(H, g)
        v = [v[a] - step[a] for a in range(p)]
        if mp.norm(step) < mp.mpf(10) ** -40 * (1 + mp.norm(mp.matrix(v))):
            break
    g, H = derivatives(v)
    r = [m - f(*v, *x) for x, m in zip(xs, ms)]
    mean = sum(r) / n
    s2 = sum((e - mean) ** 2 for e in r) / (n - p)
    G = mp.matrix(p, n)
    for k, x in enumerate(xs):
        dy = [d(*v, *x) for d in d1]
        for a in range(p):
            G[a, k] = -2 * c / s2w * dy[a]
    HiG = mp.inverse(H) * G
    C = HiG * HiG.T * s2
    t = stats.t.ppf(0.975, n - p)
    out = []
    for a in range(p):
        out.append([fit, 'estimate', a + 1, 1, mp.nstr(v[a], 17)])
        out.append([fit, 'halfwidth', a + 1, 1, mp.nstr(mp.sqrt(C[a, a]) * t, 17)])
        for b in range(p):
            out.append([fit, 'covariance', a + 1, b + 1, mp.nstr(C[a, b], 17)])
            out.append([fit, 'correlation', a + 1, b + 1, mp.nstr(C[a, b] / mp.sqrt(C[a, a] * C[b, b]), 17)])
    return out


def main():
    rng = np.random.default_rng(69)
    rows = []

    # The vapour pressure of water, ln(P/Pa) = A - B/(T/K + C): ten points from 300 to 370 K
    # (3.5 to 90 kPa), errors of spread 100 Pa.
    A, B, C, T = sp.symbols('A B C T')
    T_values = np.array([float('%g' % v) for v in np.linspace(300.0, 370.0, 10)])  # as written
    P_true = np.exp(23.1964 - 3816.44 / (T_values - 46.13))
    P_measured = np.round(P_true + rng.normal(0.0, 100.0, T_values.size), 2)
    write_data('antoine.dat', [['name', 'T', 'P'], ['kind', 'input', 'fitted'], ['unit', 'K', 'Pa'],
                               ['variance', '0', '1e4']],
               [['%g' % t, '%.2f' % p] for t, p in zip(T_values, P_measured)],
               'vapour pressure of water, spread 100 Pa')
    rows += reference('Antoine', [A, B, C], sp.exp(A - B / (T + C)), [[t] for t in T_values], [T], list(P_measured),
                      100.0, [23.0, 3800.0, -46.0])

    # The conversion of a first-order reaction in a stirred tank, k = A exp(-E/(R T)), X = k tau/(1 + k tau):
    # four temperatures and three residence times, errors of spread 0.005.
    Af, E, tau = sp.symbols('Af E tau')
    R = 8.314
    grid = [(t, r) for t in (600.0, 650.0, 700.0, 750.0) for r in (0.002, 0.01, 0.05)]
    k_true = [1.2e8 * np.exp(-8.0e4 / (R * t)) for t, _ in grid]
    X_true = np.array([k * r / (1 + k * r) for k, (_, r) in zip(k_true, grid)])
    X_measured = np.round(X_true + rng.normal(0.0, 0.005, X_true.size), 6)
    write_data('arrhenius.dat', [['name', 'T', 'tau', 'X'], ['kind', 'input', 'input', 'fitted'],
                                 ['unit', 'K', 's', '-'], ['variance', '0', '0', '2.5e-5']],
               [['%g' % t, '%g' % r, '%.6f' % x] for (t, r), x in zip(grid, X_measured)],
               'conversion of a first-order reaction, spread 0.005')
    k_expr = Af * sp.exp(-E / (R * T))
    rows += reference('Arrhenius', [Af, E], k_expr * tau / (1 + k_expr * tau), [list(g) for g in grid], [T, tau],
                      list(X_measured), 0.005, [1.0e8, 7.9e4])

    # The README's decay: x = exp(-k t) from x(0) = 1; the first row is the initial state and is not
    # compared, but counts in c = 1/5.
    k, t = sp.symbols('k t')
    decay_t = [1.0, 2.0, 3.0, 4.0]
    decay_x = [0.6065, 0.3679, 0.2231, 0.1353]
    write_data('decay.dat', [['name', 't', 'x'], ['kind', 'time', 'fitted'], ['unit', 's', '-'],
                             ['variance', '0', '1e-4']],
               [['0', '1']] + [['%g' % a, '%g' % b] for a, b in zip(decay_t, decay_x)], "the README's decay")
    decay = reference('Decay', [k], sp.exp(-k * t), [[a] for a in decay_t], [t], decay_x, 0.01, [0.5])
    rows += decay

    # Straight lines y = 3 x + 1 with errors of spread 0.1: x from 1 to 8 (line.dat), and from 21.5
    # to 22.5 (near.dat: the intercept and slope correlate near -0.9999).
    for name, xs in (('line.dat', np.linspace(1.0, 8.0, 8)), ('near.dat', np.linspace(21.5, 22.5, 8))):
        ys = np.round(3.0 * xs + 1.0 + rng.normal(0.0, 0.1, xs.size), 4)
        write_data(name, [['name', 'x', 'y'], ['kind', 'input', 'fitted'], ['unit', '-', '-'],
                          ['variance', '0', '0.01']],
                   [['%g' % a, '%.4f' % b] for a, b in zip(xs, ys)], 'y = 3 x + 1, spread 0.1')

    # A heated tank, M dT/dt = F (Tin - T) + UA/cp (Ts - T) with M = 100 kg, F = 0.5 kg/s, Tin = 300 K,
    # Ts = 400 K and UA/cp = 500/4000 kg/s from T = 300 K: T = 320 - 20 exp(-t/160 s), errors of
    # spread 0.1 K.
    times = np.arange(0.0, 601.0, 60.0)
    temperatures = np.round(320.0 - 20.0 * np.exp(-times / 160.0) + np.r_[0.0, rng.normal(0.0, 0.1, times.size - 1)], 3)
    write_data('heated.dat', [['name', 't', 'T'], ['kind', 'time', 'fitted'], ['unit', 's', 'K'],
                              ['variance', '0', '0.01']],
               [['%g' % a, '%.3f' % b] for a, b in zip(times, temperatures)], 'a heated tank, spread 0.1 K')

    # A vapour pressure ln(P/Pa) = A + B/T + D T^6 whose D is about 2.7e-17 (D T^6 is 0.02 at 300 K
    # and 0.33 at 480 K): twelve points from 300 to 480 K, errors of 1 % of the median pressure.
    Ak, Bk, Dk = sp.symbols('Ak Bk Dk')
    T_k = np.array([float('%g' % v) for v in np.linspace(300.0, 480.0, 12)])  # as written
    P_k = np.exp(30.0 - 6000.0 / T_k + 2.7e-17 * T_k ** 6)
    spread_k = float('%.3g' % (0.01 * np.median(P_k)))
    P_k_measured = np.array([float('%.6g' % v) for v in P_k + rng.normal(0.0, spread_k, T_k.size)])
    write_data('vapour_d.dat', [['name', 'T', 'P'], ['kind', 'input', 'fitted'], ['unit', 'K', 'Pa'],
                                ['variance', '0', '%.6g' % spread_k ** 2]],
               [['%g' % t, '%.6g' % p] for t, p in zip(T_k, P_k_measured)],
               'a vapour pressure with a term D T^6, D about 2.7e-17, spread %g Pa' % spread_k)
    rows += reference('VapourD', [Ak, Bk, Dk], sp.exp(Ak + Bk / T + Dk * T ** 6), [[t] for t in T_k], [T],
                      list(P_k_measured), spread_k, [30.0, -6000.0, 2.7e-17])

    # Fits whose estimates correlate beyond 0.9999 and that the data determine all the same, drawn
    # from a generator of their own so that the files above stay as they are. The DIPPR vapour
    # pressure ln(P/Pa) = A + B/T + C ln T + D T^6: fifteen points from 380 to 520 K, errors of
    # spread 200 Pa (A, B and C correlate near 0.9999, and J'J scaled to unit diagonal has a
    # condition number near 1e9).
    rng = np.random.default_rng(88)
    Ad, Bd, Cd, Dd = sp.symbols('Ad Bd Cd Dd')
    T_d = np.linspace(380.0, 520.0, 15)
    P_d = np.exp(80.0 - 7000.0 / T_d - 9.0 * np.log(T_d) + 2.7e-17 * T_d ** 6)
    P_d_measured = np.array([float('%.7g' % v) for v in P_d + rng.normal(0.0, 200.0, T_d.size)])
    write_data('dippr.dat', [['name', 'T', 'P'], ['kind', 'input', 'fitted'], ['unit', 'K', 'Pa'],
                             ['variance', '0', '40000']],
               [['%g' % t, '%.7g' % p] for t, p in zip(T_d, P_d_measured)],
               'the DIPPR vapour pressure ln P = A + B/T + C ln T + D T^6, spread 200 Pa')
    rows += reference('Dippr', [Ad, Bd, Cd, Dd], sp.exp(Ad + Bd / T + Cd * sp.log(T) + Dd * T ** 6),
                      [[t] for t in T_d], [T], list(P_d_measured), 200.0, [80.0, -7000.0, -9.0, 2.7e-17])

    # y = 3 x + 1 from x = 10000 to 10001, errors of spread 0.1: a and c correlate to -1 + 4e-10.
    a, cc, x = sp.symbols('a cc x')
    xs = np.array([float('%.10g' % u) for u in np.linspace(10000.0, 10001.0, 8)])  # as written
    ys = np.round(3.0 * xs + 1.0 + rng.normal(0.0, 0.1, xs.size), 4)
    write_data('far.dat', [['name', 'x', 'y'], ['kind', 'input', 'fitted'], ['unit', '-', '-'],
                           ['variance', '0', '0.01']],
               [['%.10g' % u, '%.4f' % v] for u, v in zip(xs, ys)], 'y = 3 x + 1 from x = 10000 to 10001, spread 0.1')
    rows += reference('Far', [a, cc], a * x + cc, [[u] for u in xs], [x], list(ys), 0.1, [3.0, 1.0])

    # Two batches in time from 2 kmol/m^3 of A, fifteen samples from 0 to 100 s, errors of spread
    # 0.01 kmol/m^3 of their own seed: A -> B -> C with k1 = 0.05 and k2 = 0.02 1/s (series.dat),
    # CA = 2 e^(-k1 t) and CB = 2 k1/(k2 - k1) (e^(-k1 t) - e^(-k2 t)); A <-> B with kf = 0.08 and
    # kr = 0.03 1/s (reversible.dat), CA = 2 (kr + kf e^(-(kf + kr) t))/(kf + kr).
    batch = np.random.default_rng(5)
    times = np.linspace(0.0, 100.0, 15)
    k1, k2 = 0.05, 0.02
    ca = 2.0 * np.exp(-k1 * times)
    cb = 2.0 * k1 / (k2 - k1) * (np.exp(-k1 * times) - np.exp(-k2 * times))
    noise = batch.normal(0.0, 0.01, (times.size - 1, 2))
    ca[1:] += noise[:, 0]
    cb[1:] += noise[:, 1]
    write_data('series.dat', [['name', 't', 'CA', 'CB'], ['kind', 'time', 'fitted', 'fitted'],
                              ['unit', 's', 'kmol/m^3', 'kmol/m^3'], ['variance', '0', '0.0001', '0.0001']],
               [['%g' % a, '%.6f' % b, '%.6f' % c] for a, b, c in zip(times, ca, cb)],
               'A -> B -> C in a batch, k1 = 0.05 and k2 = 0.02 1/s, spread 0.01 kmol/m^3')
    kf, kr = 0.08, 0.03
    ca = 2.0 * (kr + kf * np.exp(-(kf + kr) * times)) / (kf + kr)
    ca[1:] += batch.normal(0.0, 0.01, times.size - 1)
    write_data('reversible.dat', [['name', 't', 'CA'], ['kind', 'time', 'fitted'], ['unit', 's', 'kmol/m^3'],
                                  ['variance', '0', '0.0001']],
               [['%g' % a, '%.6f' % b] for a, b in zip(times, ca)],
               'A <-> B in a batch, kf = 0.08 and kr = 0.03 1/s, spread 0.01 kmol/m^3')

    with open(os.path.join(HERE, 'reference.csv'), 'w', newline='') as out:
        w = csv.writer(out, lineterminator='\n')
        w.writerow(['fit', 'quantity', 'row', 'column', 'value'])
        w.writerows(rows)


if __name__ == '__main__':
    main()
