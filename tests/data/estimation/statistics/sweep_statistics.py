#!/usr/bin/python3
"""A generated sweep of estimations whose statistics kuta prints, against the exact formula.

    /usr/bin/python3 tests/data/estimation/statistics/sweep_statistics.py KUTA [CASES] [SEED]

Each case draws the constants, the sample points and the measurement errors of one of eight
fits (steady: an Antoine equation, an Arrhenius pair in a stirred tank, y = a exp(b x) + c, a
Langmuir isotherm, a vapour pressure ln P = A + B/T + D T^6 with D of 1e-17 to 5e-17; in time:
x = x0 exp(-k t) with x0 and k estimated, logistic growth with r and K estimated), writes its
model and data file into a scratch folder, runs KUTA on it and compares the printed half-widths
and correlations with those of H^-1 G V G^T H^-T of exact derivatives at the exact optimum
(make_statistics.reference). It prints one line per case (the largest relative error of a
half-width, the largest error of a correlation as a fraction of its distance from 1) and a
summary. Cases the optimiser does not solve, or that end near a bound, are counted apart.

Every case is also run in three rewritings that need no outside reference, each of one parameter
drawn in turn: written in another unit (p = 10^k p' with k from -20 to 20), its bounds widened
and shifted around the same optimum, and its sign reversed in the model (p = -p'). Their
estimates and half-widths, scaled back, must agree with the case's own to 1 % of the half-widths
and 1 % of themselves; the line of a case lists the rewritings that do not.

The eighth fit, in time, is the decay x = exp(-k t) beside a state z = exp(-k3 t) that no data
set measures: kuta must name k3 as a parameter no compared prediction depends on.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import sympy as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_statistics import reference  # noqa: E402

STEADY = """FlowSheet Model
  PARAMETERS
{parameters}
  VARIABLES
    y as Real;
  EQUATIONS
    y = {expression};
end

Estimation Fit as Model
  OPTIONS
    Dynamic = false;
    Statistics(Fit = false, Parameter = true);
    NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-14);
    NLPSolver(RelativeAccuracy = 1e-10, MaxIterations = 500);
  ESTIMATE
{estimate}
  EXPERIMENTS
    "data.dat";
end
"""

DYNAMIC = """FlowSheet Model
  PARAMETERS
{parameters}
  VARIABLES
    y as Real;
  EQUATIONS
    diff(y) = {expression};
  INITIAL
    y = {initial};
end

Estimation Fit as Model
  OPTIONS
    Dynamic = true;
    Statistics(Fit = false, Parameter = true);
    DAESolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-12, MaxIterations = 100000);
    NLPSolver(RelativeAccuracy = 1e-10, MaxIterations = 500);
  ESTIMATE
{estimate}
  EXPERIMENTS
    "data.dat";
