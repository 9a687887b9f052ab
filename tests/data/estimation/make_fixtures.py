#!/usr/bin/python3
"""Reference values of the special functions and distribution drivers.

Run with Debian's /usr/bin/python3 (python3-mpmath, python3-scipy) from any folder:
    /usr/bin/python3 tests/data/estimation/make_fixtures.py
It writes the CSV tables beside itself (values printed with %.17g). mpmath at 40 digits is the
oracle of every value; scipy is consulted only as a cross-check whose worst relative difference
is printed. With --cpp-tables it prints the rows of the fourteen reference-value tables as C++
initialisers instead.
"""
import csv
import os
import sys

import mpmath as mp

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))


def g(v):
    return '%.17g' % float(v)


def write(name, header, rows):
    with open(os.path.join(HERE, name), 'w', newline='') as f:
        w = csv.writer(f, lineterminator='\n')
        w.writerow(header)
        for r in rows:
            w.writerow([c if isinstance(c, str) else (str(c) if isinstance(c, int) else g(c))
                        for c in r])


def mpf(x):
    """The double x exactly (not its shortest decimal form)."""
    return mp.mpf(float(x))


def betainc(a, b, x):
    """(I_x(a, b), 1 - I_x(a, b)) for the double arguments as given."""
    a, b, x = mpf(a), mpf(b), mpf(x)
    lower = mp.betainc(a, b, 0, x, regularized=True)
    upper = mp.betainc(a, b, x, 1, regularized=True)
    return lower, upper


def gammainc(a, x):
    a, x = mpf(a), mpf(x)
    return mp.gammainc(a, 0, x, regularized=True), mp.gammainc(a, x, mp.inf, regularized=True)


def normal(x):
    x = mpf(x)
    return mp.ncdf(x), mp.ncdf(-x)


def chisq(x, df):
    return gammainc(mpf(df) / 2, mpf(x) / 2)


def fdist(f, dfn, dfd):
    f, dfn, dfd = mpf(f), mpf(dfn), mpf(dfd)
    y = dfn * f / (dfn * f + dfd)
    lo = mp.betainc(dfn / 2, dfd / 2, 0, y, regularized=True)
    hi = mp.betainc(dfd / 2, dfn / 2, 0, dfd / (dfn * f + dfd), regularized=True)
    return lo, hi


def tdist(t, df):
    t, df = mpf(t), mpf(df)
    tail = mp.betainc(df / 2, mp.mpf(1) / 2, 0, df / (df + t * t), regularized=True) / 2
    return (tail, 1 - tail) if t <= 0 else (1 - tail, tail)


def beta_cdf(x, a, b):
    return betainc(a, b, x)


def binomial(s, xn, pr):
    s, xn, pr = mpf(s), mpf(xn), mpf(pr)
    if s >= xn:
        return mp.mpf(1), mp.mpf(0)
    upper = mp.betainc(s + 1, xn - s, 0, pr, regularized=True)
    lower = mp.betainc(xn - s, s + 1, 0, 1 - pr, regularized=True)
    return lower, upper


def negbinomial(s, xn, pr):
    s, xn, pr = mpf(s), mpf(xn), mpf(pr)
    lower = mp.betainc(xn, s + 1, 0, pr, regularized=True)
    upper = mp.betainc(s + 1, xn, 0, 1 - pr, regularized=True)
    return lower, upper


def poisson(s, xlam):
    q, p = gammainc(mpf(s) + 1, xlam)
    return p, q


def gamma_dist(x, shape, scale):
    return gammainc(shape, mpf(x) * mpf(scale))


def poisson_mixture(lam, term):
    """sum_j e^-(lam/2) (lam/2)^j / j! term(j), summed outwards from the mode."""
    h = mpf(lam) / 2
    total = mp.mpf(0)
    mode = int(h)
    j = mode
    while True:
        w = mp.exp(-h + j * mp.log(h) - mp.loggamma(j + 1)) if h > 0 else mp.mpf(j == 0)
        t = w * term(j)
        total += t
        j += 1
        if j > mode + 20 and t < mp.mpf(10) ** -45:
            break
    j = mode - 1
    while j >= 0:
        w = mp.exp(-h + j * mp.log(h) - mp.loggamma(j + 1))
        t = w * term(j)
        total += t
        j -= 1
        if t < mp.mpf(10) ** -45:
            break
    return total


def noncentral_chisq(x, df, pnonc):
    x, df = mpf(x), mpf(df)
    p = poisson_mixture(pnonc, lambda j: mp.gammainc(df / 2 + j, 0, x / 2, regularized=True))
    return p, 1 - p


def noncentral_f(f, dfn, dfd, pnonc):
    f, dfn, dfd = mpf(f), mpf(dfn), mpf(dfd)
    y = dfn * f / (dfn * f + dfd)
    p = poisson_mixture(pnonc, lambda j: mp.betainc(dfn / 2 + j, dfd / 2, 0, y, regularized=True))
    return p, 1 - p


# ---- special functions -------------------------------------------------------------------

def erf_rows():
    xs = [i / 10 for i in range(0, 21)] + [-0.3, -1.7, 0.05, 0.45, 0.55, 2.5, 3.3, 3.99, 4.2,
                                           4.9, 5.5, 5.7, -4.5]
    return [(x, mp.erf(mpf(x))) for x in xs]


def gamma_rows():
    xs = [0.2, 0.4, 0.6, 0.8, 1.0, 1.5, 2.0, 2.5, 3.0, 4.5, 7.0, 10.0, 12.5, 14.9, 15.0, 20.0,
          25.0, 30.0, 0.01, 1e-5, -0.5, -1.5, -2.7, -14.2, -15.3, 100.3, 170.5]
    return [(x, mp.gamma(mpf(x))) for x in xs]


def loggamma_rows():
    xs = [1e-8, 0.01, 0.3, 0.79, 0.8, 0.81, 1.2, 1.5, 2.24, 2.26, 3.3, 7.7, 9.99, 10.0, 15.5,
          100.0, 1234.5, 1e6, 3.0, 5.0]
    return [(x, mp.loggamma(mpf(x))) for x in xs]


def digamma_rows():
    xs = [1 + i / 10 for i in range(11)] + [0.5, 0.3, 1e-10, -0.5, -1.3, -2.75, 3.0, 3.5, 10.0,
                                            1e3, 1e6, 1.4616321449683622]
    rows = []
    for x in xs:
        rows.append((x, mp.digamma(mpf(x))))
    return rows


def gammainc_rows():
    pairs = []
    for a in [0.1, 0.5, 0.9, 1.0, 1.5, 2.0, 3.5, 5.0, 10.0, 19.9, 25.0, 100.0, 1000.0]:
        for r in [0.05, 0.5, 0.95, 1.0, 1.05, 2.0, 5.0]:
            pairs.append((a, a * r))
    pairs += [(0.3, 0.1), (0.3, 2.0), (0.7, 1.5), (6.0, 40.0), (0.5, 0.1), (4.0, 33.0),
              (200.0, 170.0), (300.0, 330.0)]
    return [(a, x) + gammainc(a, x) for a, x in pairs]