end
"""


def case(rng, family):
    """(template, model text pieces, parameter names, true values, bounds, input name, inputs,
    sympy expression of the prediction, its symbols, time flag)."""
    if family == 'antoine':
        B = rng.uniform(2000, 5000)
        C = rng.uniform(-80, 0)
        T = np.sort(rng.uniform(260, 420, 10)).round(2)
        A = np.log(rng.uniform(2e3, 2e4)) + B / (T[0] + C)
        names, true = ['A', 'B', 'C'], [A, B, C]
        bounds = [(A - 10, A + 10), (B / 3, 3 * B), (C - 60, C + 60)]
        a, b, c, x = sp.symbols('A B C x')
        return 'steady', names, true, bounds, T, sp.exp(a - b / (x + c)), [a, b, c], x, 'exp(A - B / (x + C))'
    if family == 'arrhenius':
        E = rng.uniform(4e4, 1.5e5)
        Tm = rng.uniform(400, 800)
        k0 = rng.uniform(5, 500)
        A = k0 * np.exp(E / (8.314 * Tm))
        T = np.sort(rng.uniform(Tm - 60, Tm + 60, 12)).round(2)
        names, true = ['A', 'E'], [A, E]
        bounds = [(A / 1e3, A * 1e3), (E / 3, E * 3)]
        a, e, x = sp.symbols('A E x')
        k = a * sp.exp(-e / (8.314 * x))
        return ('steady', names, true, bounds, T, k * 0.01 / (1 + k * 0.01), [a, e], x,
                'A * exp(-E / (8.314 * x)) * 0.01 / (1 + A * exp(-E / (8.314 * x)) * 0.01)')
    if family == 'exponential':
        a0, b0, c0 = rng.uniform(0.5, 5), rng.uniform(-1.5, 1.5), rng.uniform(-5, 5)
        X = np.sort(rng.uniform(0, 3, 12)).round(3)
        names, true = ['a', 'b', 'c'], [a0, b0, c0]
        bounds = [(a0 / 10, a0 * 10), (b0 - 5, b0 + 5), (c0 - 20, c0 + 20)]
        a, b, c, x = sp.symbols('a b c x')
        return 'steady', names, true, bounds, X, a * sp.exp(b * x) + c, [a, b, c], x, 'a * exp(b * x) + c'
    if family == 'langmuir':
        qm, K = rng.uniform(1, 10), 10 ** rng.uniform(-6, -3)
        P = np.sort(rng.uniform(0.1, 5, 10) / K).round(1)
        names, true = ['qm', 'K'], [qm, K]
        bounds = [(qm / 10, qm * 10), (K / 1e3, K * 1e3)]
        q, k, x = sp.symbols('qm K x')
        return 'steady', names, true, bounds, P, q * k * x / (1 + k * x), [q, k], x, 'qm * K * x / (1 + K * x)'
    if family == 'vapour':
        B, D = rng.uniform(4000, 7000), rng.uniform(1e-17, 5e-17)
        T = np.sort(rng.uniform(300, 480, 12)).round(2)
        A = np.log(rng.uniform(2e3, 2e4)) + B / T[0] - D * T[0] ** 6
        names, true = ['A', 'B', 'D'], [A, -B, D]
        bounds = [(A - 10, A + 10), (-3 * B, -B / 3), (0, 10 * D)]
        a, b, d, x = sp.symbols('A B D x')
        return 'steady', names, true, bounds, T, sp.exp(a + b / x + d * x ** 6), [a, b, d], x, 'exp(A + B / x + D * x^6)'
    if family == 'decay':
        x0, k0 = rng.uniform(0.5, 5), rng.uniform(0.05, 2)
        t = np.r_[0.0, np.sort(rng.uniform(0.1, 3.0 / k0, 9))].round(3)
        names, true = ['x0', 'k'], [x0, k0]
        bounds = [(x0 / 10, x0 * 10), (k0 / 10, k0 * 10)]
        a, k, x = sp.symbols('x0 k x')
        return 'dynamic', names, true, bounds, t, a * sp.exp(-k * x), [a, k], x, ('-k * y', 'x0')
    # logistic growth from N0 = 1
    r0, K0 = rng.uniform(0.2, 2), rng.uniform(5, 50)
    t = np.r_[0.0, np.sort(rng.uniform(0.2, 12.0 / r0, 11))].round(3)
    names, true = ['r', 'K'], [r0, K0]
    bounds = [(r0 / 10, r0 * 10), (K0 / 10, K0 * 10)]
    r, K, x = sp.symbols('r K x')
    return 'dynamic', names, true, bounds, t, K / (1 + (K - 1) * sp.exp(-r * x)), [r, K], x, ('r * y * (1 - y / K)', '1')


UNMEASURED = """FlowSheet Model
  PARAMETERS
    k as Real;
    k3 as Real;
  VARIABLES
    y as Real;
    z as Real;
  EQUATIONS
    diff(y) = -k * y;
    diff(z) = -k3 * z;
  INITIAL
    y = 1;
    z = 1;
end

Estimation Fit as Model
  OPTIONS
    Dynamic = true;
    Statistics(Fit = false, Parameter = true);
    DAESolver(RelativeAccuracy = {rtol}, AbsoluteAccuracy = {atol}, MaxIterations = 100000);
  ESTIMATE
    k {k} {klo} {khi};
    k3 {k3} {k3lo} {k3hi};
  EXPERIMENTS
    "data.dat";