def misc_rows():
    """Auxiliary routines: name, first and second argument, value, relative tolerance."""
    rows = []
    def lnorm_tail(x):
        return mp.log(mp.ncdf(-abs(mpf(x))))
    def stirling(z):
        z = mpf(z)
        return mp.loggamma(z) - (mp.log(2 * mp.pi) / 2 + (z - mp.mpf(1) / 2) * mp.log(z) - z)
    # The 12-term asymptotic series of the normal tail is good to about 1e-9 at 6.
    rows += [('logNormalTail', 6.0, 0.0, lnorm_tail(6.0), 1e-8),
             ('logNormalTail', 10.0, 0.0, lnorm_tail(10.0), 1e-13),
             ('logNormalTail', -25.0, 0.0, lnorm_tail(-25.0), 1e-13)]
    for z in [0.5, 1.0, 3.0, 6.0, 7.0, 20.0, 1000.0]:
        rows.append(('stirlingRemainder', z, 0.0, stirling(z), 1e-12))
    for a, b in [(3.0, 5.0), (10.0, 20.0), (0.7, 9.0)]:
        v = stirling(a + b) * -1 + stirling(max(a, b)) + stirling(min(a, b))
        rows.append(('logBetaStirlingRemainder', a, b, v, 1e-11))
    for a, b in [(0.5, 0.7), (0.5, 20.0), (1.5, 1.8), (1.5, 5.0), (1.5, 30.0), (3.5, 5.0),
                 (3.5, 20.0), (3.5, 2000.0), (10.0, 30.0), (7.9, 7.9)]:
        rows.append(('logBeta', a, b, mp.log(mp.beta(mpf(a), mpf(b))), 1e-13))
    for a, x in [(0.5, 0.3), (3.0, 2.0), (19.0, 21.0), (25.0, 24.0), (200.0, 180.0)]:
        a_, x_ = mpf(a), mpf(x)
        rows.append(('gammaDensityFactor', a, x, mp.exp(-x_) * x_ ** a_ / mp.gamma(a_), 1e-13))
    for a in [-0.3, 0.2, 0.9, 1.3]:
        rows.append(('reciprocalGammaMinusOne', a, 0.0, 1 / mp.gamma(mpf(a) + 1) - 1, 1e-13))
    for x in [-0.38, -0.25, 0.05, 0.3, 0.56, 2.0]:
        rows.append(('xMinusLogOnePlusX', x, 0.0, mpf(x) - mp.log(1 + mpf(x)), 1e-13))
    for x in [0.5, 0.7, 1.0001, 1.3, 1.5, 3.0]:
        rows.append(('xMinusOneMinusLogX', x, 0.0, mpf(x) - 1 - mp.log(mpf(x)), 1e-13))
    for x in [-0.7, -0.1, 1e-9, 0.14, 0.2, 5.0]:
        rows.append(('expMinusOne', x, 0.0, mp.expm1(mpf(x)), 1e-13))
    for x in [-0.5, -0.3, 1e-12, 0.37, 0.5, 10.0]:
        rows.append(('logOnePlus', x, 0.0, mp.log1p(mpf(x)), 1e-13))
    for x in [-3.0, 0.3, 1.0, 3.0, 4.5, 10.0, 50.0]:
        rows.append(('complementaryErrorFunction0', x, 0.0, mp.erfc(mpf(x)), 1e-13))
        rows.append(('complementaryErrorFunction1', x, 0.0, mp.exp(mpf(x) ** 2) * mp.erfc(mpf(x)),
                     1e-13))
    for mu, x in [(3, -5.0), (-3, 1.0), (700, 5.0), (-700, -5.0)]:
        rows.append(('expSum', float(mu), x, mp.exp(mu + mpf(x)), 1e-13))
    return rows


# Rows of the incomplete beta ratio, each labelled with the expansion that the ratio chooses.
BETA_BRANCH_ROWS = [
    ('power_series', 0.5, 0.5, 0.2), ('power_series', 2.0, 3.0, 0.1),
    ('power_series', 0.3, 0.8, 0.45), ('power_series', 5.0, 0.5, 0.6),
    ('power_series', 0.5, 5.0, 0.7), ('power_series', 0.5, 10.0, 0.02),
    ('bup', 0.01, 0.5, 0.2), ('bup', 5.0, 10.0, 0.3), ('bup', 12.0, 20.0, 0.35),
    ('bup', 3.0, 6.0, 0.6), ('bup', 0.5, 5.0, 0.2),
    ('continued_fraction', 50.0, 60.0, 0.45), ('continued_fraction', 45.0, 45.0, 0.6),
    ('continued_fraction', 150.0, 50.0, 0.7),
    ('large_a', 0.5, 20.0, 0.05), ('large_a', 20.0, 0.5, 0.95), ('large_a', 0.9, 100.0, 0.02),
    ('asymptotic', 200.0, 200.0, 0.5), ('asymptotic', 500.0, 400.0, 0.55),
    ('asymptotic', 1000.0, 2000.0, 0.34),
    ('small_a', 1e-17, 0.5, 0.3), ('small_a', 1e-18, 2.0, 0.2),
    ('small_b', 0.5, 1e-17, 0.3), ('small_b', 2.0, 1e-18, 0.4),
]