end
"""


def unmeasured(kuta, rng):
    """Whether kuta names k3, which drives only the unmeasured z, and what it printed."""
    k0, k3 = rng.uniform(0.05, 2), 10 ** rng.uniform(-4, 0)
    rtol = 10 ** rng.uniform(-10, -4)
    t = np.r_[0.0, np.sort(rng.uniform(0.1, 3.0 / k0, 9))].round(3)
    y = np.exp(-k0 * t) + np.r_[0.0, rng.normal(0, 0.01, t.size - 1)]
    model = UNMEASURED.format(rtol='%.3g' % rtol, atol='%.3g' % (rtol / 100), k='%.6g' % (k0 * 1.05),
                              klo='%.6g' % (k0 / 10), khi='%.6g' % (k0 * 10), k3='%.6g' % k3,
                              k3lo='%.6g' % (k3 / 100), k3hi='%.6g' % (k3 * 100))
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, 'fit.ktl'), 'w') as f:
            f.write(model)
        with open(os.path.join(d, 'data.dat'), 'w') as f:
            f.write('name t y\nkind time fitted\nunit s -\nvariance 0 1e-4\n' +
                    ''.join('%.10g %.10g\n' % (a, b) for a, b in zip(t, y)))
        run = subprocess.run([kuta, 'fit.ktl', 'Fit'], cwd=d, capture_output=True, text=True, timeout=600)
    named = 'estimate of k3: no compared prediction depends on it' in run.stdout
    return named, 'rtol %.1e k3 %.2e' % (rtol, k3), run


def rewritten(names, text, values, bounds, kind, which, rng):
    """The names, model text and ESTIMATE values of the case with parameter `which` rewritten, and
    the factor that turns its rewritten estimate back into the original one."""
    name = names[which]
    value, (lo, hi) = values[which], bounds[which]
    names, values, bounds = list(names), list(values), list(bounds)

    def substitute(by):
        swap = (lambda e: re.sub(r'\b%s\b' % name, by, e))
        return tuple(swap(e) for e in text) if isinstance(text, tuple) else swap(text)
    if kind == 'unit':
        k = int(rng.integers(-20, 21)) or 7
        scale = 10.0 ** k
        names[which] = name + 'U'
        values[which], bounds[which] = value / scale, (lo / scale, hi / scale)
        return names, substitute('(%sU * 1e%d)' % (name, k)), values, bounds, scale
    if kind == 'sign':
        names[which] = name + 'N'
        values[which], bounds[which] = -value, (-hi, -lo)
        return names, substitute('(-%sN)' % name), values, bounds, -1.0
    width = hi - lo
    bounds[which] = (lo - rng.uniform(0.5, 3) * width, hi + rng.uniform(1, 30) * width)
    return names, text, values, bounds, 1.0


def run_fit(kuta, kind, names, text, values, bounds, xs, measured, spread):
    digits = '%.10g'
    parameters = '\n'.join('    %s as Real;' % p for p in names)
    estimate = '\n'.join('    %s %s %s %s;' % (p, digits % v, digits % lo, digits % hi)
                         for p, v, (lo, hi) in zip(names, values, bounds))
    with tempfile.TemporaryDirectory() as d:
        if kind == 'steady':
            model = STEADY.format(parameters=parameters + '\n    x as Real;', expression=text, estimate=estimate)
            head = 'name x y\nkind input fitted\nunit - -\nvariance 0 %.10g\n' % spread ** 2
        else:
            model = DYNAMIC.format(parameters=parameters, expression=text[0], initial=text[1], estimate=estimate)
            head = 'name t y\nkind time fitted\nunit s -\nvariance 0 %.10g\n' % spread ** 2
        with open(os.path.join(d, 'fit.ktl'), 'w') as f:
            f.write(model)
        with open(os.path.join(d, 'data.dat'), 'w') as f:
            f.write(head + ''.join('%.10g %.10g\n' % (a, b) for a, b in zip(xs, measured)))
        return subprocess.run([kuta, 'fit.ktl', 'Fit'], cwd=d, capture_output=True, text=True, timeout=600)


def vector(out, head, skip=0):
    at = out.find(head)
    if at < 0:
        return None
    at += len(head)
    for _ in range(skip):
        at = out.find('\n', at) + 1
    return [float(w) for w in out[at:out.find('\n', at)].split() if w not in '[]']


def main():
    kuta = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    rng = np.random.default_rng(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    families = ['antoine', 'arrhenius', 'exponential', 'langmuir', 'vapour', 'decay', 'logistic', 'unmeasured']
    worst_half, worst_corr, skipped, compared = [], [], 0, 0
    copies, disagree, copy_failed, named, unnamed = 0, 0, 0, 0, 0
    for n in range(cases):
        family = families[n % len(families)]
        if family == 'unmeasured':
            ok, what, run = unmeasured(kuta, rng)
            named += ok
            unnamed += not ok
            said = [line for line in (run.stdout + run.stderr).splitlines()
                    if 'Error' in line or 'not computed' in line or 'Confidences' in line]
            print('%3d %-11s %s: %s' % (n, family, what, 'k3 named' if ok else 'k3 NOT named (exit %d): %s' %
                                        (run.returncode, ' | '.join(said)[:300])))
            continue
        kind, names, true, bounds, xs, expr, symbols, x, text = case(rng, family)
        ys = np.array([float(expr.subs(dict(zip(symbols + [x], list(true) + [v])))) for v in xs])
        spread = max(0.01 * np.median(np.abs(ys)), 1e-12)
        measured = ys + rng.normal(0, spread, ys.size)
        if kind == 'dynamic':
            measured[0] = ys[0]
        start = [v * 1.05 for v in true]
        run = run_fit(kuta, kind, names, text, start, bounds, xs, measured, spread)
        out = run.stdout
        estimates = vector(out, 'Parameters Estimatives: ')
        half = vector(out, 'Parameters Confidences: ')
        if run.returncode != 0 or not half or 'on a bound' in out:
            skipped += 1
            print('%3d %-11s skipped (exit %d)' % (n, family, run.returncode))
            continue
        # The rewritings, each of a parameter drawn in turn.
        bad = []
        for kind_of in ('unit', 'bounds', 'sign'):
            which = int(rng.integers(len(names)))
            names2, text2, start2, bounds2, factor = rewritten(names, text, start, bounds, kind_of, which, rng)
            run2 = run_fit(kuta, kind, names2, text2, start2, bounds2, xs, measured, spread)
            e2 = vector(run2.stdout, 'Parameters Estimatives: ')
            h2 = vector(run2.stdout, 'Parameters Confidences: ')
            copies += 1
            if run2.returncode != 0 or not h2:
                copy_failed += 1
                bad.append('%s %s: exit %d' % (kind_of, names[which], run2.returncode))
                continue
            back = [v * (factor if i == which else 1.0) for i, v in enumerate(e2)]
            back_half = [v * (abs(factor) if i == which else 1.0) for i, v in enumerate(h2)]
            off = max(max(abs(a - b) / h for a, b, h in zip(back, estimates, half)),
                      max(abs(a - b) / b for a, b in zip(back_half, half)))
            if off > 0.01:
                disagree += 1
                bad.append('%s %s: %.2e' % (kind_of, names[which], off))
        compared_x = xs[1:] if kind == 'dynamic' else xs
        compared_m = measured[1:] if kind == 'dynamic' else measured
        try:
            rows = reference(family, symbols, expr, [[v] for v in compared_x], [x], list(compared_m), spread,
                             estimates)
        except Exception as error:  # the exact optimum is not found from kuta's
            skipped += 1
            print('%3d %-11s skipped (reference: %s)' % (n, family, error))
            continue
        want = {}
        for _, quantity, i, j, value in rows:
            want.setdefault(quantity, {})[(i, j)] = float(value)
        p = len(names)
        eh = max(abs(half[i] - want['halfwidth'][(i + 1, 1)]) / want['halfwidth'][(i + 1, 1)] for i in range(p))
        ec = 0.0
        for i in range(p):
            row = vector(out, 'Parameters Correlations: ', i + 1)
            for j in range(p):
                r0 = want['correlation'][(i + 1, j + 1)]
                if i != j:
                    ec = max(ec, abs(row[j] - r0) / (1 - abs(r0)))
        compared += 1
        worst_half.append(eh)
        worst_corr.append(ec)
        print('%3d %-11s half-widths %.2e  correlations %.2e%s' % (n, family, eh, ec,
                                                                  ('  rewritings off: ' + '; '.join(bad)) if bad else ''))
    print('compared %d, skipped %d; half-widths: largest relative error %.3g, median %.3g; correlations: largest '
          'error over 1 - |r| %.3g, median %.3g; cases beyond 1 %%: %d' %
          (compared, skipped, max(worst_half), float(np.median(worst_half)), max(worst_corr),
           float(np.median(worst_corr)), sum(1 for a, b in zip(worst_half, worst_corr) if a > 0.01 or b > 0.01)))
    print('rewritings: %d run, %d disagree beyond 1 %%, %d not solved; unmeasured k3 named %d of %d' %
          (copies, disagree, copy_failed, named, named + unnamed))


if __name__ == '__main__':
    main()