def beta_branch(a, b, x):
    """The expansion that the incomplete beta ratio chooses, by its published decision rules."""
    eps = max(2.0 ** -52, 1e-15)
    y = 1.0 - x
    a0, b0, x0 = a, b, x
    if min(a0, b0) <= 1:
        if x > 0.5:
            a0, b0, x0 = b, a, y
        if b0 < min(eps, eps * a0):
            return 'small_b'
        if a0 < min(eps, eps * b0) and b0 * x0 <= 1:
            return 'small_a'
        if max(a0, b0) <= 1:
            if a0 >= min(0.2, b0) or x0 ** a0 <= 0.9 or x0 >= 0.3:
                return 'power_series'
            return 'bup'
        if b0 <= 1 or x0 >= 0.3 or (x0 < 0.1 and (x0 * b0) ** a0 <= 0.7):
            return 'power_series'
        return 'large_a' if b0 > 15 else 'bup'
    lam = (a + b) * y - b if a > b else a - (a + b) * x
    if lam < 0:
        a0, b0, x0 = b, a, y
        lam = abs(lam)
    if b0 < 40:
        return 'power_series' if b0 * x0 <= 0.7 else 'bup'
    big = b0 if a0 > b0 else a0
    return 'continued_fraction' if (big <= 100 or lam > 0.03 * big) else 'asymptotic'


def betainc_rows():
    rows = []
    for label, a, b, x in BETA_BRANCH_ROWS:
        assert beta_branch(a, b, x) == label, (label, a, b, x)
        lo, hi = betainc(a, b, x)
        rows.append((label, a, b, x) + (lo, hi))
    return rows


def normal_rows():
    xs = [0.0, 0.3, 0.66291, 0.7, -1.0, 1.96, -3.0, 5.0, 5.7, -6.0, 8.0, -20.0, -37.5, 12.0]
    return [(x,) + normal(x) for x in xs]


# ---- driver forward values (which = 1) ---------------------------------------------------

def forward_rows():
    rows = []
    def add(driver, args, pq):
        full = list(args) + [0.0] * (4 - len(args))
        rows.append([driver] + full + list(pq))
    for x, mean, sd in [(1.0, 0.0, 1.0), (-2.5, 0.0, 1.0), (3.0, 1.0, 0.5), (-9.0, 0.0, 1.0),
                        (0.2, 0.0, 2.0)]:
        add('normal', (x, mean, sd), normal((mpf(x) - mpf(mean)) / mpf(sd)))
    for x, df in [(3.84, 1.0), (0.5, 3.0), (20.0, 10.0), (150.0, 100.0), (0.01, 2.5),
                  (60.0, 7.0)]:
        add('chisquare', (x, df), chisq(x, df))
    for f, dfn, dfd in [(4.96, 1.0, 10.0), (0.5, 3.0, 7.0), (2.0, 20.0, 30.0), (10.0, 2.5, 4.0),
                        (0.01, 5.0, 5.0)]:
        add('f', (f, dfn, dfd), fdist(f, dfn, dfd))
    for t, df in [(2.228, 10.0), (-1.0, 3.0), (0.5, 1.0), (-40.0, 2.0), (3.5, 30.0)]:
        add('t', (t, df), tdist(t, df))
    for x, a, b in [(0.3, 2.0, 3.0), (0.9, 0.5, 0.5), (0.05, 10.0, 2.0)]:
        add('beta', (x, 1.0 - x, a, b), beta_cdf(x, a, b))
    for s, xn, pr in [(3.0, 10.0, 0.4), (0.0, 5.0, 0.2), (45.0, 50.0, 0.95)]:
        add('binomial', (s, xn, pr, 1.0 - pr), binomial(s, xn, pr))
    for s, xn, pr in [(3.0, 5.0, 0.5), (10.0, 2.0, 0.3), (0.0, 4.0, 0.9)]:
        add('negbinomial', (s, xn, pr, 1.0 - pr), negbinomial(s, xn, pr))
    for s, xlam in [(2.0, 3.0), (0.0, 0.5), (30.0, 20.0)]:
        add('poisson', (s, xlam), poisson(s, xlam))
    for x, shape, scale in [(2.0, 3.0, 1.0), (0.5, 0.5, 2.0), (10.0, 4.0, 0.25)]:
        add('gamma', (x, shape, scale), gamma_dist(x, shape, scale))
    for x, df, pnonc in [(3.0, 2.0, 1.5), (10.0, 5.0, 4.0), (50.0, 10.0, 30.0), (1.0, 1.0, 0.5)]:
        add('noncentral_chisquare', (x, df, pnonc), noncentral_chisq(x, df, pnonc))
    for f, dfn, dfd, pnonc in [(2.0, 3.0, 10.0, 1.5), (1.0, 5.0, 8.0, 4.0),
                               (4.0, 2.0, 20.0, 10.0)]:
        add('noncentral_f', (f, dfn, dfd, pnonc), noncentral_f(f, dfn, dfd, pnonc))
    return rows


# ---- the fourteen reference-value tables ---------------------------------------------------

def table_rows():
    t = {}
    beta = []
    for a, b in [(0.5, 0.5), (0.5, 2.0), (1.0, 1.0), (2.0, 3.0), (5.0, 5.0), (10.0, 2.0),
                 (2.0, 10.0), (30.0, 40.0), (0.1, 8.0), (20.0, 0.5)]:
        for x in [0.1, 0.5, 0.9]:
            beta.append((a, b, x, betainc(a, b, x)[0]))
    t['incompleteBeta'] = beta
    binom = []
    for n, pr, ks in [(5, 0.5, [0, 1, 2, 3, 4]), (10, 0.25, [0, 2, 5, 8]), (20, 0.7, [10, 14, 18]),
                      (30, 0.05, [0, 1, 3]), (100, 0.5, [45, 60])]:
        for k in ks:
            binom.append((n, pr, k, binomial(k, n, pr)[0]))
    t['binomial'] = binom
    ncx = []
    for x, lam, df in [(1.0, 0.5, 1), (3.0, 1.0, 2), (5.0, 2.0, 3), (8.0, 4.0, 4), (10.0, 5.0, 5),
                       (2.0, 10.0, 1), (15.0, 10.0, 2), (30.0, 20.0, 6), (40.0, 30.0, 8),
                       (0.5, 0.1, 1), (12.0, 3.0, 10), (25.0, 12.0, 10), (60.0, 40.0, 12),
                       (100.0, 80.0, 15), (4.0, 0.0, 3), (7.0, 1.5, 5), (20.0, 5.0, 15),
                       (1.5, 2.5, 2), (9.0, 9.0, 9), (18.0, 2.0, 20), (45.0, 50.0, 3),
                       (70.0, 60.0, 5), (3.5, 0.8, 4), (6.5, 3.3, 6), (11.0, 7.0, 1),
                       (130.0, 100.0, 25), (0.2, 0.3, 2)]:
        ncx.append((x, lam, df, noncentral_chisq(x, df, lam)[0]))
    t['noncentralChiSquare'] = ncx
    chi = []
    for df, x in [(1, 0.1), (1, 1.0), (1, 3.84), (2, 0.5), (2, 2.0), (2, 6.0), (3, 1.0), (3, 7.8),
                  (4, 2.0), (5, 4.35), (5, 11.1), (6, 3.0), (8, 8.0), (10, 5.0), (10, 18.3),
                  (15, 10.0), (20, 20.0), (30, 40.0), (50, 60.0), (100, 90.0), (100, 130.0)]:
        chi.append((df, x, chisq(x, df)[0]))
    t['chiSquare'] = chi
    t['errorFunction'] = [(i / 10, mp.erf(mpf(i / 10))) for i in range(21)]
    fr = []
    for dfn, dfd, f in [(1, 1, 1.0), (1, 5, 2.0), (1, 10, 4.96), (2, 2, 0.5), (2, 10, 3.0),
                        (3, 7, 1.0), (3, 20, 2.5), (4, 4, 1.5), (5, 5, 0.2), (5, 15, 2.9),
                        (6, 12, 1.2), (8, 8, 3.4), (10, 10, 1.0), (10, 30, 2.2), (12, 6, 0.8),
                        (15, 15, 2.4), (20, 40, 1.5), (30, 30, 0.6), (40, 60, 1.7), (60, 20, 1.1)]:
        fr.append((dfn, dfd, f, fdist(f, dfn, dfd)[0]))
    t['f'] = fr
    ncf = []
    for dfn, dfd, lam, f in [(1, 1, 0.5, 1.0), (1, 10, 1.0, 2.0), (2, 5, 2.0, 1.5),
                             (2, 20, 3.0, 3.0), (3, 7, 1.5, 2.0), (3, 15, 5.0, 4.0),
                             (4, 4, 0.0, 1.0), (4, 12, 2.0, 0.5), (5, 5, 4.0, 2.5),
                             (5, 20, 8.0, 3.0), (6, 10, 1.0, 1.0), (6, 30, 6.0, 2.2),
                             (8, 8, 3.0, 1.8), (8, 20, 10.0, 2.5), (10, 10, 5.0, 1.5),
                             (10, 40, 12.0, 2.8), (12, 12, 2.0, 0.9), (15, 15, 7.0, 1.6),
                             (20, 20, 10.0, 2.0), (20, 60, 20.0, 2.4), (30, 30, 15.0, 1.7),
                             (2, 8, 0.25, 0.3)]:
        ncf.append((dfn, dfd, lam, f, noncentral_f(f, dfn, dfd, lam)[0]))
    t['noncentralF'] = ncf
    gi = []
    for a, x in [(0.1, 0.03), (0.1, 0.3), (0.1, 1.5), (0.5, 0.1), (0.5, 0.5), (0.5, 2.0),
                 (1.0, 0.5), (1.0, 1.0), (1.0, 3.0), (1.5, 1.0), (2.0, 2.0), (2.0, 5.0),
                 (3.0, 1.5), (5.0, 5.0), (5.0, 9.0), (10.0, 8.0), (10.0, 15.0), (20.0, 20.0),
                 (50.0, 45.0), (100.0, 110.0)]:
        gi.append((a, x, gammainc(a, x)[0]))
    t['incompleteGamma'] = gi
    gxs = [0.2, 0.4, 0.6, 0.8, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 10.0, 20.0,
           30.0]
    t['gamma'] = [(x, mp.gamma(mpf(x))) for x in gxs]
    nb = []
    for k, n, pr in [(0, 1, 0.5), (1, 1, 0.5), (2, 1, 0.5), (0, 2, 0.5), (1, 2, 0.5), (2, 2, 0.5),
                     (3, 2, 0.5), (0, 3, 0.3), (2, 3, 0.3), (5, 3, 0.3), (10, 3, 0.3),
                     (0, 5, 0.8), (1, 5, 0.8), (3, 5, 0.8), (5, 5, 0.2), (15, 5, 0.2),
                     (25, 5, 0.2), (2, 10, 0.9), (5, 10, 0.6), (10, 10, 0.5), (20, 10, 0.4),
                     (4, 1, 0.1), (30, 4, 0.1), (0, 10, 0.95), (7, 7, 0.5), (12, 3, 0.25),
                     (50, 20, 0.3)]:
        nb.append((k, n, pr, negbinomial(k, n, pr)[0]))
    t['negativeBinomial'] = nb
    nxs = [0.0, 0.1, 0.2, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 5.0, -1.0]
    t['normal'] = [(x, normal(x)[0]) for x in nxs]
    po = []
    for lam, ks in [(0.5, [0, 1, 2]), (1.0, [0, 1, 2, 3]), (2.0, [0, 2, 4]), (5.0, [1, 3, 5, 8]),
                    (10.0, [5, 10, 15]), (20.0, [10, 20, 30, 40])]:
        for k in ks:
            po.append((lam, k, poisson(k, lam)[0]))
    t['poisson'] = po
    t['digamma'] = [(1 + i / 10, mp.digamma(mpf(1 + i / 10))) for i in range(11)]
    tt = []
    for df, x in [(1, 0.5), (1, 3.078), (2, 1.0), (2, 4.303), (3, -1.5), (4, 2.776), (5, 0.0),
                  (6, 1.943), (10, -2.228), (15, 1.341), (20, 2.845), (30, -0.5), (60, 1.671)]:
        tt.append((df, x, tdist(x, df)[0]))
    t['t'] = tt
    return t


TABLE_ORDER = ['incompleteBeta', 'binomial', 'noncentralChiSquare', 'chiSquare', 'errorFunction',
               'f', 'noncentralF', 'incompleteGamma', 'gamma', 'negativeBinomial', 'normal',
               'poisson', 'digamma', 't']


def cross_check():
    """Worst relative differences of scipy against mpmath (scipy is no oracle here)."""
    try:
        import scipy.special as sc
    except ImportError:
        return
    worst = {}
    def note(name, ours, theirs):
        ours = float(ours)
        d = abs(ours - theirs) / max(abs(ours), 1e-300)
        worst[name] = max(worst.get(name, 0.0), d)
    for x, v in erf_rows():
        note('erf', v, sc.erf(x))
    for a, x, p, q in gammainc_rows():
        note('gammainc', p, sc.gammainc(a, x))
    for label, a, b, x, lo, hi in betainc_rows():
        note('betainc', lo, sc.betainc(a, b, x))
    for name, value in sorted(worst.items()):
        print('scipy cross-check %-10s worst relative difference %.3g' % (name, value))


def main():
    tables = table_rows()
    if '--cpp-tables' in sys.argv:
        for name in TABLE_ORDER:
            print('// %s: %d rows' % (name, len(tables[name])))
            for row in tables[name]:
                print('    {' + ', '.join(str(c) if isinstance(c, int) else g(c) for c in row) + '},')
        return
    write('special_erf.csv', ['x', 'erf'], erf_rows())
    write('special_gamma.csv', ['x', 'gamma'], gamma_rows())
    write('special_loggamma.csv', ['x', 'loggamma'], loggamma_rows())
    write('special_digamma.csv', ['x', 'digamma'], digamma_rows())
    write('special_gammainc.csv', ['a', 'x', 'p', 'q'], gammainc_rows())
    write('special_betainc.csv', ['branch', 'a', 'b', 'x', 'w', 'w1'], betainc_rows())
    write('special_normal.csv', ['x', 'cum', 'ccum'], normal_rows())
    write('special_misc.csv', ['routine', 'a', 'b', 'value', 'tolerance'], misc_rows())
    write('distribution_forward.csv', ['driver', 'a1', 'a2', 'a3', 'a4', 'p', 'q'],
          forward_rows())
    rows = []
    for name in TABLE_ORDER:
        for i, row in enumerate(tables[name], 1):
            rows.append([name, i] + list(row) + [0.0] * (5 - len(row)))
    write('reference_tables.csv', ['table', 'row', 'c1', 'c2', 'c3', 'c4', 'c5'], rows)
    cross_check()


if __name__ == '__main__':
    main()
